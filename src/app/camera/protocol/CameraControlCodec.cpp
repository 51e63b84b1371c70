#include "CameraControlCodec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <type_traits>

namespace tandril {
namespace {

using Json = nlohmann::json;
using Kind = CameraControlError::Case;
using Values = std::map<std::string, CameraControlCodec::Value>;

[[noreturn]] void refuse(Kind which = Kind::invalid) { throw CameraControlError(which); }

constexpr std::array<std::string_view, 7> stateTexts{"awaiting-consent", "connecting", "ready-to-start", "capturing",
                                                     "frames-submitted", "stopped", "error"};
constexpr std::string_view prefix = "camera-";

bool isCameraType(const Json& object) {
    const auto it = object.find("type");
    if (it == object.end() || !it->is_string()) return false;
    return it->get_ref<const std::string&>().starts_with(prefix);
}

std::optional<Bytes> hexBytes(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

const std::string& text(const Values& values, const std::string& key) {
    const auto it = values.find(key);
    if (it == values.end() || !std::holds_alternative<std::string>(it->second)) refuse();
    return std::get<std::string>(it->second);
}

std::uint64_t integer(const Values& values, const std::string& key, std::uint64_t low, std::uint64_t high) {
    const auto it = values.find(key);
    if (it == values.end() || !std::holds_alternative<std::uint64_t>(it->second)) refuse();
    const auto value = std::get<std::uint64_t>(it->second);
    if (value < low || value > high) refuse();
    return value;
}

void keys(const Values& values, const std::set<std::string>& wanted) {
    if (values.size() != wanted.size()) refuse();
    for (const auto& [key, value] : values)
        if (!wanted.contains(key)) refuse();
}

constexpr std::uint64_t any = UINT64_MAX;

CameraControlMessage decodeValues(const Values& values, CameraControlRole sender) {
    using Message = CameraControlMessage;
    const std::string type = text(values, "type");
    if (type == "camera-capabilities") {
        std::set<std::string> wanted{"type", "version", "mediaMode", "protocol", "codec", "width", "height", "fps"};
        const bool revised = values.contains("revision");
        if (revised) wanted.insert("revision");
        keys(values, wanted);
        std::optional<std::int64_t> revision;
        if (revised) revision = static_cast<std::int64_t>(integer(values, "revision", 1, 65535));
        const auto version = integer(values, "version", 0, any);
        const auto mediaMode = integer(values, "mediaMode", 0, any);
        const auto width = integer(values, "width", 0, any);
        const auto height = integer(values, "height", 0, any);
        const auto fps = integer(values, "fps", 0, any);
        const auto& protocol = text(values, "protocol");
        const auto& codec = text(values, "codec");
        if (version != 1 || mediaMode != 5 || width != 1280 || height != 720 || fps != 30 || protocol != "QVCAM1" ||
            codec != "h264")
            refuse(Kind::unsupportedCapability);
        return Message{Message::Capabilities{revision}};
    }

    static const std::map<std::string, std::set<std::string>> extraKeys{
        {"camera-prepare", {}}, {"camera-ready", {}},         {"camera-switch", {}},
        {"camera-start", {"port", "secret"}}, {"camera-status", {"state", "code"}}, {"camera-cancel", {"reason"}},
    };
    const auto extra = extraKeys.find(type);
    if (extra == extraKeys.end()) refuse();
    std::set<std::string> wanted{"type", "requestId", "sessionId", "generation"};
    wanted.insert(extra->second.begin(), extra->second.end());
    keys(values, wanted);
    const Uuid request = CameraControlCodec::canonicalUUID(text(values, "requestId"));
    const Uuid session = CameraControlCodec::canonicalUUID(text(values, "sessionId"));
    const auto generation = static_cast<std::uint32_t>(integer(values, "generation", 1, UINT32_MAX));
    const CameraControlBinding binding(request, session, generation);

    if (type == "camera-prepare") {
        if (sender != CameraControlRole::mac) refuse();
        return Message{Message::Prepare{binding}};
    }
    if (type == "camera-ready") {
        if (sender != CameraControlRole::android) refuse();
        return Message{Message::Ready{binding}};
    }
    if (type == "camera-switch") {
        if (sender != CameraControlRole::mac) refuse();
        return Message{Message::SwitchCamera{binding}};
    }
    if (type == "camera-start") {
        if (sender != CameraControlRole::mac) refuse();
        auto secret = hexBytes(text(values, "secret"));
        if (!secret) refuse();
        crypto::SecretBytes held(std::move(*secret));
        const ByteView view = held.view();
        if (view.size() != 32 || std::all_of(view.begin(), view.end(), [](std::uint8_t b) { return b == 0; }))
            refuse();
        const auto port = static_cast<std::uint16_t>(integer(values, "port", 1024, 65535));
        return Message{Message::Start{binding, port, std::move(held)}};
    }
    if (type == "camera-status") {
        const auto state = cameraControlStateFromRaw(text(values, "state"));
        if (!state || !permits(*state, sender)) refuse();
        const bool failed = *state == CameraControlState::error;
        const auto code = static_cast<std::uint8_t>(integer(values, "code", failed ? 1 : 0, failed ? 10 : 0));
        return Message{Message::Status{binding, *state, code}};
    }
    const auto reason = static_cast<std::uint8_t>(integer(values, "reason", 1, 4));
    return Message{Message::Cancel{binding, reason}};
}

}  // namespace

std::optional<CameraControlRole> cameraControlRoleFromRaw(std::string_view text) {
    if (text == "mac") return CameraControlRole::mac;
    if (text == "android") return CameraControlRole::android;
    return std::nullopt;
}

std::string_view rawValue(CameraControlRole role) { return role == CameraControlRole::mac ? "mac" : "android"; }

namespace {
const char* caseName(Kind which) {
    switch (which) {
    case Kind::invalidJSON: return "invalidJSON";
    case Kind::notCamera: return "notCamera";
    case Kind::invalid: return "invalid";
    case Kind::unsupportedCapability: return "unsupportedCapability";
    }
    return "invalid";
}
}  // namespace

CameraControlError::CameraControlError(Case which) : std::runtime_error(caseName(which)), which_(which) {}

std::optional<CameraControlState> cameraControlStateFromRaw(std::string_view text) {
    for (std::size_t i = 0; i < stateTexts.size(); ++i)
        if (stateTexts[i] == text) return static_cast<CameraControlState>(i);
    return std::nullopt;
}

std::string_view rawValue(CameraControlState state) { return stateTexts[static_cast<std::size_t>(state)]; }

bool terminal(CameraControlState state) {
    return state == CameraControlState::stopped || state == CameraControlState::error;
}

bool permits(CameraControlState state, CameraControlRole role) {
    switch (state) {
    case CameraControlState::awaitingConsent:
    case CameraControlState::capturing: return role == CameraControlRole::android;
    case CameraControlState::framesSubmitted: return role == CameraControlRole::mac;
    default: return true;
    }
}

CameraControlBinding::CameraControlBinding(Uuid requestID, Uuid sessionID, std::uint32_t generation)
    : requestID_(requestID), sessionID_(sessionID), generation_(generation) {
    if (requestID == Uuid{} || sessionID == Uuid{} || generation == 0) refuse();
}

nlohmann::json CameraControlBinding::json() const {
    return Json{{"requestId", requestID_.lower()}, {"sessionId", sessionID_.lower()}, {"generation", generation_}};
}

std::optional<CameraControlBinding> CameraControlMessage::binding() const {
    return std::visit(
        [](const auto& value) -> std::optional<CameraControlBinding> {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Capabilities>)
                return std::nullopt;
            else
                return value.binding;
        },
        body);
}

nlohmann::json CameraControlMessage::json() const {
    return std::visit(
        [](const auto& value) -> Json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Capabilities>) {
                Json object{{"type", "camera-capabilities"}, {"version", 1}, {"mediaMode", 5}, {"protocol", "QVCAM1"},
                            {"codec", "h264"},           {"width", 1280}, {"height", 720},  {"fps", 30}};
                if (value.revision) object["revision"] = *value.revision;
                return object;
            } else {
                Json object = value.binding.json();
                if constexpr (std::is_same_v<T, Prepare>) {
                    object["type"] = "camera-prepare";
                } else if constexpr (std::is_same_v<T, Ready>) {
                    object["type"] = "camera-ready";
                } else if constexpr (std::is_same_v<T, SwitchCamera>) {
                    object["type"] = "camera-switch";
                } else if constexpr (std::is_same_v<T, Start>) {
                    object["type"] = "camera-start";
                    object["port"] = value.port;
                    object["secret"] = toHex(value.secret.view());
                } else if constexpr (std::is_same_v<T, Status>) {
                    object["type"] = "camera-status";
                    object["state"] = std::string(rawValue(value.state));
                    object["code"] = value.code;
                } else {
                    static_assert(std::is_same_v<T, Cancel>);
                    object["type"] = "camera-cancel";
                    object["reason"] = value.reason;
                }
                return object;
            }
        },
        body);
}

