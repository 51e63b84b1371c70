#pragma once
// App trees and their update archives, as an update feed offers them.
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace tandril::test {

// Writes `text` to `path` (making its folder) and gives the file `perms`.
void writeText(const std::filesystem::path& path, const std::string& text,
               std::filesystem::perms perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

// An app tree of the given build and settings at `root`, whose program writes "started <build>" to
// $TANDRIL_RELAUNCH_MARK when started.
void makeAppTree(const std::filesystem::path& root, const std::string& build,
                 nlohmann::json settings = nlohmann::json::object());

// `tree` packed as a gzip tar archive at `out` (gzip's fastest level: a real program alone is some
// hundred MB); its bytes.
std::string archiveOf(const std::filesystem::path& tree, const std::filesystem::path& out);

// The processes that run an app program of a tree under `folder` now (a replaced program's path
// reads as gone, under the staging folder it was moved to).
std::set<int> appsUnder(const std::filesystem::path& folder);

}  // namespace tandril::test
