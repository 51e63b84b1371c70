#pragma once
#include <string>
#include <string_view>

// The two reverse-DNS prefixes every other identifier of the system is built from.
namespace tandril::identifiers {

// The maker prefix: with ".pellion" it is the app identifier.
inline constexpr std::string_view makerPrefix = "app.tandril";
// The developer prefix: logging subsystem, lock folder, notifications, shared memory, keychain services.
inline constexpr std::string_view developerPrefix = "dev.tandril";

inline std::string appIdentifier() { return std::string(makerPrefix) + ".pellion"; }
inline std::string developer(std::string_view suffix) { return std::string(developerPrefix) + std::string(suffix); }
inline std::string maker(std::string_view suffix) { return std::string(makerPrefix) + std::string(suffix); }

}  // namespace tandril::identifiers
