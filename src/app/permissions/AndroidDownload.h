#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tandril {

// Where setup tells the user to get the companion app, and the SHA-256 the package must have, from
// the build settings (Contents/Info.json), checked so that setup only ever shows a plain HTTPS
// address and a real digest. Pure apart from reading the settings file.
namespace AndroidDownload {

inline constexpr const char* urlKey = "TandrilAndroidDownloadURL";
inline constexpr const char* sha256Key = "TandrilAndroidSHA256";
// The maker's page for the companion app.
const std::string& defaultURL();

// The configured address when it is https (as written), has a host and no user information;
// otherwise the maker's page.
std::string resolve(const std::optional<std::string>& text);
// 64 hexadecimal digits, lower-cased; otherwise none.
std::optional<std::string> checksum(const std::optional<std::string>& text);

// The two settings from a build settings object (a value that is not a text counts as absent).
std::string url(const nlohmann::json& info);
std::optional<std::string> sha256(const nlohmann::json& info);

// The build settings beside the running program (<tree>/Contents/Info.json); empty when unreadable.
nlohmann::json installedSettings();
nlohmann::json settingsAt(const std::filesystem::path& infoFile);

}  // namespace AndroidDownload
}  // namespace tandril
