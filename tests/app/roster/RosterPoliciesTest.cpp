// Host sleep, the Files entry and the route selection of the device menu.
#include <gtest/gtest.h>

#include "app/roster/DeviceRouteSelectionPolicy.h"
#include "app/roster/FilesEntryPolicy.h"
#include "app/roster/HostSleepPolicy.h"

namespace tandril {
namespace {

TEST(HostSleepPolicy, GenerationsOfWakingPeriods) {
    HostSleepPolicy policy;
    const Uuid awake = policy.generation;
    EXPECT_TRUE(policy.accepts(awake));
    EXPECT_EQ(policy.didWake(), std::nullopt);  // no sleep before
    EXPECT_EQ(policy.generation, awake);

    EXPECT_TRUE(policy.willSleep());
    const Uuid asleep = policy.generation;
    EXPECT_NE(asleep, awake);
    EXPECT_FALSE(policy.willSleep());
    EXPECT_EQ(policy.generation, asleep);
    EXPECT_FALSE(policy.accepts(asleep));

    const auto woke = policy.didWake();
    ASSERT_TRUE(woke);
    EXPECT_NE(*woke, asleep);
    EXPECT_TRUE(policy.accepts(*woke));
    EXPECT_FALSE(policy.accepts(awake));
    EXPECT_FALSE(policy.accepts(asleep));

    // The display flag is its own.
    EXPECT_TRUE(policy.screensDidSleep());
    EXPECT_FALSE(policy.screensDidSleep());
    EXPECT_TRUE(policy.willSleep());
    EXPECT_TRUE(policy.displaySleeping);
    EXPECT_TRUE(policy.screensDidWake());
    EXPECT_FALSE(policy.screensDidWake());
    EXPECT_TRUE(policy.sleeping);
}

TEST(FilesEntryPolicy, CableFactsDecideFirst) {
    using A = FilesEntryAction;
    using K = A::Kind;
    using USB = FilesEntryPolicy::USB;
    const FilesEntryPolicy::Network ready{"N", true, true, true};
    struct Case {
        USB usb;
        A expected;
    };
    const std::vector<Case> cases{
        {{"U", true, true, false, true, "L", true}, A::openUSB("U")},
        {{"U", false, false, false, true, "L", true}, A::openNetwork("L")},
        {{"U", false, false, true, true, "L", true}, A::of(K::setupUSB)},
        {{"U", false, false, false, true, std::nullopt, true}, A::of(K::pair)},
        {{"U", false, false, false, true}, A::of(K::setupUSB)},
        {{"U", true, false, false, false}, A::of(K::updateAndroid)},
        {{"U", true, true, false, false}, A::openUSB("U")},
        {{"U", true, false, true, false}, A::of(K::pair)},
        {{"U", false, false, false, false, "L"}, A::of(K::pair)},
        {{"U", false, false, false, false}, A::of(K::pair)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(FilesEntryPolicy::action(cases[i].usb, ready), cases[i].expected) << i;
    }
}

TEST(FilesEntryPolicy, NetworkFactsAndTexts) {
    using A = FilesEntryAction;
    using K = A::Kind;
    EXPECT_EQ(FilesEntryPolicy::action(std::nullopt, FilesEntryPolicy::Network{"N", true, true, true}), A::openNetwork("N"));
    EXPECT_EQ(FilesEntryPolicy::action(std::nullopt, FilesEntryPolicy::Network{"N", true, true, false}), A::of(K::updateAndroid));
    EXPECT_EQ(FilesEntryPolicy::action(std::nullopt, FilesEntryPolicy::Network{"N", true, false, true}), A::of(K::reconnect));
    EXPECT_EQ(FilesEntryPolicy::action(std::nullopt, FilesEntryPolicy::Network{"N", false, true, true}), A::of(K::reconnect));
    EXPECT_EQ(FilesEntryPolicy::action(std::nullopt, std::nullopt), A::of(K::pair));

    EXPECT_EQ(FilesEntryPolicy::networkID("N", std::nullopt, "P"), "N");
    EXPECT_EQ(FilesEntryPolicy::networkID("N", "U", "P"), "P");
    EXPECT_EQ(FilesEntryPolicy::networkID("N", "U", std::nullopt), std::nullopt);

    EXPECT_EQ(A::of(K::pair).title(), "Pair on Wi\u2011Fi\u2026");
    EXPECT_EQ(A::openUSB("U").title(), "Open Files\u2026");
    EXPECT_EQ(A::of(K::updateAndroid).detail(), "Files support hasn\u2019t been confirmed for this connection.");
    EXPECT_EQ(A::of(K::setupUSB).detail(std::string("Work phone")), "Start a mode on Work phone to browse its files.");
    EXPECT_EQ(A::of(K::setupUSB).detail(std::string()), "Start a mode on this cable to browse its files.");
    EXPECT_EQ(A::of(K::reconnect).detail(std::string("Work phone")), "Open Tandril on Android on the same Wi\u2011Fi.");
}

using DeviceRouteSelectionPolicy::Device;
using DeviceRouteSelectionPolicy::Snapshot;

Device device(std::string id, std::set<std::string> network, std::vector<std::string> usb, std::set<std::string> present,
              std::optional<std::string> preferred = std::nullopt) {
    return Device{std::move(id), std::move(network), std::move(preferred), std::move(usb), std::move(present), false, false};
}

TEST(DeviceRouteSelectionPolicy, FollowsCablesAndSessionsWithoutFightingTheUser) {
    const Device idle = device("D", {"n1", "n2"}, {"A", "B", "C"}, {"A", "C"}, "n2");
    auto paused = idle;
    paused.paused = true;
    auto busy = idle;
    busy.busy = true;
    auto running = paused;
    running.sessionRoute = "n1";
    const Device unplugged = device("D", {"n1", "n2"}, {"A"}, {}, "n2");
    const Device unpluggedNoPreference = device("D", {"n2", "n1"}, {"A"}, {});
    const Device cableOnly = device("D", {}, {"A"}, {});
    const Device nothing = device("D", {}, {}, {});
    auto pausedUnplugged = unplugged;
    pausedUnplugged.paused = true;
    auto linked = unplugged;  // over the network now
    linked.reached = true;
    const Device offline = device("E", {"n9"}, {}, {}, "n9");
    auto linkedToo = offline;
    linkedToo.reached = true;
    auto cabledToo = device("E", {"n9"}, {"B"}, {"B"}, "n9");
    cabledToo.reached = true;
    struct Case {
        Snapshot snapshot;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{"usb:A", std::nullopt, {idle}, "C"}, "usb:A"},           // selected cable attached
        {{"usb:B", std::nullopt, {idle}, "C"}, "usb:C"},           // preferred among attached
        {{"usb:B", std::nullopt, {idle}, "X"}, "usb:A"},           // first attached in order
        {{"n1", std::nullopt, {idle}, std::nullopt}, "usb:A"},     // an attached cable wins
        {{"usb:A", std::nullopt, {unplugged}, std::nullopt}, "n2"},
        {{"usb:A", std::nullopt, {unpluggedNoPreference}, std::nullopt}, "n1"},
        {{"usb:A", std::nullopt, {cableOnly}, std::nullopt}, "usb:A"},
        {{"n1", std::nullopt, {unplugged}, std::nullopt}, "n1"},
        {{"n1", std::nullopt, {paused}, "A"}, "n1"},
        {{"n1", std::nullopt, {busy}, "A"}, "n1"},
        {{"usb:A", std::nullopt, {running}, "A"}, "n1"},
        {{"n1", std::nullopt, {idle, device("E", {"n1"}, {}, {})}, std::nullopt}, "n1"},  // two owners
        {{"usb:Z", "D", {idle}, std::nullopt}, "usb:A"},           // no owner, one selected device
        {{"usb:Z", "Q", {idle}, std::nullopt}, "usb:Z"},
        {{"usb:Z", "D", {idle, idle}, std::nullopt}, "usb:Z"},
        {{"x", std::nullopt, {nothing}, std::nullopt}, "x"},
        {{"offline-usb-files", std::nullopt, {idle}, "C", true}, "usb:C"},
        {{"offline-usb-files", std::nullopt, {idle}, "C", false}, "offline-usb-files"},
        {{"offline-usb-files", std::nullopt, {idle}, "B", true}, "offline-usb-files"},  // not attached
        {{"offline-usb-files", std::nullopt, {paused}, "C", true}, "offline-usb-files"},
        {{"offline-usb-files", std::nullopt, {idle, idle}, "C", true}, "offline-usb-files"},
        // The only device, with no cable in: its network route, until the selection first settles.
        {{"offline-usb-files", std::nullopt, {unplugged}, std::nullopt, true}, "n2"},
        {{"offline-usb-files", std::nullopt, {unplugged}, std::nullopt, false}, "offline-usb-files"},
        {{"offline-usb-files", std::nullopt, {unplugged, unpluggedNoPreference}, std::nullopt, true}, "offline-usb-files"},
        {{"offline-usb-files", std::nullopt, {pausedUnplugged}, std::nullopt, true}, "offline-usb-files"},
        {{"offline-usb-files", std::nullopt, {cableOnly}, std::nullopt, true}, "offline-usb-files"},
        // With several paired, the one reached now is the one meant; the offline ones do not count.
        {{"offline-usb-files", std::nullopt, {linked, offline}, std::nullopt, true}, "n2"},
        {{"offline-usb-files", std::nullopt, {offline, linked}, std::nullopt, true}, "n2"},
        {{"offline-usb-files", std::nullopt, {linked, offline}, std::nullopt, false}, "offline-usb-files"},
        {{"offline-usb-files", std::nullopt, {linked, linkedToo}, std::nullopt, true}, "offline-usb-files"},
        {{"offline-usb-files", std::nullopt, {linked, cabledToo}, std::nullopt, true}, "offline-usb-files"},
        {{"offline-usb-files", std::nullopt, {unplugged, offline}, std::nullopt, true}, "offline-usb-files"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(DeviceRouteSelectionPolicy::route(cases[i].snapshot), cases[i].expected) << i;
    }
    EXPECT_FALSE(DeviceRouteSelectionPolicy::filesAreBusy(false, false, false, false));
    EXPECT_TRUE(DeviceRouteSelectionPolicy::filesAreBusy(false, false, false, true));
}

}  // namespace
}  // namespace tandril
