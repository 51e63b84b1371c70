#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text rules shared by the session wires: user-perceived character counts and cuts, UUID
// texts, strict UTF-8.
namespace tandril::sessiontext {

bool isValidUtf8(std::string_view text);
// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view utf8);
// The first `limit` user-perceived characters; never splits a character.
std::string graphemePrefix(std::string_view utf8, std::size_t limit);

// The 36-character hyphenated form, hexadecimal digits of either case.
bool isUuidText(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> parseUuid(std::string_view text);
std::string uuidText(const std::array<std::uint8_t, 16>& bytes);  // canonical upper case

}  // namespace tandril::sessiontext
