#include <gtest/gtest.h>

#include "extend/DisplayArrangement.h"

namespace tandril {
namespace arrangement_layout_test {

using Arr = DisplayArrangement;
using Edge = Arr::Edge;
using Rect = Arr::Rect;

const std::vector<Arr::Screen> screens{{"SIDE", 2, {1000, 0, 500, 400}, false}, {"MAIN", 1, {0, 0, 1000, 800}, true}};

Arr::RecordLookup lookup(std::map<std::string, Arr::Record> records) {
    return [records = std::move(records)](const std::string& id) -> std::optional<Arr::Record> {
        EXPECT_EQ(id, Arr::anchoredDevice("device:" + id));  // always asked in lower case
        auto it = records.find(id);
        return it == records.end() ? std::nullopt : std::optional(it->second);
    };
}

TEST(ArrangementLayout, FixedOnly) {
    auto result = Arr::layout({}, {{"F", {5000, 0, 100, 100}}, {"Z", {0, 0, 0, 100}}}, screens, lookup({}));
    EXPECT_EQ(result, (std::map<std::string, Arr::Placement>{{"f", {{5000, 0, 100, 100}, true}}}));
}

TEST(ArrangementLayout, RecordsWinInKeyOrderAndTheRestFallBack) {
    const Arr::Record onBottom{"MAIN", Edge::bottom, 0.5};
    auto result = Arr::layout({{"b", {400, 300}}, {"a", {400, 300}}, {"c", {400, 300}}}, {}, screens,
                              lookup({{"a", onBottom}, {"b", onBottom}}));
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result["a"], (Arr::Placement{{300, 800, 400, 300}, true}));
    // b's spot is taken; c has no record. The main screen's right edge is blocked by the side
    // screen, so both fall to the main screen's bottom-left, then left.
    EXPECT_EQ(result["b"], (Arr::Placement{{-400, 0, 400, 300}, false}));
    EXPECT_FALSE(result["c"].saved);
    EXPECT_FALSE(Arr::overlaps(result["b"].frame, result["c"].frame));
}

TEST(ArrangementLayout, NoRecordTakesTheFirstFreeEdge) {
    const std::vector<Arr::Screen> one{{"MAIN", 1, {0, 0, 1000, 800}, true}};
    auto result = Arr::layout({{"x", {400, 300}}, {"y", {400, 300}}}, {}, one, lookup({}));
    EXPECT_EQ(result["x"], (Arr::Placement{{1000, 0, 400, 300}, false}));
    EXPECT_EQ(result["y"], (Arr::Placement{{0, 800, 400, 300}, false}));
}

TEST(ArrangementLayout, MutualAnchorsResolveThroughTheCycle) {
    auto result = Arr::layout({{"a", {400, 300}}, {"b", {400, 300}}}, {}, screens,
                              lookup({{"a", {"device:b", Edge::bottom, 0}}, {"b", {"device:a", Edge::right, 0}}}));
    ASSERT_EQ(result.size(), 2u);
    EXPECT_FALSE(result["b"].saved);
    EXPECT_TRUE(result["a"].saved);
    EXPECT_EQ(result["a"].frame, Arr::frame(Edge::bottom, 0, result["b"].frame, {400, 300}));
}

TEST(ArrangementLayout, AbsentAncestorIsStoodInFor) {
    auto result = Arr::layout({{"c", {200, 100}}}, {}, screens,
                              lookup({{"c", {"device:x", Edge::right, 0}}, {"x", {"MAIN", Edge::bottom, 0.5}}}));
    EXPECT_EQ(result["c"], (Arr::Placement{{400, 800, 200, 100}, true}));
}

TEST(ArrangementLayout, FixedDependantDoesNotBlockItsAnchor) {
    const Rect dSpot{300, 800, 400, 300}, eFrame{350, 850, 400, 300};
    auto result = Arr::layout({{"d", {400, 300}}}, {{"e", eFrame}}, screens,
                              lookup({{"d", {"MAIN", Edge::bottom, 0.5}}, {"e", {"device:d", Edge::bottom, 0}}}));
    EXPECT_EQ(result["d"], (Arr::Placement{dSpot, true}));
    EXPECT_TRUE(result["e"].saved);

    // Through devices absent from the layout, e hangs on d as far as the chain limit and no further:
    // past it, e is in d's way and d takes another spot.
    for (const int between : {Arr::chainLimit, Arr::chainLimit + 1}) {
        std::map<std::string, Arr::Record> records{{"d", {"MAIN", Edge::bottom, 0.5}}};
        std::string previous = "e";
        for (int i = 1; i <= between; ++i) {
            const std::string next = "x" + std::to_string(i);
            records[previous] = {"device:" + next, Edge::bottom, 0};
            previous = next;
        }
        records[previous] = {"device:d", Edge::bottom, 0};
        auto chained = Arr::layout({{"d", {400, 300}}}, {{"e", eFrame}}, screens, lookup(records));
        SCOPED_TRACE(between);
        if (between <= Arr::chainLimit) {
            EXPECT_EQ(chained["d"], (Arr::Placement{dSpot, true}));
        } else {
            ASSERT_TRUE(chained.count("d"));
            EXPECT_FALSE(chained["d"].saved);
            EXPECT_FALSE(Arr::overlaps(chained["d"].frame, eFrame));
        }
    }
}

TEST(ArrangementLayout, ChainsLongerThanTheLimitFallBack) {
    // a0 hangs on a1, ..., a8 on a9, and a9 on the side screen. Placing a0 first walks up the chain:
    // with nine keys visiting, a8's spot is none, so a8 falls back and the rest hang on it.
    std::map<std::string, Arr::Record> records{{"a9", {"SIDE", Edge::bottom, 0}}};
    std::vector<std::pair<std::string, Arr::Size>> devices;
    for (int i = 0; i < 10; ++i) {
        devices.push_back({std::string("a").append(std::to_string(i)), {50, 50}});
        if (i < 9) records[std::string("a").append(std::to_string(i))] = {std::string("device:a").append(std::to_string(i + 1)), Edge::right, 0};
    }
    auto result = Arr::layout(devices, {}, screens, lookup(records));
    ASSERT_EQ(result.size(), 10u);
    EXPECT_FALSE(result["a8"].saved);
    EXPECT_EQ(result["a8"].frame, (Rect{0, 800, 50, 50}));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(result[std::string("a").append(std::to_string(i))].saved) << i;
    EXPECT_EQ(result["a0"].frame, (Rect{400, 800, 50, 50}));
    EXPECT_EQ(result["a9"], (Arr::Placement{{1000, 400, 50, 50}, true}));
}

TEST(ArrangementLayout, KeysDifferingInCaseAreOne) {
    auto result = Arr::layout({{"AB", {400, 300}}, {"ab", {10, 10}}}, {{"Fx", {5000, 0, 10, 10}}, {"fX", {6000, 0, 10, 10}}},
                              screens, lookup({}));
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result["ab"].frame.width, 400);
    EXPECT_EQ(result["fx"].frame.x, 5000);
}

}  // namespace arrangement_layout_test
}  // namespace tandril

