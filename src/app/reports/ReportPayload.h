#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/reports/MacCrashReports.h"
#include "app/reports/ReportDate.h"

namespace tandril {

enum class ReportKind { crash, sessionEnd, feedback };

std::string rawValue(ReportKind kind);
std::optional<ReportKind> reportKindFromRaw(const std::string& raw);

struct ReportTrigger {
    std::string cause;
    std::optional<std::string> mode;
    std::optional<std::string> route;
    bool operator==(const ReportTrigger&) const = default;
};

// Everything one report carries, gathered at the moment of the report.
struct MacReportFacts {
    std::string install;
    ReportKind kind = ReportKind::feedback;
    Date sentAt = 0;
    std::string version;
    std::int64_t build = 0;
    std::string buildID;
    std::string channel;
    std::map<std::string, std::string> helpers;
    std::string model;
    std::string osVersion;
    std::string arch;
    std::optional<ReportTrigger> trigger;
    std::vector<MacCrashRecord> crashes;
    std::vector<std::string> log;
    std::vector<std::string> names;
    std::optional<std::string> note;
    // The operating system's own name (from /etc/os-release), shown before the version.
    std::string osName = "macOS";
};

struct ReportPayload {
    static constexpr int schema = 1;
    static constexpr std::size_t bodyBytes = 262144;
    static constexpr std::size_t logLines = 400;
    static constexpr std::size_t noteChars = 1000;

    static nlohmann::json build(const MacReportFacts& facts);
    static std::string body(const MacReportFacts& facts);
};

}  // namespace tandril
