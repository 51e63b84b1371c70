#pragma once
#include <filesystem>
#include <string>

namespace tandril::paths {

// Where the phone microphone's ring named `name` ("/…", see micRingName) lies: a file of that name
// (without its slash) in the per-user private temporary folder, which only this user can make
// names in. Throws std::filesystem::filesystem_error as temporaryDirectory() does, and (EINVAL)
// for a name that would not be one file there.
std::filesystem::path micRingPath(const std::string& name);

}  // namespace tandril::paths
