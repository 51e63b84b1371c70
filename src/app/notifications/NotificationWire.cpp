#include "app/notifications/NotificationWire.h"

#include <limits>
#include <set>

#include "app/clipboard/OneTimeCodeFormat.h"
#include "app/notifications/NotificationImages.h"
#include "platform/common/BigEndian.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"

namespace tandril {

std::optional<Uuid> NotificationMessage::subscription() const {
    return std::visit(
        [](const auto& m) -> std::optional<Uuid> {
            if constexpr (requires { m.subscription; }) return m.subscription;
            else return std::nullopt;
        },
        value);
}

namespace NotificationWire {

bool package(std::string_view text) {
    if (text.empty() || text.size() >= 256) return false;
    for (const unsigned char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool key(std::string_view text) {
    if (text.size() != 64) return false;
    for (const unsigned char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t scalar;
        std::size_t length;
        const bool ok = nextUtf8Scalar(text, i, scalar, length);
        if (ok && !isControlOrFormat(scalar)) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::optional<nlohmann::json> open(const Uuid& subscription, const Uuid& request, const std::optional<std::string>& k,
                                   const std::string& p) {
    if (!package(p)) return std::nullopt;
    if (k && !key(*k)) return std::nullopt;
    nlohmann::json message = {
        {"type", "notification-open"}, {"v", 1}, {"subscription", subscription.lower()},
        {"requestId", request.lower()}, {"package", p},
    };
    if (k) message["key"] = *k;
    return message;
}

nlohmann::json listApps() {
    return {{"type", "notification-list-apps"}, {"v", 1}, {"requestId", Uuid::random().lower()}};
}

// ---- field readers

std::optional<Uuid> uuid(const std::string& text) { return Uuid::parse(text); }

std::optional<Uuid> uuid(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return Uuid::parse(value->get_ref<const std::string&>());
}

std::optional<bool> boolean(const nlohmann::json* value) {
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> integer(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::optional<std::string> string(const nlohmann::json* value, std::size_t maximum, bool empty) {
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > maximum) return std::nullopt;
    if (!empty && text.empty()) return std::nullopt;
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

namespace {

// Standard padded base64 with no tolerance: re-encoding must give the same text, so stray bits in
// the last group are refused too.
std::optional<Bytes> strictBase64(const std::string& text) {
    Bytes out;
    if (!fromBase64(text, out)) return std::nullopt;
    if (toBase64(out) != text) return std::nullopt;
    return out;
}

constexpr std::uint8_t pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool hasPNGSignature(const Bytes& bytes) {
    if (bytes.size() < 8) return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (bytes[i] != pngSignature[i]) return false;
    return true;
}

}  // namespace

std::optional<Bytes> icon(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > 10924) return std::nullopt;
    auto bytes = strictBase64(text);
    if (!bytes || bytes->size() < 24 || bytes->size() > 8192 || !hasPNGSignature(*bytes)) return std::nullopt;
    if ((*bytes)[12] != 'I' || (*bytes)[13] != 'H' || (*bytes)[14] != 'D' || (*bytes)[15] != 'R') return std::nullopt;
    const auto width = loadBigEndian<std::uint32_t>(bytes->data() + 16);
    const auto height = loadBigEndian<std::uint32_t>(bytes->data() + 20);
    if (width < 1 || width > 48 || height < 1 || height > 48) return std::nullopt;
    const auto size = notification_images::decodePNG(*bytes);
    if (!size || size->width != width || size->height != height) return std::nullopt;
    return bytes;
}

std::optional<Bytes> avatar(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > 16384) return std::nullopt;
    auto bytes = strictBase64(text);
    if (!bytes || bytes->size() < 24 || bytes->size() > static_cast<std::size_t>(maximumAvatarBytes) ||
        !hasPNGSignature(*bytes))
        return std::nullopt;
    const auto size = notification_images::decodePNG(*bytes);
    if (!size || size->width < 1 || size->width > 64 || size->height < 1 || size->height > 64) return std::nullopt;
    return bytes;
}

std::optional<Bytes> picture(ByteView bytes) {
    if (bytes.size() < 4 || bytes.size() > 98304) return std::nullopt;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    const auto size = notification_images::decodeJPEG(bytes);
    const auto side = static_cast<std::uint32_t>(maximumPictureSide);
    if (!size || size->width < 1 || size->width > side || size->height < 1 || size->height > side) return std::nullopt;
    return Bytes(bytes.begin(), bytes.end());
}

// ---- the top-level scan

namespace {

class TopLevelScan {
public:
    explicit TopLevelScan(std::string_view text) : text_(text) {}

    bool run() {
        whitespace();
        if (!take('{')) return false;
        std::set<std::string> seen;
        for (;;) {
            whitespace();
            const auto literal = quoted();
            if (!literal) return false;
            const auto decoded = nlohmann::json::parse(literal->begin(), literal->end(), nullptr, false);
            if (decoded.is_discarded() || !decoded.is_string()) return false;
            if (!seen.insert(decoded.get<std::string>()).second) return false;
            whitespace();
            if (!take(':')) return false;
            whitespace();
            if (atEnd()) return false;
            const std::size_t start = pos_;
            if (!skipValue()) return false;
            if (decoded.get_ref<const std::string&>() == "v" && text_.substr(start, pos_ - start) != "1") return false;
            whitespace();
            if (atEnd()) return false;
            if (take('}')) {
                whitespace();
                return atEnd();
            }
            if (!take(',')) return false;
        }
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    bool take(char c) {
        if (atEnd() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    static bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
    void whitespace() {
        while (!atEnd() && isSpace(text_[pos_])) ++pos_;
    }
    std::optional<std::string_view> quoted() {
        if (atEnd() || text_[pos_] != '"') return std::nullopt;
        const std::size_t start = pos_;
        std::size_t i = pos_ + 1;
        while (i < text_.size()) {
            if (text_[i] == '\\') {
                i += 2;
                continue;
            }
            if (text_[i] == '"') {
                pos_ = i + 1;
                return text_.substr(start, pos_ - start);
            }
            ++i;
        }
        return std::nullopt;
    }
    bool skipValue() {
        const char first = text_[pos_];
        if (first == '"') return quoted().has_value();
        if (first == '[') {
            int depth = 0;
            while (!atEnd()) {
                const char c = text_[pos_];
                if (c == '"') {
                    if (!quoted()) return false;
                } else if (c == '[' || c == '{') {
                    ++depth;
                    ++pos_;
                } else if (c == ']' || c == '}') {
                    --depth;
                    ++pos_;
                    if (depth == 0) return true;
                } else {
                    ++pos_;
                }
                if (depth > 4) return false;
            }
            return false;
        }
        const std::size_t start = pos_;
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c == ',' || c == '}' || isSpace(c)) break;
            if (c == '{' || c == '[') return false;
            ++pos_;
        }
        return pos_ > start;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// ---- the decoder

namespace {

using Json = nlohmann::json;
namespace nm = notification_message;

const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool keysEqual(const Json& object, std::initializer_list<const char*> names) {
    if (object.size() != names.size()) return false;
    for (const char* name : names)
        if (!object.contains(name)) return false;
    return true;
}

bool isTrue(const Json& object, const char* name) {
    const auto value = boolean(member(object, name));
    return value && *value;
}

std::optional<std::string> textIn(const Json& object, const char* name, std::initializer_list<const char*> allowed) {
    const Json* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    for (const char* word : allowed)
        if (text == word) return text;
    return std::nullopt;
}

std::optional<std::string> keyIn(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value || !value->is_string() || !key(value->get_ref<const std::string&>())) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> packageIn(const Json* value) {
    if (!value || !value->is_string() || !package(value->get_ref<const std::string&>())) return std::nullopt;
    return value->get<std::string>();
}

std::optional<NotificationMessage> decodeApps(const Json& object) {
    if (!keysEqual(object, {"type", "v", "requestId", "apps", "complete"})) return std::nullopt;
    const auto request = uuid(member(object, "requestId"));
    const auto complete = boolean(member(object, "complete"));
    const Json* apps = member(object, "apps");
    if (!request || !complete || !apps->is_array() || apps->size() > static_cast<std::size_t>(maximumAllowedApps))
        return std::nullopt;
    std::vector<InstalledApp> list;
    list.reserve(apps->size());
    for (const auto& app : *apps) {
        if (!app.is_object() || !keysEqual(app, {"package", "label"})) return std::nullopt;
        const auto p = packageIn(member(app, "package"));
        const auto label = string(member(app, "label"), 240, false);
        if (!p || !label) return std::nullopt;
        list.push_back({*p, *label});
    }
    return nm::Apps{*request, std::move(list), *complete};
}

std::optional<NotificationMessage> decodeUpsert(const Json& object, const Uuid& subscription, double now,
                                                std::string* refused) {
    static const std::set<std::string> required = {"type", "v", "subscription", "key", "revision", "package",
                                                   "app", "title", "body", "snapshot"};
    static const std::set<std::string> optional = {"replyToken", "dismissToken", "sender", "conversation",
                                                   "postedAt", "iconPng", "avatarPng", "sound", "picture", "code"};
    for (const auto& name : required)
        if (!object.contains(name)) return std::nullopt;
    for (const auto& [name, value] : object.items())
        if (!required.contains(name) && !optional.contains(name)) return std::nullopt;

    MirroredNotification n;
    const auto k = keyIn(object, "key");
    const auto revision = uuid(member(object, "revision"));
    const auto p = packageIn(member(object, "package"));
    if (!k || !revision || !p) return std::nullopt;
    const auto app = string(member(object, "app"), 120, false);
    const auto title = string(member(object, "title"), 512);
    const auto body = string(member(object, "body"), 4096);
    if (!app || !title || !body) {
        if (refused)
            *refused = !app ? "a notification whose app name is not text of 1 to 120 bytes"
                       : !title ? "a notification whose title is over 512 bytes or not text"
                                : "a notification whose body is over 4096 bytes or not text";
        return std::nullopt;
    }
    const auto snapshot = boolean(member(object, "snapshot"));
    if (!snapshot) return std::nullopt;

    n.key = *k;
    n.revision = *revision;
    n.package = *p;
    n.app = displayText(*app);
    n.title = displayText(*title);
    n.body = displayText(*body);
    n.snapshot = *snapshot;
    n.receivedAt = now;

    if (const Json* v = member(object, "replyToken")) {
        if (!(n.replyToken = uuid(v))) return std::nullopt;
    }
    if (const Json* v = member(object, "dismissToken")) {
        if (!(n.dismissToken = uuid(v))) return std::nullopt;
    }
    if (const Json* v = member(object, "sender")) {
        const auto text = string(v, 240);
        if (!text) return std::nullopt;
        n.sender = displayText(*text);
    }
    if (const Json* v = member(object, "conversation")) {
        const auto text = string(v, 240);
        if (!text) return std::nullopt;
        n.conversation = displayText(*text);
    }
    if (const Json* v = member(object, "iconPng")) {
        if (!(n.iconPNG = icon(v))) return std::nullopt;
    }
    if (const Json* v = member(object, "avatarPng")) {
        if (!(n.avatarPNG = avatar(v))) return std::nullopt;
    }
    if (const Json* v = member(object, "sound")) {
        const auto flag = boolean(v);
        if (!flag) return std::nullopt;
        n.sound = *flag;
    }
    if (const Json* v = member(object, "picture")) {
        const auto total = integer(v);
        if (!total || *total < 1 || *total > maximumPicturePieces) return std::nullopt;
        n.pictureTotal = *total;
    }
    if (const Json* v = member(object, "code")) {
        if (!v->is_string() || !OneTimeCodeFormat::valid(v->get_ref<const std::string&>())) return std::nullopt;
        n.code = v->get<std::string>();
    }
    if (const Json* v = member(object, "postedAt")) {
        const auto posted = integer(v);
        if (!posted || *posted < 0 || *posted > 253402300799999) return std::nullopt;
        n.postedAt = *posted;
    }
    return nm::Upsert{subscription, std::move(n)};
}

}  // namespace

namespace {
std::optional<NotificationMessage> decodeMessage(ByteView data, double now, std::string* refused);
}  // namespace

std::optional<NotificationMessage> decode(ByteView data, double now, std::string* refused) {
    auto message = decodeMessage(data, now, refused);
    if (!message && refused && refused->empty())
        *refused = "a message of " + std::to_string(data.size()) + " bytes that is not one this app reads";
    return message;
}

namespace {
std::optional<NotificationMessage> decodeMessage(ByteView data, double now, std::string* refused) {
    if (data.size() > static_cast<std::size_t>(maximumBytes)) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (!validUtf8(text)) return std::nullopt;
    if (!TopLevelScan(text).run()) return std::nullopt;
    const auto object = Json::parse(text.begin(), text.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;

    const Json* version = member(object, "v");
    if (!version || version->is_boolean() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
        return std::nullopt;
    const Json* typeValue = member(object, "type");
    if (!typeValue || !typeValue->is_string()) return std::nullopt;
    const std::string& type = typeValue->get_ref<const std::string&>();

    if (type == "notification-capabilities") {
        if (!keysEqual(object, {"type", "v", "notificationsV1"}) || !isTrue(object, "notificationsV1")) return std::nullopt;
        return nm::Capabilities{};
    }
    if (type == "notification-presentation-capabilities") {
        if (!keysEqual(object, {"type", "v", "richV1"}) || !isTrue(object, "richV1")) return std::nullopt;
        return nm::PresentationCapabilities{};
    }
    if (type == "notification-native-capabilities") {
        if (!keysEqual(object, {"type", "v", "nativeV1"}) || !isTrue(object, "nativeV1")) return std::nullopt;
        return nm::NativeCapabilities{};
    }
    if (type == "notification-open-capabilities") {
        for (const auto& [name, value] : object.items())
            if (name != "type" && name != "v" && name != "openV1" && name != "appWindowV1") return std::nullopt;
        if (!isTrue(object, "openV1")) return std::nullopt;
        bool appWindow = false;
        if (const Json* v = member(object, "appWindowV1")) {
            const auto flag = boolean(v);
            if (!flag) return std::nullopt;
            appWindow = *flag;
        }
        return nm::OpenCapabilities{appWindow};
    }
    if (type == "notification-apps") return decodeApps(object);

    static const std::set<std::string> bound = {"notification-choose", "notification-state", "notification-reset",
                                                "notification-ready", "notification-remove", "notification-result",
                                                "notification-picture", "notification-upsert"};
    if (!bound.contains(type)) return std::nullopt;
    const auto subscription = uuid(member(object, "subscription"));
    if (!subscription) return std::nullopt;

    if (type == "notification-choose") {
        if (!keysEqual(object, {"type", "v", "subscription", "onlyChosen", "allowedApps", "conversations"}))
            return std::nullopt;
        const auto onlyChosen = boolean(member(object, "onlyChosen"));
        const auto conversations = boolean(member(object, "conversations"));
        const Json* allowed = member(object, "allowedApps");
        if (!onlyChosen || !conversations || !allowed->is_array() ||
            allowed->size() > static_cast<std::size_t>(maximumAllowedApps))
            return std::nullopt;
        std::set<std::string> packages;
        for (const auto& entry : *allowed) {
            const auto p = packageIn(&entry);
            if (!p) return std::nullopt;
            packages.insert(*p);
        }
        return nm::Choose{*subscription, *onlyChosen, std::move(packages), *conversations};
    }
    if (type == "notification-state") {
        if (!keysEqual(object, {"type", "v", "subscription", "state"})) return std::nullopt;
        const auto state = textIn(object, "state", {"ready", "permission-required", "disabled", "unavailable"});
        if (!state) return std::nullopt;
        return nm::State{*subscription, *state};
    }
    if (type == "notification-reset") {
        if (!keysEqual(object, {"type", "v", "subscription"})) return std::nullopt;
        return nm::Reset{*subscription};
    }
    if (type == "notification-ready") {
        if (!keysEqual(object, {"type", "v", "subscription"})) return std::nullopt;
        return nm::Ready{*subscription};
    }
    if (type == "notification-remove") {
        if (!keysEqual(object, {"type", "v", "subscription", "key", "revision"})) return std::nullopt;
        const auto k = keyIn(object, "key");
        const auto revision = uuid(member(object, "revision"));
        if (!k || !revision) return std::nullopt;
        return nm::Remove{*subscription, *k, *revision};
    }
    if (type == "notification-result") {
        if (!keysEqual(object, {"type", "v", "subscription", "requestId", "result"})) return std::nullopt;
        const auto request = uuid(member(object, "requestId"));
        const auto result = textIn(object, "result", {"sent", "dismissed", "stale", "denied", "failed", "opened"});
        if (!request || !result) return std::nullopt;
        return nm::Result{*subscription, *request, *result};
    }
    if (type == "notification-picture") {
        if (!keysEqual(object, {"type", "v", "subscription", "key", "revision", "index", "total", "data"}))
            return std::nullopt;
        const auto k = keyIn(object, "key");
        const auto revision = uuid(member(object, "revision"));
        const auto index = integer(member(object, "index"));
        const auto total = integer(member(object, "total"));
        if (!k || !revision || !index || !total) return std::nullopt;
        if (*total < 1 || *total > maximumPicturePieces || *index < 0 || *index >= *total) return std::nullopt;
        const auto data64 = string(member(object, "data"), 16384);
        if (!data64) return std::nullopt;
        auto piece = strictBase64(*data64);
        if (!piece || piece->empty() || piece->size() > static_cast<std::size_t>(pictureChunkBytes)) return std::nullopt;
        return nm::Picture{*subscription, *k, *revision, *index, *total, std::move(*piece)};
    }
    return decodeUpsert(object, *subscription, now, refused);
}
}  // namespace

}  // namespace NotificationWire

}  // namespace tandril
