// Per 1080p frame of a desktop in motion (a text window scrolling, another dragged, the pointer
// moving): first the encoder's speed against its quality at the session's settings (high profile,
// 20 Mbit/s, a one-frame rate buffer, four threads) for libx264's veryfast, superfast and
// ultrafast presets, PSNR and SSIM of the luma against the source; then the virtual display's
// picture through shared memory, BGRA to NV12 and libx264 as the extend helper streams it, the
// capture and conversion of each picture overlapping the encoding of the last (and, for
// comparison, one after the other). The limit is the least work that gives the session's stream:
// libx264 alone with the helper's settings on the same pictures already in NV12.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "platform/common/X11Open.h"
#include "DesktopFrames.h"
#include "extend/helper/EncodePipeline.h"
#include "extend/helper/H264Encoder.h"
#include "extend/helper/Nv12Conversion.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/display/X11ScreenCapture.h"
#include "support/XServer.h"

// Last: Xlib's macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tandril;
using tandril::extend::EncodePipeline;
using tandril::extend::H264Encoder;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int width = 1920, height = 1080, frames = 180;
// Distinct pictures the X server keeps as pixmaps for the capture run (a second of them would be
// 500 MB of server memory).
constexpr int serverPictures = 16;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The session's settings: what the extend helper opens for a 1080p 60 Hz high-profile request.
H264Encoder::Settings sessionSettings(const std::string& preset, int bitRate = 20'000'000) {
    H264Encoder::Settings s;
    s.width = width;
    s.height = height;
    s.fps = 60;
    s.highProfile = true;
    s.bitRate = bitRate;
    s.lowLatencyBuffer = true;
    s.threads = 4;
    s.preset = preset;
    return s;
}

struct Nv12 {
    std::vector<std::uint8_t> luma, chroma;
};
Nv12 toNv12(const QImage& image) {
    Nv12 n{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height),
           std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height / 2)};
    extend::bgraToNv12Rows(image.constBits(), static_cast<int>(image.bytesPerLine()), width, 0, height, n.luma.data(), width,
                           n.chroma.data(), width);
    return n;
}

// PSNR of two luma planes, in dB.
double psnr(const std::uint8_t* a, int aStride, const std::uint8_t* b, int bStride) {
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = double(a[y * aStride + x]) - double(b[y * bStride + x]);
            sum += d * d;
        }
    const double mse = sum / (double(width) * height);
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// SSIM of two luma planes over 8×8 windows, 4 apart (as encoders report it).
double ssim(const std::uint8_t* a, int aStride, const std::uint8_t* b, int bStride) {
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int windows = 0;
    for (int y = 0; y + 8 <= height; y += 4)
        for (int x = 0; x + 8 <= width; x += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) {
                    const double pa = a[(y + j) * aStride + x + i], pb = b[(y + j) * bStride + x + i];
                    sa += pa;
                    sb += pb;
                    saa += pa * pa;
                    sbb += pb * pb;
                    sab += pa * pb;
                }
            const double n = 64, ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    return total / windows;
}

struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context = avcodec_alloc_context3(codec);
        if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    }
    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    // The picture of one access unit, led by the parameter sets when it is a key frame.
    AVFrame* decode(const H264Encoder& encoder, const H264Encoder::AccessUnit& unit) {
        Bytes data;
        if (unit.keyframe)
            for (const Bytes* set : {&encoder.sps(), &encoder.pps()}) {
                data.insert(data.end(), {0, 0, 0, 1});
                data.insert(data.end(), set->begin(), set->end());
            }
        data.insert(data.end(), unit.annexB.begin(), unit.annexB.end());
        packet->data = data.data();
        packet->size = static_cast<int>(data.size());
        if (avcodec_send_packet(context, packet) < 0) return nullptr;
        return avcodec_receive_frame(context, frame) < 0 ? nullptr : frame;
    }
};

struct Quality {
    std::string preset;
    double encodeMs = 0, cpuMs = 0, psnr = 0, ssim = 0, kbitsPerFrame = 0;
    int profile = 0;  // the stream's profile_idc: 100 high, 77 main, 66 baseline
};

