// The starts over Wi-Fi on their own: what refuses a start before and under a reservation, the
// launched session's features, state and exit (a replaced session's are ignored), a launch that
// throws, the link probe before a start, and a call from another thread.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/orchestration/session-starts/SessionStarts.h"
#include "control-link/ControlChannel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/net/Socket.h"
#include "reachability/MacLinkDiagnosis.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeDeviceRows.h"
#include "support/areas/FakeDisplayEditors.h"
#include "support/areas/FakeHostState.h"
#include "support/areas/FakeLinkProofs.h"
#include "support/areas/FakeModeOperations.h"
#include "support/areas/FakeModePauses.h"
#include "support/areas/FakeNetworkFlowSound.h"
#include "support/areas/FakePeerFeatures.h"
#include "support/areas/FakeScreenAccess.h"
#include "support/areas/FakeSessionLedger.h"
#include "support/areas/FakeSessionReservations.h"
#include "support/link/DeviceControlChannel.h"

namespace tandril {
namespace session_starts_test {

const Bytes secret(32, 0x5a);
const std::string route(64, 'b');

// A launched session whose start may throw and whose end is set by the test.
class LaunchedSession final : public ModeSession {
public:
    LaunchedSession(std::string id, BridgeMode mode) : id_(std::move(id)), mode_(mode) {}
    const std::string& id() const override { return id_; }
    BridgeMode mode() const override { return mode_; }
    bool stopRequested() const override { return false; }
    bool ending() const override { return false; }
    bool authenticated() const override { return false; }
    std::optional<SessionEnd> exitOutcome() const override { return outcome; }
    std::optional<SessionEnd> failure() const override { return std::nullopt; }
    CompanionEnd::Reason endReason() const override { return CompanionEnd::Reason::requested; }
    bool endedOnRequest() const override { return false; }
    bool retainsDisplayAdmission() const override { return keepsDisplay; }
    void start() override {
        if (startError) throw std::runtime_error(*startError);
        started = true;
    }
    void end(SessionCause cause, std::optional<std::string>) override { endCause = cause; }
    void peerEnded(SessionCause) override {}
    void requestStop(SessionCause) override {}
    void shutdown() override { shut = true; }
    void configure(const Options& options) override { options_ = options; }
    const Options& options() const override { return options_; }

    std::optional<std::string> startError;
    bool keepsDisplay = false;
    std::optional<SessionEnd> outcome;
    bool started = false, shut = false;
    std::optional<SessionCause> endCause;

private:
    std::string id_;
    BridgeMode mode_;
    Options options_;
};

struct StartsArea : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("session-starts-test", std::make_shared<MemoryDefaultsStore>());
    DeviceSessionOwner owner;
    SessionTable<std::shared_ptr<ModeSession>> sessions{""};
    Published<bool> remoteEnabled{false};
    std::shared_ptr<ControlChannel> channel;
    std::optional<test::DeviceControlChannel> phone;
    // The interfaces the area takes.
    test::FakeHostState host;
    test::FakeChannelDirectory channels;
    test::FakeModeOperations modes;
    test::FakeDisplayEditors displays;
    test::FakeModePauses pauses;
    test::FakeSessionReservations reservations{owner};
    test::FakeSessionLedger ledger;  // what runs elsewhere, by route
    test::FakeDeviceRows menu;  // the device menu: one row for every route
    test::FakeLinkProofs links;
    test::FakePeerFeatures features;
    test::FakeScreenAccess access;
    test::FakeNetworkFlowSound sound;
    std::shared_ptr<ControlChannel>& current = channels.channels[route];  // the device's current channel
    bool& linkFresh = links.allFresh;
    // What the rest of the app reports to the area.
    bool &hostSleeping = host.sleeping, &displaySleeping = host.screensAsleep;
    bool& paused = pauses.everyRoute;
    std::optional<std::string> startError;
    bool keepsDisplay = false;
    bool& restartsDisplay = displays.restartOnEnd;
    // What the area did.
    std::vector<std::shared_ptr<LaunchedSession>> made;
    std::vector<SessionCause>& refused = modes.refusals;
    std::vector<std::pair<std::string, SessionCause>> released;  // token, cause
    std::vector<SessionStarts::RowChange> rows;
    std::vector<std::string>&displayFailures = displays.failures, &restarted = displays.restarted;
    std::vector<std::string> gone, changesEnded;
    std::vector<std::string>&proved = links.proofs, &dead = links.deaths;
    std::shared_ptr<SessionStarts> starts;

    void SetUp() override {
        auto [mac, device] = net::socketPair();
        channel = ControlChannel::create(mac.release(), route, secret);
        phone.emplace(std::move(device), secret);
        current = channel;
        starts = make();
    }
    void TearDown() override {
        starts.reset();
        channel->close();
        channel->finish();
    }

