// Where the device's display goes and stays: the main screen kept physical, displays that hang on
// it moved along, and its position sampled, followed and remembered.
#include <gtest/gtest.h>

#include "extend/helper/DisplayPlacement.h"
#include "extend/helper/PlacementTexts.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/display/MemoryDisplaySystem.h"
#include "support/RefusingDefaults.h"

namespace tandril::extend {
namespace {

using Arr = DisplayArrangement;
using D = display::MemoryDisplaySystem::Display;

D physical(display::DisplayID id, std::string uuid, display::Rect bounds) {
    D d;
    d.id = id;
    d.uuid = std::move(uuid);
    d.vendor = 0x10AC;
    d.bounds = bounds;
    return d;
}

D deviceDisplay(display::DisplayID id, const std::string& deviceID, display::Rect bounds) {
    D d;
    d.id = id;
    d.uuid = "DEVICE-" + std::to_string(id);
    d.vendor = Arr::virtualVendor;
    const auto [serial, model] = Arr::virtualDisplayNumbers(deviceID);
    d.serial = serial;
    d.model = model & 0xFFFF;
    d.bounds = bounds;
    return d;
}

struct Placement : ::testing::Test {
    display::MemoryDisplaySystem system;
    std::shared_ptr<test::RefusingDefaultsStore> backing = std::make_shared<test::RefusingDefaultsStore>();
    UserDefaults store{"test.extend", backing};
    std::vector<std::string> lines;
    placement::Line log = [this](const std::string& line) { lines.push_back(line); };

