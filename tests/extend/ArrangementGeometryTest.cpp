#include <gtest/gtest.h>

#include "extend/DisplayArrangement.h"
#include "platform/display/MemoryDisplaySystem.h"

namespace tandril {
namespace arrangement_geometry_test {

using Arr = DisplayArrangement;
using Edge = Arr::Edge;
using Rect = Arr::Rect;

const Arr::Screen mainScreen{"MAIN", 1, {0, 0, 1000, 800}, true};
const Arr::Screen sideScreen{"SIDE", 2, {1000, 0, 500, 400}, false};

TEST(ArrangementGeometry, PlacementRule) {
    const Rect anchor{0, 0, 1000, 800};
    struct Case {
        Edge edge;
        double fraction;
        Rect expected;
    } cases[] = {
        {Edge::right, 0.5, {1000, 250, 400, 300}},
        {Edge::top, 1, {600, -300, 400, 300}},
        {Edge::left, 0, {-400, 0, 400, 300}},
        {Edge::bottom, 0.5, {300, 800, 400, 300}},
    };
    for (const auto& c : cases) EXPECT_EQ(Arr::frame(c.edge, c.fraction, anchor, {400, 300}), c.expected);
    for (double f : {0.0, 0.5, 1.0}) EXPECT_EQ(Arr::frame(Edge::right, f, anchor, {400, 900}).y, 0);  // taller than its anchor
    EXPECT_EQ(Arr::frame(Arr::Record{"MAIN", Edge::right, 0}, {10, 10}, {mainScreen}), (Rect{1000, 0, 10, 10}));
    EXPECT_FALSE(Arr::frame(Arr::Record{"main", Edge::right, 0}, {10, 10}, {mainScreen}));
    EXPECT_FALSE(Arr::frame(Arr::Record{"device:x", Edge::right, 0}, {10, 10}, {mainScreen}));
}

TEST(ArrangementGeometry, OverlapAndTouching) {
    const Rect a{0, 0, 100, 100};
    EXPECT_FALSE(Arr::overlaps(a, {100, 0, 50, 50}));    // sharing an edge
    EXPECT_FALSE(Arr::overlaps(a, {99, 0, 50, 50}));     // 1 point
    EXPECT_TRUE(Arr::overlaps(a, {98.5, 98.5, 50, 50}));  // 1.5 points both ways
    EXPECT_FALSE(Arr::overlaps(a, {98.5, 99.5, 50, 50}));

    const Rect screen{0, 0, 1000, 800};
    EXPECT_EQ(Arr::touchingEdges({1000.5, 100, 400, 300}, {screen}), (std::vector<Rect>{{1000, 100, 0, 300}}));
    EXPECT_TRUE(Arr::touchingEdges({1002, 100, 400, 300}, {screen}).empty());
    EXPECT_EQ(Arr::touchingEdges({100, 800, 200, 50}, {screen}), (std::vector<Rect>{{100, 800, 200, 0}}));
    EXPECT_EQ(Arr::touchingEdges({1002, 100, 400, 300}, {screen}, 3).size(), 1u);
}

TEST(ArrangementGeometry, Snapping) {
    EXPECT_EQ(Arr::snap({1010, 100, 400, 300}, {mainScreen}, {}), (Arr::Record{"MAIN", Edge::right, 0.2}));
    // Dropped on the middle of the screen: the nearest edge placement that overlaps nothing.
    auto dropped = Arr::snap({300, 250, 400, 300}, {mainScreen}, {});
    ASSERT_TRUE(dropped);
    auto frame = Arr::frame(*dropped, {400, 300}, {mainScreen});
    EXPECT_FALSE(Arr::overlaps(*frame, mainScreen.bounds));
    // A carried rectangle that would land on a screen blocks every placement.
    EXPECT_FALSE(Arr::snap({1010, 100, 400, 300}, {mainScreen}, {}, {}, {{-2000, -2000, 6000, 6000}}));
    // Equal distances: the first screen listed wins.
    const Arr::Screen left{"LEFT", 3, {0, 0, 1000, 800}, false};
    const Arr::Screen right{"RIGHT", 4, {1400, 0, 1000, 800}, false};
    EXPECT_EQ(Arr::snap({1000, 0, 400, 300}, {left, right}, {}), (Arr::Record{"LEFT", Edge::right, 0}));
    EXPECT_EQ(Arr::snap({1000, 0, 400, 300}, {right, left}, {}), (Arr::Record{"RIGHT", Edge::left, 0}));
    // Slack of zero or less centres the fraction.
    EXPECT_EQ(Arr::snap({1010, 100, 400, 900}, {mainScreen}, {})->fraction, 0.5);
    // Another device display is a candidate too: beside it, the screen's own edge is blocked by it.
    std::map<std::string, Rect> devices{{"Phone", {1000, 0, 400, 300}}};
    EXPECT_EQ(Arr::snap({1400, 0, 400, 300}, {mainScreen}, {{1000, 0, 400, 300}}, devices),
              (Arr::Record{"device:phone", Edge::right, 0.5}));
}

TEST(ArrangementGeometry, FallbackAnchorsAndDescendants) {
    EXPECT_EQ(Arr::fallback({400, 300}, {sideScreen, mainScreen}, {}), (Arr::Record{"MAIN", Edge::bottom, 0}));
    EXPECT_EQ(Arr::fallback({400, 300}, {mainScreen}, {}), (Arr::Record{"MAIN", Edge::right, 0}));
    EXPECT_FALSE(Arr::fallback({400, 300}, {mainScreen}, {{-5000, -5000, 20000, 20000}}));

    EXPECT_EQ(Arr::deviceAnchor("ABC"), "device:abc");
    EXPECT_EQ(Arr::anchoredDevice("device:ABC"), "abc");
    EXPECT_FALSE(Arr::anchoredDevice("device:"));
    EXPECT_FALSE(Arr::anchoredDevice("MAIN"));

    std::map<std::string, Arr::Record> records{
        {"a", {"device:b", Edge::right, 0}}, {"b", {"device:a", Edge::right, 0}},  // a cycle
        {"c", {"device:root", Edge::right, 0}}, {"d", {"device:c", Edge::right, 0}},
    };
    // A chain of 10 reaching the root only after more than 9 steps.
    for (int i = 0; i < 10; ++i)
        records["l" + std::to_string(i)] = {i == 9 ? "device:root" : "device:l" + std::to_string(i + 1), Edge::right, 0};
    std::vector<std::string> lookups;
    auto lookup = [&](const std::string& id) -> std::optional<Arr::Record> {
        lookups.push_back(id);
        auto it = records.find(id);
        return it == records.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(Arr::descendants("ROOT", {"a", "b", "C", "d", "root", "l0", "l1"}, lookup),
              (std::set<std::string>{"c", "d", "l1"}));
    EXPECT_EQ(Arr::descendants("a", {"a", "b"}, lookup), (std::set<std::string>{"b"}));
    for (const auto& id : lookups) EXPECT_EQ(id, DisplayArrangement::anchoredDevice("device:" + id));
}

TEST(LiveDisplayMoves, ScreensVirtualDisplaysAndMoves) {
    display::MemoryDisplaySystem system;
    const std::string key = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    const auto [serial, model] = Arr::virtualDisplayNumbers(key);
    EXPECT_EQ(Arr::virtualDisplayNumbers("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), std::pair(serial, model));
    display::MemoryDisplaySystem::Display builtIn;
    builtIn.id = 1;
    builtIn.uuid = "BUILT-IN";
    builtIn.bounds = {0, 0, 1440, 900};
    display::MemoryDisplaySystem::Display other = builtIn;
    other.id = 2;
    other.uuid = "OTHER-VIRTUAL";
    other.vendor = Arr::virtualVendor;
    other.serial = 77;
    display::MemoryDisplaySystem::Display mine = other;
    mine.id = 3;
    mine.uuid = "MINE";
    mine.serial = serial;
    mine.model = model;
    system.displays = {builtIn, other, mine};
    system.main = 1;

    EXPECT_EQ(Arr::screens(system), (std::vector<Arr::Screen>{{"BUILT-IN", 1, {0, 0, 1440, 900}, true}}));
    EXPECT_EQ(Arr::virtualDisplay(system, std::nullopt), 2u);
    EXPECT_EQ(Arr::virtualDisplay(system, key), 3u);
    EXPECT_EQ(Arr::virtualDisplay(system, "3F2504E0-4F89-11D3-9A0C-0305E82C3301"), 3u);
    EXPECT_FALSE(Arr::virtualDisplay(system, "00000000-0000-0000-0000-000000000000"));

    Arr::moveLiveDisplay(system, key, 100.5, -0.5);
    EXPECT_EQ(system.journal, (std::vector<std::string>{"begin", "origin 3 101,-1", "complete permanent"}));
    EXPECT_EQ(system.find(3)->bounds.x, 101);

    system.journal.clear();
    Arr::moveLiveDisplay(system, key, 1e12, 0);  // no such origin
    system.find(3)->active = false;
    Arr::moveLiveDisplay(system, key, 5, 5);  // not active: not moved
    EXPECT_TRUE(system.journal.empty());
    EXPECT_EQ(Arr::virtualDisplay(system, key, true), 3u);  // still online

    system.find(3)->active = true;
    system.completeResult = 9;
    Arr::moveLiveDisplay(system, key, 5, 5);
    EXPECT_EQ(system.journal.back(), "cancel");
    EXPECT_EQ(system.find(3)->bounds.x, 101);
    // A display system that will not begin a configuration moves nothing.
    system.completeResult = 0;
    system.beginFails = true;
    system.journal.clear();
    Arr::moveLiveDisplay(system, key, 5, 5);
    EXPECT_EQ(system.find(3)->bounds.x, 101);
    EXPECT_EQ(system.journal, (std::vector<std::string>{"begin"})) << "asked, and nothing set";
    system.listError = 4;
    EXPECT_TRUE(Arr::screens(system).empty());
    EXPECT_FALSE(Arr::virtualDisplay(system, key));
}

}  // namespace arrangement_geometry_test
}  // namespace tandril
