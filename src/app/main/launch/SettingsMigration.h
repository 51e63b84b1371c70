#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandril {

class UserDefaults;

// Brings the app's defaults domain up to the current settings schema: ordered steps recorded under
// "settings.schemaVersion" one by one, then stale entries removed when a test proves them obsolete.
namespace SettingsMigration {

inline constexpr const char* schemaKey = "settings.schemaVersion";

struct Step {
    std::int64_t version = 0;
    std::string summary;
    // Throws std::exception on failure.
    std::function<void(UserDefaults&)> apply;
};

struct StaleArtifact {
    std::string defaultsKey;
    std::string why;
    // (defaults, now in seconds since 1970)
    std::function<bool(UserDefaults&, double)> provablyObsolete;
};

struct Report {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::vector<std::int64_t> applied;
    std::vector<std::string> removed;
    std::optional<std::string> failure;
    bool operator==(const Report&) const = default;
};

const std::vector<Step>& steps();
const std::vector<StaleArtifact>& staleArtifacts();
std::int64_t currentSchema();

Report run(UserDefaults& defaults, const std::vector<Step>& steps, const std::vector<StaleArtifact>& stale, double now);
// With the built-in lists and the current time.
Report run(UserDefaults& defaults);

}  // namespace SettingsMigration

}  // namespace tandril
