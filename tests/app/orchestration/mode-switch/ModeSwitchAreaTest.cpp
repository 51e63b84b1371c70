// The mode switch on its own: where a start goes, a switch that stops the running mode first and
// starts the new one once it ended, a pause that reaches every route of the device, refusals and
// when their outcome is shown, a busy device's answers, the session routes it answers, and a call
// from another thread.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "support/areas/FakeCableActions.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeCableRoutes.h"
#include "support/areas/FakeDeviceRows.h"
#include "support/areas/FakeDisplayEditors.h"
#include "support/areas/FakeHostState.h"
#include "support/areas/FakeModePauses.h"
#include "support/areas/FakeNetworkFlowSound.h"
#include "support/areas/FakeNetworkStarts.h"
#include "support/areas/FakeResumeAttempts.h"
#include "support/areas/FakeSessionReservations.h"
#include "support/areas/FakeSessionLedger.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace {

// A session that says who it is and remembers the cause it was asked to stop for.
class SwitchedSession final : public ModeSession {
public:
    SwitchedSession(std::string id, BridgeMode mode) : id_(std::move(id)), mode_(mode) {}
    const std::string& id() const override { return id_; }
    BridgeMode mode() const override { return mode_; }
    bool stopRequested() const override { return stopCause.has_value(); }
    bool ending() const override { return false; }
    bool authenticated() const override { return true; }
    std::optional<SessionEnd> exitOutcome() const override { return std::nullopt; }
    std::optional<SessionEnd> failure() const override { return std::nullopt; }
    CompanionEnd::Reason endReason() const override { return CompanionEnd::Reason::requested; }
    bool endedOnRequest() const override { return false; }
    bool retainsDisplayAdmission() const override { return false; }
    void start() override {}
    void end(SessionCause, std::optional<std::string>) override {}
    void peerEnded(SessionCause) override {}
    void requestStop(SessionCause cause) override { stopCause = cause; }
    void shutdown() override {}
    void configure(const Options& options) override { options_ = options; }
    const Options& options() const override { return options_; }

    std::optional<SessionCause> stopCause;

private:
    std::string id_;
    BridgeMode mode_;
    Options options_;
};

bool isCable(const std::string& route) { return route.starts_with("usb:"); }

struct SwitchArea : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    // Every route of the test leads to the device named before its last character ("phoneA1",
    // "phoneA2" and "usb:phoneA3" are one device).
    static std::string deviceOf(const std::string& route) {
        const auto bare = isCable(route) ? route.substr(4) : route;
        return bare.substr(0, bare.size() - 1);
    }
    DeviceSessionOwner owner{[](const std::string& route) { return deviceOf(route); }};
    // What the rest of the app reports to the area.
    test::FakeSessionLedger ledger;
    std::map<std::string, std::shared_ptr<ModeSession>>& sessions = ledger.sessions;  // by route
    test::FakeCableFacts facts;  // the cable phones' names
    test::FakeCableRoutes cableRoutes;
    std::map<std::string, USBDeviceStatus>& cables = cableRoutes.statuses;  // by cable id
    std::map<std::string, std::string>& linkedCables = cableRoutes.links;   // Wi-Fi route -> cable id
    test::FakeDeviceRows rows;  // by Wi-Fi route
    test::FakeModePauses pauses;
    std::set<std::string>& pausedRoutes = pauses.pausedRoutes;
    test::FakeHostState host;
    bool& asleep = host.sleeping;
    test::FakeResumeAttempts resume;
    bool& attempting = resume.attemptingAll;
    test::FakeSessionReservations reservations{owner};
    test::FakeCableActions cableActions;
    test::FakeNetworkStarts network;
    test::FakeDisplayEditors displays;
    test::FakeNetworkFlowSound sound;
    bool panelVisible = false;
    // What the area did.
    std::vector<std::string> calls;  // "select|enable <route> <mode or source>", "paused|unpaused <route>"...
    std::vector<std::string> shown;  // "device phone title: body"
    std::vector<std::string>& resumeEnds = resume.ends;
    int& ownerChanges = reservations.changes;
    int& reconciles = cableActions.reconciles;
    std::unique_ptr<ModeSwitchArea> area = make();

    std::unique_ptr<ModeSwitchArea> make() {
        pauses.heard = [this](bool paused, const std::string& route, const std::string& source) {
            calls.push_back((paused ? "paused " : "unpaused ") + route + " " + source);
        };
        pauses.same = [](const std::string& a, const std::string& b) { return deviceOf(a) == deviceOf(b); };
        for (const auto& id : {"phoneA3", "phoneB3", "phoneC3"}) facts.names[id] = "cable phone " + std::string(id);
        rows.listed = [](const std::string& route) -> std::optional<DeviceRow> {
            if (route == "phoneB1") return std::nullopt;
            DeviceRow row;
            row.id = route;
            row.name = "Pixel of " + deviceOf(route);
            row.mode = BridgeMode::mirror;
            return row;
        };
        // A cable's act is heard under its route.
        cableRoutes.heard = [this](const std::string& line) {
            const auto space = line.find(' ') + 1;
            calls.push_back(line.substr(0, space) + "usb:" + line.substr(space));
        };
        cableRoutes.onEnable = [this](const std::string& id, bool, const ModeSwitchArea::Reply&) {
            sessions["usb:" + id] = std::make_shared<SwitchedSession>("cable-" + id, cables[id].mode);
        };
        network.heard = [this](const std::string& line) { calls.push_back(line); };
        network.onEnable = [this](const std::string& route, bool, const ModeSwitchArea::Reply&) {
            sessions[route] = std::make_shared<SwitchedSession>("wifi-" + route, network.selected[route]);
        };
        sound.heard = [this](const std::string& line) { calls.push_back(line); };
        ModeSwitchArea::Services s{main, owner,       pauses,       ledger,  facts,    host, reservations,
                                   resume, rows, cableRoutes, cableActions, network, displays, sound};
        s.showOutcome = [this](const std::string& device, const std::string& phone, const std::string& t,
                               const std::string& body) { shown.push_back(device + " " + phone + " " + t + ": " + body); };
        s.panelVisible = [this] { return panelVisible; };
        return std::make_unique<ModeSwitchArea>(std::move(s));
    }

    // The line on a Wi-Fi route's row.
    std::string rowLine(const std::string& route) { return rows.row(route) ? rows.rows.at(route).message : ""; }

    std::shared_ptr<SwitchedSession> run(const std::string& route, BridgeMode mode) {
        auto session = std::make_shared<SwitchedSession>("running-" + route, mode);
        sessions[route] = session;
        return session;
    }
    // The session on the route ended as it was asked to.
    void ended(const std::string& route) {
        const auto session = sessions.at(route);
        sessions.erase(route);
        area->exited(route, session->id(), true);
    }
    std::vector<std::string> startsAndStops() const {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call.starts_with("select") || call.starts_with("enable")) out.push_back(call);
        return out;
    }
};

