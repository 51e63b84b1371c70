// Latency of one touch on the device's extended display: the device's press packet (0x10) sealed
// over loopback to the extend helper on a dummy-driver X server, injected there through XTest and
// read back as a raw button press by a plain X client on the same server; one touch at a time,
// timed from the packet's send to the read-back, each followed by its release. Beside it, in turn
// with ours in the same run, the limit: a plain XTest client's own move and press to the same
// read-back. p50 and p99 of each; the last line compares the p99s.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/X11Open.h"
#include "platform/process/ChildProcess.h"
#include "support/Percentiles.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/extend/ExtendDevice.h"
#include "support/extend/ExtendHelperStart.h"
#include "support/flow/RawInput.h"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

using namespace tandril;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int touches = 300;
const std::string token = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const std::string request =
    R"({"version":2,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","deviceName":"Pixel","nativeWidth":1280,)"
    R"("nativeHeight":800,"modes":[{"width":1280,"height":800,"fps":30,"profile":"high"}],"selectedWidth":1280,)"
    R"("selectedHeight":800,"selectedFps":30,"selectedProfile":"high","zoomPercent":100})";

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A pointer packet: press (1) or release (3) of the primary button at a point of the picture.
Bytes touch(std::uint8_t action, std::uint16_t x, std::uint16_t y) {
    return Bytes{0x10, action, 0, std::uint8_t(x >> 8), std::uint8_t(x), std::uint8_t(y >> 8), std::uint8_t(y)};
}

}  // namespace

int main() {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) {
        std::fprintf(stderr, "extend-input-latency: no X server: %s\n", whyNot.c_str());
        return 1;
    }
    // The helper's settings, and the publication evidence it must be able to write to set up a display.
    test::TempFolder config{"tandril-extend-config"};
    const Bytes secret(32, 0x42);
    process::SpawnOptions options;
    options.executable = std::string(TANDRIL_HELPERS_DIR) + "/halcyra-extend-probe";
    options.arguments = {"--secret-stdin", "--live"};
    options.environment.set = {{"DISPLAY", server->display()},
                               {"CORVANE_PORT", "0"},
                               {"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token},
                               {"XDG_CONFIG_HOME", config.path().string()},
                               {"CORVANE_DISPLAY_PUBLICATION_EVIDENCE", (config / "publication.json").string()},
                               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandril-bench-bus"}};
    options.environment.unset = {"CORVANE_ROUTE_POLICY", "CORVANE_CAPTURE_MAIN_DISPLAY", "WAYLAND_DISPLAY",
                                 "XDG_SESSION_TYPE"};
    auto helper = process::ChildProcess::spawn(options);
    helper->writeInputAndClose(secret);
    std::string joinFailure;
    const auto joined = test::joinExtendHelper(*helper, secret, request, joinFailure);
    if (!joined) {
        std::fprintf(stderr, "extend-input-latency: %s\n", joinFailure.c_str());
        return 1;
    }
    test::ExtendDevice& device = *joined;
    // The helper's lines and the device's video are read as they come, so neither pipe nor socket
    // fills and holds the helper up.
    std::atomic<bool> done{false};
    std::thread lines([&] {
        while (!done)
            if (!helper->readLine(uptimeNow() + 0.2) && !helper->running()) return;
    });
    std::thread video([&] {
        while (!done && device.next(uptimeNow() + 0.2)) {
        }
    });

    test::RawInput pressed(server->display(), XI_RawButtonPress), released(server->display(), XI_RawButtonRelease);
    Display* plain = tandril::x11::open(server->display().c_str(), XOpenDisplay);
    std::vector<double> ours, limit;
    bool lost = false;
    for (int i = 0; i < touches && !lost; ++i) {
        // Every other touch elsewhere, so each one moves the pointer as a new touch does.
        const std::uint16_t x = i % 2 ? 0x4000 : 0xC000;
        auto start = SteadyClock::now();
        lost = lost || !device.send(touch(1, x, 0x8000));
        lost = lost || !pressed.next();
        ours.push_back(msSince(start));
        if (!device.send(touch(3, x, 0x8000)) || !released.next()) lost = true;

        start = SteadyClock::now();
        XTestFakeMotionEvent(plain, -1, i % 2 ? 300 : 900, 400, CurrentTime);
        XTestFakeButtonEvent(plain, 1, True, CurrentTime);
        XFlush(plain);
        lost = lost || !pressed.next();
        limit.push_back(msSince(start));
        XTestFakeButtonEvent(plain, 1, False, CurrentTime);
        XFlush(plain);
        lost = lost || !released.next();
    }
    done = true;
    video.join();
    lines.join();
    XCloseDisplay(plain);
    helper->terminate();
    if (lost) {
        std::fprintf(stderr, "extend-input-latency: a touch or its release was lost\n");
        return 1;
    }
    const auto o = test::percentiles(ours), p = test::percentiles(limit);
    std::printf("touch to the XTest press read back: p50 %.3f ms, p99 %.3f ms\n", o.p50, o.p99);
    std::printf("a plain XTest press read back: p50 %.3f ms, p99 %.3f ms\n", p.p50, p.p99);
    std::printf("extend-input-latency-p99: ours=%.3f ms limit=%.3f ms ratio=%.3f\n", o.p99, p.p99, p.p99 / o.p99);
    return 0;
}
