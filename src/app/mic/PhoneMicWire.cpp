#include "app/mic/PhoneMicWire.h"

#include "app/sessions/SessionText.h"

namespace tandril::PhoneMicWire {

namespace {

using json = nlohmann::json;

const json* member(const json& object, const char* key, json::value_t type) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->type() != type) return nullptr;
    return &*found;
}

const std::string* text(const json& object, const char* key) {
    const json* value = member(object, key, json::value_t::string);
    return value ? value->get_ptr<const std::string*>() : nullptr;
}

bool boolean(const json& object, const char* key, bool& out) {
    const json* value = member(object, key, json::value_t::boolean);
    if (!value) return false;
    out = value->get<bool>();
    return true;
}

// A JSON integer of either sign; a number with a fraction is not one.
std::optional<long long> integer(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<long long>();
    if (found->is_number_unsigned()) return static_cast<long long>(std::min<std::uint64_t>(found->get<std::uint64_t>(), INT64_MAX));
    return std::nullopt;
}

}  // namespace

std::optional<Permission> permissionFrom(std::string_view wire) {
    if (wire == "granted") return Permission::granted;
    if (wire == "ask") return Permission::ask;
    if (wire == "blocked") return Permission::blocked;
    return std::nullopt;
}

std::string_view wire(Permission permission) {
    switch (permission) {
    case Permission::granted: return "granted";
    case Permission::ask: return "ask";
    case Permission::blocked: return "blocked";
    }
    return "ask";
}

std::optional<Reason> reasonFrom(std::string_view wire) {
    if (wire == "off") return Reason::off;
    if (wire == "needs-permission") return Reason::needsPermission;
    if (wire == "needs-phone") return Reason::needsPhone;
    if (wire == "busy") return Reason::busy;
    if (wire == "failed") return Reason::failed;
    return std::nullopt;
}

std::string_view wire(Reason reason) {
    switch (reason) {
    case Reason::off: return "off";
    case Reason::needsPermission: return "needs-permission";
    case Reason::needsPhone: return "needs-phone";
    case Reason::busy: return "busy";
    case Reason::failed: return "failed";
    }
    return "failed";
}

nlohmann::json macCapabilities() { return {{"type", capabilities}, {"version", version}}; }

nlohmann::json startMessage(const std::string& requestID, std::uint16_t port, ByteView secret) {
    return {{"type", start}, {"version", version}, {"requestId", requestID}, {"port", port}, {"secret", toBase64(secret)}};
}

nlohmann::json stopMessage(const std::string& requestID) { return {{"type", stop}, {"requestId", requestID}}; }

nlohmann::json switchMessage(bool on) { return {{"type", switchType}, {"on", on}}; }

std::optional<Peer> parsePeer(const nlohmann::json& message) {
    const std::string* type = text(message, "type");
    if (!type || *type != capabilities) return std::nullopt;
    const auto messageVersion = integer(message, "version");
    if (!messageVersion || *messageVersion < 1) return std::nullopt;
    const json* codecs = member(message, "codecs", json::value_t::array);
    if (!codecs) return std::nullopt;
    bool pcm16 = false;
    for (const auto& codec : *codecs) {
        if (!codec.is_string()) return std::nullopt;
        if (codec.get_ref<const std::string&>() == "pcm16") pcm16 = true;
    }
    if (!pcm16) return std::nullopt;
    Peer peer;
    if (!boolean(message, "switch", peer.switchOn)) return std::nullopt;
    const std::string* permission = text(message, "permission");
    const auto known = permission ? permissionFrom(*permission) : std::nullopt;
    if (!known) return std::nullopt;
    peer.permission = *known;
    if (!boolean(message, "ready", peer.ready)) return std::nullopt;
    return peer;
}

std::optional<State> parseState(const nlohmann::json& message) {
    const std::string* type = text(message, "type");
    if (!type || *type != state) return std::nullopt;
    const std::string* requestID = text(message, "requestId");
    if (!requestID || sessiontext::graphemeCount(*requestID) > 64) return std::nullopt;
    const std::string* word = text(message, "state");
    if (!word || (*word != "live" && *word != "silenced" && *word != "stopped" && *word != "refused"))
        return std::nullopt;
    State report{*requestID, *word, std::nullopt};
    if (const std::string* reason = text(message, "reason")) report.reason = reasonFrom(*reason);
    return report;
}

}  // namespace tandril::PhoneMicWire
