#include "support/notifications/NotificationPhone.h"

#include <cstdio>
#include <random>

#include "app/notifications/NativeNotifications.h"
#include "platform/common/Identifiers.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril::notification_phone {

Bytes bytes(const Json& message) {
    const std::string text = message.dump();
    return Bytes(text.begin(), text.end());
}

void showEveryNotificationOf(const std::string& fingerprint) {
    NotificationPreferences preferences;
    preferences.enabled = true;
    preferences.previews = true;
    preferences.onlyChosen = false;
    UserDefaults(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>())
        .setData(NativeNotifications::prefix + fingerprint, preferences.encoded());
}

Json capabilities() { return {{"type", "notification-capabilities"}, {"v", 1}, {"notificationsV1", true}}; }
Json presentationCapabilities() { return {{"type", "notification-presentation-capabilities"}, {"v", 1}, {"richV1", true}}; }
Json nativeCapabilities() { return {{"type", "notification-native-capabilities"}, {"v", 1}, {"nativeV1", true}}; }

Json openCapabilities(std::optional<bool> appWindow) {
    Json m = {{"type", "notification-open-capabilities"}, {"v", 1}, {"openV1", true}};
    if (appWindow) m["appWindowV1"] = *appWindow;
    return m;
}

Json state(const std::string& s, const std::string& word) {
    return {{"type", "notification-state"}, {"v", 1}, {"subscription", s}, {"state", word}};
}
Json reset(const std::string& s) { return {{"type", "notification-reset"}, {"v", 1}, {"subscription", s}}; }
Json ready(const std::string& s) { return {{"type", "notification-ready"}, {"v", 1}, {"subscription", s}}; }

Json remove(const std::string& s, const std::string& k, const std::string& revision) {
    return {{"type", "notification-remove"}, {"v", 1}, {"subscription", s}, {"key", k}, {"revision", revision}};
}

Json result(const std::string& s, const std::string& request, const std::string& word) {
    return {{"type", "notification-result"}, {"v", 1}, {"subscription", s}, {"requestId", request}, {"result", word}};
}

Json apps(const std::string& request, const std::vector<std::pair<std::string, std::string>>& list, bool complete) {
    Json array = Json::array();
    for (const auto& [package, label] : list) array.push_back({{"package", package}, {"label", label}});
    return {{"type", "notification-apps"}, {"v", 1}, {"requestId", request}, {"apps", array}, {"complete", complete}};
}

Json choose(const std::string& s, bool onlyChosen, const std::vector<std::string>& allowed, bool conversations) {
    return {{"type", "notification-choose"}, {"v", 1}, {"subscription", s}, {"onlyChosen", onlyChosen},
            {"allowedApps", allowed}, {"conversations", conversations}};
}

Json upsert(const std::string& s, const Posted& p) {
    Json m = {{"type", "notification-upsert"}, {"v", 1}, {"subscription", s}, {"key", p.key},
              {"revision", p.revision}, {"package", p.package}, {"app", p.app}, {"title", p.title},
              {"body", p.body}, {"snapshot", p.snapshot}};
    if (p.replyToken) m["replyToken"] = *p.replyToken;
    if (p.dismissToken) m["dismissToken"] = *p.dismissToken;
    if (p.sender) m["sender"] = *p.sender;
    if (p.conversation) m["conversation"] = *p.conversation;
    if (p.postedAt) m["postedAt"] = *p.postedAt;
    if (p.iconPng) m["iconPng"] = toBase64(*p.iconPng);
    if (p.avatarPng) m["avatarPng"] = toBase64(*p.avatarPng);
    if (p.sound) m["sound"] = *p.sound;
    if (p.picture) m["picture"] = *p.picture;
    if (p.code) m["code"] = *p.code;
    return m;
}

std::vector<Json> pictureChunks(const std::string& s, const std::string& k, const std::string& revision,
                                const Bytes& jpeg) {
    constexpr std::size_t piece = 12288;
    const std::size_t total = (jpeg.size() + piece - 1) / piece;
    std::vector<Json> chunks;
    for (std::size_t i = 0; i < total; ++i) {
        const std::size_t from = i * piece;
        const std::size_t to = std::min(jpeg.size(), from + piece);
        chunks.push_back({{"type", "notification-picture"}, {"v", 1}, {"subscription", s}, {"key", k},
                          {"revision", revision}, {"index", i}, {"total", total},
                          {"data", toBase64(ByteView(jpeg.data() + from, to - from))}});
    }
    return chunks;
}

namespace {
bool upperUuid(const Json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    const auto id = Uuid::parse(text);
    return id && id->upper() == text;
}
}  // namespace

std::optional<Action> readAction(const Json& m) {
    if (!m.is_object() || m.value("type", "") != "notification-action" || m.value("v", 0) != 1) return std::nullopt;
    for (const char* name : {"subscription", "requestId", "revision", "token"})
        if (!m.contains(name) || !upperUuid(m[name])) return std::nullopt;
    if (!m.contains("key") || !m["key"].is_string() || !m.contains("action") || !m["action"].is_string())
        return std::nullopt;
    Action a{m["subscription"], m["requestId"], m["key"], m["revision"], m["action"], m["token"], std::nullopt};
    const bool reply = a.action == "reply";
    if (!reply && a.action != "dismiss") return std::nullopt;
    if (m.size() != (reply ? 9u : 8u)) return std::nullopt;
    if (reply) {
        if (!m.contains("text") || !m["text"].is_string() || m["text"].get_ref<const std::string&>().empty())
            return std::nullopt;
        a.text = m["text"];
    }
    return a;
}

std::string uuid() {
    static std::mt19937_64 random(12345);
    char text[40];
    const auto a = random(), b = random();
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>(a >> 16 & 0xffff), static_cast<unsigned>(a & 0xfff),
                  static_cast<unsigned>(b >> 52 & 0xfff), static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return text;
}

std::string key(int n) {
    char text[65];
    std::snprintf(text, sizeof text, "%064x", n);
    return text;
}

}  // namespace tandril::notification_phone