    std::shared_ptr<SessionStarts> make() {
        // A mode change's end names the session that exited: "exited <route> <session>".
        modes.heard = [this](const std::string& call, std::optional<BridgeMode>) {
            if (!call.starts_with("exited ")) return;
            const auto session = call.substr(call.find(' ', 7) + 1);
            changesEnded.push_back(session.substr(0, session.find(' ')));
        };
        menu.listed = [](const std::string&) {
            DeviceRow row;
            row.name = "Pixel";
            row.mode = BridgeMode::flow;
            row.available = true;
            return std::optional<DeviceRow>(row);
        };
        features.offered[route] = {"flow-clipboard"};
        SessionStarts::Services s{main, *defaults, owner, sessions, remoteEnabled, host, channels, modes,
                                  displays, pauses, reservations, ledger, menu, links, features, access, sound};
        // The probe's clock: the channel heard from its phone just now.
        s.uptime = [this] { return current->lastInboundAt(); };
        s.change = [this](const std::string&, const SessionStarts::RowChange& change) { rows.push_back(change); };
        s.make = [this](const ModeSessionLauncher::Request& request, const SessionChannel&) {
            auto session = std::make_shared<LaunchedSession>("s" + std::to_string(made.size()), request.mode);
            session->startError = startError;
            session->keepsDisplay = keepsDisplay;
            made.push_back(session);
            return session;
        };
        s.release = [this](const std::string&, const std::string& token, const SessionEnd& end) {
            released.emplace_back(token, end.cause);
            owner.release(token, end);
        };
        s.sessionGone = [this](const std::string& r) { gone.push_back(r); };
        return std::make_shared<SessionStarts>(std::move(s));
    }
    std::optional<DeviceSessionOwner::Reservation> reserve(BridgeMode mode) {
        const auto answer = owner.reserve(route, rawValue(mode), true, std::nullopt);
        const auto* reserved = std::get_if<DeviceSessionOwner::Reserved>(&answer);
        if (!reserved) return std::nullopt;
        return reserved->reservation;
    }
    void start(BridgeMode mode, const std::optional<DeviceSessionOwner::Reservation>& reservation = std::nullopt,
               const std::optional<std::string>& requestId = std::nullopt) {
        starts->startSession(route, mode, channel, requestId, reservation, true, nullptr);
    }
    std::shared_ptr<ModeSession> running() const {
        const auto session = sessions[route];
        return session ? *session : nullptr;
    }
};

TEST_F(StartsArea, WhatRefusesAStartIsAnsweredOrReleasesTheHeldReservation) {
    struct Case {
        const char* name;
        BridgeMode mode;
        bool hostSleeping, displaySleeping, paused, remoteActive, pointerOwned;
        std::optional<SessionCause> refusal;  // none: the session starts
    };
    const Case cases[] = {
        {"this computer asleep", BridgeMode::mirror, true, false, false, false, false, SessionCause::macAsleep},
        {"screens asleep", BridgeMode::flow, false, true, false, false, false, SessionCause::macAsleep},
        {"screens asleep, Remote Mac", BridgeMode::remote, false, true, false, false, false, std::nullopt},
        {"paused, even asleep", BridgeMode::mirror, true, false, true, false, false, SessionCause::stoppedOnMac},
        {"Duzu under Remote Mac", BridgeMode::flow, false, false, false, true, false, SessionCause::remoteElsewhere},
        {"Mirror under Remote Mac", BridgeMode::mirror, false, false, false, true, false, std::nullopt},
        {"Remote Mac, pointer owned", BridgeMode::remote, false, false, false, false, true,
         SessionCause::remoteElsewhere},
    };
    for (const auto& c : cases) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (held ? ", reserved" : ""));
            hostSleeping = c.hostSleeping;
            displaySleeping = c.displaySleeping;
            paused = c.paused;
            // A Remote Mac session elsewhere; a Duzu session elsewhere owns the pointer.
            ledger.modes.clear();
            if (c.remoteActive) ledger.modes["phoneR"] = BridgeMode::remote;
            if (c.pointerOwned) ledger.modes["phoneD"] = BridgeMode::flow;
            refused.clear();
            released.clear();
            const auto reservation = held ? reserve(c.mode) : std::nullopt;
            ASSERT_EQ(held, reservation.has_value());
            start(c.mode, reservation);
            if (c.refusal) {
                EXPECT_FALSE(running());
                // Without a reservation the start is refused; under one, that reservation is released.
                EXPECT_EQ(refused, held ? std::vector<SessionCause>{} : std::vector<SessionCause>{*c.refusal});
                ASSERT_EQ(released.size(), held ? 1u : 0u);
                if (held) {
                    EXPECT_EQ(released[0], std::make_pair(reservation->token, *c.refusal));
                }
            } else {
                ASSERT_TRUE(running());
                EXPECT_EQ(running()->mode(), c.mode);
                EXPECT_TRUE(refused.empty());
                // The held reservation is the session's own, not a second one.
                EXPECT_EQ(sessions.token(route), held ? std::optional(reservation->token) : sessions.token(route));
                EXPECT_EQ(owner.reservations().size(), 1u);
                running()->onExit();
            }
            EXPECT_TRUE(owner.reservations().empty());
        }
    }
}

