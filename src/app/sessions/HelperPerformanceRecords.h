#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tandril {

// The mirror and extend helpers' timing summaries, checked field by field before they may reach
// the diagnostic log: a valid summary holds every key of its kind exactly once, each with a
// bounded number, and nothing else. The record is the summary with its fields single-spaced.
std::optional<std::string> mirrorPerformanceRecord(std::string_view line);
std::optional<std::string> extendPerformanceRecord(std::string_view line);

// Records a session writes at most.
inline constexpr int maxMirrorPerformanceRecords = 3600;
inline constexpr int maxExtendPerformanceRecords = 720;

}  // namespace tandril
