#include <gtest/gtest.h>

#include "app/clipboard/OneTimeCodeFormat.h"

using tandril::OneTimeCodeFormat;

TEST(OneTimeCodeFormat, AcceptsDigitsAndCapitalCodes) {
    struct Case { const char* text; bool valid; };
    const Case cases[] = {
        {"1234", true},      {"12345678", true},   {"123", false},     {"123456789", false},
        {"AB12", false},     {"ABCD1", false},     {"AB12CD", true},   {"ABCDEF", false},
        {"ab1234", false},   {"12 34", false},     {"12-34", false},   {"", false},
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4", false},  // Arabic-Indic digits are not ASCII digits
        {"A1B2C3D4", true},  {"A1B2C3D4E", false},
    };
    for (const auto& c : cases) EXPECT_EQ(OneTimeCodeFormat::valid(c.text), c.valid) << c.text;
}