Quality measureQuality(const std::string& preset, int bitRate, const std::vector<Nv12>& source) {
    Quality q{preset};
    auto encoder = H264Encoder::open(sessionSettings(preset, bitRate));
    Decoder decoder;
    if (!encoder || !decoder.context) return q;
    q.profile = encoder->sps().size() > 1 ? encoder->sps()[1] : 0;
    std::vector<double> wall, cpu;
    double psnrSum = 0, ssimSum = 0, bits = 0;
    int decoded = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const double c0 = cpuMs();
        const auto t0 = Steady::now();
        auto unit = encoder->encodeNV12(source[i].luma.data(), width, source[i].chroma.data(), width, i == 0);
        wall.push_back(ms(Steady::now() - t0));
        cpu.push_back(cpuMs() - c0);
        if (!unit) continue;
        bits += static_cast<double>(unit->annexB.size()) * 8;
        if (AVFrame* picture = decoder.decode(*encoder, *unit)) {
            psnrSum += psnr(source[i].luma.data(), width, picture->data[0], picture->linesize[0]);
            ssimSum += ssim(source[i].luma.data(), width, picture->data[0], picture->linesize[0]);
            ++decoded;
        }
    }
    q.encodeMs = median(wall);
    q.cpuMs = median(cpu);
    q.psnr = decoded ? psnrSum / decoded : 0;
    q.ssim = decoded ? ssimSum / decoded : 0;
    q.kbitsPerFrame = bits / static_cast<double>(source.size()) / 1000;
    return q;
}

