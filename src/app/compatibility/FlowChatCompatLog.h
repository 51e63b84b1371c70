#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandril {

// The companion app's reports of which way of sending a chat message worked with which chat app,
// app version and device model, validated strictly and kept, stamped with their arrival, in a
// bounded log of JSON lines (the current file rolls over to one older file past 4,000,000 bytes).
// File work runs on one serial queue of its own.
class FlowChatCompatLog {
public:
    static constexpr std::string_view type = "flow-chat-compat";
    static constexpr std::size_t maximumRecords = 24;
    static constexpr std::uintmax_t maximumBytes = 4000000;
    static const std::set<std::string>& events();
    static const std::set<std::string>& strategies();
    static const std::set<std::string>& outcomes();
    // Application Support/Tandril/flow-chat-compat.jsonl
    static std::filesystem::path file();

    // The kept records of a message in its order (possibly none), or nothing when the message
    // itself is refused.
    static std::optional<std::vector<nlohmann::json>> records(const nlohmann::json& message);
    static std::optional<nlohmann::json> record(const nlohmann::json& entry);
    static bool validPackage(std::string_view name);

    // Validates the message and appends its kept records, each with "receivedAt", as one batch;
    // returns how many were kept (0: nothing written). `synchronous` waits for the write; it must
    // not be called from the log's own queue.
    static std::size_t append(const nlohmann::json& message,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                              std::optional<std::filesystem::path> to = std::nullopt, bool synchronous = false);

    // The ISO 8601 form in UTC, to the second: 2026-12-17T08:55:00Z.
    static std::string timestamp(std::chrono::system_clock::time_point time);
};

}  // namespace tandril
