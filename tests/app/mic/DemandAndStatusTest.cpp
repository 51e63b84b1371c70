#include <gtest/gtest.h>

#include "app/mic/PhoneMicLinkStatus.h"

namespace tandril {
namespace demand_and_status_test {

using D = PhoneMicDemand;
using PhoneMicWire::Permission;
using PhoneMicWire::Reason;
using Simple = PhoneMicLinkStatus::Simple;

TEST(PhoneMicDemand, ARunningLinkOutlivesAShortPauseOnly) {
    D demand;
    EXPECT_EQ(demand.decide(false, "A", "A", 100.0), D::Decision(D::Recheck{3.0}));
    EXPECT_EQ(demand.decide(false, "A", "A", 101.0), D::Decision(D::Recheck{2.0}));
    EXPECT_EQ(demand.decide(false, "A", "A", 103.0), D::Decision(D::Stop{}));
    EXPECT_EQ(demand.quietSince(), std::nullopt);

    // Recording again inside the pause restarts the whole quiet period.
    EXPECT_EQ(demand.decide(false, "A", "A", 200.0), D::Decision(D::Recheck{3.0}));
    EXPECT_EQ(demand.decide(true, "A", "A", 201.5), D::Decision(D::Keep{}));
    EXPECT_EQ(demand.decide(false, "A", "A", 202.0), D::Decision(D::Recheck{3.0}));
}

TEST(PhoneMicDemand, DecisionsByWhoRecordsWhoIsWantedAndWhatRuns) {
    struct Case {
        bool listening;
        std::optional<std::string> wanted, running;
        D::Decision decision;
    };
    const std::vector<Case> cases = {
        {true, "A", "B", D::Start{"A"}}, {true, "A", std::nullopt, D::Start{"A"}},
        {true, std::nullopt, "B", D::Stop{}}, {true, std::nullopt, std::nullopt, D::Keep{}},
        {false, "A", std::nullopt, D::Keep{}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        D demand;
        demand.decide(false, "X", "X", 10.0);  // a quiet period under way
        EXPECT_EQ(demand.decide(cases[i].listening, cases[i].wanted, cases[i].running, 11.0), cases[i].decision);
        EXPECT_EQ(demand.quietSince(), std::nullopt);
    }
}

TEST(PhoneMicLinkStatus, DetailSentenceFollowsTheFirstRuleThatApplies) {
    const PhoneMicWire::Peer on{true, Permission::granted, true};
    const auto detail = [](std::optional<PhoneMicWire::Peer> peer, std::optional<PhoneMicLinkStatus> status,
                           bool driver = true, bool reachable = true) {
        return PhoneMicLinkStatus::detail(peer, status, "Pixel", driver, reachable);
    };
    EXPECT_EQ(detail(std::nullopt, std::nullopt, true, false).rfind("Connect Pixel to this Mac", 0), 0u);
    EXPECT_EQ(detail(std::nullopt, std::nullopt), "Update Tandril on Pixel to use its microphone.");
    EXPECT_EQ(detail(PhoneMicWire::Peer{false, Permission::blocked, false}, std::nullopt)
                  .rfind("Allow Microphone for Tandril in Pixel", 0),
              0u);

    // Blocked with the switch on is not the settings sentence: the switch rules speak.
    const PhoneMicWire::Peer blockedOn{true, Permission::blocked, true};
    EXPECT_EQ(detail(blockedOn, std::nullopt), detail(on, std::nullopt));
    EXPECT_EQ(detail(on, std::nullopt).rfind("On. Choose Tandril Microphone in any Mac app; the phone", 0), 0u);
    EXPECT_EQ(detail(PhoneMicWire::Peer{true, Permission::granted, false}, std::nullopt),
              "On. Choose Tandril Microphone in any Mac app. If it asks, open Tandril on Pixel once.");
    EXPECT_EQ(detail(on, std::nullopt, false).rfind("On, but Tandril Microphone isn", 0), 0u);

    const PhoneMicLinkStatus failed(Simple::failed), refusedFailed(PhoneMicLinkStatus::Refused{Reason::failed});
    EXPECT_EQ(detail(on, failed), detail(on, refusedFailed));
    EXPECT_EQ(detail(on, failed).rfind("The connection to Pixel", 0), 0u);
    EXPECT_EQ(detail(on, PhoneMicLinkStatus(Simple::live), false), detail(on, std::nullopt, false));
    EXPECT_EQ(detail(on, PhoneMicLinkStatus(Simple::live)).rfind("In use. Your Mac app hears Pixel", 0), 0u);
    EXPECT_EQ(detail(on, PhoneMicLinkStatus(PhoneMicLinkStatus::Refused{Reason::busy})),
              "A call or another app on Pixel has its microphone. Try again after.");
    EXPECT_EQ(detail(PhoneMicWire::Peer{false, Permission::ask, false}, PhoneMicLinkStatus()),
              "Use Pixel as a Mac microphone. It asks once on the phone.");
    EXPECT_NE(PhoneMicLinkStatus(PhoneMicLinkStatus::Refused{Reason::busy}),
              PhoneMicLinkStatus(PhoneMicLinkStatus::Refused{Reason::off}));
}

}  // namespace demand_and_status_test
}  // namespace tandril
