#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tandril {

// Where reports go: build settings "TandrilReportsURL", "TandrilReportsKey" (a public client
// identifier, never a secret) and "TandrilReportsChannel".
struct ReportsConfiguration {
    std::optional<std::string> endpoint;
    std::string key;
    std::string channel = "direct";

    bool operator==(const ReportsConfiguration&) const = default;

    static ReportsConfiguration from(const nlohmann::json& info);
    bool available() const;
    bool autoDefault() const { return channel == "qa" || channel == "debug"; }
    // The endpoint with the path component "v1/report" appended.
    std::optional<std::string> reportUrl() const;
};

}  // namespace tandril
