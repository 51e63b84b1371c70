#include <gtest/gtest.h>

#include "extend/helper/DisplayModeNegotiation.h"

namespace tandril::extend {
namespace display_mode_negotiation_test {

using json = nlohmann::json;

json values(int version) {
    json r = {{"version", version},
              {"deviceId", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
              {"deviceName", "Pixel"},
              {"nativeWidth", 2400},
              {"nativeHeight", 1080},
              {"modes", json::array({{{"width", 2400}, {"height", 1080}, {"fps", 60}, {"profile", "high"}},
                                     {{"width", 2400}, {"height", 1080}, {"fps", 90}, {"profile", "high"}}})},
              {"selectedWidth", 2400},
              {"selectedHeight", 1080},
              {"selectedFps", 60},
              {"selectedProfile", "high"},
              {"zoomPercent", 100}};
    if (version >= 3) r["geometries"] = json::array({{{"screen", "main"}, {"rotation", 0}, {"width", 2400}, {"height", 1080}}});
    return r;
}

Bytes packetOf(const json& v) {
    Bytes p{0x20};
    const std::string t = v.dump();
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

DisplayRequest requestOf(const json& v) { return *DisplayRequest::parsePacket(packetOf(v)); }

const std::string selection90 = R"({"deviceId":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","width":2400,"height":1080,"fps":90,"profile":"high"})";

TEST(DisplayModeNegotiation, OlderDevicesPublishTheirOwnSelectionOnly) {
    int asked = 0;
    auto exchange = [&](const Bytes&) -> std::optional<Bytes> { return ++asked, std::nullopt; };
    std::vector<std::string> lines;
    std::string error;
    auto kept = DisplayModeNegotiation::negotiate(requestOf(values(4)), std::nullopt, false, exchange,
                                                  [&](const std::string& l) { lines.push_back(l); }, error);
    ASSERT_TRUE(kept);
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("display-modes {")) << lines[0];
    EXPECT_NE(lines[0].find(R"("phase":"offered")"), std::string::npos);
    EXPECT_NE(lines[0].find(R"("route":"wifi")"), std::string::npos);
    EXPECT_FALSE(DisplayModeNegotiation::negotiate(requestOf(values(4)), selection90, true, exchange, nullptr, error));
    EXPECT_EQ(error, "Update Tandril on Android to change display settings from this Mac (display protocol 5 required).");
}

TEST(DisplayModeNegotiation, RefusalsNameTheRuleBroken) {
    struct Case {
        const char* what;
        std::optional<std::string> selection;
        bool cable;
        std::function<void(json&)> edit;
        std::string error;
    };
    auto noEdit = [](json&) {};
    const std::vector<Case> cases{
        {"90 Hz over Wi-Fi, chosen by the device", std::nullopt, false, [](json& v) { v["selectedFps"] = 90; },
         "Wi-Fi supports up to 60 Hz. Choose a supported rate; the resolution has not been reduced."},
        {"an odd width", R"({"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","width":1921,"height":1080,"fps":60,"profile":"high"})",
         true, noEdit, "The selected resolution and refresh rate are unavailable. Choose another mode; no substitute was applied."},
        {"another device", R"({"deviceId":"00000000-4F89-11D3-9A0C-0305E82C3301","width":2400,"height":1080,"fps":60,"profile":"high"})",
         true, noEdit, "The selected display belongs to a different Android device. Choose its settings again."},
        {"a key too many", R"({"deviceId":"x","width":2400,"height":1080,"fps":60,"profile":"high","zoom":1})", true, noEdit,
         "Invalid selected display mode."},
        {"a rate out of range", R"({"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","width":2400,"height":1080,"fps":29,"profile":"high"})",
         true, noEdit, "Invalid selected display mode."},
        {"a width past 8192", R"({"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","width":8193,"height":1080,"fps":60,"profile":"high"})",
         true, noEdit, "Invalid selected display mode."},
        {"the largest width and rate, in no mode",
         R"({"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","width":8192,"height":8192,"fps":1000,"profile":"high"})", true, noEdit,
         "The selected resolution and refresh rate are unavailable. Choose another mode; no substitute was applied."},
        {"a mode of the size and rate in another profile",
         R"({"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","width":2400,"height":1080,"fps":60,"profile":"baseline"})", true,
         noEdit, "The selected resolution and refresh rate are unavailable. Choose another mode; no substitute was applied."},
        {"a mode of the width and rate at another height",
         R"({"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","width":2400,"height":1088,"fps":60,"profile":"high"})", true,
         noEdit, "The selected resolution and refresh rate are unavailable. Choose another mode; no substitute was applied."},
        {"no answer", std::nullopt, true, noEdit, "Android did not acknowledge the selected display mode. No substitute was applied."},
    };
    for (const auto& c : cases) {
        json v = values(5);
        c.edit(v);
        std::string error;
        auto result = DisplayModeNegotiation::negotiate(requestOf(v), c.selection, c.cable,
                                                        [](const Bytes&) -> std::optional<Bytes> { return std::nullopt; }, nullptr,
                                                        error);
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    std::string error;
    EXPECT_FALSE(DisplayModeNegotiation::negotiate(std::nullopt, std::nullopt, true, nullptr, nullptr, error));
    EXPECT_EQ(error, "Display capabilities are unavailable.");
}

TEST(DisplayModeNegotiation, VersionFiveConfirmsOverTheWire) {
    json confirmed = values(5);
    confirmed["selectedFps"] = 90;
    // An answer that differs from the request in any of what it confirms is refused.
    std::vector<std::pair<json, bool>> answers{{confirmed, true}};
    auto differing = [&](auto edit) {
        json a = confirmed;
        edit(a);
        answers.emplace_back(a, false);
    };
    differing([](json& a) { a["modes"].push_back({{"width", 1200}, {"height", 540}, {"fps", 60}, {"profile", "high"}}); });
    differing([](json& a) { a["version"] = 4; });
    differing([](json& a) { a["deviceId"] = "00000000-4F89-11D3-9A0C-0305E82C3301"; });
    differing([](json& a) { a["selectedFps"] = 60; });
    differing([](json& a) { a["zoomPercent"] = 200; });
    differing([](json& a) { a["nativeWidth"] = 2404; });
    differing([](json& a) { a["nativeHeight"] = 1084; });
    for (const auto& [answer, ok] : answers) {
        json asked;
        std::vector<std::string> lines;
        std::string error;
        auto result = DisplayModeNegotiation::negotiate(
            requestOf(values(5)), selection90, true,
            [&, a = answer](const Bytes& packet) -> std::optional<Bytes> {
                EXPECT_EQ(packet.at(0), 0x21);
                asked = json::parse(packet.begin() + 1, packet.end());
                return packetOf(a);
            },
            [&](const std::string& l) { lines.push_back(l); }, error);
        EXPECT_EQ(asked.at("explicit"), true);
        EXPECT_EQ(asked.at("fps"), 90);
        EXPECT_EQ(asked.at("deviceId"), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        EXPECT_EQ(result.has_value(), ok) << error;
        if (ok) {
            EXPECT_EQ(result->fps(), 90);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_NE(lines[1].find(R"("phase":"confirmed")"), std::string::npos);
        } else {
            EXPECT_EQ(error, "Android acknowledged a different display mode. The requested mode was not applied.") << answer.dump();
        }
    }
    // Without a selection the device's own choice is confirmed, not chosen.
    json asked;
    std::string error;
    ASSERT_TRUE(DisplayModeNegotiation::negotiate(
        requestOf(values(5)), std::nullopt, false,
        [&](const Bytes& packet) -> std::optional<Bytes> {
            asked = json::parse(packet.begin() + 1, packet.end());
            return packetOf(values(5));
        },
        nullptr, error));
    EXPECT_EQ(asked.at("explicit"), false);
}

TEST(DisplayPublicationPlan, ZoomEnvelopeAndBudget) {
    EXPECT_EQ(zoomPoints(1001, 100), 1002u);
    EXPECT_EQ(zoomPoints(1350, 200), 676u);
    std::string error;
    json hidpi = values(3);
    hidpi["zoomPercent"] = 200;
    auto plan = DisplayPublicationPlan::forRequestValues(hidpi, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(plan->logicalWidth, 1200u);
    EXPECT_EQ(plan->logicalHeight, 540u);
    EXPECT_EQ(plan->backingWidth, 2400u);
    EXPECT_EQ(plan->scaleFactor, 2u);
    EXPECT_EQ(plan->diagnosticValues.at("hiDPI"), true);
    auto flat = DisplayPublicationPlan::forRequestValues(values(3), error);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->logicalWidth, 2400u);
    EXPECT_EQ(flat->diagnosticValues.at("hiDPI"), false);

    json rotating = values(3);
    rotating["nativeHeight"] = 2400;
    rotating["geometries"].push_back({{"screen", "cover"}, {"rotation", 90}, {"width", 1080}, {"height", 2400}});
    auto both = DisplayPublicationPlan::forRequestValues(rotating, error);
    ASSERT_TRUE(both) << error;
    EXPECT_EQ(both->maxPixelsWide, 2400u);
    EXPECT_EQ(both->maxPixelsHigh, 2400u);
    EXPECT_EQ(both->diagnosticValues.at("envelopePixels"), 5'760'000u);
    EXPECT_EQ(both->futureGeometries.at(1).at("screen"), 1);

    json tooBig = values(3);
    tooBig["nativeWidth"] = 4096, tooBig["nativeHeight"] = 4096;
    tooBig["geometries"].push_back({{"screen", "inner"}, {"rotation", 0}, {"width", 4096}, {"height", 4096}});
    tooBig["geometries"].push_back({{"screen", "cover"}, {"rotation", 0}, {"width", 4100}, {"height", 320}});
    EXPECT_FALSE(DisplayPublicationPlan::forRequestValues(tooBig, error));
    EXPECT_EQ(error, "Display publication envelope exceeds the application pixel budget.");
    EXPECT_FALSE(DisplayPublicationPlan::forRequestValues(json::array(), error));
    EXPECT_EQ(error, "Invalid display publication request.");
    json bad = values(1);
    bad["zoomPercent"] = 150;
    EXPECT_FALSE(DisplayPublicationPlan::forRequestValues(bad, error));
    EXPECT_EQ(error, "Selected mode is not supported by this device.");
}

}  // namespace display_mode_negotiation_test
}  // namespace tandril::extend
