#include "extend/helper/H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "extend/helper/Nv12Conversion.h"
#include "platform/media/AnnexB.h"

namespace tandril::extend {

struct H264Encoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int scalerWidth = 0, scalerHeight = 0;
    std::int64_t nextPts = 0;
    std::unique_ptr<SliceWorkers> workers;  // the conversion's, made with the first picture

    ~Impl() {
        if (scaler) sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }

    // The scaler for pictures of this size, with slice threads of its own.
    SwsContext* scalerFor(int width, int height, int threads) {
        if (scaler && scalerWidth == width && scalerHeight == height) return scaler;
        if (scaler) sws_freeContext(scaler);
        scaler = sws_alloc_context();
        if (!scaler) return nullptr;
        av_opt_set_int(scaler, "srcw", width, 0);
        av_opt_set_int(scaler, "srch", height, 0);
        av_opt_set_int(scaler, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(scaler, "dstw", context->width, 0);
        av_opt_set_int(scaler, "dsth", context->height, 0);
        av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_NV12, 0);
        av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(scaler, "threads", threads, 0);
        if (sws_init_context(scaler, nullptr, nullptr) < 0) {
            sws_freeContext(scaler);
            scaler = nullptr;
            return nullptr;
        }
        scalerWidth = width;
        scalerHeight = height;
        return scaler;
    }

    std::optional<AccessUnit> submit(bool keyframe) {
        frame->pts = nextPts++;
        frame->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame->key_frame = keyframe ? 1 : 0;
        if (avcodec_send_frame(context, frame) < 0) return std::nullopt;
        AccessUnit unit;
        bool got = false;
        while (true) {
            const int result = avcodec_receive_packet(context, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
            if (result < 0) return std::nullopt;
            unit.annexB.insert(unit.annexB.end(), packet->data, packet->data + packet->size);
            unit.keyframe = unit.keyframe || (packet->flags & AV_PKT_FLAG_KEY);
            unit.pts = packet->pts;
            got = true;
            av_packet_unref(packet);
        }
        if (!got) return std::nullopt;
        return unit;
    }
};

std::unique_ptr<H264Encoder> H264Encoder::open(const Settings& s, std::string* error) {
    auto fail = [&](const char* why) -> std::unique_ptr<H264Encoder> {
        if (error) *error = why;
        return nullptr;
    };
    if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2 || s.fps <= 0 || s.bitRate <= 0)
        return fail("unsupported encoder size, rate or bit rate");
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail("libavcodec has no libx264 encoder");
    auto impl = std::make_unique<Impl>();
    impl->context = avcodec_alloc_context3(codec);
    impl->frame = av_frame_alloc();
    impl->packet = av_packet_alloc();
    if (!impl->context || !impl->frame || !impl->packet) return fail("out of memory");
    AVCodecContext* c = impl->context;
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_NV12;
    c->time_base = {1, s.fps};
    c->framerate = {s.fps, 1};
    c->gop_size = s.fps * 60;
    c->max_b_frames = 0;
    c->refs = 2;
    c->bit_rate = s.bitRate;
    c->rc_max_rate = s.bitRate;
    c->rc_buffer_size = s.lowLatencyBuffer ? s.bitRate / s.fps : s.bitRate;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = s.threads;
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", s.highProfile ? "high" : "baseline", 0);
    // Forced pictures become IDRs, the only key frames the device starts from.
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) return fail("libx264 refused the settings");
    impl->frame->format = AV_PIX_FMT_NV12;
    impl->frame->width = s.width;
    impl->frame->height = s.height;
    if (av_frame_get_buffer(impl->frame, 32) < 0) return fail("out of memory");

    std::unique_ptr<H264Encoder> encoder(new H264Encoder(std::move(impl)));
    encoder->settings_ = s;
    const ByteView header(c->extradata, static_cast<std::size_t>(c->extradata_size));
    for (const auto& nal : splitAnnexB(header)) {
        if ((nal.at(0) & 0x1F) == 7 && encoder->sps_.empty()) encoder->sps_ = nal;
        if ((nal.at(0) & 0x1F) == 8 && encoder->pps_.empty()) encoder->pps_ = nal;
    }
    if (encoder->sps_.empty() || encoder->pps_.empty()) return fail("libx264 gave no parameter sets");
    return encoder;
}

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
H264Encoder::~H264Encoder() = default;

std::optional<H264Encoder::AccessUnit> H264Encoder::encode(const std::uint8_t* bgra, int width, int height, int stride,
                                                           bool keyframe) {
    if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return std::nullopt;
    // Made writable in place once the encoder has let go of the last picture: no copy.
    if (av_frame_make_writable(impl_->frame) < 0) return std::nullopt;
    AVFrame* f = impl_->frame;
    if (width == settings_.width && height == settings_.height) {
        if (!impl_->workers) impl_->workers = std::make_unique<SliceWorkers>(settings_.threads);
        bgraToNv12(*impl_->workers, bgra, stride, width, height, 0, height, f->data[0], f->linesize[0], f->data[1],
                   f->linesize[1]);
        return impl_->submit(keyframe);
    }
    SwsContext* scaler = impl_->scalerFor(width, height, settings_.threads);
    if (!scaler) return std::nullopt;
    const std::uint8_t* source[1] = {bgra};
    const int sourceStride[1] = {stride};
    if (sws_scale(scaler, source, sourceStride, 0, height, impl_->frame->data, impl_->frame->linesize) <= 0)
        return std::nullopt;
    return impl_->submit(keyframe);
}

std::optional<H264Encoder::AccessUnit> H264Encoder::encodeNV12(const std::uint8_t* luma, int lumaStride,
                                                               const std::uint8_t* chroma, int chromaStride, bool keyframe) {
    if (!luma || !chroma) return std::nullopt;
    if (av_frame_make_writable(impl_->frame) < 0) return std::nullopt;
    AVFrame* f = impl_->frame;
    for (int y = 0; y < settings_.height; ++y)
        std::copy(luma + static_cast<std::ptrdiff_t>(y) * lumaStride, luma + static_cast<std::ptrdiff_t>(y) * lumaStride + settings_.width,
                  f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0]);
    for (int y = 0; y < settings_.height / 2; ++y)
        std::copy(chroma + static_cast<std::ptrdiff_t>(y) * chromaStride,
                  chroma + static_cast<std::ptrdiff_t>(y) * chromaStride + settings_.width,
                  f->data[1] + static_cast<std::ptrdiff_t>(y) * f->linesize[1]);
    return impl_->submit(keyframe);
}

void H264Encoder::setBitRate(int bitsPerSecond) {
    if (bitsPerSecond <= 0) return;
    AVCodecContext* c = impl_->context;
    const bool lowLatency = settings_.lowLatencyBuffer;
    // The ceiling is half again the average, over one second (a frame's share for low latency).
    const std::int64_t ceiling = static_cast<std::int64_t>(bitsPerSecond / 8 * 3 / 2) * 8;
    c->bit_rate = bitsPerSecond;
    c->rc_max_rate = ceiling;
    c->rc_buffer_size = static_cast<int>(lowLatency ? ceiling / settings_.fps : ceiling);
    settings_.bitRate = bitsPerSecond;
}

}  // namespace tandril::extend