    void remember(const std::string& id, const Arr::Record& record, const std::string& screen = "main", bool landscape = true) {
        store.setObject(Arr::arrangementKey(id, screen, landscape), record.values());
    }
};

TEST_F(Placement, TheMainScreenStaysAPhysicalOne) {
    // A device display at the origin, the built-in screen to its right, and a screen mirroring it.
    system.displays = {deviceDisplay(9, "tab", {0, 0, 1280, 800}), physical(1, "BUILTIN", {1280, 0, 1440, 900}),
                       physical(2, "MIRROR", {1280, 0, 1440, 900})};
    system.displays[2].mirrors = 1;
    system.main = 9;
    EXPECT_TRUE(placement::keepMacScreenMain(system, "virtual-configuration", std::nullopt, log));
    EXPECT_EQ(system.journal, (std::vector<std::string>{"begin", "origin 9 -1280,0", "origin 1 0,0", "complete session"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"QVEXTEND main-display-restored reason=virtual-configuration screen=BUILTIN result=0"}));

    // Already physical at the origin: nothing moves, nothing is said.
    system.journal.clear();
    lines.clear();
    system.main = 1;
    EXPECT_FALSE(placement::keepMacScreenMain(system, "reconfiguration", std::nullopt, log));
    EXPECT_TRUE(system.journal.empty());
    EXPECT_TRUE(lines.empty());

    // Only device displays: said, nothing moved.
    system.displays = {deviceDisplay(9, "tab", {0, 0, 1280, 800})};
    system.main = 9;
    EXPECT_FALSE(placement::keepMacScreenMain(system, "reconfiguration", std::nullopt, log));
    EXPECT_TRUE(system.journal.empty());
    EXPECT_EQ(lines, (std::vector<std::string>{"QVEXTEND main-display-android-only reason=reconfiguration"}));
}

TEST_F(Placement, ARefusedMoveIsCancelledAndReportedWithItsCode) {
    system.displays = {deviceDisplay(9, "tab", {0, 0, 1280, 800}), physical(1, "LEFT", {-1440, 0, 1440, 900}),
                       physical(2, "RIGHT", {1280, 0, 1440, 900})};
    system.main = 9;
    system.originResult = 1001;
    EXPECT_FALSE(placement::keepMacScreenMain(system, "reconfiguration", std::string("RIGHT"), log));
    EXPECT_EQ(system.journal, (std::vector<std::string>{"begin", "origin 9 -1280,0", "cancel"})) << "stops at the first failure";
    EXPECT_EQ(lines, (std::vector<std::string>{"QVEXTEND main-display-restored reason=reconfiguration screen=RIGHT result=1001"}));
}

TEST_F(Placement, DisplaysHangingOnThisOneMoveWithIt) {
    system.displays = {physical(1, "MAIN", {0, 0, 1440, 900}), deviceDisplay(7, "tab", {1440, 0, 1280, 800}),
                       deviceDisplay(8, "phone", {2720, 0, 400, 800})};
    system.main = 1;
    remember("tab", {"MAIN", Arr::Edge::right, 0});
    const auto anchors = placement::physicalAnchors(system, 7);
    EXPECT_TRUE(placement::followerMoves(system, store, "TAB", std::nullopt, 7, anchors, {1440, 100, 1280, 800}).empty())
        << "nothing hangs on it";

    remember("phone", {"device:tab", Arr::Edge::right, 0});
    // Where it already is: within a point.
    EXPECT_TRUE(placement::followerMoves(system, store, "tab", std::nullopt, 7, anchors, {1440.5, 0, 1280, 800}).empty());
    const auto moves = placement::followerMoves(system, store, "tab", std::nullopt, 7, anchors, {1440, 100, 1280, 800});
    ASSERT_EQ(moves, (std::vector<placement::FollowerMove>{{8, 2720, 100, "phone"}}));
    auto configuration = system.beginConfiguration();
    system.journal.clear();
    placement::configureFollowers(*configuration, moves, log);
    EXPECT_EQ(lines, (std::vector<std::string>{"Extend moved following display to (2720,100)"}));
    EXPECT_EQ(system.journal, (std::vector<std::string>{"origin 8 2720,100"}));
}

TEST_F(Placement, AnchorsAreThePhysicalScreensOfAListThatIsNotFull) {
    system.displays = {physical(1, "MAIN", {0, 0, 1440, 900}), deviceDisplay(7, "tab", {1440, 0, 1280, 800}),
                       physical(2, "SIDE", {-1920, 0, 1920, 1080})};
    system.displays.back().uuid.reset();  // a screen without an identity anchors nothing
    system.main = 1;
    EXPECT_EQ(placement::physicalAnchors(system, 0), (std::vector<placement::Screen>{{"MAIN", 1, {0, 0, 1440, 900}, true}}));
    EXPECT_TRUE(placement::physicalAnchors(system, 1).empty()) << "the excluded one";
    // 32 active displays: the list may have been cut short, so none is offered.
    for (display::DisplayID id = 10; system.displays.size() < 32; ++id) {
        std::string name = "S";
        name += std::to_string(id);
        system.displays.push_back(physical(id, name, {static_cast<double>(id) * 2000, 0, 100, 100}));
    }
    EXPECT_TRUE(placement::physicalAnchors(system, 0).empty());
}

struct Monitor : Placement {
    ManualClock clock;
    MainQueue queue{clock};
    PlacementMonitor::Posture posture;
    int ticks = 0;
    std::unique_ptr<PlacementMonitor> monitor;