namespace tandril {
namespace arrangement_layout_test {

TEST(ArrangementLayout, ATakenSpotSlidesAlongTheSameSide) {
    const std::vector<Arr::Screen> one{{"MAIN", 1, {0, 0, 1000, 800}, true}};
    const Arr::Record onRight{"MAIN", Edge::right, 0};
    auto result = Arr::layout({{"a", {400, 300}}, {"b", {400, 300}}}, {}, one, lookup({{"a", onRight}, {"b", onRight}}));
    EXPECT_EQ(result["a"], (Arr::Placement{{1000, 0, 400, 300}, true}));
    Arr::Placement slid;
    slid.frame = {1000, 300, 400, 300};
    slid.slid = true;
    EXPECT_EQ(result["b"], slid);
    // The same above the screen: the second slides along its top.
    const Arr::Record onTop{"MAIN", Edge::top, 0};
    auto above = Arr::layout({{"a", {400, 300}}, {"b", {400, 300}}}, {}, one, lookup({{"a", onTop}, {"b", onTop}}));
    EXPECT_EQ(above["a"], (Arr::Placement{{0, -300, 400, 300}, true}));
    Arr::Placement slidAbove;
    slidAbove.frame = {400, -300, 400, 300};
    slidAbove.slid = true;
    EXPECT_EQ(above["b"], slidAbove);
    // A third with the same spot finds the side full past 500 (800 - 300) and overlapping by more
    // than a point everywhere else, so it falls back below the screen.
    auto full = Arr::layout({{"a", {400, 300}}, {"b", {400, 300}}, {"c", {400, 300}}}, {}, one,
                            lookup({{"a", onRight}, {"b", onRight}, {"c", onRight}}));
    EXPECT_EQ(full["c"], (Arr::Placement{{0, 800, 400, 300}, false}));
}

TEST(ArrangementLayout, AnOverlapOfOnePointIsFree) {
    const std::vector<Arr::Screen> one{{"MAIN", 1, {0, 0, 1000, 800}, true}};
    auto result = Arr::layout({{"a", {400, 300}}}, {{"f", {1399, 0, 400, 300}}}, one,
                              lookup({{"a", {"MAIN", Edge::right, 0}}}));
    EXPECT_EQ(result["a"], (Arr::Placement{{1000, 0, 400, 300}, true}));
}

TEST(ArrangementLayout, ALiveDisplayOnAPlacedDeviceIsCarried) {
    const std::vector<Arr::Screen> one{{"MAIN", 1, {0, 0, 1000, 800}, true}};
    auto result = Arr::layout({{"a", {400, 300}}}, {{"d", {5000, 0, 200, 100}}}, one,
                              lookup({{"a", {"MAIN", Edge::bottom, 0}}, {"d", {"device:a", Edge::right, 0}}}));
    EXPECT_EQ(result["a"], (Arr::Placement{{0, 800, 400, 300}, true}));
    EXPECT_EQ(result["d"].frame, (Rect{5000, 0, 200, 100}));
    EXPECT_EQ(result["d"].through, "a");
    EXPECT_EQ(result["d"].logical, (Rect{400, 800, 200, 100}));
}

TEST(ArrangementLayout, OlderOffsetRecordsPlaceOnScreensOnly) {
    const std::vector<Arr::Screen> one{{"MAIN", 1, {0, 0, 1000, 800}, true}};
    auto legacy = Arr::Record::fromStored(nlohmann::json{{"anchor", "MAIN"}, {"x", 100}, {"y", 800}});
    ASSERT_TRUE(legacy);
    auto onDevice = Arr::Record::fromStored(nlohmann::json{{"anchor", "device:a"}, {"x", 400}, {"y", 0}});
    ASSERT_TRUE(onDevice);
    auto result = Arr::layout({{"a", {400, 300}}, {"b", {100, 100}}}, {}, one, lookup({{"a", *legacy}, {"b", *onDevice}}));
    EXPECT_EQ(result["a"], (Arr::Placement{{100, 800, 400, 300}, true}));
    EXPECT_FALSE(result["b"].saved);
}

TEST(ArrangementLayout, OneDisplayBesideTheScreens) {
    const std::vector<Arr::Screen> two{{"SIDE", 2, {1000, 0, 500, 400}, false}, {"MAIN", 1, {0, 0, 1000, 800}, true}};
    bool saved = true;
    EXPECT_FALSE(Arr::resolveDisplayPlacement(Arr::Record{"MAIN", Edge::bottom, 0}, two, {0, 300}, &saved));
    EXPECT_FALSE(saved);
    auto legacy = Arr::Record::fromStored(nlohmann::json{{"anchor", "MAIN"}, {"x", 100}, {"y", 800}});
    EXPECT_EQ(Arr::resolveDisplayPlacement(legacy, two, {400, 300}, &saved), (Rect{100, 800, 400, 300}));
    EXPECT_TRUE(saved);
    // A gone screen, and a device anchor, go to the fallback: the main screen's right is taken by
    // the side screen, so below it.
    for (const auto& record : {Arr::Record{"GONE", Edge::right, 0}, Arr::Record{"device:x", Edge::right, 0}}) {
        EXPECT_EQ(Arr::resolveDisplayPlacement(record, two, {400, 300}, &saved), (Rect{0, 800, 400, 300}));
        EXPECT_FALSE(saved);
    }
}

}  // namespace arrangement_layout_test
}  // namespace tandril
