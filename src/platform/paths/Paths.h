#pragma once
#include <filesystem>

// Where the app keeps its files, derived from HOME and the XDG variables on every call, so tests
// run in a temporary HOME. Folders named here are not created, except temporaryDirectory().
namespace tandril::paths {

std::filesystem::path home();
// $XDG_CONFIG_HOME or ~/.config (user defaults live here).
std::filesystem::path configHome();
// Application Support: $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path applicationSupport();
// Logs: $XDG_STATE_HOME or ~/.local/state.
std::filesystem::path logs();
// Downloads: XDG_DOWNLOAD_DIR (environment, then ~/.config/user-dirs.dirs), else ~/Downloads.
std::filesystem::path downloads();
// The per-user private temporary folder: $XDG_RUNTIME_DIR/tandril when set and usable, else
// $TMPDIR (or /tmp)/tandril-<uid>. Created 0700 if missing; refused (throws
// std::filesystem::filesystem_error) when it exists but is not ours, not a folder, or open to others.
std::filesystem::path temporaryDirectory();

}  // namespace tandril::paths
