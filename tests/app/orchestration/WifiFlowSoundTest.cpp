// Duzu's sound over Wi-Fi on its own: one companion per Duzu session, reopened after an end that
// may pass only while its link is held, a notice otherwise, and a stopped companion's late end
// told with the phone's reason until it retires.
#include <gtest/gtest.h>

#include <thread>

#include "ReportedSession.h"
#include "app/orchestration/wifi-flow-sound/WifiFlowSound.h"
#include "support/areas/FakeSessionLedger.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace wifi_flow_sound_test {

using Reason = CompanionEnd::Reason;

const std::string route = "0123456789abcdef";

struct WifiSoundArea : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    Published<std::map<std::string, std::string>> notices;
    std::shared_ptr<ReportedSession> duzu = std::make_shared<ReportedSession>("duzu-1", BridgeMode::flow);
    test::FakeSessionLedger sessions;  // the route runs `duzu`
    bool offered = true;
    std::vector<std::shared_ptr<ReportedSession>> made;
    std::vector<std::string> stoppedWaiting;
    std::vector<std::string> log;
    std::shared_ptr<int> link = std::make_shared<int>(0);
    std::unique_ptr<WifiFlowSound> sound = make();

    std::unique_ptr<WifiFlowSound> make() {
        sessions.sessions[route] = duzu;
        WifiFlowSound::Services s{main, notices, sessions};
        s.offered = [this](const std::string&) { return offered; };
        s.make = [this](const std::string&, const SessionChannel&) {
            made.push_back(std::make_shared<ReportedSession>("sound-" + std::to_string(made.size()), BridgeMode::mirror));
            return made.back();
        };
        s.stopWaiting = [this](const std::string& r) { stoppedWaiting.push_back(r); };
        s.record = [this](const std::string& category, const std::string& message) {
            log.push_back(category + ": " + message);
        };
        return std::make_unique<WifiFlowSound>(std::move(s));
    }
    // The Duzu session the route runs from now on.
    void runs(std::shared_ptr<ReportedSession> session) {
        duzu = session;
        sessions.sessions[route] = std::move(session);
    }
    void start(const std::string& flow = "duzu-1") { sound->start(route, {SessionChannel{}, link}, flow); }
    static void exit(const std::shared_ptr<ReportedSession>& companion, Reason reason) {
        companion->reason = reason;
        companion->onExit();
    }
    std::string endLine(Reason reason) const {
        return "flow: " + CompanionEnd::record(CompanionEnd::Kind::flowSoundWifi, reason, true) + " device=" +
               route.substr(0, 8);
    }
};

TEST_F(WifiSoundArea, OnlyAConnectedDuzuSessionWhosePhoneOffersSoundGetsOneCompanion) {
    offered = false;
    start();
    runs(std::make_shared<ReportedSession>("duzu-1", BridgeMode::mirror));
    offered = true;
    start();
    start("another-flow");  // not the session that runs
    EXPECT_TRUE(made.empty());

    runs(std::make_shared<ReportedSession>("duzu-1", BridgeMode::flow));
    notices.modify([](auto& n) { n[route] = "old"; });
    start();
    start();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0]->options().soundOnly);
    EXPECT_EQ(sound->companion(route), made[0]);
    EXPECT_FALSE(notices->count(route));
    // A new Duzu session on the route while the companion still plays gets no second one beside it.
    runs(std::make_shared<ReportedSession>("duzu-2", BridgeMode::flow));
    start("duzu-2");
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(sound->companion(route), made[0]);
}

TEST_F(WifiSoundArea, AnEndThatMayPassReopensWhileTheLinkIsHeldElseTheRouteGetsANotice) {
    struct Case {
        const char* name;
        Reason reason;
        bool linkHeld;
        bool reopens;
    };
    const std::vector<Case> cases = {
        {"ended, link held", Reason::ended, true, true},
        {"ended, link gone", Reason::ended, false, false},
        {"phone too old", Reason::androidTooOld, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        made.clear();
        notices.modify([](auto& n) { n.clear(); });
        link = std::make_shared<int>(0);
        sound = make();
        start();
        ASSERT_EQ(made.size(), 1u);
        const auto first = made[0];
        if (!c.linkHeld) link.reset();
        exit(first, c.reason);
        EXPECT_EQ(made.size(), c.reopens ? 2u : 1u);
        if (c.reopens) {
            EXPECT_EQ(sound->companion(route), made[1]);
            EXPECT_FALSE(notices->count(route));
        } else {
            EXPECT_EQ(sound->companion(route), nullptr);
            EXPECT_EQ(notices->at(route), CompanionEnd::flowSoundNotice(c.reason, true, std::nullopt));
            // The same Duzu session does not ask for its sound again; a new one does.
            start();
            EXPECT_EQ(made.size(), 1u);
            start("duzu-2");
            runs(std::make_shared<ReportedSession>("duzu-2", BridgeMode::flow));
            start("duzu-2");
            EXPECT_EQ(made.size(), 2u);
            runs(std::make_shared<ReportedSession>("duzu-1", BridgeMode::flow));
        }
    }
}

TEST_F(WifiSoundArea, AStoppedCompanionsLateEndIsToldWithThePhonesReasonUntilItRetires) {
    start();
    const auto first = made.at(0);
    sound->stop(route, Reason::androidStopped);
    EXPECT_TRUE(first->stopRequested());
    EXPECT_EQ(stoppedWaiting, std::vector<std::string>{route});
    EXPECT_EQ(sound->companion(route), nullptr);
    exit(first, Reason::requested);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), endLine(Reason::androidStopped));
    EXPECT_FALSE(notices->count(route));  // a stop the person or phone asked for leaves no notice
    EXPECT_EQ(made.size(), 1u);

    runs(std::make_shared<ReportedSession>("duzu-2", BridgeMode::flow));
    start("duzu-2");
    const auto second = made.at(1);
    sound->stop(route, std::nullopt);
    clock.advance(WifiFlowSound::retireAfter + 1);
    main.drain();
    const auto lines = log.size();
    exit(second, Reason::ended);
    EXPECT_EQ(log.size(), lines);  // retired: its end is no longer told
}

TEST_F(WifiSoundArea, ACompanionsEndAfterTheAreaIsGoneIsDropped) {
    start();
    sound->stop(route, std::nullopt);
    sound.reset();
    exit(made.at(0), Reason::ended);
    clock.advance(WifiFlowSound::retireAfter + 1);
    main.drain();
    EXPECT_EQ(made.size(), 1u);
}

TEST_F(WifiSoundArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { sound->stop(route, std::nullopt); });
            other.join();
        },
        "WifiFlowSound::stop.*off its main queue");
}

}  // namespace wifi_flow_sound_test
}  // namespace tandril
