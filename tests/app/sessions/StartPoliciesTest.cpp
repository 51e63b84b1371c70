#include <gtest/gtest.h>

#include <cmath>

#include "app/sessions/CableLossPolicy.h"
#include "app/sessions/OneSessionPolicy.h"
#include "app/sessions/StartWatchdog.h"

namespace tandril {
namespace {

using M = StartWatchdog::Milestone;
using R = StartWatchdog::Route;

TEST(StartWatchdog, AnsweringPeerGetsFiveSecondsAfterTheStart) {
    StartWatchdog w(R::wifi, true, 100);
    w.reach(M::helperListening, 101);
    w.reach(M::startSent, 101);
    EXPECT_EQ(w.deadline(), 106);
    EXPECT_EQ(w.expired(105.99), std::nullopt);
    EXPECT_EQ(w.expired(106), SessionCause::linkNotAnswering);

    StartWatchdog legacy(R::wifi, false, 100);
    legacy.reach(M::startSent, 101);
    EXPECT_EQ(legacy.deadline(), 115);
    EXPECT_EQ(legacy.cause(), SessionCause::androidNotAnswering);

    StartWatchdog cable(R::cable, true, 100);
    cable.reach(M::startSent, 101);
    EXPECT_EQ(cable.deadline(), 115);
    EXPECT_EQ(cable.cause(), SessionCause::cableNoReader);
}

TEST(StartWatchdog, ConsentWaitStretchesThenRestartsTheWindow) {
    StartWatchdog w(R::wifi, true, 100);
    w.reach(M::startSent, 101);
    w.androidWaits(true, 103);
    EXPECT_EQ(w.reached, M::androidAnswered);
    EXPECT_EQ(w.deadline(), 223);
    EXPECT_EQ(w.expired(223), SessionCause::androidNotAnswering);
    w.androidWaits(true, 130);  // the first begin counts
    EXPECT_EQ(w.waitBegan, 103);

    auto ended = w;
    ended.androidWaits(false, 150);
    EXPECT_EQ(ended.base, 150);
    EXPECT_EQ(ended.deadline(), 165);
    EXPECT_EQ(ended.expired(165), SessionCause::mediaConnectFailed);
    auto cable = StartWatchdog(R::cable, true, 100);
    cable.reach(M::startSent, 101);
    cable.androidWaits(true, 103);
    cable.androidWaits(false, 150);
    EXPECT_EQ(cable.expired(165), SessionCause::cableNoReader);

    StartWatchdog noWait(R::wifi, true, 100);
    noWait.androidWaits(false, 140);  // no wait open: nothing changes
    EXPECT_EQ(noWait, StartWatchdog(R::wifi, true, 100));
}

TEST(StartWatchdog, EarlyWaitAndLateMilestones) {
    StartWatchdog w(R::wifi, true, 100);
    w.androidWaits(true, 101);  // before startSent: no answer recorded
    EXPECT_EQ(w.reached, M::reserved);
    EXPECT_EQ(w.cause(), SessionCause::macHelperFailed);

    StartWatchdog s(R::wifi, true, 100);
    s.reach(M::startSent, 101);
    s.reach(M::startSent, 104);
    s.reach(M::helperListening, 104);
    EXPECT_EQ(s.startSentAt, 101);
    EXPECT_EQ(s.reached, M::startSent);

    StartWatchdog m(R::wifi, true, 100);
    m.reach(M::startSent, 101);
    m.androidWaits(true, 102);
    m.reach(M::mediaConnected, 300);
    EXPECT_FALSE(m.waitingOnAndroid());
    EXPECT_EQ(m.base, 100);
    EXPECT_EQ(m.expired(300), SessionCause::authFailed);

    m.reach(M::authenticated, 301);
    EXPECT_TRUE(m.done());
    EXPECT_TRUE(std::isinf(m.deadline()));
    EXPECT_EQ(m.expired(1e12), std::nullopt);
    EXPECT_EQ(StartWatchdog::milestoneFromRaw(6), std::nullopt);
    EXPECT_EQ(StartWatchdog::milestoneFromRaw(-1), std::nullopt);
    EXPECT_EQ(StartWatchdog::milestoneFromRaw(5), M::authenticated);
}

TEST(OneSessionPolicy, DecisionTable) {
    using D = OneSessionPolicy::Decision;
    const ModeSwitcherOwner running{"a", 2, false};
    const ModeSwitcherOwner stopping{"a", 2, true};
    struct Case {
        int mode;
        bool android;
        std::optional<ModeSwitcherOwner> here, other;
        bool askedOnCable, otherOnCable;
        D expected;
    };
    const Case cases[] = {
        {1, false, std::nullopt, std::nullopt, false, false, D::thisRoute},
        {1, true, running, std::nullopt, true, false, D::thisRoute},
        {1, true, running, stopping, true, true, D::stopOtherFirst},
        {2, false, running, running, false, false, D::stopOtherFirst},
        {2, true, std::nullopt, stopping, false, true, D::handOver},
        {2, false, std::nullopt, running, false, true, D::handOver},   // Mac request, same mode
        {2, true, std::nullopt, running, true, false, D::handOver},    // phone moves onto the cable
        {2, true, std::nullopt, running, false, true, D::alreadyRunning},
        {1, true, std::nullopt, running, false, true, D::switchOther},
        {2, true, std::nullopt, running, true, true, D::alreadyRunning},
        {3, true, std::nullopt, running, true, true, D::switchOther},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OneSessionPolicy::decide(c.mode, c.android, c.here, c.other, c.askedOnCable, c.otherOnCable), c.expected)
            << "mode " << c.mode << " android " << c.android;
}

TEST(ExplicitModeSwitchPolicy, WaitsForTheRightSession) {
    ExplicitModeSwitchPolicy p;
    p.request("r", "s1", 1);
    p.request("r", "s1", 3);
    EXPECT_EQ(p.routes(), std::vector<std::string>{"r"});
    EXPECT_EQ(p.finished("r", "other", true, true), std::nullopt);
    EXPECT_TRUE(p.contains("r"));
    EXPECT_EQ(p.mode("r", "s1"), 3);
    EXPECT_EQ(p.mode("r", "other"), std::nullopt);
    EXPECT_EQ(p.finished("r", "s1", true, true), 3);
    EXPECT_FALSE(p.contains("r"));

    for (auto [stopped, available] : {std::pair{false, true}, std::pair{true, false}}) {
        p.request("r", "s1", 1);
        EXPECT_EQ(p.finished("r", "s1", stopped, available), std::nullopt);
        EXPECT_FALSE(p.contains("r"));
    }
    p.cancel("none");
    EXPECT_TRUE(p.routes().empty());
}

TEST(CableLossPolicy, PresenceAndClassification) {
    using P = CableLossPolicy::Plan;
    const SessionEnd failure(SessionCause::androidNotAnswering, "detail");
    EXPECT_TRUE(CableLossPolicy::awaitsPresence(failure, false, true));
    EXPECT_FALSE(CableLossPolicy::awaitsPresence(failure, false, false));
    EXPECT_FALSE(CableLossPolicy::awaitsPresence(failure, true, true));
    EXPECT_FALSE(CableLossPolicy::awaitsPresence(SessionEnd(SessionCause::cableUnplugged), false, true));
    EXPECT_FALSE(CableLossPolicy::awaitsPresence(SessionEnd(SessionCause::macAsleep), false, true));
    EXPECT_FALSE(CableLossPolicy::awaitsPresence(SessionEnd(SessionCause::stoppedOnAndroid), false, true));

    EXPECT_EQ(CableLossPolicy::classify(failure, false, false), SessionEnd(SessionCause::cableUnplugged));
    EXPECT_EQ(CableLossPolicy::classify(failure, true, false), failure);
    EXPECT_EQ(CableLossPolicy::classify(failure, false, true), failure);
    EXPECT_EQ(CableLossPolicy::classify(SessionEnd(SessionCause::stoppedOnAndroid), false, false),
              SessionEnd(SessionCause::stoppedOnAndroid));
    EXPECT_EQ(CableLossPolicy::classify(SessionEnd(SessionCause::macAsleep), false, false),
              SessionEnd(SessionCause::macAsleep));

    const std::optional<std::string> wifi = "fp";
    struct Case {
        SessionCause cause;
        bool requestedStop, pendingSwitch;
        int mode;
        std::optional<std::string> wifi;
        bool available, handedOver;
        P expected;
    };
    const Case cases[] = {
        {SessionCause::cableUnplugged, true, false, 2, wifi, true, false, CableLossPolicy::AsIs{}},
        {SessionCause::cableUnplugged, false, true, 2, wifi, true, false, CableLossPolicy::AsIs{}},
        {SessionCause::androidNotAnswering, false, false, 2, wifi, true, false, CableLossPolicy::AsIs{}},
        {SessionCause::cableUnplugged, false, false, 4, wifi, true, false, CableLossPolicy::End{SessionCause::cableUnplugged}},
        {SessionCause::cableUnplugged, false, false, 2, std::nullopt, true, false, CableLossPolicy::End{SessionCause::cableUnplugged}},
        {SessionCause::cableUnplugged, false, false, 2, wifi, false, false, CableLossPolicy::End{SessionCause::cableUnplugged}},
        {SessionCause::cableUnplugged, false, false, 2, wifi, true, false, CableLossPolicy::Probe{"fp"}},
        {SessionCause::cableNoReader, false, false, 1, wifi, true, true, CableLossPolicy::Probe{"fp"}},
        {SessionCause::cableNoReader, false, false, 1, wifi, true, false, CableLossPolicy::AsIs{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CableLossPolicy::plan(c.cause, c.requestedStop, c.pendingSwitch, c.mode, c.wifi, c.available, c.handedOver),
                  c.expected)
            << c.cause.rawValue() << " mode " << c.mode;
}

TEST(LinkProof, FreshOnlyForTheSameLinkWithinTheWindow) {
    LinkProof proof;
    EXPECT_FALSE(proof.fresh("d", "L1", 10));
    proof.proved("d", "L1", 10);
    EXPECT_TRUE(proof.fresh("d", "L1", 14.999));
    EXPECT_FALSE(proof.fresh("d", "L1", 15.0));
    EXPECT_FALSE(proof.fresh("d", "L2", 11));
    proof.proved("d", "L2", 20);
    EXPECT_FALSE(proof.fresh("d", "L1", 21));
}

TEST(USBListenerDemand, AllThreeYesAndNoneOfTheFourNo) {
    EXPECT_TRUE(USBListenerDemand::wanted(true, true, true, false, false, false, false));
    for (int flag = 0; flag < 7; ++flag) {
        bool f[7] = {true, true, true, false, false, false, false};
        f[flag] = !f[flag];
        EXPECT_FALSE(USBListenerDemand::wanted(f[0], f[1], f[2], f[3], f[4], f[5], f[6])) << flag;
    }
}

}  // namespace
}  // namespace tandril
