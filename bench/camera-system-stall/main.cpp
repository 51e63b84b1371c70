// The main queue's longest stall on the real clock while the PipeWire camera system is asked, once
// a second, what the camera area's demand loop asks at each tick (the roster, the devices, their
// viewers): without a PipeWire server, and with a private PipeWire session. A heartbeat every
// 10 ms on the main queue measures how late it runs. The limit is the 100 ms a window may take to
// answer.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/camera/area/PipeWireCameraSystem.h"
#include "platform/dispatch/MainQueue.h"
#include "support/TempHome.h"
#include "support/pipewire/PipeWireSession.h"

using namespace tandril;

namespace {

constexpr Seconds heartbeat = 0.01;
constexpr Seconds limit = 0.1;

Seconds longestStall(Seconds duration) {
    MainQueue main;
    auto system = std::make_shared<PipeWireCameraSystem>();
    system->watch([] {});
    const std::vector<CameraRosterEntry> roster{{"aaaaaaaa11112222", "Pixel A"}};
    auto ticks = main.every(1.0, [&] {
        system->publishRoster(roster);
        for (const auto& key : {std::optional<std::string>(roster[0].key), std::optional<std::string>()})
            if (const auto device = system->findDevice(key)) (void)system->viewers(*device);
    });
    Seconds last = uptimeNow(), worst = 0;
    auto beats = main.every(heartbeat, [&] {
        const Seconds now = uptimeNow();
        worst = std::max(worst, now - last - heartbeat);
        last = now;
    });
    main.runFor(duration);
    ticks.cancel();
    beats.cancel();
    system->unwatch();
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    const Seconds duration = argc > 1 ? std::atof(argv[1]) : 300;
    Seconds worst = 0;
    {
        test::TempFolder empty("tandril-no-pipewire");
        ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
        ::unsetenv("PIPEWIRE_RUNTIME_DIR");
        ::unsetenv("PIPEWIRE_REMOTE");
        const Seconds stall = longestStall(duration);
        std::printf("no PipeWire server, %.0f s: longest main-queue stall %.1f ms\n", duration, stall * 1000);
        worst = std::max(worst, stall);
    }
    {
        test::PipeWireSession session;
        const Seconds stall = longestStall(duration);
        std::printf("private PipeWire session, %.0f s: longest main-queue stall %.1f ms\n", duration, stall * 1000);
        worst = std::max(worst, stall);
    }
    std::printf("camera_system_main_stall: ours=%.4f limit=%.4f ratio=%.3f\n", worst, limit, limit / std::max(worst, 1e-6));
    return 0;
}
