#include <gtest/gtest.h>

#include "flow/FlowPackets.h"
#include "support/flow/FlowDevice.h"

using namespace tandril;
using namespace tandril::flow;
using tandril::test::FlowDevice;

namespace {

std::optional<FlowProfile> parse(std::string_view json) {
    return FlowProfile::parse(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

}  // namespace

TEST(FlowProfile, AcceptsOnlyTheSixFieldsInRange) {
    const auto profile = parse(FlowDevice::profileJson());
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, (FlowProfile{"6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B", "main", 1080, 2400, 100, 0}));
    EXPECT_EQ(parse(R"({"displayUUID":"6f1d2c8a-4b3e-4d5f-9a7b-1c2d3e4f5a6b","screen":"inner","width":1080.0,)"
                    R"("height":64,"zoom":250,"orientation":270})")
                  ->width,
              1080);

    // Each end of a side's range is in it.
    for (const auto& [width, height] : {std::pair{64, 8192}, std::pair{8192, 64}})
        EXPECT_TRUE(parse(FlowDevice::profileJson("6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B", width, height)))
            << width << "x" << height;

    const std::string uuid = "\"displayUUID\":\"6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B\"";
    auto with = [&](std::string_view rest) { return "{" + uuid + "," + std::string(rest) + "}"; };
    const std::vector<std::string> refused = {
        with(R"("screen":"main","width":1080,"height":2400,"zoom":110,"orientation":0)"),
        with(R"("screen":"main","width":1080.5,"height":2400,"zoom":100,"orientation":0)"),
        with(R"("screen":"main","width":1080,"height":2400,"zoom":100,"orientation":45)"),
        with(R"("screen":"tablet","width":1080,"height":2400,"zoom":100,"orientation":0)"),
        with(R"("screen":"main","width":true,"height":2400,"zoom":100,"orientation":0)"),
        with(R"("screen":"main","width":"1080","height":2400,"zoom":100,"orientation":0)"),
        with(R"("screen":"main","width":1080,"height":2400,"zoom":100,"orientation":0,"extra":1)"),
        with(R"("screen":"main","width":1080,"height":2400,"zoom":100)"),
        with(R"("screen":"main","width":63,"height":2400,"zoom":100,"orientation":0)"),
        with(R"("screen":"main","width":1080,"height":8193,"zoom":100,"orientation":0)"),
        with(R"("screen":"main","width":1e300,"height":2400,"zoom":100,"orientation":0)"),
        with(R"("screen":"main","width":-1080,"height":2400,"zoom":100,"orientation":0)"),
        R"({"displayUUID":"not-a-uuid","screen":"main","width":1080,"height":2400,"zoom":100,"orientation":0})",
        "[1,2]",
        "{",
        "",
        "\xff\xfe",
        FlowDevice::profileJson() + std::string(1024, ' '),
    };
    for (const auto& body : refused) EXPECT_FALSE(parse(body)) << body.substr(0, 120);
}

TEST(FlowFocus, PacketsAndTheKeyboardLease) {
    EXPECT_TRUE(FlowFocusPacket::parse(FlowDevice::focus(1, 2, 1)));
    for (const Bytes& bad : {FlowDevice::focus(0, 2, 1), FlowDevice::focus(1, 0, 1), FlowDevice::focus(1, 2, 2),
                             Bytes{0x84, 0, 0, 0, 1, 0, 0, 0, 1}})
        EXPECT_FALSE(FlowFocusPacket::parse(bad));

    auto packet = [](std::uint32_t epoch, std::uint32_t generation, bool request) {
        return FlowFocusPacket{epoch, generation, request};
    };
    FlowKeyboardLease lease(7);
    EXPECT_FALSE(lease.focus(packet(7, 5, true), false));  // not ready: nothing changes
    EXPECT_TRUE(lease.focus(packet(7, 5, true), true));
    EXPECT_EQ(lease.generation, 5u);
    EXPECT_FALSE(lease.focus(packet(7, 3, true), true));  // older generation
    EXPECT_FALSE(lease.focus(packet(8, 9, true), true));  // another epoch
    EXPECT_TRUE(lease.focus(packet(7, 5, false), true));
    EXPECT_FALSE(lease.generation);
    EXPECT_FALSE(lease.focus(packet(7, 5, false), true));
    lease.pointer();
    EXPECT_EQ(lease.generation, 0u);

    FlowKeyboardLease last(UINT32_MAX);
    last.latestGeneration = 4;
    last.reset();
    EXPECT_EQ(last.epoch, 1u);
    EXPECT_FALSE(last.generation);
    EXPECT_EQ(last.latestGeneration, 0u);
    EXPECT_NE(FlowKeyboardLease::fresh().epoch, 0u);
}

// A refused profile says what was wrong in it: the phone's person reads it in the menu.
TEST(FlowProfile, ARefusalSaysWhatWasWrong) {
    auto why = [](const std::string& json) {
        std::string reason;
        EXPECT_FALSE(FlowProfile::parse(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), &reason));
        return reason;
    };
    const std::string uuid = "6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B";
    EXPECT_EQ(why(FlowDevice::profileJson(uuid, 1080, 2400, 300)), "zoom 300 is not 100 to 250 in steps of 25");
    EXPECT_EQ(why(FlowDevice::profileJson(uuid, 1080, 2400, 110)), "zoom 110 is not 100 to 250 in steps of 25");
    EXPECT_EQ(why(FlowDevice::profileJson(uuid, 63, 2400, 100)), "size 63x2400 is not 64 to 8192 a side");
    EXPECT_EQ(why(FlowDevice::profileJson("not-a-uuid")), "displayUUID is not a UUID");
    EXPECT_EQ(why("{"), "it is not a JSON object");
    EXPECT_EQ(why(""), "its size is not 1 to 1024 bytes");
    std::string good;
    const std::string body = FlowDevice::profileJson();
    EXPECT_TRUE(FlowProfile::parse(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), &good));
    EXPECT_EQ(good, "");
}
