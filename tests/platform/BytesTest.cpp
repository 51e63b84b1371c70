#include <gtest/gtest.h>

#include "platform/common/Bytes.h"

using namespace tandril;

TEST(Bytes, HexRoundTripAndStrictness) {
    const Bytes bytes{0x00, 0x7f, 0xff, 0x10};
    EXPECT_EQ(toHex(bytes), "007fff10");
    Bytes back;
    ASSERT_TRUE(fromHex("007FFF10", back));
    EXPECT_EQ(back, bytes);
    for (const char* bad : {"0", "0g", "zz00"}) EXPECT_FALSE(fromHex(bad, back)) << bad;
}

TEST(Bytes, Base64KnownValuesAndStrictness) {
    struct Case { const char* plain; const char* encoded; };
    for (const auto& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(toBase64(asBytes(c.plain)), c.encoded);
        Bytes back;
        ASSERT_TRUE(fromBase64(c.encoded, back)) << c.encoded;
        EXPECT_EQ(asString(back), c.plain);
    }
    Bytes out;
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zg="}) EXPECT_FALSE(fromBase64(bad, out)) << bad;
}