display::X11DisplaySystem::VirtualDisplayRequest request() {
    display::X11DisplaySystem::VirtualDisplayRequest s;
    s.vendor = 0x3456;
    s.product = 1;
    s.serial = 1;
    s.name = "bench";
    s.pixelWidth = width;
    s.pixelHeight = height;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const auto pictures = bench::desktopFrames(width, height, frames);
    std::vector<Nv12> source;
    for (const auto& p : pictures) source.push_back(toNv12(p));

    // Speed against quality at the session's rate (the cable's 20 Mbit/s, and the 10 Mbit/s the
    // Wi-Fi route starts at).
    const std::string chosen = H264Encoder::Settings{}.preset;
    double chosenAloneMs = 0;
    for (const int bitRate : {20'000'000, 10'000'000})
        for (const std::string preset : {"veryfast", "superfast", "ultrafast"}) {
            const auto q = measureQuality(preset, bitRate, source);
            std::printf("libx264 %-9s at %d Mbit/s, 1080p60 high: profile_idc %d, encode %.2f ms (CPU %.2f ms), "
                        "PSNR-Y %.2f dB, SSIM-Y %.4f, %.0f kbit a frame%s\n",
                        q.preset.c_str(), bitRate / 1'000'000, q.profile, q.encodeMs, q.cpuMs, q.psnr, q.ssim, q.kbitsPerFrame,
                        preset == chosen ? "  <- the helper's" : "");
            if (preset == chosen && bitRate == 20'000'000) chosenAloneMs = q.encodeMs;
        }

    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) {
        std::fprintf(stderr, "extend-capture-encode needs the dummy-driver X server: %s\n", whyNot.c_str());
        return 1;
    }
    auto system = display::X11DisplaySystem::open(server->display());
    auto capture = display::X11ScreenCapture::open(server->display());
    int error = 0;
    auto id = system ? system->createVirtualDisplay(request(), error) : std::nullopt;
    if (!capture || !id) {
        std::fprintf(stderr, "no virtual display (%d)\n", error);
        return 1;
    }
    const display::Rect area = system->bounds(*id);

    // A window covering the virtual display, drawn by a client of its own from pictures the server
    // keeps, as an application redraws its window.
    ::Display* painter = tandril::x11::open(server->display().c_str(), XOpenDisplay);
    const Window root = DefaultRootWindow(painter);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(painter, root, static_cast<int>(area.x), static_cast<int>(area.y), width, height, 0,
                                        24, InputOutput, DefaultVisual(painter, DefaultScreen(painter)), CWOverrideRedirect,
                                        &attributes);
    XMapRaised(painter, window);
    const GC gc = XCreateGC(painter, window, 0, nullptr);
    std::vector<Pixmap> kept;
    for (int i = 0; i < serverPictures; ++i) {
        const Pixmap pixmap = XCreatePixmap(painter, window, width, height, 24);
        QImage copy = pictures[static_cast<std::size_t>(i)];
        XImage* image = XCreateImage(painter, DefaultVisual(painter, DefaultScreen(painter)), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(copy.bits()), width, height, 32,
                                     static_cast<int>(copy.bytesPerLine()));
        XPutImage(painter, pixmap, gc, image, 0, 0, 0, 0, width, height);
        image->data = nullptr;
        XDestroyImage(image);
        kept.push_back(pixmap);
    }
    XSync(painter, False);
    auto show = [&](int frame) {
        XCopyArea(painter, kept[static_cast<std::size_t>(frame % serverPictures)], window, gc, 0, 0, width, height, 0, 0);
        XSync(painter, False);
    };

    // One after the other, as the helper did: capture, convert, encode.
    std::vector<double> serial, captureOnly;
    {
        auto encoder = H264Encoder::open(sessionSettings(chosen));
        if (!encoder) return 1;
        for (int frame = 0; frame < frames; ++frame) {
            show(frame);
            const auto t0 = Steady::now();
            auto picture = capture->capture(area);
            const auto t1 = Steady::now();
            if (!picture) return 1;
            if (!encoder->encode(picture->pixels, picture->width, picture->height, picture->stride, frame == 0)) return 1;
            serial.push_back(ms(Steady::now() - t0));
            captureOnly.push_back(ms(t1 - t0));
        }
    }

    // Pipelined, as the helper streams now: the capture thread converts picture N+1 while the
    // encoder's thread encodes picture N; each picture waits for nothing but the encoder. In turns
    // of 30 frames with the limit, libx264 alone with the same settings on the same pictures
    // already in NV12, so both see the machine at the same moments.
    double pipelinedMs = 0, cpuPipelined = 0;
    std::vector<double> alone;
    {
        std::atomic<int> units{0};
        auto pipeline = EncodePipeline::start(H264Encoder::open(sessionSettings(chosen)), [&](EncodePipeline::Encoded&& e) {
            if (e.unit) ++units;
        });
        auto encoder = H264Encoder::open(sessionSettings(chosen));
        if (!pipeline || !encoder) return 1;
        double wallMs = 0;
        for (int turn = 0; turn < frames / 30; ++turn) {
            const double c0 = cpuMs();
            const auto t0 = Steady::now();
            for (int frame = turn * 30; frame < turn * 30 + 30; ++frame) {
                // The painter's redraw runs on the capture thread here, while the encoder works.
                show(frame);
                auto picture = capture->capture(area);
                if (!picture) return 1;
                pipeline->awaitTaken();  // every picture encoded: the figure is the pipeline's rate
                if (!pipeline->submit(picture->pixels, picture->width, picture->height, picture->stride, frame == 0))
                    return 1;
            }
            pipeline->drain();
            wallMs += ms(Steady::now() - t0);
            cpuPipelined += cpuMs() - c0;
            for (int frame = turn * 30; frame < turn * 30 + 30; ++frame) {
                const Nv12& n = source[static_cast<std::size_t>(frame % serverPictures)];
                const auto e0 = Steady::now();
                if (!encoder->encodeNV12(n.luma.data(), width, n.chroma.data(), width, frame == 0)) return 1;
                alone.push_back(ms(Steady::now() - e0));
            }
        }
        pipelinedMs = wallMs / frames;
        cpuPipelined /= frames;
        if (units != frames) {
            std::fprintf(stderr, "the pipeline encoded %d of %d pictures\n", units.load(), frames);
            return 1;
        }
    }
    for (auto pixmap : kept) XFreePixmap(painter, pixmap);
    XFreeGC(painter, gc);
    XCloseDisplay(painter);
    system->releaseVirtualDisplay(*id);

    const double limit = median(alone);
    std::printf("XShm capture of the 1920x1080 virtual display: %.3f ms per frame\n", median(captureOnly));
    std::printf("capture, conversion and encoding one after the other: median %.3f ms per frame\n", median(serial));
    std::printf("pipelined: %.3f ms per frame sustained over %d frames (CPU %.3f ms a frame, all threads); "
                "libx264 %s alone: median %.3f ms (quality run %.3f ms)\n",
                pipelinedMs, frames, cpuPipelined, chosen.c_str(), limit, chosenAloneMs);
    std::printf("60 frames a second needs %.3f ms per frame\n", 1000.0 / 60);
    std::printf("extend-capture-encode-1080p: ours=%.3f ms limit=%.3f ms ratio=%.3f\n", pipelinedMs, limit, limit / pipelinedMs);
    return 0;
}
