// The cable mode sessions on their own: what a request heard over the cable does (switch, refuse
// with its cause, or select and start), the start's checks in their order, and which lanes a start
// opens for its mode and the cable's features, how a finish waits for a listed cable and hands it
// back, and the end a loss that the switch takes on is released with.
#include <gtest/gtest.h>

#include <thread>

#include "ReportedSession.h"
#include "support/link/DeviceControlChannel.h"
#include "platform/net/Socket.h"
#include "control-link/ControlChannel.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/orchestration/mode-switch/ModeSwitchState.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeCableModeCamera.h"
#include "support/areas/FakeCableRoutes.h"
#include "support/areas/FakeCableSessionLanes.h"
#include "support/areas/FakeCableSessionFeatures.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeDisplayEditors.h"
#include "support/areas/FakeHostState.h"
#include "support/areas/FakeModeOperations.h"
#include "support/areas/FakeModePauses.h"
#include "support/areas/FakeScreenAccess.h"
#include "support/areas/FakeSessionLedger.h"
#include "support/areas/FakeSessionReservations.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace cable_mode_sessions_test {

const std::string cable(32, 'c');  // a cable tool's id
const std::string route = "usb:" + cable;

std::string featureName(AppCompatibility::Feature feature) { return std::string(AppCompatibility::rawValue(feature)); }

// The mode switcher's state, the same for every route: no other route owns the device and no
// switch waits unless set; a cable's loss is taken on only when set, and its settling kept.
struct SwitchState final : ModeSwitchState {
    bool otherOwner = false, waiting = false, takesLoss = false;
    std::function<void(SessionCause)> settle;

    bool otherRouteOwns(const std::string&) const override { return otherOwner; }
    bool pending(const std::string&) const override { return waiting; }
    bool available(const std::string&) const override { return false; }
    bool cableLost(const std::string&, int, SessionCause, bool, const std::optional<std::string>&,
                   std::function<void(SessionCause)> settled) override {
        if (takesLoss) settle = std::move(settled);
        return takesLoss;
    }
};

// The area with the app around it as plain facts, and what it did.
struct Cable {
    MainQueue main;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("cable-sessions-test", std::make_shared<MemoryDefaultsStore>());
    DeviceSessionOwner owner;
    CableModeSessions::Sessions sessions{"usb:"};
    Published<std::map<std::string, std::string>> notices;
    // The interfaces the area takes.
    test::FakeHostState host;
    test::FakeSessionLedger ledger;
    test::FakeCableFacts facts;
    test::FakeChannelDirectory channels;
    test::FakeModeOperations modes;
    test::FakeDisplayEditors displays;
    test::FakeModePauses pauses;
    test::FakeSessionReservations reservations{owner};
    test::FakeCableModeCamera camera;
    test::FakeCableSessionLanes lanes;
    test::FakeCableSessionFeatures cableFeatures;
    SwitchState switches;
    test::FakeCableRoutes cables = listing();
    test::FakeScreenAccess access;
    // What the app around the area looks like.
    bool& sleeping = host.sleeping;
    bool& paused = pauses.everyRoute;
    bool& present = cables.listed.front().present;
    bool& screen = access.capture;
    bool& otherRoute = switches.otherOwner;
    bool& cameraHolds = camera.holdsCable;
    bool& cameraMoves = camera.moves;
    bool& soundLaneOpens = lanes.soundOpens;
    std::optional<std::string>& files = cables.files;
    USBDeviceStatus& status = cables.statuses[cable];
    CableModeSessions::Features& features = cableFeatures.offered;
    // What the area did, in order, and the answers the phone got.
    std::vector<std::string> did;
    std::vector<SessionCause> answers;
    std::function<void()>& cameraFreed = camera.freed;  // the start waiting for the camera to free the cable
    bool& switchPending = switches.waiting;
    // The phone's own control link, when it has one that reads typed outcomes.
    std::shared_ptr<ControlChannel> answering;
    std::shared_ptr<CableModeSessions> area = make();

    // The one cable, attached.
    static test::FakeCableRoutes listing() {
        test::FakeCableRoutes routes;
        routes.listed = {{cable, true, false}};
        return routes;
    }
    // The finish waiting for the cable to go; none before one waits.
    std::function<void()> cableGone() const {
        return cables.goneWaits.empty() ? nullptr : cables.goneWaits.back().second;
    }

