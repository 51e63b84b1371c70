#pragma once
#include <filesystem>

namespace tandril::testing {
// The private HOME (with XDG folders) every test of this program runs in.
const std::filesystem::path& testHome();
}
