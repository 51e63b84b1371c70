#pragma once
// The model with the cable tool's test build as its cable tool: the real tool over the USB device
// double, run as a child process. Detect runs list the double's accessory until the test unplugs
// it; every other run connects to the companion link, where the test plays the phone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "app/orchestration/mode-pause/ModePauses.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/usb/USBRequestListener.h"
#include "platform/net/Socket.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/usb/CompanionLink.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril::model_test {

// Every open descriptor and running child of this process (the tool runs, the PipeWire programs),
// for the no-leftovers checks.
inline std::size_t openDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) (void)entry, ++count;
    return count;
}

inline std::size_t children() {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        std::string pid;
        while (in >> pid) ++count;
    }
    return count;
}

struct CableToolFixture : ModelFixture {
    using Companion = usb_agent::device_double::Companion;

    test::TempFolder folder;
    test::ScopedEnvironment environment;
    std::unique_ptr<usb_agent::device_double::CompanionLink> companions;
    udev::MemoryUsbAttachSource usb;
    std::string tool;  // the cable tool the model runs
    std::string id;    // the cable, once discovered
    Fd modeHelperPort;  // where the stream run delivers the phone's side to the mode helper
    std::vector<std::weak_ptr<USBRequestListener>> runs;  // the listen runs, waited for at the end

    explicit CableToolFixture(std::string_view name, const std::string& serial = "MODEL-E2E") : folder(name) {
        companions = std::make_unique<usb_agent::device_double::CompanionLink>(folder / "link");
        tool = script("cable_agent", std::string(R"SH(
if [ "$1" = detect ]; then
  if [ -f "$D/unplugged" ]; then
    echo '{"version":2,"candidateCount":0,"accessoryCount":0,"negotiationCandidateCount":0,"devices":[]}'; exit 0
  fi
  CABLE_TESTBED_LINK= exec ')SH") + CABLE_AGENT_TESTBED + R"SH(' "$@"
fi
exec ')SH" + CABLE_AGENT_TESTBED + "' \"$@\"\n");
        environment.set("CABLE_TESTBED_LINK", companions->path());
        environment.set("CABLE_TESTBED_SERIAL", serial);
    }

    // Every listen run has ended before the queue its reader reports to goes away. The model quits
    // first, so that nothing it still runs starts another listen run behind the stop.
    void TearDown() override {
        if (model) model->quit();
        if (model && model->cableArea().state().listeners) model->cableArea().state().listeners->stopAll();
        main.runUntil([&] { return std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run.expired(); }); },
                      20);
    }

    // Once the model is made: the tool, the pool's listen runs recorded, discovery; the cable found.
    void startCable() {
        CableTransportController::Environment setup;
        setup.main = &main;
        setup.monitors = usb.factory();
        model->cableArea().useTransport(tool, setup);
        watchListenRuns();
        model->cableArea().startDiscovery();
        ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().devices->size() == 1; }, 20));
        id = model->cableArea().state().devices->front().id;
    }

    // Records each listen run the pool makes from now on, so the end can wait for it.
    void watchListenRuns() {
        auto& pool = *model->cableArea().state().listeners;
        if (!pool.makeListener) return;
        auto make = pool.makeListener;
        pool.makeListener = [this, make](const std::string& device) {
            auto run = make(device);
            runs.push_back(run);
            return run;
        };
    }

    // Cable sessions run the fixture's "helper" script as their mode helper (see mirrorHelper).
    void useModeHelper() {
        modeHelperPort = net::listenTcp(net::BindAddress::loopback, 0);
        SessionPlatform platform;
        const auto helper = (folder / "helper").string();
        platform.helperPath = [helper](BridgeMode) { return helper; };
        platform.terminateGrace = 0.5;
        model->cableSessions().setPlatform(platform);
    }
    // The Mirror helper: takes its secret, listens on the test's port, then does what `then` says.
    void mirrorHelper(const std::string& then) {
        script("helper", "cat >/dev/null\necho 'QVMIRROR listening port=" + std::to_string(net::localPort(modeHelperPort)) +
                             "'\n" + then);
    }

    // Writes an executable script; `$D` in its body is the fixture's folder.
    std::string script(const std::string& name, const std::string& body) {
        const auto path = folder / name;
        std::ofstream(path) << "#!/bin/sh\nD='" << folder.path().string() << "'\n" << body;
        ::chmod(path.c_str(), 0755);
        return path.string();
    }

    // The next tool run to connect, whatever it is, while the main queue runs.
    std::unique_ptr<Companion> acceptRun(double seconds = 20) {
        auto accepted = std::async(std::launch::async, [&] { return companions->accept(int(seconds * 1000)); });
        main.runUntil([&] { return accepted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      seconds + 5);
        return accepted.get();
    }

    // The next tool run whose bootstrap the phone answers. Every run that connects meanwhile is
    // tried at once, so an idle listen run the model is still stopping holds nothing up; the runs
    // that lose are closed.
    std::unique_ptr<Companion> nextRun(Companion::Bootstrap& boot, double seconds = 30) {
        struct Attempt {
            std::unique_ptr<Companion> run;
            Companion::Bootstrap boot;
            std::future<bool> done;
        };
        std::vector<std::unique_ptr<Attempt>> attempts;
        std::unique_ptr<Companion> won;
        const double until = uptimeNow() + seconds;
        while (!won && uptimeNow() < until) {
            if (auto run = acceptRun(0.2)) {
                auto attempt = std::make_unique<Attempt>();
                attempt->run = std::move(run);
                auto* raw = attempt.get();
                attempt->done = std::async(std::launch::async, [raw] { return raw->run->bootstrap(raw->boot, {}, 10000); });
                attempts.push_back(std::move(attempt));
            }
            for (auto& attempt : attempts) {
                if (!attempt->run || attempt->done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
                if (attempt->done.get()) {
                    boot = attempt->boot;
                    won = std::move(attempt->run);
                    break;
                }
                attempt->run.reset();
            }
        }
        for (auto& attempt : attempts) {
            if (attempt->run) ::shutdown(attempt->run->fd(), SHUT_RDWR);
            if (attempt->done.valid()) attempt->done.wait();
        }
        return won;
    }

    // Unplugs the cable under the tool: detect runs no longer list it, and the attach watch tells.
    void unplug() {
        std::ofstream(folder / "unplugged").flush();
        usb.inject();
    }
    void plugBackIn() {
        std::filesystem::remove(folder / "unplugged");
        usb.inject();
    }
};

}  // namespace tandril::model_test

#endif
