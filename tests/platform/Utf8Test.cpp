#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include <unicode/uchar.h>

#include "platform/common/BigEndian.h"
#include "platform/common/Fd.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"

using namespace tandril;

TEST(Utf8, StrictReaderRefusesEveryMalformedForm) {
    struct Case { std::string text; bool valid; };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},              // é
        {"\xE2\x80\x91", true},          // U+2011
        {"\xF0\x9F\x98\x80", true},      // U+1F600
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {"\x80", false},                 // lone continuation
        {"\xC0\xAF", false},             // overlong '/'
        {"\xE0\x80\xAF", false},         // overlong, three bytes
        {"\xF0\x80\x80\xAF", false},     // overlong, four bytes
        {"\xED\xA0\x80", false},         // surrogate U+D800
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\xF5\x80\x80\x80", false},     // invalid lead
        {"\xE2\x80", false},             // truncated at the end
        {"\xC3\xA9\xC3", false},         // truncated after a good scalar
        {"\xE2\x28\xA1", false},         // bad continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validUtf8(c.text), c.valid) << testing::PrintToString(c.text);
        std::u32string scalars;
        EXPECT_EQ(decodeUtf8(c.text, scalars), c.valid) << testing::PrintToString(c.text);
        if (c.valid) {
            EXPECT_EQ(encodeUtf8(scalars), c.text);
        }
    }
}

TEST(Utf8, ReplacingDecoderStepsOverOneByteAtATime) {
    EXPECT_EQ(decodeUtf8Replacing("a\xE2\x80" "b\xC3\xA9"), U"a\uFFFD\uFFFDb\u00E9");
    EXPECT_EQ(decodeUtf8Replacing("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
}

TEST(UnicodeCategories, ControlAndFormatCharacters) {
    for (char32_t c : {U'\0', U'\x1F', U'\x7F', U'\x85', U'\x9F'}) EXPECT_TRUE(isControlCharacter(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'\u00AD', U'\u0600', U'\u0605', U'\u200B', U'\u200F', U'\u202E', U'\u2066', U'\uFEFF',
                       U'\U000110BD', U'\U000E0001', U'\U000E007F'})
        EXPECT_TRUE(isFormatCharacter(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U' ', U'a', U'\u00A0', U'\u00AE', U'\u0606', U'\u2010', U'\u2011', U'\u2065', U'\uFFFC',
                       U'\U000E0000', U'\U000E0080'})
        EXPECT_FALSE(isControlOrFormat(c)) << std::hex << static_cast<unsigned>(c);
}

// The hand table stands in for ICU wherever the readers strip or refuse these characters, so it
// must give ICU's answer for every code point.
TEST(UnicodeCategories, AgreeWithIcuOnEveryCodePoint) {
    int disagreements = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const auto type = u_charType(static_cast<UChar32>(c));
        if (isControlCharacter(c) == (type == U_CONTROL_CHAR) && isFormatCharacter(c) == (type == U_FORMAT_CHAR)) continue;
        if (++disagreements <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " has ICU type " << std::dec << type;
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(BigEndian, RoundTripsAtEveryWidth) {
    std::uint8_t bytes[8];
    storeBigEndian<std::uint64_t>(bytes, 0x0102030405060708ull);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[7], 8);
    EXPECT_EQ(loadBigEndian<std::uint64_t>(bytes), 0x0102030405060708ull);
    EXPECT_EQ(loadBigEndian<std::uint32_t>(bytes + 4), 0x05060708u);
    storeBigEndian<std::uint16_t>(bytes, 0xFFFE);
    EXPECT_EQ(loadBigEndian<std::uint16_t>(bytes), 0xFFFE);
    static_assert(loadBigEndian<std::uint32_t>(std::array<std::uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}.data()) == 0xDEADBEEFu);
}

TEST(Fd, ClosesOnResetAndHandsOverOnMove) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    Fd a(raw);
    Fd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    b.reset(b.get());  // the same descriptor stays open
    EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
    b.reset();
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}
