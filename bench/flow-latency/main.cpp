// Latency of one desktop pointer motion while the pointer is on the device: an XTest motion on a
// private X server (Xvfb), read by the Duzu helper's tap and flushed as a sealed 0x01 packet to the
// device side over loopback; timed from the motion's flush to the packet's arrival, one motion at a
// time. Beside it, from the same motions in the same run, a plain X client that only reads the raw
// motion off its own connection. p50 and p99 of each; the last line compares the p99s.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/flow/FakeInput.h"
#include "support/flow/FlowDevice.h"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

using namespace tandril;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int motions = 400;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Waits on its own connection for the next raw motion.
struct RawReader {
    Display* display;
    int opcode = 0;
    explicit RawReader(const std::string& name) : display(XOpenDisplay(name.c_str())) {
        int event = 0, error = 0;
        XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISetMask(bits, XI_RawMotion);
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XSync(display, False);
    }
    ~RawReader() { XCloseDisplay(display); }
    void next() {
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode &&
                event.xcookie.evtype == XI_RawMotion)
                return;
        }
    }
};

}  // namespace

int main() {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) {
        std::fprintf(stderr, "flow-latency: no X server: %s\n", whyNot.c_str());
        return 1;
    }
    test::TempHome home;
    const Bytes secret = crypto::randomBytes(32);
    process::SpawnOptions options;
    options.executable = std::string(TANDRIL_HELPERS_DIR) + "/glide-agent";
    options.arguments = {"--secret-stdin", "--edge", "right"};
    options.environment.set = {{"DISPLAY", server->display()},
                               {"CORVANE_PORT", "0"},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandril-bench-bus"}};
    auto helper = process::ChildProcess::spawn(options);
    helper->writeInputAndClose(secret);
    std::uint16_t port = 0;
    while (auto line = helper->readLine(uptimeNow() + 30)) {
        if (line->starts_with("QVFLOW listening port=")) {
            port = static_cast<std::uint16_t>(std::stoi(line->substr(22)));
            break;
        }
    }
    auto device = port ? test::FlowDevice::connect(port, secret) : nullptr;
    if (!device || !device->send(test::FlowDevice::hello(false))) {
        std::fprintf(stderr, "flow-latency: the helper did not take the device\n");
        return 1;
    }
    test::FakeInput input(server->display());
    input.noAcceleration();
    bool entered = false;
    for (int attempt = 0; attempt < 8 && !entered; ++attempt) {
        input.moveTo(1200, 300);
        for (int x = 1260; x < 1280 && !entered; x += 2) input.moveTo(x, 300);
        entered = device->awaitOpcode(0x05, 1.0).has_value();
    }
    if (!entered) {
        std::fprintf(stderr, "flow-latency: the pointer did not cross\n");
        return 1;
    }
    while (device->awaitOpcode(0x01, 0.5)) {
    }

    Display* generator = XOpenDisplay(server->display().c_str());
    RawReader reader(server->display());
    std::vector<double> ours, plain;
    for (int i = 0; i < motions; ++i) {
        std::atomic<double> seen{-1};
        const auto start = SteadyClock::now();
        std::thread watcher([&] {
            reader.next();
            seen = msSince(start);
        });
        XTestFakeRelativeMotionEvent(generator, 1, 0, CurrentTime);
        XFlush(generator);
        const auto packet = device->awaitOpcode(0x01, 5);
        const double took = msSince(start);
        watcher.join();
        if (!packet) {
            std::fprintf(stderr, "flow-latency: motion %d never reached the device\n", i);
            return 1;
        }
        ours.push_back(took);
        plain.push_back(seen.load());
        // Whatever else the helper sends for this motion comes before the next one.
        while (device->awaitOpcode(0x01, 0.002)) {
        }
    }
    XCloseDisplay(generator);
    helper->terminate();
    std::printf("pointer motion to the device's packet: p50 %.3f ms, p99 %.3f ms\n", percentile(ours, 0.5),
                percentile(ours, 0.99));
    std::printf("the same motion to a plain X client: p50 %.3f ms, p99 %.3f ms\n", percentile(plain, 0.5),
                percentile(plain, 0.99));
    const double figure = percentile(ours, 0.99), limit = percentile(plain, 0.99);
    std::printf("flow-latency-p99: ours=%.3f ms limit=%.3f ms ratio=%.3f\n", figure, limit, limit / figure);
    return 0;
}
