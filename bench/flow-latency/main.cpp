// Latency of one desktop pointer motion while the pointer is on the device: an XTest motion on a
// private X server (Xvfb), read by the Duzu helper's tap and flushed as a sealed 0x01 packet to the
// device side over loopback; timed from the motion's flush to the packet's arrival, one motion at a
// time. Beside it, from the same motions in the same run, a plain X client that only reads the raw
// motion off its own connection. p50 and p99 of each. Motion leaves the helper on its 60 Hz tick,
// so the last line's limit is the plain client's p99 plus one tick.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/common/X11Open.h"
#include "support/Percentiles.h"
#include "support/flow/FlowCrossing.h"
#include "support/flow/RawInput.h"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

using namespace tandril;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int motions = 400;
constexpr double tickMs = 1000.0 / 60;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

int main() {
    std::string whyNot;
    auto run = test::FlowCrossing::start(std::string(TANDRIL_HELPERS_DIR) + "/glide-agent", whyNot);
    if (!run) {
        std::fprintf(stderr, "flow-latency: %s\n", whyNot.c_str());
        return 1;
    }
    auto& device = run->device();

    Display* generator = tandril::x11::open(run->display().c_str(), XOpenDisplay);
    test::RawInput reader(run->display(), XI_RawMotion);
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
        const auto packet = device.awaitOpcode(0x01, 5);
        const double took = msSince(start);
        watcher.join();
        if (!packet) {
            std::fprintf(stderr, "flow-latency: motion %d never reached the device\n", i);
            return 1;
        }
        ours.push_back(took);
        plain.push_back(seen.load());
        // Whatever else the helper sends for this motion comes before the next one.
        while (device.awaitOpcode(0x01, 0.002)) {
        }
    }
    XCloseDisplay(generator);
    const auto o = test::percentiles(ours), p = test::percentiles(plain);
    std::printf("pointer motion to the device's packet: p50 %.3f ms, p99 %.3f ms\n", o.p50, o.p99);
    std::printf("the same motion to a plain X client: p50 %.3f ms, p99 %.3f ms\n", p.p50, p.p99);
    const double limit = p.p99 + tickMs;
    std::printf("flow-latency-p99: ours=%.3f ms limit=%.3f ms ratio=%.3f\n", o.p99, limit, limit / o.p99);
    return 0;
}
