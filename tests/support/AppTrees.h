#pragma once
// App trees and their update archives, as an update feed offers them.
#include <filesystem>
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

// `tree` packed as a gzip tar archive at `out`; its bytes.
std::string archiveOf(const std::filesystem::path& tree, const std::filesystem::path& out);

}  // namespace tandril::test