TEST_F(SwitchArea, AStartGoesToTheCableTheDevicesLinkRidesOrElseToTheRouteItself) {
    struct Case {
        const char* name;
        std::string route;
        std::optional<std::string> linkedCable;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"a Wi-Fi route", "phoneA1", std::nullopt, {"select phoneA1 Mirror", "enable phoneA1 menu"}},
        {"a Wi-Fi route whose link rides a cable", "phoneA1", "phoneA3",
         {"select usb:phoneA3 Mirror", "enable usb:phoneA3 menu"}},
        {"a cable", "usb:phoneA3", std::nullopt, {"select usb:phoneA3 Mirror", "enable usb:phoneA3 menu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sessions.clear();
        calls.clear();
        linkedCables.clear();
        if (c.linkedCable) linkedCables[c.route] = *c.linkedCable;
        area->activate(c.route, BridgeMode::mirror, "menu", nullptr);
        EXPECT_EQ(startsAndStops(), c.calls);
        const std::string target = c.linkedCable ? "usb:" + *c.linkedCable : c.route;
        EXPECT_EQ(area->running(target), BridgeMode::mirror);
        EXPECT_FALSE(area->transitionPending(target));
        // The start unpaused the device's route it went to.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "unpaused " + target + " menu");
    }
    // Remote Mac is never started from here.
    calls.clear();
    area->activate("phoneB1", BridgeMode::remote, "menu", nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SwitchArea, ASwitchStopsTheRunningModeShowsWhatComesAndStartsItOnceTheOldOneEnded) {
    struct Case {
        const char* name;
        std::string route;
        bool alreadyStopping;                  // the cable was stopping when the switch was asked
        std::optional<std::string> movedToCable;  // the link moved onto this cable while it stopped
        std::string startsOn;
    };
    const std::vector<Case> cases = {
        {"a Wi-Fi route", "phoneA1", false, std::nullopt, "phoneA1"},
        {"a cable", "usb:phoneA3", false, std::nullopt, "usb:phoneA3"},
        {"a cable already stopping is waited for", "usb:phoneA3", true, std::nullopt, "usb:phoneA3"},
        {"a Wi-Fi route whose link moved onto a cable", "phoneA1", false, "phoneA3", "usb:phoneA3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sessions.clear();
        calls.clear();
        cables.clear();
        rows.rows.clear();
        linkedCables.clear();
        const auto mirror = run(c.route, BridgeMode::mirror);
        if (c.alreadyStopping) cables["phoneA3"].stopping = true;
        area->activate(c.route, BridgeMode::flow, "menu", nullptr);
        // The running mode is asked to stop once; one already stopping is only waited for.
        EXPECT_EQ(mirror->stopRequested(), !c.alreadyStopping);
        EXPECT_EQ(area->transitionPending(c.route), true);
        EXPECT_TRUE(startsAndStops().empty());
        const std::string line = isCable(c.route) ? cables["phoneA3"].message : rowLine(c.route);
        EXPECT_NE(line.find(title(BridgeMode::flow)), std::string::npos) << line;
        EXPECT_EQ(cables["phoneA3"].stopping, isCable(c.route));

        if (c.movedToCable) linkedCables[c.route] = *c.movedToCable;
        ended(c.route);
        EXPECT_EQ(area->running(c.startsOn), BridgeMode::flow);
        EXPECT_FALSE(area->transitionPending(c.route));
        ASSERT_EQ(startsAndStops().size(), 2u);
        EXPECT_EQ(startsAndStops().front(), "select " + c.startsOn + " " + title(BridgeMode::flow));
    }
}

TEST_F(SwitchArea, ASwitchThatFindsTheComputerAsleepIsRefusedAndKeptButNotShown) {
    const auto mirror = run("phoneA1", BridgeMode::mirror);
    area->activate("phoneA1", BridgeMode::flow, "menu", nullptr);
    asleep = true;
    ended("phoneA1");
    EXPECT_TRUE(startsAndStops().empty());
    ASSERT_TRUE(owner.outcome("phoneA1"));
    EXPECT_EQ(owner.outcome("phoneA1")->end.cause, SessionCause::macAsleep);
    EXPECT_TRUE(shown.empty());
}

TEST_F(SwitchArea, APauseDropsTheDevicesPendingSwitchAndStopsItsSessionsOnEveryRoute) {
    const auto wifi = run("phoneA1", BridgeMode::mirror);
    const auto cable = run("usb:phoneA3", BridgeMode::mirror);
    const auto other = run("phoneB1", BridgeMode::mirror);
    area->activate("phoneA1", BridgeMode::flow, "menu", nullptr);
    ASSERT_TRUE(area->transitionPending("phoneA1"));
    calls.clear();

    area->pause("phoneA2", "menu");
    EXPECT_FALSE(area->switcher()->contains("phoneA1"));
    EXPECT_EQ(cable->stopCause, SessionCause::stoppedOnMac);
    EXPECT_TRUE(cables["phoneA3"].stopping);
    EXPECT_FALSE(cables["phoneA3"].connected);
    EXPECT_EQ(wifi->stopCause, SessionCause::stoppedOnMac);
    EXPECT_EQ(rowLine("phoneA1"), "Offline");
    EXPECT_FALSE(rows.rows.at("phoneA1").enabled);
    EXPECT_FALSE(other->stopRequested());
    EXPECT_EQ(reconciles, 1);
    const std::vector<std::string> expected = {"paused phoneA2 menu", "companions usb:phoneA3",
                                               "control usb:phoneA3", "sound phoneA1"};
    EXPECT_EQ(calls, expected);
    // The switch was dropped: the Wi-Fi session's end starts nothing.
    ended("phoneA1");
    EXPECT_TRUE(startsAndStops().empty());
}

TEST_F(SwitchArea, ARefusalIsAnsweredEndsAResumeAttemptAndIsShownOnlyWhenNobodyElseTold) {
    struct Case {
        const char* name;
        SessionCause cause;
        bool answered, panel, sleeping, attempting;
        bool kept, shown;
    };
    const std::vector<Case> cases = {
        {"a problem nobody told", SessionCause::displayUnavailable, false, false, false, false, true, true},
        {"the phone was answered", SessionCause::displayUnavailable, true, false, false, false, true, false},
        {"the panel shows", SessionCause::displayUnavailable, false, true, false, false, true, false},
        {"the computer sleeps", SessionCause::displayUnavailable, false, false, true, false, true, false},
        {"a resume attempt", SessionCause::displayUnavailable, false, false, false, true, true, true},
        {"not a problem", SessionCause::stoppedOnMac, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner.dismissOutcome("phoneB1");
        shown.clear();
        resumeEnds.clear();
        panelVisible = c.panel;
        asleep = c.sleeping;
        attempting = c.attempting;
        const int changes = ownerChanges;
        std::vector<SessionCause> answers;
        ModeSwitchArea::Reply reply;
        if (c.answered) reply = [&](SessionCause cause) { answers.push_back(cause); };
        area->refuseStart("phoneB1", BridgeMode::mirror, c.cause, reply);
        EXPECT_EQ(answers, c.answered ? std::vector<SessionCause>{c.cause} : std::vector<SessionCause>{});
        EXPECT_EQ(ownerChanges, changes + 1);
        EXPECT_EQ(owner.outcome("phoneB1").has_value(), c.kept);
        EXPECT_EQ(shown.size(), c.shown ? 1u : 0u);
        const std::vector<std::string> ends = {"phoneB1 1 " + std::string(c.cause.rawValue())};
        EXPECT_EQ(resumeEnds, c.attempting ? ends : std::vector<std::string>{});
    }
}

TEST_F(SwitchArea, AShownOutcomeNamesThePhoneByItsRowOrCable) {
    area->refuseStart("usb:phoneC3", BridgeMode::mirror, SessionCause::displayUnavailable, nullptr);
    area->refuseStart("phoneA1", BridgeMode::mirror, SessionCause::displayUnavailable, nullptr);
    area->refuseStart("phoneB1", BridgeMode::mirror, SessionCause::displayUnavailable, nullptr);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[0].starts_with("phoneC cable phone phoneC3 Mirror: ")) << shown[0];
    EXPECT_TRUE(shown[1].starts_with("phoneA Pixel of phoneA Mirror: ")) << shown[1];
    EXPECT_TRUE(shown[2].starts_with("phoneB Android Mirror: ")) << shown[2];
}

TEST_F(SwitchArea, ABusyDeviceIsAnsweredOnceWithWhatItIsDoing) {
    using Owner = DeviceSessionOwner;
    struct Case {
        const char* name;
        Owner::Answer answer;
        bool running;  // a session of the device runs on the asked route
        std::vector<SessionCause> replies, refusals;
        bool switched;
    };
    const std::vector<Case> cases = {
        {"reserved", Owner::Reserved{}, false, {}, {}, false},
        {"already running elsewhere", Owner::AlreadyRunning{"usb:phoneA3"}, false, {SessionCause::alreadyOn}, {}, false},
        {"switch from a running session", Owner::SwitchFrom{"phoneA1"}, true, {}, {}, true},
        {"switch from a session still starting",
         Owner::SwitchFrom{"phoneA1"},
         false,
         {SessionCause::stillStarting},
         {SessionCause::stillStarting},
         false},
        {"refused", Owner::Refuse{SessionCause::cableInUse}, false, {SessionCause::cableInUse}, {SessionCause::cableInUse},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sessions.clear();
        std::shared_ptr<SwitchedSession> session;
        if (c.running) session = run("phoneA1", BridgeMode::mirror);
        std::vector<SessionCause> replies, refusals;
        area->answerBusyDevice(
            c.answer, "phoneA1", BridgeMode::flow, false, [&](SessionCause cause) { replies.push_back(cause); },
            [&](SessionCause cause) { refusals.push_back(cause); });
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(refusals, c.refusals);
        EXPECT_EQ(area->transitionPending("phoneA1"), c.switched);
        if (session) {
            EXPECT_EQ(session->stopRequested(), c.switched);
        }
        if (c.switched) ended("phoneA1");
        // Asked by this computer, with no one to reply to: the same refusals.
        if (c.switched) continue;
        refusals.clear();
        area->answerBusyDevice(c.answer, "phoneA1", BridgeMode::flow, false, nullptr,
                               [&](SessionCause cause) { refusals.push_back(cause); });
        EXPECT_EQ(refusals, c.refusals);
    }
}

TEST_F(SwitchArea, TheSessionRoutesStopWhatRunsOnAWifiRouteOrACableForTheCauseGiven) {
    const auto wifi = run("phoneA1", BridgeMode::flow);
    const auto cable = run("usb:phoneB3", BridgeMode::mirror);
    SessionRoutes& routes = *area;
    EXPECT_EQ(routes.running("phoneA1"), BridgeMode::flow);
    EXPECT_EQ(routes.running("usb:phoneB3"), BridgeMode::mirror);
    EXPECT_FALSE(routes.running("phoneB1"));
    routes.stop("phoneA1", SessionCause::wifiLost);
    routes.stop("usb:phoneB3", SessionCause::cableUnplugged);
    routes.stop("phoneB1", SessionCause::wifiLost);  // nothing runs there
    EXPECT_EQ(wifi->stopCause, SessionCause::wifiLost);
    EXPECT_EQ(cable->stopCause, SessionCause::cableUnplugged);
    EXPECT_TRUE(cables["phoneB3"].stopping);
    EXPECT_FALSE(cables["phoneB3"].connected);
    EXPECT_EQ(rowLine("phoneA1"), "Offline");
    routes.start("phoneB1", BridgeMode::mirror, "notification");
    EXPECT_EQ(routes.running("phoneB1"), BridgeMode::mirror);
    EXPECT_EQ(calls.back(), "enable phoneB1 menu");
}

TEST_F(SwitchArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { area->pause("phoneA1", "menu"); });
            other.join();
        },
        "ModeSwitchArea::pause.*off its main queue");
}

}  // namespace
}  // namespace tandril
