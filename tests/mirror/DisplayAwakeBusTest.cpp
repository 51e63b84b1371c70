// The display-awake request goes to the session manager on the system bus (a stand-in on a bus of
// the test's own), and the liveness check asks the same service whether it lists the request.
#include <gtest/gtest.h>

#include "MirrorHarness.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/FakeLogind.h"

using namespace tandril;
using namespace tandril::test;

TEST(MirrorDisplayAwakeBus, LivenessCheckHoldsAndReleasesTheIdleInhibitor) {
    PrivateBus bus;
    FakeLogind logind(bus.address());
    MirrorHelperProcess::Options options;
    options.arguments = {"--liveness-self-test"};
    options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    options.input = Bytes{};
    MirrorHelperProcess helper(options);
    helper.drain(20);
    auto status = helper.child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status && status->exited) << helper.transcript();
    EXPECT_EQ(status->code, 0) << helper.transcript();
    const auto taken = logind.taken();
    // Taken three times by the check (held, shown again, resumed), always by the helper itself.
    ASSERT_EQ(taken.size(), 3u) << helper.transcript();
    for (const auto& inhibitor : taken) {
        EXPECT_EQ(inhibitor.what, "idle");
        EXPECT_EQ(inhibitor.why, "Tandril Mirror on screen");
        EXPECT_EQ(inhibitor.mode, "block");
        EXPECT_EQ(inhibitor.pid, static_cast<std::uint32_t>(helper.child->pid()));
    }
    EXPECT_TRUE(logind.inhibitors().empty());
}

TEST(MirrorDisplayAwakeBus, WithoutASessionManagerTheCheckStillHolds) {
    PrivateBus bus;  // nobody owns the session manager's name here
    MirrorHelperProcess::Options options;
    options.arguments = {"--liveness-self-test"};
    options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    options.input = Bytes{};
    MirrorHelperProcess helper(options);
    helper.drain(20);
    auto status = helper.child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0) << helper.transcript();
}
