// Mode resume on its own: what keeps a stopped mode's intent, an attempt that never starts, the
// move of a running Wi-Fi session onto a ready cable, what is kept in the defaults and how
// stopping resume reaches the phone, and a waiting check that goes with the area.
#include <gtest/gtest.h>

#include <thread>

#include "app/orchestration/mode-resume/ModeResume.h"
#include "support/areas/FakeCableRoutes.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/areas/FakeHostState.h"
#include "support/areas/FakeModeOperations.h"
#include "support/areas/FakeModePauses.h"
#include "support/areas/FakeSessionLedger.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace {

const std::string device = "phone";
const std::string wifiRoute = "wifi-route";
constexpr const char* key = "mode-intents.v1";

struct ResumeArea : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("mode-resume-test", std::make_shared<MemoryDefaultsStore>());
    // What the rest of the app reports to the area.
    bool switching = false;
    test::FakeHostState host;          // awake unless set
    test::FakeSessionLedger sessions;  // every route leads to the device
    test::FakeModeOperations modes;
    test::FakeModePauses pauses;
    test::FakeCableRoutes cableRoutes;
    std::vector<CableCandidate>& cables = cableRoutes.listed;
    test::FakeChannelDirectory channels;  // the Wi-Fi route is linked
    test::FakeDeviceDirectory devices;    // and listed as available
    // What the area did.
    std::vector<std::string> started;  // "route mode source"
    int told = 0;
    std::unique_ptr<ModeResume> resume = make();
    Published<ModeIntents>& intents = resume->intents();

    std::unique_ptr<ModeResume> make() {
        sessions.everyRoutesDevice = device;
        modes.heard = [this](const std::string& call, std::optional<BridgeMode>) {
            // "activate <route> <mode> <source>"
            if (call.starts_with("activate ")) started.push_back(call.substr(9));
        };
        channels.wifiLinkedIDs = {wifiRoute};
        devices.rows[wifiRoute].available = true;
        ModeResume::Services s{main, *defaults, key, host, sessions, modes, pauses,
                               cableRoutes, channels, devices};
        s.uptime = [this] { return clock.now(); };
        s.switching = [this](const std::string&) { return switching; };
        s.mediaCanStart = [](const std::string&) { return true; };
        s.tellStopped = [this](const std::string&) { ++told; };
        return std::make_unique<ModeResume>(std::move(s));
    }
    // Whether a reservation of the device is held.
    void hold(bool held) { sessions.reservedDevices = held ? std::set<std::string>{device} : std::set<std::string>{}; }
    void advance(double seconds) {
        for (double left = seconds; left > 1e-9; left -= 0.125) {
            clock.advance(std::min(0.125, left));
            main.drain();
        }
    }
    // Mirror ran on Wi-Fi for `ran` seconds; ended for `cause` unless none is given.
    void mirrorRan(double ran, std::optional<SessionCause> cause = SessionCause::wifiLost) {
        ModeIntents next;
        next.ran(device, 1, "wifi", clock.now() - ran);
        if (cause) next.ended(device, 1, *cause, false, clock.now());
        resume->setIntents(next);
    }
};

TEST_F(ResumeArea, AStopEndForgetsTheIntentUnlessTheDeviceIsStillHeld) {
    struct Case {
        const char* name;
        bool held, switching, upgrading, kept;
    };
    const Case cases[] = {
        {"nothing holds the device", false, false, false, false},
        {"a reservation", true, false, false, true},
        {"a pending mode switch", false, true, false, true},
        {"a cable feature upgrade", false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mirrorRan(30, std::nullopt);
        hold(c.held);
        switching = c.switching;
        // A cable of the device, not attached, takes a feature upgrade.
        cables = c.upgrading ? std::vector<CableCandidate>{{"u1", false, false}} : std::vector<CableCandidate>{};
        cableRoutes.upgradingIDs = {"u1"};
        EXPECT_FALSE(resume->ended(wifiRoute, 1, SessionCause::stoppedOnMac));
        EXPECT_EQ(intents->intent(device).has_value(), c.kept);
    }
}

TEST_F(ResumeArea, AnAttemptThatNeverStartsIsGivenUpOnlyWhileNothingHoldsTheDevice) {
    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "reserved" : "not reserved");
        started.clear();
        hold(false);
        mirrorRan(30);
        resume->check(true);
        advance(2);
        ASSERT_EQ(started, std::vector<std::string>{wifiRoute + " Mirror resume"});
        hold(reserved);
        advance(40);
        EXPECT_TRUE(intents->intent(device)->attempting);
        advance(60);
        const auto intent = intents->intent(device);
        EXPECT_EQ(intent->attempting, reserved);
        EXPECT_EQ(intent->failures, reserved ? 0 : 1);
        EXPECT_EQ(started.size(), 1u);
        resume->stop(device, "test", false);
    }
}

TEST_F(ResumeArea, ARunningWifiSessionMovesToAReadyCableOnlyWhileTheMacIsAwake) {
    cables = {{"c1", true, true}};
    for (const bool asleep : {true, false}) {
        SCOPED_TRACE(asleep ? "asleep" : "awake");
        host.sleeping = asleep;
        mirrorRan(30, std::nullopt);
        resume->check();
        advance(2);
        EXPECT_EQ(started, asleep ? std::vector<std::string>{} : std::vector<std::string>{"usb:c1 Mirror cable-first"});
    }
}

TEST_F(ResumeArea, StoppingForgetsTheKeptIntentAndTellsThePhoneOnlyWhenAsked) {
    mirrorRan(30);
    EXPECT_EQ(defaults->object(key), nlohmann::json({{device, "1,wifi"}}));
    const auto line = resume->status({wifiRoute}, "Pixel");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->device, device);

    // What is kept is rewritten only when the kept form changes.
    defaults->remove(key);
    auto next = intents.get();
    next.attempted(device);
    resume->setIntents(next);
    EXPECT_FALSE(defaults->contains(key));

    resume->stop(device, "menu", false);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(defaults->object(key), nlohmann::json::object());
    EXPECT_FALSE(resume->status({wifiRoute}, "Pixel"));

    mirrorRan(30);
    resume->stop(device, "menu");
    resume->stop(device, "menu");  // nothing left to stop: the phone hears once
    EXPECT_EQ(told, 1);
}

TEST_F(ResumeArea, AWaitingCheckGoesWithTheArea) {
    mirrorRan(30);
    resume->check(true);
    resume.reset();
    advance(2);
    EXPECT_TRUE(started.empty());
}

TEST_F(ResumeArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { resume->stop(device, "menu"); });
            other.join();
        },
        "ModeResume::stop.*off its main queue");
}

}  // namespace
}  // namespace tandril
