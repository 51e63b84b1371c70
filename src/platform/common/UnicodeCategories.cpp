#include "platform/common/UnicodeCategories.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tandril {

namespace {

// Sorted, non-overlapping.
constexpr std::array<std::pair<char32_t, char32_t>, 21> formatRanges{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

}  // namespace

bool isControlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isFormatCharacter(char32_t c) {
    const auto it = std::upper_bound(formatRanges.begin(), formatRanges.end(), c,
                                     [](char32_t value, const auto& range) { return value < range.first; });
    return it != formatRanges.begin() && c <= std::prev(it)->second;
}

}  // namespace tandril
