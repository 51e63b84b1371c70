#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/reports/ReportDate.h"

namespace tandril {

// The redacted summary of one crash of the app, a helper or the camera extension.
struct MacCrashRecord {
    Date at = 0;
    std::string process;
    std::optional<std::string> thread;
    std::string exception;
    std::optional<std::string> detail;
    std::vector<std::string> stack;
    std::optional<long long> build;

    bool operator==(const MacCrashRecord&) const = default;
    nlohmann::json json() const;
};

// Crash reports of the system's own programs: report files in the crash-report folders (the
// two-object JSON form, one header line then the body), and the system's core-dump journal where
// systemd-coredump keeps one.
struct MacCrashReports {
    static constexpr std::size_t max = 8;
    static constexpr std::size_t frames = 40;
    static constexpr std::uintmax_t maxFileBytes = 4'000'000;

    static const std::vector<std::string>& processNames();
    // The user's crash-report folder (under the XDG state folder).
    static std::vector<std::filesystem::path> defaultDirectories();

    static std::vector<MacCrashRecord> collect(const std::vector<std::filesystem::path>& directories, Date since);
    static std::optional<MacCrashRecord> parse(const std::string& text);
    static bool isTandril(const std::string& path, const std::optional<std::string>& bundleID);
    static std::optional<Date> date(const std::string& text);

    // Records from the output of `coredumpctl --json=pretty list` (an array of objects with "time" in
    // microseconds, "exe", "sig"), later than `since`.
    static std::vector<MacCrashRecord> parseCoredumpList(const std::string& json, Date since);
    // Asks coredumpctl when it is installed (bounded in time and output); nothing otherwise.
    static std::vector<MacCrashRecord> coredumps(Date since);
    // Both sources, newest first, at most `max`.
    static std::vector<MacCrashRecord> newest(std::vector<MacCrashRecord> records);
};

}  // namespace tandril
