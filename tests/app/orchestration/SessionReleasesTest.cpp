// Session releases on their own: a start past its bound ends only the session of its own
// reservation, the phone's waiting answer is given once (or dropped when the session runs), and an
// outcome is shown only when the mode will not come back by itself.
#include <gtest/gtest.h>

#include <thread>

#include "ReportedSession.h"
#include "app/orchestration/session-releases/SessionReleases.h"
#include "support/areas/FakeSessionLedger.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace session_releases_test {

const std::string route = "wifi-route";

struct ReleasesArea : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    DeviceSessionOwner owner{[](const std::string&) { return std::string("phone"); }};
    std::shared_ptr<ReportedSession> session = std::make_shared<ReportedSession>("s1", BridgeMode::mirror);
    // The route's session, with the token it runs under (none set: it has none).
    test::FakeSessionLedger sessions;
    bool resumes = false;
    std::vector<std::string> shown;  // "cause answered|unanswered"
    std::vector<std::string> authenticated;
    std::unique_ptr<SessionReleases> releases = make();

    std::unique_ptr<SessionReleases> make() {
        sessions.sessions[route] = session;
        SessionReleases::Services s{main, owner, sessions};
        s.uptime = [this] { return clock.now(); };
        s.authenticated = [this](const DeviceSessionOwner::Reservation& r, bool) { authenticated.push_back(r.token); };
        s.resumes = [this](const std::string&, int, const SessionEnd&) { return resumes; };
        s.present = [this](const SessionOutcome& outcome, bool answered) {
            shown.push_back(std::string(outcome.cause().rawValue()) + (answered ? " answered" : " unanswered"));
        };
        return std::make_unique<SessionReleases>(std::move(s));
    }
    DeviceSessionOwner::Reservation reserve() {
        const auto answer = owner.reserve(route, 1, true, std::nullopt);
        const auto* reserved = std::get_if<DeviceSessionOwner::Reserved>(&answer);
        EXPECT_TRUE(reserved);
        return reserved ? reserved->reservation : DeviceSessionOwner::Reservation{};
    }
    void advance(double seconds) {
        for (double left = seconds; left > 1e-9; left -= 0.125) {
            clock.advance(std::min(0.125, left));
            main.drain();
        }
    }
};

TEST_F(ReleasesArea, AStartPastItsBoundEndsOnlyTheSessionOfItsOwnReservation) {
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "its own session" : "a newer session on the route");
        session->endCause.reset();
        const auto reservation = reserve();
        sessions.tokens[route] = own ? reservation.token : std::string("newer-token");
        releases->watch(reservation, false, false);
        advance(StartWatchdog::bound - 1);
        EXPECT_FALSE(session->endCause);
        advance(2);
        EXPECT_EQ(session->endCause.has_value(), own);
        releases->release(reservation.token, SessionEnd(SessionCause::stoppedOnMac), std::nullopt);
    }
}

TEST_F(ReleasesArea, ThePhonesAnswerIsGivenOnceWithTheOutcomeOrDroppedWhenTheSessionRuns) {
    struct Case {
        const char* name;
        bool authenticates, resumes;
        std::vector<std::string> answers, shown;
    };
    const std::vector<Case> cases = {
        {"released while starting", false, false, {"wifi-lost"}, {"wifi-lost answered"}},
        {"released after it ran", true, false, {}, {"wifi-lost unanswered"}},
        {"released to resume by itself", false, true, {"wifi-lost"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        resumes = c.resumes;
        std::vector<std::string> answers;
        const auto reservation = reserve();
        sessions.tokens[route] = reservation.token;
        releases->awaitAnswer(reservation.token, [&](SessionCause cause) { answers.emplace_back(cause.rawValue()); });
        releases->watch(reservation, false, true);
        if (c.authenticates) releases->reached(reservation, false, StartWatchdog::Milestone::authenticated);
        releases->release(reservation.token, SessionEnd(SessionCause::wifiLost), std::nullopt);
        releases->release(reservation.token, SessionEnd(SessionCause::wifiLost), std::nullopt);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(authenticated.size(), c.authenticates ? 1u : 0u);
        authenticated.clear();
        EXPECT_TRUE(owner.reservations().empty());
    }
}

TEST_F(ReleasesArea, AWaitingStartCheckGoesWithTheArea) {
    const auto reservation = reserve();
    sessions.tokens[route] = reservation.token;
    releases->watch(reservation, false, false);
    releases.reset();
    advance(StartWatchdog::bound + 1);
    EXPECT_FALSE(session->endCause);
}

TEST_F(ReleasesArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { releases->schedule(); });
            other.join();
        },
        "SessionReleases::schedule.*off its main queue");
}

}  // namespace session_releases_test
}  // namespace tandril
