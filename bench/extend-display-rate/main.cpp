// The device's 1080p display at 60 frames a second, sustained: the extend helper (and the X server
// it captures) pinned to four cores, a desktop redrawing the display every 8 ms (a text window
// scrolling, another dragged), and the device, on other cores, decoding what arrives for 60 s
// (two slice threads, the picture left in YUV, as a phone's decoder hands it on). Frames a second
// decoded, and how long a change of the screen takes to show in a decoded picture (p50, p99, and
// to the arrival of its packet): each redraw also sets two marker blocks to the next of 64
// states, timed when the X server has drawn it, and the first decoded picture showing a state
// gives its latency.
// The limit is the display's own rate, 60 frames a second.
// On X the desktop is the dummy-driver X server, whose output the helper adds; with
// EXTEND_DESKTOP=mutter it is GNOME's compositor (`mutter --headless`, on a bus and PipeWire of
// the run's own, all on the helper's cores), where the helper's display is a virtual monitor whose
// pictures come as a PipeWire stream, and the redrawing window is an X client of its Xwayland.
// EXTEND_STREAM=1 (with mutter) runs no helper: this program reads the compositor's stream of a
// virtual monitor itself, on the helper's cores, and times the pictures as they arrive, which is
// the most the helper can get from that desktop.
// EXTEND_DAMAGE=markers redraws only the two marker blocks, for what a small change costs.
//   EXTEND_HELPER: another halcyra-extend-probe to measure (say, a build from before a change);
//   EXTEND_CORES: the helper's and the server's cores (default 0-3); EXTEND_SECONDS (default 60).
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/common/X11Open.h"
#include "../extend-capture-encode/DesktopFrames.h"
#include "extend/DisplayArrangement.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/process/ChildProcess.h"
#include "support/Percentiles.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/wayland/MutterSession.h"
#include "support/extend/ExtendDevice.h"
#include "support/extend/ExtendHelperStart.h"

// Last: Xlib's macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int width = 1920, height = 1080, pictures = 16;
const std::string token = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const std::string request =
    R"({"version":2,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","deviceName":"Tablet","nativeWidth":1920,)"
    R"("nativeHeight":1080,"modes":[{"width":1920,"height":1080,"fps":60,"profile":"high"}],"selectedWidth":1920,)"
    R"("selectedHeight":1080,"selectedFps":60,"selectedProfile":"high","zoomPercent":100})";

// Eight colours far apart in every channel, so a marker survives compression.
constexpr unsigned long palette[8] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};
constexpr int marker = 48;  // each block's side, at the display's top left

// The device's decoder as a phone's would be: the picture stays in YUV; only the markers are read.
struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context = avcodec_alloc_context3(codec);
        context->thread_count = 2;
        context->thread_type = FF_THREAD_SLICE;  // no frame of delay
        if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    }
    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    // A video packet's picture; null when it completed none.
    AVFrame* decode(const Bytes& video) {
        if (video.size() < 11 || video[0] != 0x02) return nullptr;
        if (av_new_packet(packet, static_cast<int>(video.size() - 10)) < 0) return nullptr;
        std::copy(video.begin() + 10, video.end(), packet->data);
        const int sent = avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        if (sent < 0 || avcodec_receive_frame(context, frame) < 0) return nullptr;
        return frame;
    }
};

struct Rgb {
    int r = 0, g = 0, b = 0;
};
// The colour at (x, y) of a 4:2:0 picture, BT.601 video range.
Rgb colourAt(const AVFrame* f, int x, int y) {
    const double Y = f->data[0][y * f->linesize[0] + x] - 16.0;
    const double U = f->data[1][(y / 2) * f->linesize[1] + x / 2] - 128.0;
    const double V = f->data[2][(y / 2) * f->linesize[2] + x / 2] - 128.0;
    auto clamp = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };
    return {clamp(1.164 * Y + 1.596 * V), clamp(1.164 * Y - 0.392 * U - 0.813 * V), clamp(1.164 * Y + 2.017 * U)};
}