// A start that finds its route taken is handed on to be answered: as the phone's own ask when the
// phone chose the route, as the menu's when the route was named for it.
TEST_F(StartsArea, AStartThatFindsItsRouteTakenIsAnsweredForWhoeverAsked) {
    start(BridgeMode::mirror);
    ASSERT_TRUE(running());
    for (const bool named : {true, false}) {
        modes.calls.clear();
        starts->startSession(route, BridgeMode::flow, channel, std::nullopt, std::nullopt, named, nullptr);
        const std::string busy = "busy " + route + " " + title(BridgeMode::flow) + (named ? "" : " android");
        EXPECT_NE(std::find(modes.calls.begin(), modes.calls.end(), busy), modes.calls.end())
            << "named " << named << ": " << ::testing::PrintToString(modes.calls);
    }
    EXPECT_EQ(running()->mode(), BridgeMode::mirror);
}

// An enable the phone or the menu asked for meets, in order: a session of the route still there,
// a pause, a phone out of reach; with none of them it starts the row's mode on the channel.
TEST_F(StartsArea, AnEnableIsAnsweredByWhatStandsInItsWay) {
    std::vector<SessionCause> replies;
    const auto reply = [&](SessionCause cause) { replies.push_back(cause); };
    start(BridgeMode::flow);
    ASSERT_TRUE(running());
    starts->enableAdmitted(route, false, reply);
    EXPECT_EQ(replies, std::vector<SessionCause>{SessionCause::stillStarting});
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().message, "Waiting for the previous session to stop. If it does not clear, reopen Tandril.");
    EXPECT_EQ(made.size(), 1u);
    running()->onExit();
    ASSERT_FALSE(running());

    replies.clear();
    paused = true;
    starts->enableAdmitted(route, true, reply);
    EXPECT_EQ(replies, std::vector<SessionCause>{SessionCause::stoppedOnMac});
    EXPECT_TRUE(refused.empty()) << "a pause is refused as a failure";
    EXPECT_FALSE(running());
    paused = false;

    replies.clear();
    current = nullptr;
    starts->enableAdmitted(route, true, reply);
    EXPECT_EQ(refused, std::vector<SessionCause>{SessionCause::unreachable});
    EXPECT_FALSE(running());
    current = channel;

    refused.clear();
    starts->enableAdmitted(route, true, reply);
    ASSERT_TRUE(running());
    EXPECT_EQ(running()->mode(), BridgeMode::flow);
    EXPECT_EQ(made.size(), 2u);
    EXPECT_TRUE(refused.empty());
    running()->onExit();
}

TEST_F(StartsArea, AReplacedSessionsStateAndExitAreIgnoredAndTheCurrentOnesEndTheRoute) {
    start(BridgeMode::flow);
    const auto first = made.at(0);
    ASSERT_EQ(running(), first);
    // Duzu gets only the features the phone offers.
    EXPECT_TRUE(first->options().flowClipboard);
    EXPECT_FALSE(first->options().flowComposition || first->options().flowTypingContinues);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().enabled, true);
    EXPECT_EQ(rows.back().message, "Starting\u2026");

    // The route's session is replaced under a new reservation (as a switch does).
    const auto firstToken = *sessions.token(route);
    sessions.removeValue(route);
    owner.release(firstToken, SessionEnd(SessionCause::stoppedOnMac));
    start(BridgeMode::flow);
    const auto second = made.at(1);
    ASSERT_EQ(running(), second);
    rows.clear();
    first->onState("old text", true);
    first->onExit();
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(released.empty());
    EXPECT_TRUE(sound.started.empty());
    EXPECT_EQ(running(), second);

    // The current one's state goes on the line; connected, Duzu's sound starts.
    second->onState("Connected", true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sessionText, "Connected");
    EXPECT_EQ(rows[0].connected, true);
    EXPECT_EQ(sound.started, std::vector<std::string>{route + " s1"});
    // Asleep, the state is not shown.
    hostSleeping = true;
    second->onState("Later", false);
    EXPECT_EQ(rows.size(), 1u);

    // Its exit releases its own reservation with its end, clears the row and lets External
    // Display start again; an end the person asked for keeps the row's line.
    restartsDisplay = true;
    second->outcome = SessionEnd(SessionCause::stoppedOnMac);
    const auto secondToken = *sessions.token(route);
    second->onExit();
    EXPECT_FALSE(running());
    EXPECT_EQ(gone, std::vector<std::string>{route});
    EXPECT_EQ(sound.stopped, std::vector<std::string>{route});
    EXPECT_EQ(sound.cleared, std::vector<std::string>{route});
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], std::make_pair(secondToken, SessionCause(SessionCause::stoppedOnMac)));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].enabled, false);
    EXPECT_EQ(rows[1].connected, false);
    EXPECT_TRUE(rows[1].stopWaiting);
    EXPECT_FALSE(rows[1].message);
    EXPECT_EQ(changesEnded, std::vector<std::string>{"s1"});
    EXPECT_EQ(restarted, std::vector<std::string>{route});
    // A problem's end shows "Ready".
    hostSleeping = false;
    start(BridgeMode::mirror);
    made.back()->outcome = SessionEnd(SessionCause::wifiLost);
    made.back()->onExit();
    EXPECT_EQ(rows.back().message, "Ready");
}

