#include "platform/net/PathMonitor.h"

#include <sys/syscall.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/Facility.h"
#include "support/Interrupts.h"

namespace tandril {
namespace {

class PathMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*reason);
        space = std::make_unique<support::NetworkNamespace>();
        ASSERT_TRUE(space->addVethPair("tpm0", "tpm1"));
    }

    void startInside() {
        support::NetworkNamespace::Entered inside(*space);
        ASSERT_TRUE(inside.ok());
        monitor.start(main, [this](const net::PathState& state) { states.push_back(state); });
    }

    bool waitFor(const std::function<bool(const net::PathState&)>& match) {
        return main.runUntil([&] { return !states.empty() && match(states.back()); }, 5.0);
    }

    std::unique_ptr<support::NetworkNamespace> space;
    MainQueue main;
    net::PathMonitor monitor;
    std::vector<net::PathState> states;
};

TEST_F(PathMonitorTest, FollowsAddressesAndDefaultRoutesOfItsNamespace) {
    startInside();
    ASSERT_TRUE(waitFor([](const auto&) { return true; }));
    EXPECT_FALSE(states.front().satisfied);  // carrier but no routable address yet
    EXPECT_TRUE(states.front().interfaces.empty());

    // A signal the app handles, while the monitor waits for the kernel's news, leaves it waiting.
    const test::HandledSignal handled;
    ASSERT_TRUE(test::awaitAnyCall({SYS_poll, SYS_ppoll}));
    test::interruptEveryThread();

    ASSERT_EQ(space->run("ip addr add 10.77.0.1/24 dev tpm0"), 0);
    ASSERT_TRUE(waitFor([](const auto& s) { return s.interfaces == std::vector<std::string>{"tpm0"}; }));
    EXPECT_TRUE(states.back().satisfied);

    ASSERT_EQ(space->run("ip route add default via 10.77.0.254 dev tpm0"), 0);
    ASSERT_TRUE(waitFor([](const auto& s) { return !s.gateways.empty(); }));
    EXPECT_EQ(states.back().gateways, std::vector<std::string>{"10.77.0.254%tpm0"});

    ASSERT_EQ(space->run("ip addr del 10.77.0.1/24 dev tpm0"), 0);
    ASSERT_TRUE(waitFor([](const auto& s) { return s.interfaces.empty(); }));
    EXPECT_FALSE(states.back().satisfied);
    EXPECT_TRUE(states.back().gateways.empty());  // the route went with its address

    // Every delivery differs from the one before.
    for (std::size_t i = 1; i < states.size(); ++i) EXPECT_FALSE(states[i] == states[i - 1]);

    monitor.cancel();
    const auto delivered = states.size();
    ASSERT_EQ(space->run("ip addr add 10.77.0.9/24 dev tpm1"), 0);
    main.runFor(0.3);
    EXPECT_EQ(states.size(), delivered);
}

TEST(PathMonitor, CurrentPathOfThisMachineHasNoLoopback) {
    const auto path = net::currentPath();
    EXPECT_EQ(std::find(path.interfaces.begin(), path.interfaces.end(), "lo"), path.interfaces.end());
    EXPECT_EQ(path.satisfied, !path.interfaces.empty());
}

}  // namespace
}  // namespace tandril
