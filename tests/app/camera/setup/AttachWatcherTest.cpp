#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/camera/setup/CameraAttachWatcher.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {
namespace attach_watcher_test {

using Step = CameraAttachPolicy::Step;

TEST(CameraAttachPolicy, StepsAndProbeIntervals) {
    EXPECT_EQ(CameraAttachPolicy::step(true, false, true, 1), Step::attached);
    EXPECT_EQ(CameraAttachPolicy::step(false, false, false, std::nullopt), Step::none);
    EXPECT_EQ(CameraAttachPolicy::step(false, true, false, 119.9), Step::none);
    EXPECT_EQ(CameraAttachPolicy::step(false, true, false, 120), Step::relaunch);
    EXPECT_EQ(CameraAttachPolicy::step(false, true, false, -5), Step::none);  // a date in the future guards
    EXPECT_EQ(CameraAttachPolicy::step(false, true, true, std::nullopt), Step::waitForIdle);
    EXPECT_EQ(CameraAttachPolicy::probeInterval(false, 0), std::nullopt);
    EXPECT_EQ(CameraAttachPolicy::probeInterval(true, 299.9), 15.0);
    EXPECT_EQ(CameraAttachPolicy::probeInterval(true, 300), 60.0);
}

// A watcher whose clock, probes and schedule the test holds.
struct Rig {
    MainQueue main;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("test", std::make_shared<MemoryDefaultsStore>());
    std::shared_ptr<CameraAttachWatcher> watcher = CameraAttachWatcher::create(main, defaults);
    double clock = 1'000'000;
    bool inProcess = false, fresh = false, enabled = true, busy = false, paused = false;
    int attachedCalls = 0, relaunches = 0, freshCalls = 0;
    std::vector<std::string> lines;
    std::vector<std::pair<double, std::function<void()>>> scheduled;

    Rig() {
        watcher->inProcess = [this] { return inProcess; };
        watcher->freshProcess = [this] {
            ++freshCalls;
            return fresh;
        };
        watcher->extensionEnabled = [this] { return enabled; };
        watcher->busy = [this] { return busy; };
        watcher->paused = [this] { return paused; };
        watcher->onAttached = [this] { ++attachedCalls; };
        watcher->relaunch = [this] {
            // The guard date is already stored when the relaunch runs.
            EXPECT_EQ(defaults->doubleValue(CameraAttachWatcher::relaunchKey), clock);
            ++relaunches;
        };
        watcher->log = [this](const std::string& line) { lines.push_back(line); };
        watcher->now = [this] { return clock; };
        watcher->schedule = [this](double delay, std::function<void()> action) {
            scheduled.emplace_back(delay, std::move(action));
        };
    }
    // Moves the clock by the last delay and runs the last probe.
    void runProbe() {
        ASSERT_FALSE(scheduled.empty());
        auto [delay, action] = std::move(scheduled.back());
        scheduled.pop_back();
        clock += delay;
        action();
    }
};

TEST(CameraAttachWatcher, AttachesOnceAndProbesWhileMissing) {
    Rig rig;
    rig.inProcess = true;
    rig.watcher->start();
    rig.watcher->check("again");
    EXPECT_EQ(rig.lines, std::vector<std::string>{"Tandril Camera attached (start)"});
    EXPECT_EQ(rig.attachedCalls, 1);
    EXPECT_TRUE(rig.scheduled.empty());

    rig.inProcess = false;
    rig.watcher->check("device list");
    EXPECT_EQ(rig.lines.back(), "Tandril Camera left this process's device list");
    ASSERT_EQ(rig.scheduled.size(), 1u);
    EXPECT_EQ(rig.scheduled.back().first, 15.0);
    for (int i = 0; i < 20; ++i) rig.runProbe();  // 300 s of absence
    EXPECT_EQ(rig.scheduled.back().first, 60.0);
    EXPECT_EQ(rig.relaunches, 0);
}

TEST(CameraAttachWatcher, DisabledExtensionOrPauseStopsProbing) {
    Rig rig;
    rig.enabled = false;
    rig.watcher->start();
    EXPECT_TRUE(rig.scheduled.empty());
    EXPECT_EQ(rig.freshCalls, 0);

    Rig paused;
    paused.paused = true;
    paused.watcher->deviceListChanged();
    EXPECT_EQ(paused.lines, std::vector<std::string>{"camera device list changed"});
    EXPECT_TRUE(paused.scheduled.empty());
}

TEST(CameraAttachWatcher, WaitsWhileBusyThenRelaunchesOnceUnguarded) {
    Rig rig;
    rig.fresh = true;
    rig.busy = true;
    rig.watcher->start();
    rig.runProbe();
    rig.runProbe();
    rig.busy = false;
    rig.runProbe();
    EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(),
                         "Tandril Camera is listed for a fresh process but not here: relaunching when no session runs"),
              1);
    EXPECT_EQ(rig.relaunches, 1);
    EXPECT_EQ(rig.lines.back(), "Tandril Camera is listed for a fresh process but not here: relaunching Tandril to attach");
    EXPECT_TRUE(rig.scheduled.empty());

    // The next process within the guard keeps probing instead of relaunching again.
    Rig next;
    next.defaults = rig.defaults;
    next.watcher = CameraAttachWatcher::create(next.main, next.defaults);
    Rig& n = next;
    n.watcher->inProcess = [] { return false; };
    n.watcher->freshProcess = [] { return true; };
    n.watcher->extensionEnabled = [] { return true; };
    n.watcher->relaunch = [&n] { ++n.relaunches; };
    n.watcher->now = [&rig] { return rig.clock + 119; };
    n.watcher->schedule = [&n](double delay, std::function<void()> action) {
        n.scheduled.emplace_back(delay, std::move(action));
    };
    n.watcher->start();
    EXPECT_EQ(n.relaunches, 0);
    EXPECT_EQ(n.scheduled.size(), 1u);
    n.watcher->now = [&rig] { return rig.clock + 120; };
    n.watcher->check("probe");
    EXPECT_EQ(n.relaunches, 1);
}

TEST(CameraAttachWatcher, ANewerCheckVoidsThePendingProbe) {
    Rig rig;
    rig.watcher->start();
    auto stale = std::move(rig.scheduled.front().second);
    rig.watcher->deviceListChanged();
    const auto linesBefore = rig.lines.size();
    const auto pending = rig.scheduled.size();
    rig.fresh = true;
    stale();
    EXPECT_EQ(rig.lines.size(), linesBefore);
    EXPECT_EQ(rig.scheduled.size(), pending);
    EXPECT_EQ(rig.relaunches, 0);

}

}  // namespace attach_watcher_test
}  // namespace tandril
