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

    using Mismatch = CameraAttachPolicy::Mismatch;
    EXPECT_EQ(CameraAttachPolicy::mismatch(44.9, std::nullopt), Mismatch::settling);
    EXPECT_EQ(CameraAttachPolicy::mismatch(45, std::nullopt), Mismatch::renew);
    EXPECT_EQ(CameraAttachPolicy::mismatch(60, 9.9), Mismatch::settling);
    EXPECT_EQ(CameraAttachPolicy::mismatch(60, 10), Mismatch::confirmed);
}

// A watcher whose clock, probes and schedule the test holds.
struct Rig {
    // The facts as the rig's fields say, and what the watch asks.
    struct Owner final : CameraAttachOwner {
        explicit Owner(Rig& rig) : rig(rig) {}
        Rig& rig;
        bool inProcess() override { return rig.inProcess; }
        bool freshProcess() override {
            ++rig.freshCalls;
            return rig.fresh;
        }
        bool extensionEnabled() override { return rig.enabled; }
        bool busy() override { return rig.busy; }
        bool paused() override { return rig.paused; }
        void attached() override { ++rig.attachedCalls; }
        void relaunch() override {
            // The guard date is already stored when the relaunch runs.
            EXPECT_EQ(rig.defaults->doubleValue(CameraAttachWatcher::relaunchKey), rig.clock);
            ++rig.relaunches;
        }
        void renewView() override { ++rig.renewals; }
        void log(const std::string& line) override { rig.lines.push_back(line); }
    };

    MainQueue main;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("test", std::make_shared<MemoryDefaultsStore>());
    std::shared_ptr<CameraAttachWatcher> watcher = CameraAttachWatcher::create(main, defaults);
    double clock = 1'000'000;
    bool inProcess = false, fresh = false, enabled = true, busy = false, paused = false;
    int attachedCalls = 0, relaunches = 0, freshCalls = 0, renewals = 0;
    std::vector<std::string> lines;
    std::vector<std::pair<double, std::function<void()>>> scheduled;

    Rig() {
        watcher->setOwner(std::make_shared<Owner>(*this));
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
    int count(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }
};

const std::string renewing =
    "Tandril Camera is listed for a fresh process but not here: looking again through a new connection";
const std::string waiting = "Tandril Camera is listed for a fresh process but not here: relaunching when no session runs";
const std::string relaunching = "Tandril Camera is listed for a fresh process but not here: relaunching Tandril to attach";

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

// While the camera program swaps a phone's device for its placeholder, this process lists no
// camera for a moment and a fresh one already lists the new node; a relink makes such a swap each
// time. None of them renews the view or relaunches, however often, and neither does a camera
// missing for less than the settling time.
TEST(CameraAttachWatcher, ACameraBetweenTwoNodesNeverRelaunches) {
    Rig rig;
    rig.inProcess = true;
    rig.watcher->start();
    for (int swap = 0; swap < 20; ++swap) {
        rig.inProcess = false;
        rig.fresh = true;
        rig.watcher->deviceListChanged();
        rig.clock += 0.05;
        rig.inProcess = true;
        rig.watcher->deviceListChanged();
        rig.clock += 30;
    }
    rig.inProcess = false;
    rig.watcher->deviceListChanged();
    rig.runProbe();
    rig.runProbe();
    EXPECT_EQ(rig.relaunches, 0);
    EXPECT_EQ(rig.renewals, 0);
    EXPECT_EQ(rig.count(waiting) + rig.count(relaunching) + rig.count(renewing), 0);
}

// A fresh process keeps listing a camera this one lacks: after the settling time this process
// renews its view; when the renewed view shows the camera, that is the end of it.
TEST(CameraAttachWatcher, ALastingMismatchFirstRenewsTheView) {
    Rig rig;
    rig.fresh = true;
    rig.watcher->start();
    rig.runProbe();
    rig.runProbe();
    EXPECT_EQ(rig.renewals, 0);
    rig.runProbe();  // 45 s
    EXPECT_EQ(rig.renewals, 1);
    EXPECT_EQ(rig.lines.back(), renewing);
    rig.inProcess = true;
    rig.watcher->deviceListChanged();
    EXPECT_EQ(rig.lines.back(), "Tandril Camera attached (device list)");

    // A later absence settles anew before anything else.
    rig.inProcess = false;
    rig.watcher->deviceListChanged();
    rig.runProbe();
    EXPECT_EQ(rig.renewals, 1);
    EXPECT_EQ(rig.relaunches, 0);
}

// The fresh process's listing must last the settling time unbroken: listed 30 s, gone for one
// check, listed again, the settling time starts again from then.
TEST(CameraAttachWatcher, AGapInTheFreshProcessesListingStartsTheSettlingAgain) {
    Rig rig;
    rig.fresh = true;
    rig.watcher->start();  // listed elsewhere from 0 s
    rig.runProbe();
    rig.runProbe();  // 30 s
    rig.fresh = false;
    rig.runProbe();  // 45 s: not listed there either
    rig.fresh = true;
    const double listedAgain = rig.clock + rig.scheduled.back().first;
    while (rig.clock + rig.scheduled.back().first < listedAgain + CameraAttachPolicy::settleTime) {
        rig.runProbe();
        EXPECT_EQ(rig.renewals, 0) << rig.clock - listedAgain << " s after the gap";
    }
    rig.runProbe();  // 45 s after the gap
    EXPECT_EQ(rig.renewals, 1);
    EXPECT_EQ(rig.relaunches, 0);
}

TEST(CameraAttachWatcher, ACameraTheRenewedViewLacksWaitsWhileBusyThenRelaunchesOnceUnguarded) {
    Rig rig;
    rig.fresh = true;
    rig.busy = true;
    rig.watcher->start();
    for (int i = 0; i < 3; ++i) rig.runProbe();  // settled: renewed at 45 s
    ASSERT_EQ(rig.renewals, 1);
    EXPECT_EQ(rig.count(waiting), 0);
    rig.runProbe();
    rig.runProbe();
    EXPECT_EQ(rig.count(waiting), 1);
    EXPECT_EQ(rig.relaunches, 0);
    rig.busy = false;
    rig.runProbe();
    EXPECT_EQ(rig.relaunches, 1);
    EXPECT_EQ(rig.renewals, 1);
    EXPECT_EQ(rig.lines.back(), relaunching);
    EXPECT_TRUE(rig.scheduled.empty());

    // The next process within the guard keeps probing instead of relaunching again; past it, it
    // relaunches once its own mismatch has settled and its own renewed view lacks the camera too.
    Rig next;
    next.defaults = rig.defaults;
    next.watcher = CameraAttachWatcher::create(next.main, next.defaults);
    Rig& n = next;
    double& at = n.clock;
    at = rig.clock + 60;
    n.fresh = true;
    n.watcher->setOwner(std::make_shared<Rig::Owner>(n));
    n.watcher->now = [&at] { return at; };
    n.watcher->schedule = [&n](double delay, std::function<void()> action) {
        n.scheduled.emplace_back(delay, std::move(action));
    };
    n.watcher->start();
    at += 45;
    n.watcher->check("probe");  // renews
    at += 14;  // 119 s after the relaunch
    n.watcher->check("probe");
    EXPECT_EQ(n.relaunches, 0);
    EXPECT_EQ(n.scheduled.size(), 3u);
    at += 1;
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
