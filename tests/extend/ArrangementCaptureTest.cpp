#include <gtest/gtest.h>

#include <cstring>

#include "extend/DisplayArrangement.h"
#include "platform/crypto/Crypto.h"
#include "platform/display/MemoryDisplaySystem.h"

namespace tandril {
namespace arrangement_capture_test {

using Arr = DisplayArrangement;
using Edge = Arr::Edge;
using Rect = Arr::Rect;
using nlohmann::json;

TEST(ArrangementKeys, PlainAndPostureKeys) {
    struct Case {
        std::optional<std::string> id, screen;
        bool landscape;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"A1B2", "main", true, {"arrangement.a1b2"}},
        {"a1b2", "", false, {"arrangement.a1b2"}},
        {"a1b2", std::nullopt, true, {"arrangement.a1b2"}},
        {"a1b2", "inner", true, {"arrangement.a1b2.inner.landscape", "arrangement.a1b2"}},
        {"a1b2", "cover", false, {"arrangement.a1b2.cover.portrait", "arrangement.a1b2"}},
        {std::nullopt, "cover", false, {"arrangement..cover.portrait", "arrangement."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Arr::lookupKeys(c.id, c.screen, c.landscape), c.keys) << c.id.value_or("-") << c.screen.value_or("-");
        EXPECT_EQ(Arr::arrangementKey(c.id, c.screen, c.landscape), c.keys.front());
    }
}

TEST(ArrangementKeys, DeviceAnchors) {
    EXPECT_EQ(Arr::anchoredDevice("device:AB12"), "ab12");
    EXPECT_EQ(Arr::anchoredDevice("device:"), std::nullopt);
    EXPECT_EQ(Arr::anchoredDevice("Device:ab12"), std::nullopt);
}

TEST(ArrangementKeys, KnownDevicesFromTheWholeStore) {
    const json domain = {
        {"arrangement.b2", {{"version", 2}, {"anchor", "device:E5"}, {"edge", "right"}, {"fraction", 0}}},
        {"arrangement.b2.cover.portrait", {{"version", 2}}},
        {"flow-present.C3", true},
        {"arrangement-size.d4", {{"width", 1}}},
        {"arrangement.", {{"anchor", "SCREEN"}}},
        {"other", 1},
    };
    EXPECT_EQ(Arr::knownDevices(domain), (std::vector<std::string>{"b2", "c3", "e5"}));
    EXPECT_TRUE(Arr::knownDevices(json::array()).empty());
}

TEST(ArrangementCapture, SidesGapsAndFractions) {
    const Rect anchor{0, 0, 1000, 600};
    struct Case {
        const char* what;
        Rect frame;
        std::optional<Edge> edge;
        double fraction;
    };
    const Case cases[] = {
        {"a gap of 1 point still touches", {1001, 100, 200, 200}, Edge::right, 0.25},
        {"a gap of 1.5 points does not", {1001.5, 100, 200, 200}, std::nullopt, 0},
        {"32 points shared", {1000, 568, 200, 200}, Edge::right, 1},
        {"31.5 points shared", {1000, 568.5, 200, 200}, std::nullopt, 0},
        {"as tall as the anchor: centred", {1000, 0, 300, 600}, Edge::right, 0.5},
        {"taller than the anchor: centred", {-300, -50, 300, 700}, Edge::left, 0.5},
        {"below, a quarter along", {200, 600, 200, 100}, Edge::bottom, 0.25},
        {"above, past the end: clamped", {900, -100, 200, 100}, Edge::top, 1},
        {"overlapping the anchor", {500, 100, 200, 200}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto record = Arr::captureAgainst("S", c.frame, anchor);
        ASSERT_EQ(record.has_value(), c.edge.has_value()) << c.what;
        if (!record) continue;
        EXPECT_EQ(record->edge, *c.edge) << c.what;
        EXPECT_DOUBLE_EQ(record->fraction, c.fraction) << c.what;
        EXPECT_EQ(record->values().at("version"), 2) << c.what;
    }
    EXPECT_FALSE(Arr::captureAgainst("S", {1000, 0, 0, 100}, anchor));
    EXPECT_DOUBLE_EQ(Arr::placementFraction(5, 0), 0.5);
}

TEST(ArrangementCapture, ReadBackGivesTheCapturedOrigin) {
    const Rect anchor{0, 0, 1000, 600};
    // 100 points below the top on a side with 400 points of travel.
    auto quarter = Arr::captureAgainst("S", {1000, 100, 300, 200}, anchor);
    ASSERT_TRUE(quarter);
    EXPECT_DOUBLE_EQ(quarter->fraction, 0.25);
    EXPECT_EQ(Arr::savedOrigin(*quarter, anchor, {300, 200}), (Rect{1000, 100, 300, 200}));
    // As tall as the anchor: captured at 0.5, read back flush with the top.
    auto tall = Arr::captureAgainst("S", {1000, 0, 300, 600}, anchor);
    ASSERT_TRUE(tall);
    EXPECT_EQ(Arr::savedOrigin(*tall, anchor, {300, 800}), (Rect{1000, 0, 300, 800}));
}

TEST(ArrangementCapture, BestAnchorAndPreferredAnchor) {
    const std::vector<Arr::Screen> anchors{
        {"B", 0, {0, 0, 1000, 500}, false},
        {"A", 0, {0, 500, 1000, 500}, false},
        {"device:c", 0, {1000, 0, 500, 300}, false},
        {"", 0, {1000, 300, 500, 700}, false},
    };
    // Touches B's right side and A's right side by 250 points each: the id that sorts first wins.
    auto both = Arr::capture(anchors, {1000, 250, 200, 500});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->anchor, "A");
    // The longer shared side wins over the sort order.
    auto mostlyB = Arr::capture(anchors, {1000, 100, 200, 500});
    ASSERT_TRUE(mostlyB);
    EXPECT_EQ(mostlyB->anchor, "B");
    // A preferred anchor that is still touched keeps the display, even with the shorter side.
    auto kept = Arr::capturePreferring(anchors, "A", {1000, 100, 200, 500});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->anchor, "A");
    auto gone = Arr::capturePreferring(anchors, "Z", {1000, 100, 200, 500});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->anchor, "B");
    EXPECT_FALSE(Arr::capture(anchors, {5000, 5000, 10, 10}));
    EXPECT_FALSE(Arr::capture(anchors, {1500, 400, 200, 300})) << "only the screen with no id is touched";
}