int nearestColour(const Rgb& p) {
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 8; ++i) {
        const int r = int(palette[i] >> 16 & 0xFF) - p.r, g = int(palette[i] >> 8 & 0xFF) - p.g, b = int(palette[i] & 0xFF) - p.b;
        const int d = r * r + g * g + b * b;
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

cpu_set_t cpus(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t comma = list.find(',', at);
        const std::string part = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const std::size_t dash = part.find('-');
        const int from = std::stoi(part.substr(0, dash)), to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
        for (int c = from; c <= to; ++c) CPU_SET(c, &set);
        at = comma == std::string::npos ? list.size() : comma + 1;
    }
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string cores = std::getenv("EXTEND_CORES") ? std::getenv("EXTEND_CORES") : "0-3";
    const double seconds = std::getenv("EXTEND_SECONDS") ? std::atof(std::getenv("EXTEND_SECONDS")) : 60;
    const std::string helperPath = std::getenv("EXTEND_HELPER") ? std::getenv("EXTEND_HELPER")
                                                                 : std::string(TANDRIL_HELPERS_DIR) + "/halcyra-extend-probe";
    const cpu_set_t helperCores = cpus(cores);
    // This program plays the device and the desktop's application: the cores the helper has not.
    cpu_set_t rest;
    CPU_ZERO(&rest);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (!CPU_ISSET(c, &helperCores)) CPU_SET(c, &rest);
    sched_setaffinity(0, sizeof rest, &rest);

    const bool onMutter = std::getenv("EXTEND_DESKTOP") && std::string(std::getenv("EXTEND_DESKTOP")) == "mutter";
    std::string whyNot, xDisplay;
    std::unique_ptr<test::XServer> server;
    std::unique_ptr<test::MutterSession> desk;
    std::map<std::string, std::string> desktopEnvironment;
    if (onMutter) {
        // The compositor, its Xwayland, PipeWire and the bus are the desktop the helper captures:
        // started from a thread on the helper's cores, they and their threads stay there.
        sched_setaffinity(0, sizeof helperCores, &helperCores);
        desk = test::MutterSession::start(1280, 720, whyNot);
        sched_setaffinity(0, sizeof rest, &rest);
        if (!desk || desk->x11Display().empty()) {
            std::fprintf(stderr, "extend-display-rate needs mutter with Xwayland: %s\n", whyNot.c_str());
            return 1;
        }
        xDisplay = desk->x11Display();
        desktopEnvironment = desk->environment();
        if (desktopEnvironment.contains("XAUTHORITY")) setenv("XAUTHORITY", desktopEnvironment["XAUTHORITY"].c_str(), 1);
    } else {
        server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
        if (!server) {
            std::fprintf(stderr, "extend-display-rate needs the dummy-driver X server: %s\n", whyNot.c_str());
            return 1;
        }
        // The X server is part of the desktop the helper captures: on the helper's cores, all threads.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(server->pid()) + "/task"))
            sched_setaffinity(std::stoi(entry.path().filename().string()), sizeof helperCores, &helperCores);
        xDisplay = server->display();
        desktopEnvironment = {{"DISPLAY", xDisplay},
                              {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandril-bench-bus"}};
    }

    const bool streamOnly = onMutter && std::getenv("EXTEND_STREAM") && std::string(std::getenv("EXTEND_STREAM")) == "1";
    std::unique_ptr<display::MutterVirtualMonitor> monitor;
    if (streamOnly) {
        for (const auto& [name, value] : desktopEnvironment) setenv(name.c_str(), value.c_str(), 1);
        sched_setaffinity(0, sizeof helperCores, &helperCores);  // the stream's own threads
        std::string error;
        monitor = display::MutterVirtualMonitor::create(width, height, 60, error);
        sched_setaffinity(0, sizeof rest, &rest);
        if (!monitor) {
            std::fprintf(stderr, "extend-display-rate: no virtual monitor: %s\n", error.c_str());
            return 1;
        }
    }

    test::TempFolder config{"tandril-extend-config"};
    const Bytes secret(32, 0x42);
    process::SpawnOptions options;
    options.executable = "/usr/bin/taskset";
    options.arguments = {"-c", cores, helperPath, "--secret-stdin", "--live"};
    options.environment.set = desktopEnvironment;
    options.environment.set["CORVANE_PORT"] = "0";
    options.environment.set["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    options.environment.set["XDG_CONFIG_HOME"] = config.path().string();
    options.environment.set["CORVANE_DISPLAY_PUBLICATION_EVIDENCE"] = (config / "publication.json").string();
    options.environment.unset = {"CORVANE_ROUTE_POLICY", "CORVANE_CAPTURE_MAIN_DISPLAY"};
    if (!onMutter) {
        options.environment.unset.insert("WAYLAND_DISPLAY");
        options.environment.unset.insert("XDG_SESSION_TYPE");
    }
    std::unique_ptr<process::ChildProcess> helper;
    std::unique_ptr<test::ExtendDevice> device;
    std::atomic<bool> done{false};
    std::mutex helperLinesLock;
    std::string lastWindow;  // the helper's last capture window line
    std::thread lines;
    if (!streamOnly) {
        helper = process::ChildProcess::spawn(options);
        helper->writeInputAndClose(secret);
        device = test::joinExtendHelper(*helper, secret, request, whyNot);
        if (!device) {
            std::fprintf(stderr, "extend-display-rate: %s\n", whyNot.c_str());
            return 1;
        }
        lines = std::thread([&] {
            while (!done) {
                const auto line = helper->readLine(uptimeNow() + 0.2);
                if (!line && !helper->running()) return;
                if (line && line->find("Extend capture window") != std::string::npos) {
                    std::lock_guard guard(helperLinesLock);
                    lastWindow = *line;
                }
            }
        });
    }

    auto system = display::X11DisplaySystem::open(xDisplay);
    std::optional<display::Rect> found;
    if (system && onMutter) {
        // The compositor shows its virtual monitor to X clients as one more output.
        for (const double until = uptimeNow() + 20; !found && uptimeNow() < until;) {
            for (auto each : system->activeDisplays(32).ids)
                if (const auto r = system->rootBounds(each); r.width == width && r.height == height) found = r;
            if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } else if (system) {
        if (auto id = DisplayArrangement::virtualDisplay(*system, token, false)) found = system->rootBounds(*id);
    }
    if (!found) {
        std::fprintf(stderr, "extend-display-rate: no device display\n");
        return 1;
    }
    const display::Rect area = *found;

    // The desktop's pictures, kept by the X server, and a window over the device's display.
    const auto frames = bench::desktopFrames(width, height, pictures);
    ::Display* painter = tandril::x11::open(xDisplay.c_str(), XOpenDisplay);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(painter, DefaultRootWindow(painter), static_cast<int>(area.x), static_cast<int>(area.y),
                                        width, height, 0, 24, InputOutput, DefaultVisual(painter, DefaultScreen(painter)),
                                        CWOverrideRedirect, &attributes);
    XMapRaised(painter, window);
    const GC gc = XCreateGC(painter, window, 0, nullptr);
    std::vector<Pixmap> kept;
    for (const auto& frame : frames) {
        QImage copy = frame;
        const Pixmap pixmap = XCreatePixmap(painter, window, width, height, 24);
        XImage* image = XCreateImage(painter, DefaultVisual(painter, DefaultScreen(painter)), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(copy.bits()), width, height, 32,
                                     static_cast<int>(copy.bytesPerLine()));
        XPutImage(painter, pixmap, gc, image, 0, 0, 0, 0, width, height);
        image->data = nullptr;
        XDestroyImage(image);
        kept.push_back(pixmap);
    }
    XSync(painter, False);

    // When each marker state was last drawn.
    std::mutex lock;
    std::vector<Steady::time_point> drawnAt(64);
    std::vector<bool> drawn(64, false);
    const bool markersOnly = std::getenv("EXTEND_DAMAGE") && std::string(std::getenv("EXTEND_DAMAGE")) == "markers";
    std::thread desktop([&] {
        auto next = Steady::now();
        for (int n = 0; !done; ++n) {
            const int state = n % 64;
            if (!markersOnly) XCopyArea(painter, kept[static_cast<std::size_t>(n % pictures)], window, gc, 0, 0, width, height, 0, 0);
            XSetForeground(painter, gc, palette[state % 8]);
            XFillRectangle(painter, window, gc, 0, 0, marker, marker);
            XSetForeground(painter, gc, palette[state / 8]);
            XFillRectangle(painter, window, gc, marker, 0, marker, marker);
            XSync(painter, False);
            {
                std::lock_guard guard(lock);
                drawnAt[static_cast<std::size_t>(state)] = Steady::now();
                drawn[static_cast<std::size_t>(state)] = true;
            }
            next += std::chrono::milliseconds(8);
            std::this_thread::sleep_until(next);
        }
    });

    // The device: decodes everything for the run's length.
    Decoder decoder;
    if (!decoder.context) return 1;
    std::vector<double> latencies, arrivals, perSecond, decodeMs;
    int decoded = 0, lastState = -1, secondCount = 0;
    const auto began = Steady::now();
    auto secondStart = began;
    if (streamOnly) {
        // The stream read where the helper would read it; each picture as it arrives, its markers
        // read from its BGRx pixels.
        std::thread reader([&] {
            sched_setaffinity(0, sizeof helperCores, &helperCores);
            display::MutterVirtualMonitor::Frame frame;
            std::uint64_t last = 0;
            while (Steady::now() - began < std::chrono::duration<double>(seconds)) {
                if (!monitor->nextFrame(last, uptimeNow() + 1, frame)) {
                    if (!monitor->alive()) return;
                    continue;
                }
                last = frame.sequence;
                const auto now = Steady::now();
                ++decoded;
                ++secondCount;
                if (now - secondStart >= std::chrono::seconds(1)) {
                    perSecond.push_back(secondCount / std::chrono::duration<double>(now - secondStart).count());
                    secondCount = 0;
                    secondStart = now;
                }
                auto at = [&](int x, int y) {
                    const std::uint8_t* p = frame.pixels.data() + std::size_t(y) * frame.stride + std::size_t(x) * 4;
                    return Rgb{p[2], p[1], p[0]};
                };
                const int state = nearestColour(at(marker / 2, marker / 2)) + 8 * nearestColour(at(marker * 3 / 2, marker / 2));
                if (state == lastState) continue;
                lastState = state;
                std::lock_guard guard(lock);
                if (drawn[static_cast<std::size_t>(state)])
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(now - drawnAt[static_cast<std::size_t>(state)]).count());
            }
        });
        reader.join();
    }
    while (!streamOnly && Steady::now() - began < std::chrono::duration<double>(seconds)) {
        auto packet = device->next(uptimeNow() + 5);
        if (!packet) break;
        const auto arrived = Steady::now();
        const auto d0 = Steady::now();
        const AVFrame* picture = decoder.decode(*packet);
        decodeMs.push_back(std::chrono::duration<double, std::milli>(Steady::now() - d0).count());
        if (!picture || picture->width != width || picture->format != AV_PIX_FMT_YUV420P) continue;
        const auto now = Steady::now();
        ++decoded;
        ++secondCount;
        if (now - secondStart >= std::chrono::seconds(1)) {
            perSecond.push_back(secondCount / std::chrono::duration<double>(now - secondStart).count());
            secondCount = 0;
            secondStart = now;
        }
        const int state = nearestColour(colourAt(picture, marker / 2, marker / 2)) +
                          8 * nearestColour(colourAt(picture, marker * 3 / 2, marker / 2));
        if (state == lastState) continue;
        lastState = state;
        std::lock_guard guard(lock);
        if (drawn[static_cast<std::size_t>(state)]) {
            latencies.push_back(std::chrono::duration<double, std::milli>(now - drawnAt[static_cast<std::size_t>(state)]).count());
            arrivals.push_back(
                std::chrono::duration<double, std::milli>(arrived - drawnAt[static_cast<std::size_t>(state)]).count());
        }
    }
    const double elapsed = std::chrono::duration<double>(Steady::now() - began).count();
    done = true;
    desktop.join();
    if (helper) helper->terminate();
    if (lines.joinable()) lines.join();
    monitor.reset();
    for (auto pixmap : kept) XFreePixmap(painter, pixmap);
    XFreeGC(painter, gc);
    XCloseDisplay(painter);

    const double fps = decoded / elapsed;
    std::sort(perSecond.begin(), perSecond.end());
    const auto l = test::percentiles(latencies);
    if (streamOnly) {
        std::printf("the compositor's stream alone on mutter, read on cores %s: %d pictures in %.1f s, %.1f a second (slowest "
                    "second %.1f); change to the picture's arrival p50 %.1f ms, p99 %.1f ms over %zu changes\n",
                    cores.c_str(), decoded, elapsed, fps, perSecond.empty() ? 0.0 : perSecond.front(), l.p50, l.p99,
                    latencies.size());
        std::printf("extend-display-rate-mutter-stream-1080p60: ours=%.2f fps limit=60 fps ratio=%.3f\n", fps, fps / 60);
        return 0;
    }
    std::printf("%s on %s, cores %s: %d pictures decoded in %.1f s, %.1f a second (slowest second %.1f); change to decoded "
                "picture p50 %.1f ms, p99 %.1f ms over %zu changes\n",
                helperPath.c_str(), onMutter ? "mutter" : "the dummy X server", cores.c_str(), decoded, elapsed, fps,
                perSecond.empty() ? 0.0 : perSecond.front(), l.p50, l.p99, latencies.size());
    std::printf("the device's decoding: p50 %.1f ms, p99 %.1f ms a picture; change to the packet's arrival p50 %.1f ms, "
                "p99 %.1f ms\n",
                test::percentiles(decodeMs).p50, test::percentiles(decodeMs).p99, test::percentiles(arrivals).p50,
                test::percentiles(arrivals).p99);
    if (!lastWindow.empty()) std::printf("the helper's last capture window: %s\n", lastWindow.c_str());
    std::printf("extend-display-rate-%s1080p60: ours=%.2f fps limit=60 fps ratio=%.3f\n", onMutter ? "mutter-" : "", fps,
                fps / 60);
    return 0;
}