    std::shared_ptr<CableModeSessions> make() {
        // The mode operations in the words of the tests: a switch, a refusal (answered), a lifted
        // pause, a selection (the cable's status takes the mode), a start entry (which goes on to
        // the area's own), a mode change's end.
        modes.heard = [this](const std::string& call, std::optional<BridgeMode> mode) {
            const auto verb = call.substr(0, call.find(' '));
            const auto rest = call.substr(verb.size() + 1);
            const auto first = rest.substr(0, rest.find(' '));
            if (verb == "activate") {
                const auto source = rest.substr(rest.rfind(' ') + 1);
                did.push_back("switch " + first + " " + title(*mode) + " from " + source);
            } else if (verb == "refuse") {
                did.push_back("refuse " + rest.substr(rest.rfind(' ') + 1));
            } else if (verb == "unpause") {
                did.push_back("unpause " + first);
            } else if (verb == "select-usb") {
                did.push_back("select " + first);
                status.mode = *mode;
            } else if (verb == "enable-usb") {
                did.push_back("enable " + first);
                area->enable(first, rest.ends_with(" android"), modes.lastReply);
            } else if (verb == "exited") {
                const auto session = rest.substr(first.size() + 1);
                did.push_back("mode change ends " + session.substr(0, session.find(' ')));
            }
        };
        CableModeSessions::Services s{main,     *defaults, owner, sessions,     notices, host, ledger, facts,
                                      channels, modes,     displays, pauses, reservations, camera,
                                      lanes,    cableFeatures, switches, cables, access};
        reservations.heard = [this](const std::string& call) { did.push_back(call); };
        camera.log = &did;
        lanes.log = &did;
        cableFeatures.log = &did;
        // The finish's steps.
        cables.heard = [this](const std::string& line) { did.push_back(line); };
        s.mergeStopEnded = [](const std::string&) {};
        s.answeringLink = [this](const std::string&) { return answering; };
        return std::make_shared<CableModeSessions>(std::move(s));
    }

    void request(AndroidSessionMode mode, const std::optional<std::string>& tap = "tap-1") {
        area->receiveRequest(cable, mode, tap);
    }
    CableModeSessions::Reply reply() {
        return [this](SessionCause cause) { answers.push_back(cause); };
    }
    // A Mirror session "s1" on the cable, kept in `running`; its reservation's token.
    std::shared_ptr<ReportedSession> running;
    std::string runSession() {
        const auto answer = owner.reserve(route, rawValue(BridgeMode::mirror), true, std::vector<std::string>{cable});
        const auto& reserved = std::get<DeviceSessionOwner::Reserved>(answer);
        running = std::make_shared<ReportedSession>("s1", BridgeMode::mirror);
        sessions.insert(running, cable, reserved.reservation, owner);
        return reserved.reservation.token;
    }
};