TEST(ArrangementRecord, StoredFormsReadBack) {
    const Rect anchor{0, 0, 1000, 600};
    struct Case {
        json value;
        std::optional<Rect> origin;
    };
    const Case cases[] = {
        {{{"version", 2}, {"anchor", "S"}, {"edge", "bottom"}, {"fraction", 0.5}}, Rect{400, 600, 200, 100}},
        {{{"version", 2}, {"anchor", "S"}, {"edge", "bottom"}, {"fraction", 1.2}}, std::nullopt},
        {{{"version", 2}, {"anchor", "S"}, {"edge", "bottom"}, {"fraction", "0.5"}}, std::nullopt},
        {{{"version", 2}, {"anchor", "S"}, {"edge", "middle"}, {"fraction", 0.5}}, std::nullopt},
        {{{"version", 3}, {"anchor", "S"}, {"edge", "bottom"}, {"fraction", 0.5}}, std::nullopt},
        {{{"version", "2"}, {"anchor", "S"}, {"edge", "bottom"}, {"fraction", 0.5}}, std::nullopt},
        // Older offsets: still touching, too far, out of range, and with a version.
        {{{"anchor", "S"}, {"x", 1000}, {"y", 40}}, Rect{1000, 40, 200, 100}},
        {{{"anchor", "S"}, {"x", 1010}, {"y", 40}}, std::nullopt},
        {{{"anchor", "S"}, {"x", 40000}, {"y", 40}}, std::nullopt},
        {{{"anchor", "S"}, {"x", 32768}, {"y", 0}}, std::nullopt},
        {{{"version", 1}, {"anchor", "S"}, {"x", 1000}, {"y", 40}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto record = Arr::Record::fromStored(c.value);
        auto origin = record ? Arr::savedOrigin(*record, anchor, {200, 100}) : std::nullopt;
        EXPECT_EQ(origin, c.origin) << c.value.dump();
    }
    // Only the current form is ever read by the strict reader the store writes back.
    EXPECT_FALSE(Arr::Record::fromValue(json{{"anchor", "S"}, {"x", 1000}, {"y", 40}}));
}

TEST(DeviceDisplayIdentity, SerialAndModelFromTheIDsDigest) {
    const auto digest = crypto::sha256(asBytes(std::string("pixel-7")));
    std::uint32_t serial = 0, model = 0;
    std::memcpy(&serial, digest.data(), 4);  // little-endian machine
    std::memcpy(&model, digest.data() + 4, 4);
    EXPECT_EQ(Arr::virtualDisplayNumbers("Pixel-7"), std::pair(serial == 0 ? 1u : serial, model == 0 ? 1u : model));
}

TEST(LiveDeviceDisplays, MatchedByNumbersAndTheExcludedOneLeftOut) {
    display::MemoryDisplaySystem system;
    const auto [serial, model] = Arr::virtualDisplayNumbers("ab12");
    auto add = [&](display::DisplayID id, std::uint32_t vendor, std::uint32_t serial, std::uint32_t model, Rect bounds) {
        display::MemoryDisplaySystem::Display d;
        d.id = id;
        d.uuid = std::string("D").append(std::to_string(id));
        d.vendor = vendor;
        d.serial = serial;
        d.model = model;
        d.bounds = bounds;
        system.displays.push_back(d);
    };
    add(1, 0x1111, serial, model, {0, 0, 1920, 1080});
    add(5, Arr::virtualVendor, serial, model, {1920, 0, 800, 600});
    add(6, Arr::virtualVendor, 9, 9, {0, 1080, 800, 600});
    add(7, Arr::virtualVendor, serial, model, {0, -600, 800, 600});
    // Published through an EDID, whose product code keeps the model number's low half.
    add(8, Arr::virtualVendor, serial, model & 0xFFFF, {-800, 0, 800, 600});
    auto live = Arr::liveDeviceDisplays(system, {"zz", "AB12"}, 7);
    EXPECT_EQ(live, (std::vector<Arr::LiveDeviceDisplay>{{"ab12", {1920, 0, 800, 600}, 5}, {"display:6", {0, 1080, 800, 600}, 6},
                                                       {"ab12", {-800, 0, 800, 600}, 8}}));
    system.listError = 1;
    EXPECT_TRUE(Arr::liveDeviceDisplays(system, {"ab12"}, std::nullopt).empty());
}

TEST(MainDisplayRepair, OnlyWhenADeviceDisplayIsMain) {
    using E = Arr::RepairEntry;
    struct Case {
        const char* what;
        std::vector<E> entries;
        std::optional<std::string> preferred;
        std::optional<Arr::Repair> repair;
    };
    const Case cases[] = {
        {"a physical display is main", {{"P", 0, 0, false}, {"D", 1920, 0, true}}, std::nullopt, std::nullopt},
        {"the preferred physical display",
         {{"D", 0, 0, true}, {"Q", -1280, 0, false}, {"P", 1920, 0, false}},
         "P",
         Arr::Repair{"P", -1920, 0}},
        {"else the first physical display", {{"D", 0, 0, true}, {"Q", -1280, 200, false}}, "P", Arr::Repair{"Q", 1280, -200}},
        {"no physical display", {{"D", 0, 0, true}, {"E", 800, 0, true}}, std::nullopt, std::nullopt},
        {"nothing at the origin", {{"D", 5, 0, true}, {"P", 1920, 0, false}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Arr::mainDisplayRepair(c.entries, c.preferred), c.repair) << c.what;
}

}  // namespace arrangement_capture_test
}  // namespace tandril