TEST_F(StartsArea, ALaunchThatThrowsEndsReleasesAndAnswersThePhoneUnlessExternalDisplayKeepsIt) {
    startError = "the helper did not start";
    const std::string request = "2C5D1F7E-8A4B-4E4F-9C1D-0E6B5A3F2D10";
    start(BridgeMode::mirror, std::nullopt, request);
    const auto session = made.at(0);
    EXPECT_FALSE(session->started);
    EXPECT_EQ(session->endCause, SessionCause::macHelperFailed);
    EXPECT_TRUE(session->shut);
    EXPECT_FALSE(running());
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].second, SessionCause::macHelperFailed);
    EXPECT_EQ(displayFailures, std::vector<std::string>{"the helper did not start"});
    EXPECT_EQ(rows.back().enabled, false);
    EXPECT_EQ(rows.back().message, "Ready");
    const auto answer = phone->receiveType("remote-error");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["requestId"], request);
    EXPECT_EQ((*answer)["message"], "the helper did not start");

    // A session that keeps External Display's admission stays and holds its reservation.
    keepsDisplay = true;
    released.clear();
    start(BridgeMode::mirror);
    EXPECT_EQ(made.at(1)->endCause, SessionCause::macHelperFailed);
    EXPECT_FALSE(made.at(1)->shut);
    EXPECT_EQ(running(), made.at(1));
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(owner.reservations().size(), 1u);
}

TEST_F(StartsArea, AStartProvesALinkNotHeardLatelyAndStartsOnlyOnTheChannelItProved) {
    struct Case {
        const char* name;
        bool fresh, phoneAsked, replaced, closed;
        bool probed, starts;
    };
    const Case cases[] = {
        {"a fresh proof", true, false, false, false, false, true},
        {"the phone asked", false, true, false, false, false, true},
        {"an answering link", false, false, false, false, true, true},
        {"a channel replaced while probing", false, false, true, false, true, false},
        {"a dead link", false, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [mac, device] = net::socketPair();
        auto probed = ControlChannel::create(mac.release(), route, secret);
        current = probed;
        linkFresh = c.fresh;
        made.clear();
        proved.clear();
        dead.clear();
        refused.clear();
        rows.clear();
        if (c.closed) probed->close();
        starts->probeThenEnable(route, c.phoneAsked, nullptr);
        // A probe answers on a later turn; without one the start is immediate.
        EXPECT_EQ(made.empty(), c.probed);
        std::shared_ptr<ControlChannel> replacement;
        if (c.replaced) {
            auto [other, otherDevice] = net::socketPair();
            replacement = ControlChannel::create(other.release(), route, secret);
            current = replacement;
        }
        main.drain();
        EXPECT_EQ(!made.empty(), c.starts);
        EXPECT_EQ(proved, c.probed && c.starts ? std::vector<std::string>{probed->id()} : std::vector<std::string>{});
        if (c.closed) {
            EXPECT_EQ(dead, std::vector<std::string>{route});
            EXPECT_EQ(refused, std::vector<SessionCause>{SessionCause::linkNotAnswering});
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.back().message, MacLinkDiagnosis::unreachable("Pixel"));
        } else {
            EXPECT_TRUE(dead.empty());
            EXPECT_TRUE(refused.empty());
        }
        if (running()) running()->onExit();
        for (const auto& held : {probed, replacement}) {
            if (!held) continue;
            held->close();
            held->finish();
        }
    }
}

TEST_F(StartsArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { starts->probeThenEnable(route, false, nullptr); });
            other.join();
        },
        "SessionStarts::probeThenEnable.*off its main queue");
}

}  // namespace session_starts_test
}  // namespace tandril
