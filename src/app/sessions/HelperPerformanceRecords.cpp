#include "app/sessions/HelperPerformanceRecords.h"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace tandril {

namespace {

std::vector<std::string_view> fields(std::string_view rest) {
    std::vector<std::string_view> out;
    while (!rest.empty()) {
        auto space = rest.find(' ');
        auto piece = rest.substr(0, space);
        if (!piece.empty()) out.push_back(piece);
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return out;
}

// At most 24 bytes of digits and dots that read as one finite, non-negative decimal number.
std::optional<double> plainNumber(std::string_view value) {
    if (value.empty() || value.size() > 24) return std::nullopt;
    for (char c : value)
        if ((c < '0' || c > '9') && c != '.') return std::nullopt;
    double number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number, std::chars_format::fixed);
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(number) || number < 0)
        return std::nullopt;
    return number;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Splits each piece into key and value, every key of `keys` exactly once; `accept` judges a value.
template <typename Accept>
std::optional<std::string> checked(std::string_view leading, std::string_view rest, const std::set<std::string>& keys,
                                   Accept accept) {
    auto pieces = fields(rest);
    if (pieces.size() != keys.size()) return std::nullopt;
    std::set<std::string_view> seen;
    std::string record(leading);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto piece = pieces[i];
        auto eq = piece.find('=');
        if (eq == std::string_view::npos || piece.find('=', eq + 1) != std::string_view::npos) return std::nullopt;
        auto key = piece.substr(0, eq), value = piece.substr(eq + 1);
        if (!keys.count(std::string(key)) || !seen.insert(key).second) return std::nullopt;
        if (!accept(key, value)) return std::nullopt;
        if (i) record.push_back(' ');
        record.append(piece);
    }
    return record;
}

std::set<std::string> timingKeys() {
    std::set<std::string> keys = {"interval_ms",    "flush_events",       "flush_failed",      "flush_required",
                                  "flush_not_ready", "dependent_rejected", "recovering_layers"};
    for (const char* stage : {"packet_main", "main_wait", "main_work", "prepare", "enqueue", "recovery"})
        for (const char* stat : {"count", "overflow", "p50_ms", "p95_ms", "max_ms"})
            keys.insert(std::string(stage) + "_" + stat);
    return keys;
}

}  // namespace

std::optional<std::string> mirrorPerformanceRecord(std::string_view line) {
    if (line.size() > 4096) return std::nullopt;
    static const std::set<std::string> timing = timingKeys();
    static const std::set<std::string> bare = {"renderer", "received", "submitted",
                                               "applicationRejectedBeforeEnqueue"};
    static const std::set<std::string> rendered = {"primaryRendererPresentedEstimateFps",
                                                   "rendererTotal",
                                                   "rendererDropped",
                                                   "rendererCorrupt",
                                                   "received",
                                                   "submitted",
                                                   "applicationRejectedBeforeEnqueue",
                                                   "photonLatency"};
    std::string_view leading;
    const std::set<std::string>* keys = nullptr;
    if (line.starts_with("Mirror timing window: ")) {
        leading = "Mirror timing window: ";
        keys = &timing;
    } else if (line.starts_with("Mirror metrics renderer=unavailable ")) {
        leading = "Mirror metrics ";
        keys = &bare;
    } else if (line.starts_with("Mirror metrics primaryRendererPresentedEstimateFps=")) {
        leading = "Mirror metrics ";
        keys = &rendered;
    } else {
        return std::nullopt;
    }
    return checked(leading, line.substr(leading.size()), *keys, [](std::string_view key, std::string_view value) {
        if (key == "renderer") return value == "unavailable";
        if (key == "photonLatency") return value == "unmeasured";
        if (key == "primaryRendererPresentedEstimateFps" && value == "unavailable") return true;
        auto number = plainNumber(value);
        if (!number || *number > 1e12) return false;
        if (!endsWith(key, "_ms") && key != "primaryRendererPresentedEstimateFps")
            return value.find('.') == std::string_view::npos;
        return true;
    });
}

std::optional<std::string> extendPerformanceRecord(std::string_view line) {
    if (line.size() > 2048) return std::nullopt;
    static constexpr std::string_view kind = "Extend metrics cumulative: ";
    static const std::set<std::string> keys = {
        "queued_frames",      "queue_high_water",   "dropped_access_units", "stale_callbacks",  "waiting_idr",
        "encoder_inflight",   "encoder_high_water", "video_sends",          "send_ms_avg",      "send_ms_max",
        "active_send_ms",     "enqueue_age_ms_avg", "enqueue_age_ms_max",   "encode_ms_avg",    "encode_ms_max",
        "awaiting_first_idr", "bootstrap_attempts", "stale_client_frames",  "deferred_frames"};
    auto at = line.find(kind);
    if (at == std::string_view::npos) return std::nullopt;
    return checked(kind, line.substr(at + kind.size()), keys,
                   [](std::string_view, std::string_view value) { return plainNumber(value).has_value(); });
}

}  // namespace tandril