Bytes CameraControlMessage::encoded(CameraControlRole sender) const {
    const Json object = json();
    (void)CameraControlCodec::decodeObject(object, sender);
    // The object's keys are kept sorted, so this is the compact form with keys in order.
    const std::string text = object.dump();
    return Bytes(text.begin(), text.end());
}

namespace CameraControlCodec {

CameraControlMessage decode(ByteView bytes, CameraControlRole sender) {
    const Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded()) refuse(Kind::invalidJSON);
    if (!parsed.is_object()) refuse();
    if (!isCameraType(parsed)) refuse(Kind::notCamera);
    if (bytes.size() > maximumBytes) refuse();
    return decodeValues(FlatObjectReader(bytes).read(), sender);
}

CameraControlMessage decodeObject(const nlohmann::json& object, CameraControlRole sender) {
    if (!object.is_object() || !isCameraType(object)) refuse(Kind::notCamera);
    std::string serialised;
    try {
        serialised = object.dump();
    } catch (const Json::exception&) {
        refuse();
    }
    if (serialised.size() > maximumBytes) refuse();
    Values values;
    for (const auto& [key, value] : object.items()) {
        if (value.is_string()) {
            values.emplace(key, value.get<std::string>());
        } else if (value.is_number_unsigned()) {
            values.emplace(key, value.get<std::uint64_t>());
        } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            values.emplace(key, static_cast<std::uint64_t>(value.get<std::int64_t>()));
        } else {
            refuse();
        }
    }
    return decodeValues(values, sender);
}

