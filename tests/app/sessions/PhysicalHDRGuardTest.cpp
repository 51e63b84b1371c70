#include <gtest/gtest.h>

#include "app/sessions/PhysicalHDRGuard.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {
namespace {

// A display server with HDR modes, as the guard's lookup seam sees it.
struct FakeDisplays {
    std::vector<PhysicalHDRGuard::OnlineDisplay> online;
    std::map<std::uint32_t, bool> supports, enabled;
    bool listFails = false, functionsMissing = false;
    std::vector<std::string> log;
    int sets = 0;

    PhysicalHDRGuard::Platform platform() {
        PhysicalHDRGuard::Platform p;
        p.onlineDisplays = [this]() -> std::optional<std::vector<PhysicalHDRGuard::OnlineDisplay>> {
            if (listFails) return std::nullopt;
            return online;
        };
        p.lookup = [this] {
            PhysicalHDRGuard::HDRFunctions f;
            if (functionsMissing) return f;
            f.supportsHDRMode = [this](std::uint32_t id) { return supports[id]; };
            f.isHDRModeEnabled = [this](std::uint32_t id) { return enabled[id]; };
            f.setHDRModeEnabled = [this](std::uint32_t id, bool on, std::int32_t, std::int32_t) {
                ++sets;
                enabled[id] = on;
                return 0;
            };
            return f;
        };
        p.log = [this](const std::string& line) { log.push_back(line); };
        return p;
    }
};

TEST(PhysicalHDRGuard, ThisSystemHasNoHDRFacility) {
    const auto guard = PhysicalHDRGuard::create();
    EXPECT_TRUE(guard->baseline().empty());
}

TEST(PhysicalHDRGuard, BaselineLeavesOutVirtualAndSDRDisplays) {
    FakeDisplays d;
    d.online = {{1, 0x610}, {2, 0x3456}, {3, 0x1e6d}, {4, 0x10ac}};
    d.supports = {{1, true}, {2, true}, {3, false}, {4, true}};
    d.enabled = {{1, true}, {2, true}, {4, false}};
    const auto guard = PhysicalHDRGuard::create(d.platform());
    EXPECT_EQ(guard->baseline(), (std::map<std::uint32_t, bool>{{1, true}, {4, false}}));

    d.functionsMissing = true;
    EXPECT_TRUE(PhysicalHDRGuard::create(d.platform())->baseline().empty());
    d.functionsMissing = false;
    d.listFails = true;
    EXPECT_TRUE(PhysicalHDRGuard::create(d.platform())->baseline().empty());

    FakeDisplays many;
    for (std::uint32_t id = 1; id <= 40; ++id) {
        many.online.push_back({id, 1});
        many.supports[id] = true;
    }
    EXPECT_EQ(PhysicalHDRGuard::create(many.platform())->baseline().size(), 32u);
}

TEST(PhysicalHDRGuard, ThreePassesSetBackWhatChanged) {
    ManualClock clock;
    MainQueue queue(clock);
    FakeDisplays d;
    d.online = {{1, 1}, {2, 1}, {3, 1}};
    d.supports = {{1, true}, {2, true}, {3, true}};
    d.enabled = {{1, true}, {2, false}, {3, true}};
    auto guard = PhysicalHDRGuard::create(d.platform());
    d.enabled[1] = false;                   // turned off during the session
    d.enabled[2] = true;                    // the user switched it on
    d.online.erase(d.online.begin() + 2);   // unplugged: skipped
    d.enabled[3] = false;
    d.online.push_back({9, 1});             // plugged in later: never touched
    d.supports[9] = true;
    guard->restoreAfterHelperExit(queue);
    guard.reset();  // the scheduled passes keep it alive

    clock.advance(0.9);
    queue.drain();
    EXPECT_EQ(d.sets, 0);
    clock.advance(0.1);
    queue.drain();
    EXPECT_EQ(d.sets, 2);
    EXPECT_TRUE(d.enabled[1]);
    EXPECT_FALSE(d.enabled[2]);
    EXPECT_EQ(d.log.size(), 2u);
    EXPECT_NE(std::find(d.log.begin(), d.log.end(), "Tandril restored HDR on after Extend"), d.log.end());
    EXPECT_NE(std::find(d.log.begin(), d.log.end(), "Tandril restored HDR off after Extend"), d.log.end());

    d.enabled[1] = false;  // changed again between passes
    clock.advance(2);
    queue.drain();
    EXPECT_EQ(d.sets, 3);
    clock.advance(3);
    queue.drain();
    queue.drain();
    EXPECT_EQ(d.sets, 3);
    EXPECT_FALSE(d.enabled[3]);
}

}  // namespace
}  // namespace tandril