    void SetUp() override {
        system.displays = {physical(1, "MAIN", {0, 0, 1440, 900}), deviceDisplay(7, "tab", {1440, 0, 1280, 800})};
        system.main = 1;
        PlacementMonitor::Hooks hooks;
        hooks.ready = [] { return true; };
        hooks.posture = [this] { return posture; };
        hooks.tick = [this] { ++ticks; };
        hooks.log = log;
        monitor = std::make_unique<PlacementMonitor>(queue, system, store, 7, "TAB", hooks);
    }
    void moveTo(display::DisplayID id, double x, double y) {
        system.find(id)->bounds.x = x;
        system.find(id)->bounds.y = y;
    }
    void second(double seconds = 1) {
        clock.advance(seconds);
        queue.drain();
    }
};

TEST_F(Monitor, AMoveTheStoreRefusesIsLoggedAsNotRemembered) {
    backing->refusing = true;
    monitor->poll();
    moveTo(7, 1440, 300);
    monitor->poll();
    monitor->poll();
    EXPECT_FALSE(store.contains("arrangement.tab"));
    EXPECT_EQ(lines, (std::vector<std::string>{"Extend could not remember tablet edge=right anchor=MAIN: No space left on device"}));
}

TEST_F(Monitor, AMoveSeenTwiceIsRememberedAndJitterIsNot) {
    monitor->poll();  // arms at the published origin
    moveTo(7, 1440, 300);
    monitor->poll();
    EXPECT_FALSE(store.contains("arrangement.tab")) << "seen once";
    moveTo(7, 1440, 400);
    monitor->poll();
    EXPECT_FALSE(store.contains("arrangement.tab")) << "still moving";
    monitor->poll();
    const auto record = Arr::Record::fromValue(store.object("arrangement.tab"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->anchor, "MAIN");
    EXPECT_EQ(record->edge, Arr::Edge::right);
    EXPECT_EQ(lines, (std::vector<std::string>{"Extend remembered tablet edge=right anchor=MAIN"}));

    // Up to a point of jitter is no move; a spot touching nothing stores nothing.
    store.remove("arrangement.tab");
    moveTo(7, 1441, 400.5);
    monitor->poll();
    monitor->poll();
    moveTo(7, 5000, 5000);
    monitor->poll();
    monitor->poll();
    EXPECT_FALSE(store.contains("arrangement.tab"));
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(Monitor, AFoldablesCoverScreenInPortraitHasARecordOfItsOwn) {
    posture = {"cover", false};
    remember("tab", {"MAIN", Arr::Edge::bottom, 0.5});
    monitor->poll();
    moveTo(7, 1440, 50);
    monitor->poll();
    monitor->poll();
    const auto cover = Arr::Record::fromValue(store.object(Arr::arrangementKey("tab", "cover", false)));
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->edge, Arr::Edge::right);
    EXPECT_EQ(Arr::Record::fromValue(store.object("arrangement.tab"))->edge, Arr::Edge::bottom) << "the plain record is untouched";
}

TEST_F(Monitor, ADisplayHangingOnAnotherDeviceFollowsItButNotWhileItIsOffline) {
    system.displays.push_back(deviceDisplay(8, "phone", {2720, 0, 400, 800}));
    remember("tab", {"MAIN", Arr::Edge::right, 0});
    remember("phone", {"device:tab", Arr::Edge::right, 0});
    PlacementMonitor::Hooks hooks;
    hooks.log = log;
    PlacementMonitor phone(queue, system, store, 8, "phone", hooks);
    phone.poll();  // the first sample only notes what it follows
    moveTo(7, 1440, 200);
    phone.poll();
    EXPECT_EQ(system.find(8)->bounds.y, 200);
    EXPECT_EQ(lines, (std::vector<std::string>{"Extend followed device chain to (2720,200) error=0"}));
    phone.poll();
    phone.poll();
    EXPECT_EQ(lines.size(), 1u) << "the followed move is no user move";

    // Put by the user below the tablet's display, the phone's hangs on that device now.
    moveTo(8, 1500, 1000);
    phone.poll();
    phone.poll();
    const auto below = Arr::Record::fromValue(store.object("arrangement.phone"));
    ASSERT_TRUE(below);
    EXPECT_EQ(below->anchor, "device:tab");
    EXPECT_EQ(below->edge, Arr::Edge::bottom);
    phone.poll();
    // A follow the display system refuses is cancelled, said with its code, and leaves it there.
    system.originResult = 1001;
    system.journal.clear();
    lines.clear();
    moveTo(7, 1440, 0);
    phone.poll();
    EXPECT_EQ(system.journal, (std::vector<std::string>{"begin", "origin 8 1500,800", "cancel"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"Extend followed device chain to (1500,800) error=1001"}));
    EXPECT_EQ(system.find(8)->bounds.y, 1000);
    system.originResult = 0;

    // With the tablet's display gone, a move of the phone's is not remembered.
    system.displays.erase(system.displays.begin() + 1);
    moveTo(8, 1440, 0);
    phone.poll();
    phone.poll();
    EXPECT_EQ(Arr::Record::fromValue(store.object("arrangement.phone"))->anchor, "device:tab");
}

TEST_F(Monitor, QuietSamplingSlowsAndAPulseSpeedsItUp) {
    monitor->start();
    EXPECT_EQ(monitor->interval(), 1);
    // The first sample takes the reference origin; five quiet ones follow.
    for (int i = 0; i < 6; ++i) second();
    EXPECT_EQ(ticks, 6);
    EXPECT_EQ(monitor->interval(), 5);
    second();
    EXPECT_EQ(ticks, 6) << "now every 5 seconds";
    second(4);
    EXPECT_EQ(ticks, 7);
    monitor->pulse();
    EXPECT_EQ(monitor->interval(), 1);
    second();
    EXPECT_EQ(ticks, 8);
    monitor->stop();
    second(10);
    EXPECT_EQ(ticks, 8);
}

TEST(ReconfigurationGuard, ABurstIsCheckedOnceAfterItsLastChangeAndNoneAfterRetirement) {
    ManualClock clock;
    MainQueue queue{clock};
    int checks = 0;
    ReconfigurationGuard guard(queue, [&] { ++checks; });
    for (int i = 0; i < 10; ++i) {
        guard.changed();
        clock.advance(0.1);
        queue.drain();
    }
    EXPECT_EQ(checks, 0);
    clock.advance(0.15);
    queue.drain();
    EXPECT_EQ(checks, 1) << "250 ms after the last change";
    guard.changed();
    guard.retire();
    guard.changed();
    clock.advance(1);
    queue.drain();
    EXPECT_EQ(checks, 1);
}

// After the placement the display is moved back once when it is more than a point off its spot
// (or, alone, off the origin), and must then stay there.
TEST_F(Placement, TheDisplayIsPutBackOnceAndMustStay) {
    const auto always = [] { return true; };
    struct Case {
        const char* name;
        display::Rect at;
        bool alone;
        int originResult, completeResult;
        bool movedAway;  // another client keeps moving it off
        placement::OriginOutcome outcome;
        std::vector<std::string> journal;
        std::optional<std::string> refusal = std::nullopt;  // what the device is told
    };
    const std::string notRestored = placement_text::originNotRestored, notHeld = placement_text::originNotHeld;
    const std::vector<Case> cases = {
        {"on its spot", {1920.5, 0, 1280, 800}, false, 0, 0, false, placement::OriginOutcome::held, {}},
        {"moved off", {1900, 40, 1280, 800}, false, 0, 0, false, placement::OriginOutcome::held,
         {"begin", "origin 9 1920,0", "complete app"}},
        {"the move refused", {1900, 40, 1280, 800}, false, 1001, 0, false, placement::OriginOutcome::moveRefused,
         {"begin", "origin 9 1920,0", "cancel"}, notRestored},
        {"the transaction refused", {1900, 40, 1280, 800}, false, 0, 1002, false, placement::OriginOutcome::moveRefused,
         {"begin", "origin 9 1920,0", "complete app"}, notRestored},
        {"alone at the origin", {0.5, 0, 1280, 800}, true, 0, 0, false, placement::OriginOutcome::held, {}},
        {"moved away again", {1900, 40, 1280, 800}, false, 0, 0, true, placement::OriginOutcome::notHeld,
         {"begin", "origin 9 1920,0", "complete app"}, notHeld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        display::MemoryDisplaySystem displays;
        displays.displays = {deviceDisplay(9, "tab", c.at)};
        if (!c.alone) displays.displays.push_back(physical(1, "MAIN", {0, 0, 1920, 1080}));
        displays.originResult = c.originResult;
        displays.completeResult = c.completeResult;
        if (c.movedAway)
            displays.beforeQuery = [](display::MemoryDisplaySystem& s) { s.displays[0].bounds.x = 1700; };
        const auto outcome = placement::settleOrigin(displays, 9, 1920.9, 0.2, 0.3, always);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(placement::originRefusal(outcome), c.refusal);
        EXPECT_EQ(displays.journal, c.journal);
    }
}

}  // namespace
}  // namespace tandril::extend
