#include "control-link/LinkClosing.h"

#include <set>
#include <string>

namespace tandril::LinkClosingWire {
namespace {

constexpr std::array<std::string_view, 8> raws{
    "link-mac-asleep",          "link-mac-quit",        "link-mac-updating",          "link-paused-on-mac",
    "link-forgotten-on-mac",    "link-forgotten-on-android", "link-disconnected-on-android", "link-other-mac",
};

bool hasExactly(const nlohmann::json& message, const std::set<std::string>& keys) {
    if (!message.is_object() || message.size() != keys.size()) return false;
    for (const auto& key : keys) {
        if (!message.contains(key)) return false;
    }
    return true;
}

bool isVersionOne(const nlohmann::json& value) { return value.is_number() && value.get<double>() == 1.0; }

bool typeIs(const nlohmann::json& message, std::string_view expected) {
    if (!message.is_object()) return false;
    const auto it = message.find("type");
    return it != message.end() && it->is_string() && it->get<std::string>() == expected;
}

}  // namespace

const std::array<LinkClosing, 8>& allCases() {
    static const std::array<LinkClosing, 8> cases{
        LinkClosing::macAsleep,         LinkClosing::macQuit,
        LinkClosing::macUpdating,       LinkClosing::pausedOnMac,
        LinkClosing::forgottenOnMac,    LinkClosing::forgottenOnAndroid,
        LinkClosing::disconnectedOnAndroid, LinkClosing::otherMac,
    };
    return cases;
}

std::string_view rawValue(LinkClosing reason) { return raws[static_cast<std::size_t>(reason)]; }

std::optional<LinkClosing> fromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < raws.size(); ++i) {
        if (raws[i] == raw) return static_cast<LinkClosing>(i);
    }
    return std::nullopt;
}

SessionCause cause(LinkClosing reason) { return SessionCause::fromWire(rawValue(reason)); }

nlohmann::json message(LinkClosing reason) {
    return {{"type", std::string(type)}, {"version", version}, {"reason", std::string(rawValue(reason))}};
}

std::optional<LinkClosing> decode(const nlohmann::json& message) {
    if (!typeIs(message, type)) return std::nullopt;
    if (!hasExactly(message, {"type", "version", "reason"})) return std::nullopt;
    if (!isVersionOne(message["version"])) return std::nullopt;
    const auto& reason = message["reason"];
    if (!reason.is_string()) return std::nullopt;
    return fromRaw(reason.get<std::string>());
}

bool isCapabilities(const nlohmann::json& message) {
    return typeIs(message, capabilities) && hasExactly(message, {"type", "version"}) && isVersionOne(message["version"]);
}

nlohmann::json capabilitiesMessage() { return {{"type", std::string(capabilities)}, {"version", version}}; }

}  // namespace tandril::LinkClosingWire
