#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/reports/ReportDate.h"
#include "app/reports/ReportPayload.h"

namespace tandril {

// Which session ends are reported without asking, and how often automatic reports may go.
struct ReportPolicy {
    static constexpr double minGap = 600;
    static constexpr std::size_t perDay = 6;
    static constexpr double day = 86400;

    static const std::set<std::string>& unexplained();
    // Cheap for every other event: two comparisons before any pattern runs.
    static std::optional<ReportTrigger> sessionEnd(const std::string& category, const std::string& event);
    static bool mayAutoSend(Date now, const std::vector<Date>& sent);
    static std::vector<Date> remember(Date now, const std::vector<Date>& sent);
};

// A build is named by the first 12 hexadecimal digits of its executable's SHA-256.
struct BuildIdentity {
    static std::optional<std::string> id(const std::filesystem::path& file);
    static std::map<std::string, std::string> helpers(const std::filesystem::path& bundle);
    static const std::vector<std::pair<std::string, std::string>>& helperTable();
};

}  // namespace tandril
