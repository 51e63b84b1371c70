// Pointer motion through the Duzu helper while the pointer is on the device: XTest motion on a
// private X server, read by the helper's tap, summed, the cursor kept parked, and flushed as sealed
// 0x01 packets to the device side over loopback. Beside it, in the same run and from the same
// events, a plain X client that only reads the raw motion off its connection. The last line is the
// events-per-second figure.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/common/X11Open.h"
#include "platform/common/BigEndian.h"
#include "support/flow/FlowCrossing.h"
#include "support/flow/RawInput.h"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

using namespace tandril;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int events = 20000;
constexpr int rounds = 3;  // best of each: the machine is shared

double since(SteadyClock::time_point start) { return std::chrono::duration<double>(SteadyClock::now() - start).count(); }

// Seconds until `count` raw motions have been read, from `start`.
double read(test::RawInput& reader, int count, SteadyClock::time_point start) {
    for (int seen = 0; seen < count; ++seen) reader.next();
    return since(start);
}

}  // namespace

int main() {
    std::string whyNot;
    auto run = test::FlowCrossing::start(std::string(TANDRIL_HELPERS_DIR) + "/glide-agent", whyNot);
    if (!run) {
        std::fprintf(stderr, "flow_input: %s\n", whyNot.c_str());
        return 1;
    }
    auto& device = run->device();

    Display* generator = tandril::x11::open(run->display().c_str(), XOpenDisplay);
    double best = 1e9, bestLimit = 1e9;
    for (int round = 0; round < rounds; ++round) {
        test::RawInput reader(run->display(), XI_RawMotion);
        std::atomic<double> limit{0};
        const auto start = SteadyClock::now();
        std::thread plain([&] { limit = read(reader, events, start); });
        std::thread moves([&] {
            for (int i = 0; i < events; ++i) {
                XTestFakeRelativeMotionEvent(generator, 1, 0, CurrentTime);
                if (i % 64 == 63) XFlush(generator);
            }
            XSync(generator, False);
        });
        std::int64_t summed = 0;
        while (summed < events) {
            auto packet = device.awaitOpcode(0x01, 30);
            if (!packet) break;
            summed += static_cast<std::int32_t>(loadBigEndian<std::uint32_t>(packet->data() + 1));
        }
        const double ours = since(start);
        moves.join();
        plain.join();
        if (summed < events) {
            std::fprintf(stderr, "flow_input: the device saw %lld of %d\n", static_cast<long long>(summed), events);
            return 1;
        }
        best = std::min(best, ours);
        bestLimit = std::min(bestLimit, limit.load());
    }
    XCloseDisplay(generator);
    const double rate = events / best, limitRate = events / bestLimit;
    std::printf("flow_input_events: ours=%.0f/s limit=%.0f/s ratio=%.3f\n", rate, limitRate, rate / limitRate);
    return 0;
}
