// Pointer motion through the Duzu helper while the pointer is on the device: XTest motion on a
// private X server, read by the helper's tap, summed, the cursor kept parked, and flushed as sealed
// 0x01 packets to the device side over loopback. Beside it, in the same run and from the same
// events, a plain X client that only reads the raw motion off its connection. The last line is the
// events-per-second figure.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/common/BigEndian.h"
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

constexpr int events = 20000;
constexpr int rounds = 3;  // best of each: the machine is shared

double since(SteadyClock::time_point start) { return std::chrono::duration<double>(SteadyClock::now() - start).count(); }

// Counts raw motion events off its own connection.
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
    // Seconds until `count` raw motions have been read, from `start`.
    double read(int count, SteadyClock::time_point start) {
        int seen = 0;
        while (seen < count) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode &&
                event.xcookie.evtype == XI_RawMotion)
                ++seen;
        }
        return since(start);
    }
};

}  // namespace

int main() {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) {
        std::fprintf(stderr, "flow_input: no X server: %s\n", whyNot.c_str());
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
        std::fprintf(stderr, "flow_input: the helper did not take the device\n");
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
        std::fprintf(stderr, "flow_input: the pointer did not cross\n");
        return 1;
    }
    while (device->awaitOpcode(0x01, 0.5)) {
    }

    Display* generator = XOpenDisplay(server->display().c_str());
    double best = 1e9, bestLimit = 1e9;
    for (int round = 0; round < rounds; ++round) {
        RawReader reader(server->display());
        std::atomic<double> limit{0};
        const auto start = SteadyClock::now();
        std::thread plain([&] { limit = reader.read(events, start); });
        std::thread moves([&] {
            for (int i = 0; i < events; ++i) {
                XTestFakeRelativeMotionEvent(generator, 1, 0, CurrentTime);
                if (i % 64 == 63) XFlush(generator);
            }
            XSync(generator, False);
        });
        std::int64_t summed = 0;
        while (summed < events) {
            auto packet = device->awaitOpcode(0x01, 30);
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
    helper->terminate();
    const double rate = events / best, limitRate = events / bestLimit;
    std::printf("flow_input_events: ours=%.0f/s limit=%.0f/s ratio=%.3f\n", rate, limitRate, rate / limitRate);
    return 0;
}
