#include "reachability/BaseLinkWatch.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/Facility.h"

namespace tandril {
namespace {

using BaseLinkPolicy::PathSnapshot;

TEST(BaseLinkPolicy, ChangeAndRepublishRules) {
    const PathSnapshot wifi{true, {"wlan0"}, {"192.168.1.1%wlan0"}};
    const PathSnapshot lost{false, {}, {}};
    EXPECT_FALSE(BaseLinkPolicy::isChange(std::nullopt, wifi));
    EXPECT_FALSE(BaseLinkPolicy::isChange(wifi, lost));
    EXPECT_TRUE(BaseLinkPolicy::isChange(lost, wifi));
    EXPECT_FALSE(BaseLinkPolicy::isChange(wifi, wifi));
    EXPECT_TRUE(BaseLinkPolicy::isChange(PathSnapshot{true, {"a", "b"}, {}}, PathSnapshot{true, {"b", "a"}, {}}));

    using T = BaseLinkTrigger;
    const struct {
        T trigger;
        bool listening, sleeping;
        int paired, linked;
        std::optional<Seconds> since;
        bool expected;
    } cases[] = {
        {T::displayWake, true, false, 2, 1, std::nullopt, true},  {T::displayWake, true, false, 2, 2, std::nullopt, false},
        {T::networkChange, true, false, 2, 2, std::nullopt, true}, {T::networkChange, true, false, 2, 1, 4.9, false},
        {T::networkChange, true, false, 2, 1, 5.0, true},          {T::networkChange, true, false, 2, 1, -1.0, false},
        {T::networkChange, true, false, 0, 0, std::nullopt, false}, {T::networkChange, false, false, 2, 0, std::nullopt, false},
        {T::networkChange, true, true, 2, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseLinkPolicy::republish(c.trigger, c.listening, c.sleeping, c.paired, c.linked, c.since), c.expected)
            << BaseLinkTriggers::rawValue(c.trigger) << " paired " << c.paired << " linked " << c.linked;
    }
    EXPECT_EQ(BaseLinkTriggers::fromRaw("network-change"), T::networkChange);
    EXPECT_EQ(BaseLinkTriggers::fromRaw("display-wake"), T::displayWake);
    EXPECT_FALSE(BaseLinkTriggers::fromRaw("wake"));
}

TEST(BaseLinkWatch, BurstsSettleIntoOneChangeOnTheMonotonicClock) {
    ManualClock clock;
    MainQueue main(clock);
    auto watch = std::make_shared<BaseLinkWatch>(main);
    int changes = 0;
    watch->onChange = [&] { ++changes; };
    auto at = [&](Seconds by, const PathSnapshot& s) {
        clock.advance(by);
        main.drain();
        watch->update(s);
    };
    const PathSnapshot a{true, {"eth0"}, {}}, b{true, {"eth0", "wlan0"}, {}}, c{true, {"wlan0"}, {}};
    at(0, a);  // the first path never counts
    clock.advance(5);
    main.drain();
    EXPECT_EQ(changes, 0);
    at(0, b);
    at(0.5, c);
    at(0.5, b);
    at(0.2, b);  // unchanged: does not postpone
    clock.advance(1.2);
    main.drain();
    EXPECT_EQ(changes, 0);
    clock.advance(0.11);
    main.drain();
    EXPECT_EQ(changes, 1);

    EXPECT_FALSE(watch->sinceLast());
    watch->republished();
    clock.advance(4);
    EXPECT_DOUBLE_EQ(*watch->sinceLast(), 4.0);

    at(0, a);
    watch->stop();  // a change detected just before stop never runs
    clock.advance(2);
    main.drain();
    EXPECT_EQ(changes, 1);
}

TEST(BaseLinkWatch, AddressChangeInANamespaceLeadsToOneRepublish) {
    if (const auto reason = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*reason);
    support::NetworkNamespace space;
    ASSERT_TRUE(space.addVethPair("tbw0", "tbw1", "10.78.0.1/24"));
    MainQueue main;
    auto watch = std::make_shared<BaseLinkWatch>(main);
    int republishes = 0;
    // The owner's republish step as the central model runs it.
    watch->onChange = [&] {
        if (BaseLinkPolicy::republish(BaseLinkTrigger::networkChange, true, false, 1, 0, watch->sinceLast())) {
            ++republishes;
            watch->republished();
        }
    };
    {
        support::NetworkNamespace::Entered inside(space);
        ASSERT_TRUE(inside.ok());
        watch->start();
    }
    ASSERT_TRUE(main.runUntil([&] { return watch->last().has_value(); }, 5.0));
    ASSERT_EQ(space.run("ip addr add 10.78.1.1/24 dev tbw1"), 0);
    ASSERT_TRUE(main.runUntil([&] { return republishes == 1; }, 5.0));
    auto interfaces = watch->last()->interfaces;
    std::sort(interfaces.begin(), interfaces.end());
    EXPECT_EQ(interfaces, (std::vector<std::string>{"tbw0", "tbw1"}));
    // A second change within five seconds settles but is not republished.
    ASSERT_EQ(space.run("ip addr del 10.78.1.1/24 dev tbw1"), 0);
    main.runFor(2.0);
    EXPECT_EQ(republishes, 1);
    watch->stop();
}

}  // namespace
}  // namespace tandril
