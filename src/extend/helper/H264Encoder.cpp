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
    AVPacket* packet = nullptr;
    std::int64_t nextPts = 0;

    ~Impl() {
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    std::optional<AccessUnit> submit(AVFrame* frame, bool keyframe) {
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
        // The encoder took the picture and gave nothing for it: a skip, not a failure.
        if (!got) return AccessUnit{};
        return unit;
    }
};

// The conversion into the encoder's pictures: BGRA of the encoder's size in bands on threads of
// its own, any other size through libswscale.
struct H264Encoder::Converter {
    int width = 0, height = 0, threads = 1;
    SwsContext* scaler = nullptr;
    int scalerWidth = 0, scalerHeight = 0;
    std::unique_ptr<SliceWorkers> workers;  // made with the first picture

    ~Converter() {
        if (scaler) sws_freeContext(scaler);
    }

    // The scaler for pictures of this size, with slice threads of its own.
    SwsContext* scalerFor(int sourceWidth, int sourceHeight) {
        if (scaler && scalerWidth == sourceWidth && scalerHeight == sourceHeight) return scaler;
        if (scaler) sws_freeContext(scaler);
        scaler = sws_alloc_context();
        if (!scaler) return nullptr;
        av_opt_set_int(scaler, "srcw", sourceWidth, 0);
        av_opt_set_int(scaler, "srch", sourceHeight, 0);
        av_opt_set_int(scaler, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(scaler, "dstw", width, 0);
        av_opt_set_int(scaler, "dsth", height, 0);
        av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_NV12, 0);
        av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(scaler, "threads", threads, 0);
        if (sws_init_context(scaler, nullptr, nullptr) < 0) {
            sws_freeContext(scaler);
            scaler = nullptr;
            return nullptr;
        }
        scalerWidth = sourceWidth;
        scalerHeight = sourceHeight;
        return scaler;
    }

    bool convert(AVFrame* f, const std::uint8_t* bgra, int sourceWidth, int sourceHeight, int stride) {
        if (sourceWidth == width && sourceHeight == height) {
            if (!workers) workers = std::make_unique<SliceWorkers>(threads);
            bgraToNv12(*workers, bgra, stride, width, height, 0, height, f->data[0], f->linesize[0], f->data[1],
                       f->linesize[1]);
            return true;
        }
        SwsContext* s = scalerFor(sourceWidth, sourceHeight);
        if (!s) return false;
        const std::uint8_t* source[1] = {bgra};
        const int sourceStride[1] = {stride};
        return sws_scale(s, source, sourceStride, 0, sourceHeight, f->data, f->linesize) > 0;
    }
};

H264Encoder::Picture::~Picture() { av_frame_free(&frame_); }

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
    impl->packet = av_packet_alloc();
    if (!impl->context || !impl->packet) return fail("out of memory");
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
    av_opt_set(c->priv_data, "preset", s.preset.c_str(), 0);  // an unknown one fails the opening
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", s.highProfile ? "high" : "baseline", 0);
    // Forced pictures become IDRs, the only key frames the device starts from.
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) return fail("libx264 refused the settings");

    std::unique_ptr<H264Encoder> encoder(new H264Encoder(std::move(impl)));
    encoder->settings_ = s;
    encoder->converter_ = std::make_unique<Converter>();
    encoder->converter_->width = s.width;
    encoder->converter_->height = s.height;
    encoder->converter_->threads = s.threads;
    encoder->own_ = encoder->newPicture();
    if (!encoder->own_) return fail("out of memory");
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

std::unique_ptr<H264Encoder::Picture> H264Encoder::newPicture() const {
    std::unique_ptr<Picture> picture(new Picture);
    picture->frame_ = av_frame_alloc();
    if (!picture->frame_) return nullptr;
    picture->frame_->format = AV_PIX_FMT_NV12;
    picture->frame_->width = settings_.width;
    picture->frame_->height = settings_.height;
    if (av_frame_get_buffer(picture->frame_, 32) < 0) return nullptr;
    return picture;
}

bool H264Encoder::fill(Picture& picture, const std::uint8_t* bgra, int width, int height, int stride) {
    if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return false;
    // Writable in place once the encoder has let go of the picture: no copy.
    if (av_frame_make_writable(picture.frame_) < 0) return false;
    return converter_->convert(picture.frame_, bgra, width, height, stride);
}

std::optional<H264Encoder::AccessUnit> H264Encoder::encode(Picture& picture, bool keyframe) {
    return impl_->submit(picture.frame_, keyframe);
}

std::optional<H264Encoder::AccessUnit> H264Encoder::encode(const std::uint8_t* bgra, int width, int height, int stride,
                                                           bool keyframe) {
    if (!fill(*own_, bgra, width, height, stride)) return std::nullopt;
    return encode(*own_, keyframe);
}

std::optional<H264Encoder::AccessUnit> H264Encoder::encodeNV12(const std::uint8_t* luma, int lumaStride,
                                                               const std::uint8_t* chroma, int chromaStride, bool keyframe) {
    if (!luma || !chroma) return std::nullopt;
    if (av_frame_make_writable(own_->frame_) < 0) return std::nullopt;
    AVFrame* f = own_->frame_;
    for (int y = 0; y < settings_.height; ++y)
        std::copy(luma + static_cast<std::ptrdiff_t>(y) * lumaStride, luma + static_cast<std::ptrdiff_t>(y) * lumaStride + settings_.width,
                  f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0]);
    for (int y = 0; y < settings_.height / 2; ++y)
        std::copy(chroma + static_cast<std::ptrdiff_t>(y) * chromaStride,
                  chroma + static_cast<std::ptrdiff_t>(y) * chromaStride + settings_.width,
                  f->data[1] + static_cast<std::ptrdiff_t>(y) * f->linesize[1]);
    return encode(*own_, keyframe);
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
