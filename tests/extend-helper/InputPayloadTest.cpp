#include <gtest/gtest.h>

#include "extend/helper/InputPayload.h"

namespace tandril::extend {
namespace {

using Kind = InputPayload::Kind;

Bytes withText(std::size_t length) {
    Bytes p(1 + length, 'a');
    p[0] = 0x13;
    return p;
}

TEST(InputPayload, LengthsAndBoundsOfEveryKind) {
    struct Case {
        Bytes packet;
        bool accepted;
    };
    const Case cases[] = {
        {{0x10, 1, 0, 0, 0, 0, 0}, true},
        {{0x10, 4, 0, 0, 0, 0, 0}, false},
        {{0x10, 1, 2, 0, 0, 0, 0}, false},
        {{0x10, 1, 0, 0, 0, 0}, false},
        {{0x10, 1, 0, 0, 0, 0, 0, 0}, false},
        {{0x12, 0}, false},
        {{0x12, 1}, true},
        {{0x12, 4}, true},
        {{0x12, 5}, false},
        {{0x13}, false},
        {withText(1024), true},
        {withText(1025), false},
        {{0x14, 0, 0x7F, 0}, false},
        {{0x14, 0, InputPayload::maximumKeyCode, 0}, true},
        {{0x14, 1, 0x24, 0}, false},
        {{0x14, 0, 0x24}, false},
        {{0x14, 0, 0x24, 0, 0}, false},
        {{0x14, 0, 0x24, 0x10}, false},
        {{0x14, 0, 0x24, 0x0F}, true},
        {{0x16, 0}, true},
        {{0x16, 2}, true},
        {{0x16, 3}, false},
        {{0x18, 0x00, 0x01, 0x86, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0}, true},     // 100,000
        {{0x18, 0x00, 0x01, 0x86, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0}, false},    // 100,001
        {{0x18, 0, 0, 0, 0, 0xFF, 0xFE, 0x79, 0x5F, 0, 0, 0, 0}, false},    // -100,001
        {{0x19, 0, 0, 0, 0, 0, 0, 0}, false},
        {{0x19, 4, 0, 0, 0, 0, 0, 0}, false},
        {{0x19, 3, 0, 0, 0, 0, 0, 0}, true},
        {{0x15, 0, 0, 0, 1}, false},  // the stream's own packets are no input
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(InputPayload::parse(c.packet).has_value(), c.accepted) << toHex(c.packet);
}

TEST(InputPayload, FieldsDecodeSignedAndScaled) {
    auto scroll = InputPayload::parse(Bytes{0x11, 0xFF, 0xFF, 0x00, 0x05, 0x12, 0x34, 0xFF, 0xFF});
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->kind, Kind::directScroll);
    EXPECT_EQ(scroll->scrollDX, -1);
    EXPECT_EQ(scroll->scrollDY, 5);
    EXPECT_EQ(scroll->x, 0x1234);
    EXPECT_EQ(scroll->y, 65535);
    auto pinch = InputPayload::parse(Bytes{0x19, 2, 0xFF, 0x9C, 0, 1, 0, 2});
    ASSERT_TRUE(pinch);
    EXPECT_DOUBLE_EQ(pinch->pinchScale, -0.01);
    auto key = InputPayload::parse(Bytes{0x14, 0, 0x24, 0x0F});
    ASSERT_TRUE(key);
    EXPECT_EQ(key->keyCode, 0x24);
    EXPECT_EQ(key->modifiers, 0x0F);
    EXPECT_EQ(key->x, 0);  // other kinds' fields stay zero
    const Bytes text = withText(3);
    auto typed = InputPayload::parse(text);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->text.size(), 3u);
    EXPECT_EQ(typed->text.data(), text.data() + 1);
    EXPECT_EQ(InputPayload::parseLength(Bytes{0, 0, 4, 1}), 1025u);
    EXPECT_FALSE(InputPayload::parseLength(Bytes{0, 0, 4, 2}));
    EXPECT_FALSE(InputPayload::parseLength(Bytes{0, 0, 0, 0}));
}

TEST(InputPoints, ContentRectangleAndDisplayBounds) {
    for (std::uint16_t v : {0, 1, 32767, 65534, 65535})
        EXPECT_EQ(remapContentPoint(v, v, {0, 0, 1, 1}), std::pair(v, v)) << v;
    const display::Rect band{0, 0.25, 1, 0.5};
    EXPECT_TRUE(remapContentPoint(0, 16384, band));
    EXPECT_TRUE(remapContentPoint(0, 49151, band));
    EXPECT_FALSE(remapContentPoint(0, 16383, band));
    EXPECT_FALSE(remapContentPoint(0, 49152, band));
    const display::Rect pillar{0.125, 0, 0.75, 1};
    EXPECT_FALSE(remapContentPoint(8191, 0, pillar));
    EXPECT_EQ(remapContentPoint(8192, 0, pillar)->first, 0);
    EXPECT_EQ(remapContentPoint(57343, 0, pillar)->first, 65535);
    for (const display::Rect& bad : {display::Rect{0, 0, 0, 1}, display::Rect{-0.1, 0, 0.5, 1}, display::Rect{0, 0, 1.01, 1}})
        EXPECT_FALSE(remapContentPoint(100, 100, bad));

    EXPECT_EQ(mapInputPoint(65535, 65535, {1920, 0, 1920, 1080}), std::pair(3839.0, 1079.0));
    EXPECT_EQ(mapInputPoint(0, 0, {1920, 0, 1920, 1080}), std::pair(1920.0, 0.0));
    EXPECT_EQ(mapInputPoint(500, 500, {10, 20, 0, 1080}), std::pair(10.0, 20.0));
}

}  // namespace
}  // namespace tandril::extend
