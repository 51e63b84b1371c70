#include "app/sessions/SessionRequestPolicy.h"

#include <charconv>
#include <vector>

#include "app/sessions/SessionOutcome.h"
#include "platform/crypto/Uuid.h"
#include "platform/common/JsonFields.h"

namespace tandril {

std::string_view title(AndroidSessionMode mode) {
    switch (mode) {
        case AndroidSessionMode::mirror: return "Mirror";
        case AndroidSessionMode::externalDisplay: return "External Display";
        case AndroidSessionMode::flow: return "Duzu";
    }
    return "Mirror";
}

std::string_view wire(AndroidSessionMode mode) {
    switch (mode) {
        case AndroidSessionMode::mirror: return "mirror";
        case AndroidSessionMode::externalDisplay: return "external-display";
        case AndroidSessionMode::flow: return "flow";
    }
    return "mirror";
}

std::optional<AndroidSessionMode> androidSessionModeFromWire(std::string_view text) {
    if (text == "mirror") return AndroidSessionMode::mirror;
    if (text == "external-display") return AndroidSessionMode::externalDisplay;
    if (text == "flow") return AndroidSessionMode::flow;
    return std::nullopt;
}

BridgeMode bridgeMode(AndroidSessionMode mode) {
    switch (mode) {
        case AndroidSessionMode::mirror: return BridgeMode::mirror;
        case AndroidSessionMode::externalDisplay: return BridgeMode::display;
        case AndroidSessionMode::flow: return BridgeMode::flow;
    }
    return BridgeMode::mirror;
}

namespace SessionRequestPolicy {

namespace {

bool isString(const nlohmann::json* value, std::string_view expected) {
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

const nlohmann::json& capabilities() {
    static const nlohmann::json message = {{"type", std::string(capabilitiesType)}, {"version", 1}};
    return message;
}

bool isCapabilities(const nlohmann::json& message) {
    if (!message.is_object() || message.size() != 2) return false;
    return isString(jsonMember(message, "type"), capabilitiesType) && sessionjson::isVersionOne(jsonMember(message, "version"));
}

std::optional<DecodedSessionRequest> decodeRequest(const nlohmann::json& message) {
    if (!message.is_object() || (message.size() != 4 && message.size() != 5)) return std::nullopt;
    std::optional<std::int64_t> sentAt;
    if (message.size() == 5) {
        const auto* sent = jsonMember(message, "sentAt");
        if (!sent || !sent->is_number()) return std::nullopt;
        sentAt = sessionjson::int64(*sent);
        if (!sentAt || *sentAt < 1) return std::nullopt;
    }
    if (!isString(jsonMember(message, "type"), requestType)) return std::nullopt;
    if (!sessionjson::isVersionOne(jsonMember(message, "version"))) return std::nullopt;
    const auto* requestId = jsonMember(message, "requestId");
    if (!requestId || !requestId->is_string() || !Uuid::parse(requestId->get_ref<const std::string&>()))
        return std::nullopt;
    const auto* mode = jsonMember(message, "mode");
    if (!mode || !mode->is_string()) return std::nullopt;
    const auto parsed = androidSessionModeFromWire(mode->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    return DecodedSessionRequest{requestId->get<std::string>(), *parsed, sentAt};
}

std::optional<USBSessionRequest> usbRequestDetail(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const auto space = line.find(' ', at);
        if (space == std::string_view::npos) {
            fields.push_back(line.substr(at));
            break;
        }
        fields.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    if (fields.size() != 3 && fields.size() != 5) return std::nullopt;
    if (fields[0] != "QVUSB" || fields[1] != "request") return std::nullopt;
    AndroidSessionMode mode;
    if (fields[2] == "mode=1") mode = AndroidSessionMode::mirror;
    else if (fields[2] == "mode=2") mode = AndroidSessionMode::externalDisplay;
    else if (fields[2] == "mode=3") mode = AndroidSessionMode::flow;
    else return std::nullopt;
    if (fields.size() == 3) return USBSessionRequest{mode, std::nullopt, std::nullopt};
    if (!fields[3].starts_with("tap=") || !fields[4].starts_with("sent=")) return std::nullopt;
    const auto tapText = fields[3].substr(4);
    const auto sentText = fields[4].substr(5);
    if (tapText.size() != 8) return std::nullopt;
    std::uint32_t tapValue = 0;
    if (auto [p, ec] = std::from_chars(tapText.data(), tapText.data() + 8, tapValue, 16);
        ec != std::errc() || p != tapText.data() + 8 || tapValue == 0)
        return std::nullopt;
    unsigned sent = 0;
    if (sentText.empty()) return std::nullopt;
    if (auto [p, ec] = std::from_chars(sentText.data(), sentText.data() + sentText.size(), sent);
        ec != std::errc() || p != sentText.data() + sentText.size() || sent > 65535)
        return std::nullopt;
    std::string lowered(tapText);
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return USBSessionRequest{mode, lowered, static_cast<int>(sent)};
}

std::optional<std::string> tap(std::string_view requestId) {
    const auto id = Uuid::parse(requestId);
    if (!id) return std::nullopt;
    // The first four bytes, as the first eight lower-case digits of the id.
    const std::string out = id->lower().substr(0, 8);
    return out == "00000000" ? std::string("00000001") : out;
}

std::optional<std::string> refusalKey(AndroidSessionMode mode, bool sleeping, bool available, bool busy,
                                      bool screenRecording, bool trusted) {
    if (sleeping) return "asleep";
    if (!available) return "unreachable";
    if (busy) return "busy";
    if (mode != AndroidSessionMode::externalDisplay) return std::nullopt;
    if (!screenRecording) return "screen-recording";
    if (!trusted) return "untrusted-cable";
    return std::nullopt;
}

}  // namespace SessionRequestPolicy

}  // namespace tandril
