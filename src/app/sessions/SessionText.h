#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Small text rules shared by the session wires: user-perceived character counts and cuts. UUID texts are read and written by tandril::Uuid (platform/crypto/Uuid.h).
namespace tandril::sessiontext {

// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view utf8);
// The first `limit` user-perceived characters; never splits a character.
std::string graphemePrefix(std::string_view utf8, std::size_t limit);

}  // namespace tandril::sessiontext
