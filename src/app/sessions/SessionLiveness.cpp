#include "app/sessions/SessionLiveness.h"

#include <vector>

#include "extend/ExtendStatusWords.h"
#include "flow/FlowStatusWords.h"
#include "mirror/MirrorStatusWords.h"

namespace tandril::SessionLiveness {

std::string_view rawValue(PeerEnd end) {
    switch (end) {
        case PeerEnd::stopped: return "stopped";
        case PeerEnd::left: return "left";
        case PeerEnd::failed: return "failed";
    }
    return "failed";
}

std::optional<PeerEnd> peerEndFromRaw(std::string_view raw) {
    if (raw == "stopped") return PeerEnd::stopped;
    if (raw == "left") return PeerEnd::left;
    if (raw == "failed") return PeerEnd::failed;
    return std::nullopt;
}

bool isAliveLine(std::string_view line, std::string_view prefix) {
    // Every helper's alive word is the same (mirror, flow and extend status words).
    static_assert(mirror::status::alive == flow::status::alive && flow::status::alive == extend::status::alive);
    constexpr std::string_view alive = mirror::status::alive;
    return line.size() == prefix.size() + 1 + alive.size() && line.starts_with(prefix) && line[prefix.size()] == ' ' &&
           line.substr(prefix.size() + 1) == alive;
}

namespace {

bool isCauseText(std::string_view text) {
    if (text.empty() || text.size() > extend::status::maximumCauseKey) return false;
    if (text[0] < 'a' || text[0] > 'z') return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

}  // namespace

std::optional<Cause> cause(std::string_view record, std::string_view prefix) {
    if (record.size() < prefix.size() + 1 || !record.starts_with(prefix) || record[prefix.size()] != ' ')
        return std::nullopt;
    const auto body = record.substr(prefix.size() + 1);
    static_assert(mirror::status::peerLost == extend::status::peerLost);
    if (body == mirror::status::peerLost) return TransportLost{};

    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < body.size();) {
        const auto space = body.find(' ', at);
        const auto end = space == std::string_view::npos ? body.size() : space;
        if (end > at) words.push_back(body.substr(at, end - at));
        at = end + 1;
    }
    if (!words.empty() && words.back() == "cleanup=complete") words.pop_back();
    std::optional<std::string> causeText;
    if (!words.empty() && words.back().starts_with("cause=")) {
        const auto text = words.back().substr(6);
        if (!isCauseText(text)) return std::nullopt;
        causeText = std::string(text);
        words.pop_back();
    }
    if (words.size() != 2 || words[0] != "peer-ended" || !words[1].starts_with("reason=")) return std::nullopt;
    const auto end = peerEndFromRaw(words[1].substr(7));
    if (!end) return std::nullopt;
    return PeerEnded{*end, causeText};
}

SessionCause sessionCause(const Cause& cause, bool cable) {
    if (std::holds_alternative<TransportLost>(cause)) return cable ? SessionCause::cableFailed : SessionCause::wifiLost;
    if (std::holds_alternative<HelperHung>(cause)) return SessionCause::macHelperHung;
    if (std::holds_alternative<HelperCrashed>(cause)) return SessionCause::macHelperCrashed;
    const auto& ended = std::get<PeerEnded>(cause);
    if (ended.cause) {
        if (auto named = SessionCause::fromRaw(*ended.cause);
            named && *named != SessionCause::unknown && *named != SessionCause::peerEnded)
            return *named;
    }
    return ended.end == PeerEnd::stopped ? SessionCause(SessionCause::stoppedOnAndroid)
                                         : SessionCause(SessionCause::peerEnded);
}

}  // namespace tandril::SessionLiveness
