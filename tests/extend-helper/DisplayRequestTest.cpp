#include <gtest/gtest.h>

#include <functional>

#include "extend/helper/DisplayRequest.h"

namespace tandril::extend {
namespace display_request_test {

using json = nlohmann::json;

json baseRequest(int version) {
    json r = {{"version", version},
              {"deviceId", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
              {"deviceName", "Pixel"},
              {"nativeWidth", 1920},
              {"nativeHeight", 1080},
              {"modes", json::array({{{"width", 1920}, {"height", 1080}, {"fps", 60}, {"profile", "high"}}})},
              {"selectedWidth", 1920},
              {"selectedHeight", 1080},
              {"selectedFps", 60},
              {"selectedProfile", "high"},
              {"zoomPercent", 100}};
    if (version >= 3)
        r["geometries"] = json::array({{{"screen", "main"}, {"rotation", 0}, {"width", 1920}, {"height", 1080}},
                                       {{"screen", "cover"}, {"rotation", 90}, {"width", 1080}, {"height", 1920}}});
    return r;
}

Bytes packetOf(const json& request) {
    Bytes packet{DisplayRequest::requestType};
    const std::string text = request.dump();
    packet.insert(packet.end(), text.begin(), text.end());
    return packet;
}

std::string errorOf(const Bytes& packet) {
    std::string error;
    auto request = DisplayRequest::parsePacket(packet, &error);
    return request ? std::string("accepted") : error;
}

TEST(DisplayRequest, RefusalsNameTheFirstRuleBroken) {
    using Edit = std::function<void(json&)>;
    struct Case {
        const char* what;
        int version;
        Edit edit;
        const char* result;
    };
    const char* ok = "accepted";
    const char* fields = "Unsupported display request version or fields.";
    const char* selected = "Selected mode is not supported by this device.";
    const Case cases[] = {
        {"version 1", 1, [](json&) {}, ok},
        {"version 5", 5, [](json&) {}, ok},
        {"geometries on version 2", 2, [](json& r) { r["geometries"] = baseRequest(3)["geometries"]; }, fields},
        {"no geometries on version 3", 3, [](json& r) { r.erase("geometries"); }, fields},
        {"an extra key", 1, [](json& r) { r["extra"] = 1; }, fields},
        {"version 6", 1, [](json& r) { r["version"] = 6; }, fields},
        {"version true", 1, [](json& r) { r["version"] = true; }, fields},
        {"version 3.5", 1, [](json& r) { r["version"] = 3.5; }, fields},
        {"version text", 1, [](json& r) { r["version"] = "3"; }, fields},
        {"width 1920.0", 1, [](json& r) { r["selectedWidth"] = 1920.0; }, ok},
        {"a native width of 1920.5", 1, [](json& r) { r["nativeWidth"] = 1920.5; }, "Unsupported native display size."},
        {"a bad device id", 1, [](json& r) { r["deviceId"] = "3F2504E0"; }, "Invalid device identity."},
        {"a lower-case device id", 1, [](json& r) { r["deviceId"] = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"; }, ok},
        {"an 81-unit name", 1, [](json& r) { r["deviceName"] = std::string(81, 'a'); }, "Invalid device identity."},
        {"a name of 40 astral characters", 1,
         [](json& r) {
             std::string name;
             for (int i = 0; i < 40; ++i) name += "\xF0\x9F\x98\x80";
             r["deviceName"] = name;
         },
         ok},
        {"a name of 80 characters at the basic plane's end", 1,
         [](json& r) {
             std::string name;
             for (int i = 0; i < 80; ++i) name += "\xEF\xBF\xBF";
             r["deviceName"] = name;
         },
         ok},
        {"4096 x 4096 native", 1, [](json& r) { r["nativeWidth"] = 4096, r["nativeHeight"] = 4096; }, ok},
        {"4098 x 4096 native", 1, [](json& r) { r["nativeWidth"] = 4098, r["nativeHeight"] = 4096; },
         "Unsupported native display size."},
        {"an odd native axis", 1, [](json& r) { r["nativeWidth"] = 1921; }, "Unsupported native display size."},
        {"a native axis below 320", 1, [](json& r) { r["nativeHeight"] = 318; }, "Unsupported native display size."},
        {"no modes", 1, [](json& r) { r["modes"] = json::array(); }, "Invalid supported display modes."},
        {"a mode 2400 wide", 1,
         [](json& r) { r["modes"].push_back({{"width", 2400}, {"height", 1080}, {"fps", 60}, {"profile", "baseline"}}); }, ok},
        {"a mode 2402 wide", 1,
         [](json& r) { r["modes"].push_back({{"width", 2402}, {"height", 1080}, {"fps", 60}, {"profile", "baseline"}}); },
         "Invalid supported display mode."},
        {"a mode of another profile", 1,
         [](json& r) { r["modes"].push_back({{"width", 1280}, {"height", 720}, {"fps", 60}, {"profile", "main"}}); },
         "Invalid supported display mode."},
        {"zoom 150", 1, [](json& r) { r["zoomPercent"] = 150; }, selected},
        {"a selection in no mode", 1, [](json& r) { r["selectedFps"] = 30; }, selected},
        {"200% on 1922", 1,
         [](json& r) {
             r["zoomPercent"] = 200;
             r["selectedWidth"] = 1922;
             r["modes"][0]["width"] = 1922;
         },
         "This resolution cannot use 200% zoom."},
        {"200% on a geometry 1082 wide", 3,
         [](json& r) {
             r["zoomPercent"] = 200;
             r["geometries"][1]["width"] = 1082;
         },
         "Invalid display geometry."},
        {"200% on a geometry 1922 high", 3,
         [](json& r) {
             r["zoomPercent"] = 200;
             r["geometries"][1]["height"] = 1922;
         },
         "Invalid display geometry."},
        {"200% on geometries of fours", 3, [](json& r) { r["zoomPercent"] = 200; }, ok},
        {"no geometries", 3, [](json& r) { r["geometries"] = json::array(); }, "Invalid display geometries."},
        {"rotation 45", 3, [](json& r) { r["geometries"][1]["rotation"] = 45; }, "Invalid display geometry."},
        {"an outer screen", 3, [](json& r) { r["geometries"][1]["screen"] = "outer"; }, "Invalid display geometry."},
        {"a geometry past the native size", 3, [](json& r) { r["geometries"][1]["width"] = 4000; }, ok},
        {"the selection in no geometry", 3, [](json& r) { r["geometries"].erase(0); },
         "Selected size is not an advertised geometry."},
    };
    for (const auto& c : cases) {
        json request = baseRequest(c.version);
        c.edit(request);
        EXPECT_EQ(errorOf(packetOf(request)), c.result) << c.what;
    }
}

TEST(DisplayRequest, PacketFramingAndJSON) {
    const char* framing = "Display request missing or too large. Update both apps.";
    EXPECT_EQ(errorOf({0x20}), framing);
    EXPECT_EQ(errorOf({0x21, '{', '}'}), framing);
    Bytes padded = packetOf(baseRequest(1));
    padded.resize(DisplayRequest::maximumPacket, ' ');  // JSON may end in white space
    EXPECT_EQ(errorOf(padded), "accepted");
    padded.push_back(' ');
    EXPECT_EQ(errorOf(padded), framing);
    EXPECT_EQ(errorOf({0x20, '[', ']'}), "Invalid display request JSON.");
    EXPECT_EQ(errorOf({0x20, '{'}), "Invalid display request JSON.");
    EXPECT_EQ(errorOf({0x20, '3'}), "Invalid display request JSON.");
}

TEST(DisplayRequest, ConfigurationPacketsFollowTheVersion) {
    const std::size_t lengths[] = {7, 8, 9, 9, 12};
    for (int version = 1; version <= 5; ++version) {
        auto request = DisplayRequest::parsePacket(packetOf(baseRequest(version)));
        ASSERT_TRUE(request) << version;
        const Bytes packet = request->configurationPacket(true);
        ASSERT_EQ(packet.size(), lengths[version - 1]) << version;
        EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 7), (Bytes{0x01, 0x07, 0x80, 0x04, 0x38, 0x01, 0x01}));
        if (version >= 3) {
            EXPECT_EQ(packet[8], version >= 4 ? 0x07 : 0x01) << version;
        }
        if (version == 5) {
            EXPECT_EQ(Bytes(packet.begin() + 9, packet.end()), (Bytes{0x00, 60, 1}));
        }
    }
    auto request = DisplayRequest::parsePacket(packetOf(baseRequest(1)));
    EXPECT_EQ(request->configurationPacket(0x11080, 720, false), (Bytes{0x01, 0x10, 0x80, 0x02, 0xD0, 0x01, 0x00}));
    EXPECT_EQ(request->deviceID(), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
}

TEST(DisplayRequest, RefreshAndGeometryPackets) {
    auto v1 = DisplayRequest::parsePacket(packetOf(baseRequest(1)));
    auto v3 = DisplayRequest::parsePacket(packetOf(baseRequest(3)));
    ASSERT_TRUE(v1 && v3);
    EXPECT_EQ(v3->surfaceRefreshSerial(Bytes{0x15, 0, 0, 1, 2}), 258u);
    EXPECT_EQ(v3->surfaceRefreshSerial(Bytes{0x15, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(v3->surfaceRefreshSerial(Bytes{0x15, 0, 0, 1}), 0u);
    EXPECT_EQ(v1->surfaceRefreshSerial(Bytes{0x15, 0, 0, 1, 2}), 0u);

    EXPECT_EQ(v3->geometryUpdate(Bytes{0x17, 0x01, 0x01, 0x01, 0x04, 0x38, 0x07, 0x80}),
              (DisplayGeometry{"cover", 90, 1080, 1920}));
    for (const Bytes& bad : {Bytes{0x17, 0x01, 0x03, 0x00, 0x07, 0x80, 0x04, 0x38}, Bytes{0x17, 0x02, 0, 0, 7, 0x80, 4, 0x38},
                             Bytes{0x17, 0x01, 0, 4, 7, 0x80, 4, 0x38}, Bytes{0x17, 0x01, 0, 0, 7, 0x81, 4, 0x38},
                             Bytes{0x17, 0x01, 0, 0, 7, 0x80, 4}})
        EXPECT_FALSE(v3->geometryUpdate(bad)) << toHex(bad);
    EXPECT_FALSE(v1->geometryUpdate(Bytes{0x17, 0x01, 0x01, 0x01, 0x04, 0x38, 0x07, 0x80}));

    EXPECT_TRUE(v3->allows(1080, 1920));
    EXPECT_FALSE(v3->allows(1280, 720));
    json other = baseRequest(3);
    other["selectedWidth"] = 1080, other["selectedHeight"] = 1920, other["nativeHeight"] = 1920;
    other["modes"].push_back({{"width", 1080}, {"height", 1920}, {"fps", 60}, {"profile", "high"}});
    auto rotated = DisplayRequest::parsePacket(packetOf(other));
    ASSERT_TRUE(rotated);
    EXPECT_TRUE(v3->isCompatible(*rotated));
    other["selectedFps"] = 30;
    other["modes"].push_back({{"width", 1080}, {"height", 1920}, {"fps", 30}, {"profile", "high"}});
    EXPECT_FALSE(v3->isCompatible(*DisplayRequest::parsePacket(packetOf(other))));
}

}  // namespace display_request_test
}  // namespace tandril::extend
