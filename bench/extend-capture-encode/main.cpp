// Per 1080p frame: the virtual display's picture through shared memory, BGRA to NV12 and libx264,
// as the extend helper streams it; the limit is libx264 alone with the same settings on the same
// pictures already in NV12, each frame right after ours.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "extend/helper/H264Encoder.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/display/X11ScreenCapture.h"
#include "support/XServer.h"

// Last: Xlib's macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tandril;
using tandril::extend::H264Encoder;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int width = 1920, height = 1080, frames = 90;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A screen in motion: a pattern that scrolls and changes colour every frame.
void paint(std::vector<std::uint32_t>& pixels, int frame) {
    const int shift = frame * 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint32_t>(((x + shift) & 0xFF) << 16 | ((y * 2 + shift) & 0xFF) << 8 | (((x ^ y) + frame) & 0xFF));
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

int main() {
    av_log_set_level(AV_LOG_ERROR);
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

    // A window covering the virtual display, drawn by a client of its own.
    ::Display* painter = XOpenDisplay(server->display().c_str());
    const Window root = DefaultRootWindow(painter);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(painter, root, static_cast<int>(area.x), static_cast<int>(area.y), width, height, 0,
                                        24, InputOutput, DefaultVisual(painter, DefaultScreen(painter)), CWOverrideRedirect,
                                        &attributes);
    XMapRaised(painter, window);
    const GC gc = XCreateGC(painter, window, 0, nullptr);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    XImage* image = XCreateImage(painter, DefaultVisual(painter, DefaultScreen(painter)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), width, height, 32, width * 4);

    H264Encoder::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = 60;
    auto ours = H264Encoder::open(settings);
    auto alone = H264Encoder::open(settings);
    if (!ours || !alone) return 1;

    // Each frame goes through our path and then, converted outside the timing, through the encoder
    // alone, so both see the same machine at the same moment.
    SwsContext* converter = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_NV12, SWS_BILINEAR,
                                           nullptr, nullptr, nullptr);
    std::vector<double> pipeline, encodeOnly, captureOnly, swscaleOnly, cpuOurs, cpuAlone;
    std::vector<std::uint8_t> yuv(static_cast<std::size_t>(width) * height * 3 / 2);
    for (int frame = 0; frame < frames; ++frame) {
        paint(pixels, frame);
        XPutImage(painter, window, gc, image, 0, 0, 0, 0, width, height);
        XSync(painter, False);

        const double c0 = cpuMs();
        const auto t0 = Steady::now();
        auto picture = capture->capture(area);
        const auto t1 = Steady::now();
        if (!picture) return 1;
        auto unit = ours->encode(picture->pixels, picture->width, picture->height, picture->stride, frame == 0);
        const auto t2 = Steady::now();
        cpuOurs.push_back(cpuMs() - c0);
        if (!unit) return 1;
        pipeline.push_back(ms(t2 - t0));
        captureOnly.push_back(ms(t1 - t0));

        // The conversion the encoder used to make: libswscale on one thread.
        const std::uint8_t* source[1] = {picture->pixels};
        const int sourceStride[1] = {picture->stride};
        std::uint8_t* planes[2] = {yuv.data(), yuv.data() + width * height};
        const int strides[2] = {width, width};
        const auto s0 = Steady::now();
        sws_scale(converter, source, sourceStride, 0, height, planes, strides);
        swscaleOnly.push_back(ms(Steady::now() - s0));

        const double c1 = cpuMs();
        const auto e0 = Steady::now();
        auto alonesUnit = alone->encodeNV12(yuv.data(), width, yuv.data() + width * height, width, frame == 0);
        encodeOnly.push_back(ms(Steady::now() - e0));
        cpuAlone.push_back(cpuMs() - c1);
        if (!alonesUnit) return 1;
    }
    sws_freeContext(converter);
    XFreeGC(painter, gc);
    image->data = nullptr;  // the pixels are the vector's
    XDestroyImage(image);
    XCloseDisplay(painter);
    system->releaseVirtualDisplay(*id);

    const double figure = median(pipeline), limit = median(encodeOnly);
    std::printf("XShm capture of the 1920x1080 virtual display: %.3f ms per frame\n", median(captureOnly));
    std::printf("BGRA to NV12 by libswscale on one thread, for comparison: %.3f ms per frame\n", median(swscaleOnly));
    std::printf("CPU per frame (all threads): ours %.3f ms, libx264 alone %.3f ms\n", median(cpuOurs), median(cpuAlone));
    std::printf("wall per frame: ours min %.3f / median %.3f / max %.3f ms; libx264 alone min %.3f / median %.3f / max %.3f ms\n",
                *std::min_element(pipeline.begin(), pipeline.end()), figure, *std::max_element(pipeline.begin(), pipeline.end()),
                *std::min_element(encodeOnly.begin(), encodeOnly.end()), limit,
                *std::max_element(encodeOnly.begin(), encodeOnly.end()));
    std::printf("extend-capture-encode-1080p: ours=%.3f ms limit=%.3f ms ratio=%.3f\n", figure, limit, limit / figure);
    return 0;
}