Uuid canonicalUUID(std::string_view text) {
    if (text.size() != 36) refuse();
    const auto parsed = Uuid::parse(text);
    if (!parsed || parsed->lower() != text) refuse();
    return *parsed;
}

void FlatObjectReader::whitespace() {
    while (index_ < bytes_.size()) {
        const std::uint8_t b = bytes_[index_];
        if (b != 9 && b != 10 && b != 13 && b != 32) break;
        ++index_;
    }
}

void FlatObjectReader::consume(std::uint8_t byte) {
    whitespace();
    if (index_ >= bytes_.size() || bytes_[index_] != byte) refuse();
    ++index_;
}

std::string FlatObjectReader::string() {
    whitespace();
    const std::size_t start = index_;
    consume('"');
    for (;;) {
        if (index_ >= bytes_.size()) refuse();
        const std::uint8_t b = bytes_[index_++];
        if (b == '\\') {
            // The escaped byte is judged when the token is decoded below.
            if (index_ >= bytes_.size()) refuse();
            ++index_;
        } else if (b == '"') {
            break;
        }
    }
    const Json token = Json::parse(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                                   bytes_.begin() + static_cast<std::ptrdiff_t>(index_), nullptr, false);
    if (!token.is_string()) refuse();
    return token.get<std::string>();
}

std::map<std::string, Value> FlatObjectReader::read() {
    consume('{');
    std::map<std::string, Value> values;
    whitespace();
    if (index_ < bytes_.size() && bytes_[index_] == '}') {
        ++index_;
        return values;
    }
    for (;;) {
        std::string key = string();
        if (values.contains(key)) refuse();
        consume(':');
        whitespace();
        if (index_ < bytes_.size() && bytes_[index_] == '"') {
            values.emplace(std::move(key), string());
        } else {
            const std::size_t start = index_;
            while (index_ < bytes_.size() && bytes_[index_] >= '0' && bytes_[index_] <= '9') ++index_;
            if (index_ == start) refuse();
            std::uint64_t number = 0;
            const char* first = reinterpret_cast<const char*>(bytes_.data()) + start;
            const char* last = reinterpret_cast<const char*>(bytes_.data()) + index_;
            const auto [end, status] = std::from_chars(first, last, number);
            if (status != std::errc() || end != last) refuse();
            values.emplace(std::move(key), number);
        }
        whitespace();
        if (index_ >= bytes_.size()) refuse();
        if (bytes_[index_] == '}') {
            ++index_;
            whitespace();
            if (index_ != bytes_.size()) refuse();
            return values;
        }
        consume(',');
    }
}

}  // namespace CameraControlCodec

}  // namespace tandril