TEST(CableSessionsArea, ARequestOverTheCableSwitchesRefusesOrStarts) {
    struct Case {
        const char* name;
        std::function<void(Cable&)> given;
        std::vector<std::string> did;
    };
    const std::vector<Case> cases = {
        {"a running session switches", [](Cable& t) { t.runSession(); },
         {"switch " + route + " Duzu from android"}},
        {"a Wi-Fi session of the phone goes through the switch", [](Cable& t) { t.otherRoute = true; },
         {"switch " + route + " Duzu from android"}},
        {"an absent cable is unreachable", [](Cable& t) { t.present = false; }, {"refuse unreachable"}},
        {"asleep", [](Cable& t) { t.sleeping = true; }, {"refuse mac-asleep"}},
        {"asleep while a Wi-Fi session of the phone runs",
         [](Cable& t) {
             t.sleeping = true;
             t.otherRoute = true;
         },
         {"refuse mac-asleep"}},
        {"the files hold the cable", [](Cable& t) { t.files = cable; }, {"refuse cable-in-use"}},
        {"the camera holds the cable and cannot move",
         [](Cable& t) { t.cameraHolds = true; }, {"refuse camera-needs-wifi"}},
        {"a stopping cable is busy", [](Cable& t) { t.status.stopping = true; }, {"refuse device-busy"}},
        {"a free cable is selected and started",
         [](Cable& t) { t.status.mode = BridgeMode::mirror; },
         {"unpause " + route, "select " + cable, "enable " + cable, "reserve", "release mac-helper-failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cable t;
        c.given(t);
        t.request(AndroidSessionMode::flow);
        EXPECT_EQ(t.did, c.did);
    }
}

TEST(CableSessionsArea, TheStartsChecksRunInOrderAndAnswerThePhone) {
    struct Case {
        const char* name;
        std::function<void(Cable&)> given;
        std::vector<std::string> did;
        SessionCause answer;
    };
    const std::vector<Case> cases = {
        {"paused", [](Cable& t) { t.paused = true; }, {}, SessionCause::stoppedOnMac},
        {"asleep before paused",
         [](Cable& t) {
             t.paused = true;
             t.sleeping = true;
         },
         {"refuse mac-asleep"}, SessionCause::macAsleep},
        {"a session is already there", [](Cable& t) { t.runSession(); }, {}, SessionCause::stillStarting},
        {"the files hold the cable", [](Cable& t) { t.files = cable; }, {"refuse cable-in-use"},
         SessionCause::cableInUse},
        {"the camera holds the cable and cannot move", [](Cable& t) { t.cameraHolds = true; },
         {"camera moves", "refuse camera-needs-wifi"}, SessionCause::cameraNeedsWiFi},
        {"Remote Mac runs", [](Cable& t) { t.ledger.modes["phoneR"] = BridgeMode::remote; },
         {"refuse remote-elsewhere"},
         SessionCause::remoteElsewhere},
        {"no helpers to run", [](Cable&) {}, {"reserve", "release mac-helper-failed"},
         SessionCause::macHelperFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cable t;
        t.status.mode = BridgeMode::flow;
        c.given(t);
        t.area->enable(cable, true, t.reply());
        EXPECT_EQ(t.did, c.did);
        EXPECT_EQ(t.answers, std::vector<SessionCause>{c.answer});
    }
}

TEST(CableSessionsArea, ACameraThatMovesStartsTheModeOnceTheCableIsFree) {
    Cable t;
    t.cameraHolds = true;
    t.cameraMoves = true;
    t.status.mode = BridgeMode::mirror;
    t.area->enable(cable, false, t.reply());
    EXPECT_EQ(t.did, std::vector<std::string>{"camera moves"});
    ASSERT_TRUE(t.cameraFreed);
    t.cameraHolds = false;
    t.cameraFreed();
    EXPECT_EQ(t.did,
              (std::vector<std::string>{"camera moves", "reserve", "control", "camera", "release mac-helper-failed"}));
    EXPECT_EQ(t.answers, std::vector<SessionCause>{SessionCause::macHelperFailed});
    EXPECT_EQ(t.defaults->boolValue("usb-started." + cable), true);  // the desktop asked: the cable is trusted
}

TEST(CableSessionsArea, AStartOpensTheLanesItsModeAndTheCablesFeaturesAllow) {
    using F = AppCompatibility::Feature;
    struct Case {
        const char* name;
        BridgeMode mode;
        std::set<std::string> features;
        bool soundOpens;
        std::vector<std::string> lanes;
    };
    const std::vector<Case> cases = {
        {"Mirror opens its control and camera lanes", BridgeMode::mirror, {}, true, {"control", "camera"}},
        {"with the microphone lane", BridgeMode::mirror, {featureName(F::micLane)}, true, {"control", "camera", "mic"}},
        {"Duzu without the sound lane opens none", BridgeMode::flow, {featureName(F::micLane)}, true, {}},
        {"Duzu with the sound lane", BridgeMode::flow, {featureName(F::soundLane)}, true, {"control", "sound", "camera"}},
        {"Duzu whose sound lane fails gives its control back", BridgeMode::flow,
         {featureName(F::soundLane), featureName(F::micLane)}, false, {"control", "sound", "stop control"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cable t;
        t.status.mode = c.mode;
        t.features.features = c.features;
        t.soundLaneOpens = c.soundOpens;
        t.area->enable(cable, false, nullptr);
        std::vector<std::string> lanes = {"reserve"};
        for (const auto& lane : c.lanes) lanes.push_back(lane);
        lanes.push_back("release mac-helper-failed");
        EXPECT_EQ(t.did, lanes);
    }
}

TEST(CableSessionsArea, AFinishWaitsForAListedCableThenFreesTheRowAndHandsTheCableBack) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "a switch is pending" : "nothing follows");
        Cable t;
        t.status.mode = BridgeMode::mirror;
        t.status.enabled = true;
        t.switchPending = pending;
        const auto token = t.runSession();
        t.area->finish(cable, "an older token", std::nullopt);  // a stale finish changes nothing
        EXPECT_TRUE(t.did.empty());
        // The session ended for no reason it gave while its cable is still listed: the finish waits
        // to see whether the cable goes.
        t.area->finish(cable, token, std::nullopt);
        EXPECT_EQ(t.did, (std::vector<std::string>{"stop sound", "stop control", "await " + cable}));
        ASSERT_TRUE(t.cableGone());
        EXPECT_TRUE(t.sessions[cable]);
        t.did.clear();
        t.cableGone()();
        EXPECT_FALSE(t.sessions[cable]);
        EXPECT_EQ(t.did, (std::vector<std::string>{"stop sound", "stop control", "forgotten",
                                                   pending ? "camera waits" : "camera lane ended",
                                                   "mode change ends s1", "hand back camera"}));
        EXPECT_FALSE(t.status.enabled);
        EXPECT_EQ(t.status.message, "Ready \u00b7 open Mirror to reconnect");
        t.did.clear();
        t.cableGone()();  // a repeated finish changes nothing
        EXPECT_TRUE(t.did.empty());
    }
}

// A lost cable's session that the switch takes on is released with the session's own end, detail
// and all, when the switch settles on that cause; another cause the switch gives stands alone.
TEST(CableSessionsArea, ALossTheSwitchTakesOnIsReleasedWithTheCauseItSettlesOn) {
    const SessionEnd lost(SessionCause::cableFailed, std::string("The cable's control lane closed."));
    struct Case {
        const char* name;
        SessionCause settled;
        SessionEnd released;
    };
    const std::vector<Case> cases = {
        {"the session's own cause keeps its detail", SessionCause::cableFailed, lost},
        {"another cause stands alone", SessionCause::linkNotAnswering, SessionEnd(SessionCause::linkNotAnswering)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cable t;
        t.status.mode = BridgeMode::mirror;
        t.switches.takesLoss = true;
        const auto token = t.runSession();
        t.running->outcome = lost;
        t.area->finish(cable, token, CableModeSessions::CheckedPresence{});
        ASSERT_TRUE(t.switches.settle);
        EXPECT_TRUE(t.owner.outcomes().empty()) << "released only once the switch settles";
        t.switches.settle(c.settled);
        ASSERT_EQ(t.owner.outcomes().size(), 1u);
        EXPECT_EQ(t.owner.outcomes().begin()->second.end, c.released);
    }
}

TEST(CableSessionsArea, AdmissionDropsARepeatedTap) {
    Cable t;
    EXPECT_TRUE(t.area->admitRequest("tap-1", std::nullopt, "usb"));
    EXPECT_FALSE(t.area->admitRequest("tap-1", std::nullopt, "usb"));
    EXPECT_TRUE(t.area->admitRequest("tap-2", std::nullopt, "link"));
}

// A refused request over the cable is answered over the phone's link while it has one, and the
// tap stays answered; without a link to answer on, the tap is left unanswered so the phone may ask again.
TEST(CableSessionsArea, ARefusalIsAnsweredOverThePhonesLinkWhileItHasOne) {
    const Bytes secret(32, 0x5a);
    auto [mac, device] = net::socketPair();
    Cable t;
    t.answering = ControlChannel::create(mac.release(), route, secret);
    test::DeviceControlChannel phone(std::move(device), secret);
    t.sleeping = true;
    ASSERT_TRUE(t.area->admitRequest("tap-1", std::nullopt, "usb"));
    t.request(AndroidSessionMode::flow, "tap-1");
    EXPECT_EQ(t.did, std::vector<std::string>{"refuse mac-asleep"});
    const auto answer = phone.receiveType("session-request-error", 10);
    ASSERT_TRUE(answer) << "the phone heard no answer";
    EXPECT_EQ(answer->value("tap", ""), "tap-1");
    EXPECT_EQ(answer->value("cause", ""), "mac-asleep");
    EXPECT_FALSE(t.area->admitRequest("tap-1", std::nullopt, "usb")) << "an answered tap is taken again";

    t.answering->close();
    ASSERT_TRUE(t.area->admitRequest("tap-2", std::nullopt, "usb"));
    t.request(AndroidSessionMode::flow, "tap-2");
    EXPECT_TRUE(t.area->admitRequest("tap-2", std::nullopt, "usb")) << "a tap nobody answered stays refused";
    t.answering->finish();
}

TEST(CableSessionsArea, ACallFromAnotherThreadAborts) {
    EXPECT_DEATH(
        {
            Cable t;
            std::thread other([&] { t.area->enable(cable, false, nullptr); });
            other.join();
        },
        "CableModeSessions::enable.*off its main queue");
}

}  // namespace cable_mode_sessions_test
}  // namespace tandril
