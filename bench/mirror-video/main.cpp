// Per-frame time from a 1080p H.264 access unit handed to the display pipeline to a picture ready
// to paint on the layer (intake, sample, decoder worker, conversion to RGB, main-queue hand-over),
// beside libavcodec decoding the same stream alone with the same decoder settings.
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "mirror/media/H264Display.h"
#include "platform/dispatch/MainQueue.h"
#include "support/media/MediaEncoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

using namespace tandril;
using namespace tandril::mirror;
namespace media = tandril::testing::media;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int width = 1920, height = 1080, frames = 120;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// libavcodec alone: Annex B in, decoded YUV picture out, same flags as the layer's renderer.
struct Raw {
    double decodeMs = 0;
    double convertMs = 0;
};
Raw raw(const std::vector<media::AccessUnit>& units) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    QImage image(width, height, QImage::Format_RGB32);
    std::vector<double> decode, convert;
    for (const auto& unit : units) {
        av_new_packet(packet, static_cast<int>(unit.annexB.size()));
        std::copy(unit.annexB.begin(), unit.annexB.end(), packet->data);
        const auto t0 = Steady::now();
        avcodec_send_packet(c, packet);
        const bool got = avcodec_receive_frame(c, frame) >= 0;
        const auto t1 = Steady::now();
        av_packet_unref(packet);
        if (!got) continue;
        decode.push_back(ms(t1 - t0));
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                      nullptr);
        std::uint8_t* planes[1] = {image.bits()};
        const int strides[1] = {static_cast<int>(image.bytesPerLine())};
        const auto t2 = Steady::now();
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        convert.push_back(ms(Steady::now() - t2));
        av_frame_unref(frame);
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return {median(decode), median(convert)};
}

double ours(const std::vector<media::AccessUnit>& units) {
    MainQueue main;
    auto layer = std::make_shared<MirrorVideoLayer>(main);
    H264Display display(layer, {}, H264Display::defaultMaximumReplayFrames, H264Display::defaultMaximumReplayBytes,
                        main, [](std::string_view) {});
    std::vector<double> perFrame;
    for (const auto& unit : units) {
        const auto shownBefore = layer->presentedFrames();
        const auto t0 = Steady::now();
        display.append(unit.annexB, static_cast<std::uint64_t>(unit.index) * 16667);
        if (!main.runUntil([&] { return layer->presentedFrames() > shownBefore; }, 10)) {
            std::fprintf(stderr, "frame %d was not shown\n", unit.index);
            std::exit(1);
        }
        perFrame.push_back(ms(Steady::now() - t0));
    }
    return median(perFrame);
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);
    media::H264Options options;
    options.width = width;
    options.height = height;
    options.frames = frames;
    options.fps = 60;
    options.keyint = 60;
    options.profile = "high";
    // Moving detail, so that every picture carries real coded data as a phone screen in motion does.
    options.painter = [](int frame, int x, int y) {
        const int shift = frame * 8;
        return media::Rgb{static_cast<std::uint8_t>((x + shift) & 0xFF), static_cast<std::uint8_t>((y * 2 + shift) & 0xFF),
                          static_cast<std::uint8_t>(((x ^ y) + frame) & 0xFF)};
    };
    const auto units = media::encodeH264(options);

    Raw limit{1e9, 1e9};
    double figure = 1e9;
    for (int round = 0; round < 3; ++round) {
        const Raw r = raw(units);
        limit.decodeMs = std::min(limit.decodeMs, r.decodeMs);
        limit.convertMs = std::min(limit.convertMs, r.convertMs);
        figure = std::min(figure, ours(units));
    }
    std::printf("conversion to RGB for painting (swscale, 1920x1080): %.3f ms per frame\n", limit.convertMs);
    std::printf("mirror-video-1080p: ours=%.3f ms limit=%.3f ms ratio=%.3f\n", figure, limit.decodeMs,
                limit.decodeMs / figure);
    return 0;
}
