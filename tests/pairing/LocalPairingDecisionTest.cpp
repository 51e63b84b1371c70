#include "pairing/LocalPairingDecision.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace tandril {
namespace {

LocalPairingDecision makeDecision() { return LocalPairingDecision(std::string(64, 'a'), 1, Bytes(32, 1), Bytes(10, 2)); }

TEST(LocalPairingDecision, FirstFinishWins) {
    auto decision = makeDecision();
    EXPECT_TRUE(decision.isPending());
    EXPECT_EQ(decision.refusal(), PairingRefusal::declined);
    EXPECT_FALSE(decision.wasWithdrawn());
    EXPECT_TRUE(decision.finish(true));
    EXPECT_FALSE(decision.finish(false, PairingRefusal::expired));
    EXPECT_FALSE(decision.isPending());
    EXPECT_TRUE(decision.wait(5));  // already finished: returns at once with the outcome
    EXPECT_NE(makeDecision().id(), decision.id());
}

TEST(LocalPairingDecision, WaitExpiresAtItsDeadline) {
    for (const double seconds : {0.0, -3.0}) {
        auto decision = makeDecision();
        const auto start = uptimeNow();
        EXPECT_FALSE(decision.wait(seconds));
        EXPECT_LT(uptimeNow() - start, 0.2);
        EXPECT_EQ(decision.refusal(), PairingRefusal::expired);
        EXPECT_FALSE(decision.wasWithdrawn());
    }
}

TEST(LocalPairingDecision, PeerClosingWithdrawsWithinASlice) {
    auto decision = makeDecision();
    const auto start = uptimeNow();
    EXPECT_FALSE(decision.wait(10, [&] { return uptimeNow() - start >= 0.6; }));
    const auto took = uptimeNow() - start;
    EXPECT_GE(took, 0.6);
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(decision.refusal(), PairingRefusal::declined);
    EXPECT_TRUE(decision.wasWithdrawn());
}

TEST(LocalPairingDecision, AnotherThreadsApprovalWakesTheWaiter) {
    auto decision = makeDecision();
    std::thread approver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        decision.finish(true);
    });
    const auto start = uptimeNow();
    EXPECT_TRUE(decision.wait(10));
    EXPECT_LT(uptimeNow() - start, 2.0);
    approver.join();
}

}  // namespace
}  // namespace tandril
