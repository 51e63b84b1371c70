#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/display/DisplayModeInventory.h"

namespace tandril {
namespace {

using json = nlohmann::json;
using Code = DisplayModeInventory::Rejection::Code;

json report() {
    return {{"version", 5},
            {"deviceId", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
            {"nativeWidth", 2400},
            {"nativeHeight", 1080},
            {"zoomPercent", 100},
            {"route", "cable"},
            {"phase", "offered"},
            {"deviceName", "Pixel"},
            {"modes",
             {{{"width", 2400}, {"height", 1080}, {"fps", 60}, {"profile", "high"}, {"extra", true}},
              {{"width", 1920}, {"height", 1080}, {"fps", 60}, {"profile", "high"}}}},
            {"selectedWidth", 2400},
            {"selectedHeight", 1080},
            {"selectedFps", 60},
            {"selectedProfile", "high"}};
}

std::optional<Code> codeOf(const std::string& text) {
    try {
        DisplayModeInventory::check(text);
        return std::nullopt;
    } catch (const DisplayModeInventory::Rejection& r) {
        return r.code();
    }
}
std::optional<Code> codeOf(const json& value) { return codeOf(value.dump()); }

TEST(DisplayModeInventory, AcceptsAndLowercases) {
    auto inventory = DisplayModeInventory::check(report().dump());
    EXPECT_EQ(inventory.deviceID, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_TRUE(inventory.cable);
    EXPECT_FALSE(inventory.confirmed);
    EXPECT_TRUE(inventory.canChoose());
    ASSERT_EQ(inventory.modes.size(), 2u);
    EXPECT_EQ(inventory.selected, (DisplayModeChoice{2400, 1080, 60, "high"}));
    auto confirmed = report();
    confirmed["phase"] = "confirmed";
    confirmed["version"] = 4.0;
    auto v4 = DisplayModeInventory::check(confirmed.dump());
    EXPECT_TRUE(v4.confirmed);
    EXPECT_FALSE(v4.canChoose());
}

TEST(DisplayModeInventory, RejectionTable) {
    auto with = [](std::function<void(json&)> edit) {
        json r = report();
        edit(r);
        return r;
    };
    auto modes = [](json list) { return [list](json& r) { r["modes"] = list; }; };
    json m60 = {{"width", 2400}, {"height", 1080}, {"fps", 60}, {"profile", "high"}};
    json many = json::array();
    for (int i = 0; i < 25; ++i) many.push_back({{"width", 1000 + 2 * i}, {"height", 1000}, {"fps", 60}, {"profile", "high"}});
    struct Case {
        const char* name;
        json value;
        std::optional<Code> code;
    } cases[] = {
        {"array", json::array(), Code::notJSON},
        {"string", "x", Code::notJSON},
        {"version 0", with([](json& r) { r["version"] = 0; }), Code::version},
        {"version 6", with([](json& r) { r["version"] = 6; }), Code::version},
        {"version 5.5", with([](json& r) { r["version"] = 5.5; }), Code::version},
        {"version true", with([](json& r) { r["version"] = true; }), Code::version},
        {"version string", with([](json& r) { r["version"] = "5"; }), Code::version},
        {"version missing", with([](json& r) { r.erase("version"); }), Code::version},
        {"device empty", with([](json& r) { r["deviceId"] = ""; }), Code::deviceID},
        {"device serial", with([](json& r) { r["deviceId"] = "123456789012"; }), Code::deviceID},
        {"native 320x8192", with([](json& r) { r["nativeWidth"] = 320; r["nativeHeight"] = 8192;
                                               r["modes"] = {{{"width", 320}, {"height", 1080}, {"fps", 60}, {"profile", "high"}}};
                                               r["selectedWidth"] = 320; }), std::nullopt},
        {"native 319", with([](json& r) { r["nativeWidth"] = 319; r["nativeHeight"] = 800; }), Code::nativeSize},
        {"native product", with([](json& r) { r["nativeWidth"] = 4097; r["nativeHeight"] = 4097; }), Code::nativeSize},
        {"native negative", with([](json& r) { r["nativeWidth"] = -2400; }), Code::nativeSize},
        {"zoom 150", with([](json& r) { r["zoomPercent"] = 150; }), Code::zoom},
        {"zoom before route", with([](json& r) { r["zoomPercent"] = 150; r["route"] = "usb"; }), Code::zoom},
        {"route usb", with([](json& r) { r["route"] = "usb"; }), Code::route},
        {"phase", with([](json& r) { r["phase"] = "done"; }), Code::phase},
        {"modes empty", with(modes(json::array())), Code::modeCount},
        {"modes 25", with(modes(many)), Code::modeCount},
        {"mode number", with(modes({m60, 5})), Code::modeCount},
        {"mode odd", with(modes({m60, {{"width", 1921}, {"height", 1080}, {"fps", 60}, {"profile", "high"}}})), Code::modeInvalid},
        {"mode fps string", with(modes({{{"width", 2400}, {"height", 1080}, {"fps", "60"}, {"profile", "high"}}})), Code::modeInvalid},
        {"duplicate before wifi", with([&](json& r) { json m90 = m60; m90["fps"] = 90; r["route"] = "wifi"; r["modes"] = {m60, m90, m90}; }), Code::modeDuplicate},
        {"beyond", with(modes({m60, {{"width", 3002}, {"height", 1080}, {"fps", 60}, {"profile", "high"}}})), Code::modeBeyondScreen},
        {"at limit", with(modes({m60, {{"width", 3000}, {"height", 1350}, {"fps", 60}, {"profile", "high"}}})), std::nullopt},
        {"wifi 90", with([&](json& r) { json m90 = m60; m90["fps"] = 90; r["route"] = "wifi"; r["modes"] = {m60, m90}; }), Code::wifiRate},
        {"cable 90", with([&](json& r) { json m90 = m60; m90["fps"] = 90; r["modes"] = {m60, m90}; }), std::nullopt},
        {"selected profile differs", with([](json& r) { r["selectedProfile"] = "baseline"; }), Code::selectedNotOffered},
        {"selected missing", with([](json& r) { r.erase("selectedFps"); }), Code::selectedNotOffered},
    };
    for (const auto& c : cases) EXPECT_EQ(codeOf(c.value), c.code) << c.name;
    EXPECT_EQ(codeOf(std::string("{")), Code::notJSON);
}

TEST(DisplayModeInventory, SizeLimitIsExact) {
    json r = report();
    r["pad"] = "";
    const auto base = r.dump().size();
    r["pad"] = std::string(4608 - base, 'x');
    EXPECT_EQ(r.dump().size(), 4608u);
    EXPECT_EQ(codeOf(r), std::nullopt);
    r["pad"] = std::string(4609 - base, 'x');
    EXPECT_EQ(codeOf(r), Code::tooLarge);
    EXPECT_EQ(codeOf(std::string(4609, ' ')), Code::tooLarge);
}

TEST(DisplayModeInventory, RejectionCodesAndMessages) {
    DisplayModeInventory::Rejection duplicate(Code::modeDuplicate);
    EXPECT_STREQ(duplicate.what(), "This Android sent display settings the Mac cannot read (mode-duplicate). Update "
                                   "Tandril on both, then start External Display again.");
    EXPECT_EQ(DisplayModeInventory::Rejection(Code::wrongRoute).message(),
              "This Android answered for the other connection (cable or Wi-Fi). Stop External Display and start it again.");
    for (int i = 0; i <= static_cast<int>(Code::wrongRoute); ++i) {
        auto code = static_cast<Code>(i);
        EXPECT_EQ(DisplayModeInventory::Rejection::fromRaw(DisplayModeInventory::Rejection::rawValue(code)), code);
    }
    EXPECT_FALSE(DisplayModeInventory::Rejection::fromRaw("nope"));
    EXPECT_FALSE(DisplayModeInventory::decode("[]"));
}

DisplayModeInventory withModes(std::vector<DisplayModeChoice> modes) {
    DisplayModeInventory inventory;
    inventory.version = 5;
    inventory.nativeWidth = 2400;
    inventory.nativeHeight = 1080;
    inventory.zoom = 100;
    inventory.modes = std::move(modes);
    inventory.selected = inventory.modes.front();
    return inventory;
}

TEST(DisplayModeInventory, ListsAndChoices) {
    EXPECT_EQ(DisplayModeInventory::maximumModeAxis(1080), 1350);
    EXPECT_EQ(DisplayModeInventory::maximumModeAxis(2400), 3000);
    EXPECT_EQ(DisplayModeInventory::maximumModeAxis(1079), 1348);

    auto inv = withModes({{1920, 1080, 60, "high"}, {2400, 1080, 120, "high"}, {1920, 1080, 30, "high"}, {1080, 1920, 60, "high"}});
    EXPECT_EQ(inv.resolutions(), (std::vector<DisplayModeChoice>{{2400, 1080, 120, "high"}, {1920, 1080, 60, "high"}, {1080, 1920, 60, "high"}}));

    auto rates = withModes({{1920, 1080, 120, "high"}, {1920, 1080, 60, "high"}, {1920, 1080, 90, "high"}, {1920, 1080, 60, "baseline"}});
    EXPECT_EQ(rates.rates({1920, 1080, 1, "x"}), (std::vector<std::int64_t>{60, 90, 120}));
    EXPECT_TRUE(rates.rates({1280, 720, 60, "high"}).empty());
    EXPECT_EQ(rates.choice(1920, 1080, 60)->profile, "high");
    auto baselineFirst = withModes({{1920, 1080, 60, "baseline"}, {1920, 1080, 60, "high"}});
    EXPECT_EQ(baselineFirst.choice(1920, 1080, 60)->profile, "high");
    EXPECT_FALSE(baselineFirst.choice(1920, 1080, 61));

    const DisplayModeChoice from{2400, 1080, 75, "high"};
    struct Case {
        std::vector<std::int64_t> offered;
        std::optional<std::int64_t> rate;
    } cases[] = {{{75, 120}, 75}, {{60, 120}, 60}, {{30, 45, 90}, 45}, {{90, 120}, 90}};
    for (const auto& c : cases) {
        std::vector<DisplayModeChoice> modes;
        for (auto r : c.offered) modes.push_back({1920, 1080, r, "high"});
        auto inventory = withModes(modes);
        EXPECT_EQ(inventory.changingResolution({1920, 1080, 0, "high"}, from)->fps, c.rate);
    }
    EXPECT_FALSE(withModes({{1920, 1080, 60, "high"}}).changingResolution({1280, 720, 60, "high"}, from));
}

TEST(DisplayModeInventory, LabelsTable) {
    auto inv = withModes({{2400, 1080, 120, "high"}});
    EXPECT_EQ(inv.displayLabel({2400, 1080, 120, "high"}), "2400 \u00d7 1080 (Default)");
    EXPECT_EQ(inv.statusSummary({2400, 1080, 120, "high"}), "2400 \u00d7 1080 (Default) \u00b7 120 Hz");
    EXPECT_EQ(inv.displayLabel({1920, 1080, 60, "high"}), "1920 \u00d7 1080");
    inv.zoom = 200;
    struct Case {
        DisplayModeChoice mode;
        const char* label;
    } cases[] = {
        {{2400, 1080, 60, "high"}, "Default \u00b7 Looks like 1200 \u00d7 540"},
        {{2800, 1080, 60, "high"}, "More Space \u00b7 Looks like 1400 \u00d7 540"},
        {{2040, 918, 60, "high"}, "Larger Text \u00b7 Looks like 1020 \u00d7 459"},
        {{1600, 720, 60, "high"}, "Looks like 800 \u00d7 360 (1600 \u00d7 720)"},
        {{2402, 1080, 60, "high"}, "More Space \u00b7 Looks like 1201 \u00d7 540"},
    };
    for (const auto& c : cases) EXPECT_EQ(inv.displayLabel(c.mode), c.label) << c.mode.id();
}

}  // namespace
}  // namespace tandril
