#include "support/media/MediaEncoders.h"

#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tandril::testing::media {

Rgb cycleColour(int frame, int run) {
    static const Rgb colours[] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 220}, {235, 235, 235}};
    return colours[(frame / run) % 4];
}

Painter solidCycle(int run) {
    return [run](int frame, int, int) { return cycleColour(frame, run); };
}

std::vector<int> nalTypes(const tandril::Bytes& b) {
    std::vector<int> types;
    for (std::size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            types.push_back(b[i + 3] & 0x1F);
            i += 2;
        }
    }
    return types;
}

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test encoder: ") + what);
}

struct Codec {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Codec() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

}  // namespace

std::vector<AccessUnit> encodeH264(const H264Options& o) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    check(codec, "libx264 is not available");
    Codec c;
    c.context = avcodec_alloc_context3(codec);
    c.frame = av_frame_alloc();
    c.packet = av_packet_alloc();
    check(c.context && c.frame && c.packet, "allocation");
    c.context->width = o.width;
    c.context->height = o.height;
    c.context->time_base = {1, o.fps};
    c.context->framerate = {o.fps, 1};
    c.context->pix_fmt = AV_PIX_FMT_YUV420P;
    c.context->gop_size = o.keyint;
    c.context->keyint_min = o.keyint;
    c.context->max_b_frames = 0;
    if (o.bt709) {
        c.context->colorspace = AVCOL_SPC_BT709;
        c.context->color_primaries = AVCOL_PRI_BT709;
        c.context->color_trc = AVCOL_TRC_BT709;
    }
    if (o.fullRange) c.context->color_range = AVCOL_RANGE_JPEG;
    av_opt_set(c.context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c.context->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c.context->priv_data, "profile", o.profile.c_str(), 0);
    // A fixed keyframe rhythm, so the tests know where the keyframes are.
    av_opt_set(c.context->priv_data, "x264-params", "scenecut=0:aud=1", 0);
    check(avcodec_open2(c.context, codec, nullptr) >= 0, "open libx264");

    // Pictures are painted in RGB and converted as a capture pipeline would.
    SwsContext* toYuv = sws_getContext(o.width, o.height, AV_PIX_FMT_RGB24, o.width, o.height, AV_PIX_FMT_YUV420P,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
    check(toYuv, "swscale");
    if (o.bt709 || o.fullRange)
        sws_setColorspaceDetails(toYuv, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(o.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601), o.fullRange ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(o.width) * o.height * 3);
    std::vector<AccessUnit> units;
    auto drain = [&] {
        while (avcodec_receive_packet(c.context, c.packet) >= 0) {
            AccessUnit unit;
            unit.annexB.assign(c.packet->data, c.packet->data + c.packet->size);
            unit.keyframe = (c.packet->flags & AV_PKT_FLAG_KEY) != 0;
            unit.index = static_cast<int>(units.size());
            units.push_back(std::move(unit));
            av_packet_unref(c.packet);
        }
    };
    for (int i = 0; i < o.frames; ++i) {
        for (int y = 0; y < o.height; ++y) {
            for (int x = 0; x < o.width; ++x) {
                const Rgb p = o.painter(i, x, y);
                auto* at = &rgb[(static_cast<std::size_t>(y) * o.width + x) * 3];
                at[0] = p.r;
                at[1] = p.g;
                at[2] = p.b;
            }
        }
        c.frame->format = AV_PIX_FMT_YUV420P;
        c.frame->width = o.width;
        c.frame->height = o.height;
        check(av_frame_get_buffer(c.frame, 0) >= 0, "frame buffer");
        const std::uint8_t* src[1] = {rgb.data()};
        const int srcStride[1] = {o.width * 3};
        sws_scale(toYuv, src, srcStride, 0, o.height, c.frame->data, c.frame->linesize);
        c.frame->pts = i;
        check(avcodec_send_frame(c.context, c.frame) >= 0, "encode");
        av_frame_unref(c.frame);
        drain();
    }
    avcodec_send_frame(c.context, nullptr);
    drain();
    sws_freeContext(toYuv);
    return units;
}

namespace {

EncodedAudio encodeAudio(const char* name, double seconds, double hz, float amplitude, int channels, int rate) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    check(codec, "audio encoder is not available");
    Codec c;
    c.context = avcodec_alloc_context3(codec);
    c.frame = av_frame_alloc();
    c.packet = av_packet_alloc();
    check(c.context && c.frame && c.packet, "allocation");
    c.context->sample_rate = rate;
    av_channel_layout_default(&c.context->ch_layout, channels);
    c.context->sample_fmt = codec->id == AV_CODEC_ID_OPUS ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    c.context->bit_rate = 128000;
    c.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(c.context, codec, nullptr) >= 0, "open audio encoder");

    EncodedAudio out;
    out.config.assign(c.context->extradata, c.context->extradata + c.context->extradata_size);
    out.frameSize = c.context->frame_size > 0 ? c.context->frame_size : 1024;
    auto drain = [&] {
        while (avcodec_receive_packet(c.context, c.packet) >= 0) {
            out.packets.emplace_back(c.packet->data, c.packet->data + c.packet->size);
            av_packet_unref(c.packet);
        }
    };
    const int total = static_cast<int>(seconds * rate);
    for (int start = 0; start < total; start += out.frameSize) {
        c.frame->nb_samples = out.frameSize;  // the last frame is padded with silence
        c.frame->format = c.context->sample_fmt;
        c.frame->sample_rate = rate;
        av_channel_layout_copy(&c.frame->ch_layout, &c.context->ch_layout);
        check(av_frame_get_buffer(c.frame, 0) >= 0, "frame buffer");
        for (int i = 0; i < out.frameSize; ++i) {
            const int n = start + i;
            const float s = n < total ? amplitude * static_cast<float>(std::sin(2 * M_PI * hz * n / rate)) : 0.0f;
            for (int ch = 0; ch < channels; ++ch) {
                if (c.context->sample_fmt == AV_SAMPLE_FMT_FLT) {
                    reinterpret_cast<float*>(c.frame->data[0])[i * channels + ch] = s;
                } else {
                    reinterpret_cast<float*>(c.frame->data[ch])[i] = s;
                }
            }
        }
        c.frame->pts = start;
        check(avcodec_send_frame(c.context, c.frame) >= 0, "encode audio");
        av_frame_unref(c.frame);
        drain();
    }
    avcodec_send_frame(c.context, nullptr);
    drain();
    return out;
}

}  // namespace

EncodedAudio encodeAAC(double seconds, double hz, float amplitude, int channels, int sampleRate) {
    return encodeAudio("aac", seconds, hz, amplitude, channels, sampleRate);
}

EncodedAudio encodeOpus(double seconds, double hz, float amplitude, int channels) {
    return encodeAudio("libopus", seconds, hz, amplitude, channels, 48000);
}

}  // namespace tandril::testing::media
