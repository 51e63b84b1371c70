#include "app/notifications/NotificationRecords.h"

#include <nlohmann/json.hpp>

#include "app/notifications/NotificationWire.h"

namespace tandril {

bool NotificationPreferences::allows(const std::string& package) const {
    if (onlyChosen) return allowedApps.contains(package);
    return !blockedApps.contains(package);
}

Bytes NotificationPreferences::encoded() const {
    nlohmann::json object = {
        {"enabled", enabled},
        {"previews", previews},
        {"blockedApps", nlohmann::json(blockedApps)},
        {"onlyChosen", onlyChosen},
        {"allowedApps", nlohmann::json(allowedApps)},
        {"conversations", conversations},
    };
    const std::string text = object.dump();
    return Bytes(text.begin(), text.end());
}

namespace {

// A member that is absent or null reads as absent; a value of another kind refuses the record.
enum class Read { absent, value, wrong };

Read readBool(const nlohmann::json& object, const char* name, bool& out) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return Read::absent;
    if (!it->is_boolean()) return Read::wrong;
    out = it->get<bool>();
    return Read::value;
}

Read readSet(const nlohmann::json& object, const char* name, std::set<std::string>& out) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return Read::absent;
    if (!it->is_array()) return Read::wrong;
    std::set<std::string> values;
    for (const auto& element : *it) {
        if (!element.is_string()) return Read::wrong;
        values.insert(element.get<std::string>());
    }
    out = std::move(values);
    return Read::value;
}

}  // namespace

std::optional<NotificationPreferences> NotificationPreferences::decode(ByteView bytes) {
    const auto object = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    NotificationPreferences result;
    if (readBool(object, "enabled", result.enabled) != Read::value) return std::nullopt;
    if (readBool(object, "previews", result.previews) != Read::value) return std::nullopt;
    if (readSet(object, "blockedApps", result.blockedApps) != Read::value) return std::nullopt;
    result.onlyChosen = false;
    if (readBool(object, "onlyChosen", result.onlyChosen) == Read::wrong) return std::nullopt;
    if (readSet(object, "allowedApps", result.allowedApps) == Read::wrong) return std::nullopt;
    result.conversations = true;
    if (readBool(object, "conversations", result.conversations) == Read::wrong) return std::nullopt;
    return result;
}

bool NotificationSoundPolicy::showsCard(Focus focus) { return focus != Focus::on; }

bool NotificationSoundPolicy::plays(bool phoneSound, bool macSoundsAllowed, Focus focus) {
    return phoneSound && macSoundsAllowed && focus == Focus::off;
}

std::string NotificationPresentation::attribution(const std::string& app, const std::optional<std::string>& device) {
    if (device && !device->empty()) return app + " \u00B7 " + NotificationWire::displayText(*device);
    return app;
}

NotificationPresentation NotificationPresentation::make(const MirroredNotification& notification,
                                                        const std::optional<std::string>& device, bool previews) {
    const std::string app = notification.app.empty() ? std::string("Android app") : notification.app;
    std::string title;
    if (previews && !notification.sender.empty()) {
        title = notification.conversation.empty() ? notification.sender
                                                  : notification.sender + " \u00B7 " + notification.conversation;
    } else if (previews && !notification.title.empty()) {
        title = notification.title;
    } else {
        title = "New notification";
    }
    return {title, attribution(app, device), previews ? notification.body : std::string()};
}

}  // namespace tandril
