#include <gtest/gtest.h>

#include <string>

#include "app/messages/StrictJSON.h"

namespace tandril {
namespace {

// Read from a buffer of exactly the text's size, as a message arrives: a read past its end is caught.
std::optional<StrictJSON> parse(const std::string& text, std::int64_t depth = 4) {
    const Bytes exact(text.begin(), text.end());
    return StrictJSON::parse(ByteView(exact.data(), exact.size()), depth);
}

struct Case {
    const char* name;
    std::string text;
    bool accepted;
};

class StrictJSONCases : public ::testing::TestWithParam<Case> {};

TEST_P(StrictJSONCases, AcceptsOrRefuses) {
    const auto& c = GetParam();
    EXPECT_EQ(parse(c.text, 5).has_value(), c.accepted) << c.name << ": " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    MessagesStrictReader, StrictJSONCases,
    ::testing::Values(
        Case{"empty", "", false}, Case{"only whitespace", " \t\r\n", false}, Case{"surrounded", " \n{} \t", true},
        Case{"second value", "{} {}", false}, Case{"trailing byte", "1x", false},
        Case{"duplicate key", R"({"a":1,"a":2})", false}, Case{"duplicate by escape", R"({"ab":1,"\u0061b":2})", false},
        Case{"duplicate canonically", "{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", false},
        Case{"object trailing comma", R"({"a":1,})", false}, Case{"array trailing comma", "[1,]", false},
        Case{"member without colon", R"({"a" 1})", false}, Case{"members without comma", R"({"a":1 "b":2})", false},
        Case{"elements without comma", "[1 2]", false}, Case{"empty key", R"({"":1})", true},
        Case{"zero", "0", true}, Case{"minus zero", "-0", true}, Case{"leading zero", "01", false},
        Case{"minus leading zero", "-01", false}, Case{"double zero", "00", false}, Case{"lone minus", "-", false},
        Case{"fraction", "1.5", false}, Case{"exponent", "1e3", false}, Case{"capital exponent", "1E3", false},
        Case{"largest", "9223372036854775807", true}, Case{"smallest", "-9223372036854775808", true},
        Case{"above largest", "9223372036854775808", false}, Case{"below smallest", "-9223372036854775809", false},
        Case{"plus sign", "+1", false}, Case{"null", "null", false}, Case{"null in array", "[null]", false},
        Case{"null member", R"({"a":null})", false}, Case{"true", "true", true}, Case{"false", "[false]", true},
        Case{"capital True", "True", false}, Case{"truncated literal", "tru", false}, Case{"true then letter", "truex", false},
        Case{"raw tab", "\"a\tb\"", false}, Case{"raw line feed", "\"a\nb\"", false}, Case{"escaped tab", R"("a\tb")", true},
        Case{"surrogate pair", R"("\uD83D\uDE00")", true}, Case{"lone high", R"("\uD83D")", false},
        Case{"first pair", R"("\uD800\uDC00")", true}, Case{"last pair", R"("\uDBFF\uDFFF")", true},
        Case{"high then high", R"("\uD83D\uDBFF")", false}, Case{"high then past low", R"("\uD83D\uE000")", false},
        Case{"lone low", R"("\uDE00")", false}, Case{"high then text", R"("\uD83Dx")", false},
        Case{"high then other escape", R"("\uD83D\n")", false}, Case{"nul escape", R"("\u0000")", true},
        Case{"bell escape", R"("\a")", false}, Case{"hex escape", R"("\x41")", false}, Case{"quote escape", R"("\'")", false},
        Case{"raw 0xFF", "\"\xFF\"", false}, Case{"truncated two-byte", "\"\xC3\"", false},
        Case{"overlong slash", "\"\xC0\xAF\"", false}, Case{"encoded surrogate", "\"\xED\xA0\x80\"", false},
        Case{"valid multibyte", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\"", true}, Case{"short unicode escape", R"("\u12")", false},
        Case{"non-hex escape", R"("\u12G4")", false}, Case{"escape at end", "\"\\u00", false}, Case{"three digits at end", "\"\\u123", false},
        Case{"unterminated", "\"abc", false}, Case{"six nested empty", "[[[[[[]]]]]]", true},
        Case{"six nested with number", "[[[[[[1]]]]]]", false}, Case{"form feed", "[1,\f2]", false},
        Case{"no-break space", "[1,\xC2\xA0" "2]", false}, Case{"byte-order mark", "\xEF\xBB\xBF{}", false}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(StrictJSON, ReadsValuesWithoutConversion) {
    const auto value = parse(R"({"s":"\u00e9","n":-42,"b":true,"a":[1,"1"],"o":{}})");
    ASSERT_TRUE(value);
    const auto* object = value->object();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(*object->at("s").string(), "\xC3\xA9");
    EXPECT_EQ(object->at("n").integer(), -42);
    EXPECT_FALSE(object->at("n").boolean());
    EXPECT_EQ(object->at("b").boolean(), true);
    EXPECT_EQ(object->at("a").array()->at(1).integer(), std::nullopt);
    EXPECT_EQ(*parse(R"("\uD83D\uDE00")")->string(), "\xF0\x9F\x98\x80");
    // Hex digits at each end of their ranges, in either case.
    const auto digits = parse(R"("\u00af\u00FA\u0009\u00Fa\u00Ab")");
    ASSERT_TRUE(digits);
    EXPECT_EQ(*digits->string(), "\xC2\xAF\xC3\xBA\t\xC3\xBA\xC2\xAB");
    EXPECT_EQ(parse("-0")->integer(), 0);
}

TEST(StrictJSON, DepthLimitCountsScalarsAndDefaultsToFour) {
    EXPECT_TRUE(parse("[[[[1]]]]"));
    EXPECT_FALSE(parse("[[[[[1]]]]]"));
    EXPECT_TRUE(parse("[[[[[]]]]]"));
    // Deep input never recurses past the limit.
    const std::string deep(200000, '[');
    EXPECT_FALSE(parse(deep, 5));
}

TEST(StrictJSON, EqualityIgnoresKeyOrderAndCanonicalForm) {
    EXPECT_EQ(*parse(R"({"a":1,"b":[true]})"), *parse(R"({"b":[true],"a":1})"));
    EXPECT_EQ(*parse("\"\xC3\xA9\""), *parse("\"e\xCC\x81\""));
    EXPECT_FALSE(*parse("[1,2]") == *parse("[2,1]"));
    EXPECT_FALSE(*parse("1") == *parse("true"));
}

}  // namespace
}  // namespace tandril
