#include "app/notifications/NativeNotifications.h"
#include "platform/log/Log.h"

namespace tandril {

void NativeNotifications::showCall(const std::string& device, const std::string& deviceName, const std::string& state,
                                   const std::optional<std::string>& address, const std::optional<std::string>& name,
                                   const std::optional<Bytes>& photo) {
    emit("call " + logEscaped(state) + " center=" + (center_ ? "1" : "0"));
    if (!center_) return;
    const std::string identifier = "pellion.call." + device;
    if (state != "ringing") {
        center_->removeDelivered({identifier});
        discardFile(identifier);
        return;
    }
    notify::Content content;
    content.title = name ? *name : address ? *address : std::string("Unknown caller");
    content.subtitle = NotificationPresentation::attribution(
        "Incoming call", namesDevices ? std::optional<std::string>(deviceName) : std::nullopt);
    content.body = "Answer here, then talk on your phone.";
    content.categoryIdentifier = "pellion.call";
    content.sound = true;
    content.userInfo = {{"callDevice", device}};
    if (photo) attach(*photo, "jpg", content, identifier);
    const auto center = center_;
    center->getSettings([center, identifier, content](notify::Settings settings) mutable {
        content.interruptionLevel =
            settings.timeSensitiveEnabled ? notify::InterruptionLevel::timeSensitive : notify::InterruptionLevel::active;
        if (const auto& line = NativeNotifications::log)
            line("mac settings auth=" + std::to_string(static_cast<int>(settings.authorizationStatus)) +
                 " alert=" + std::to_string(settings.alertStyle) +
                 " timeSensitive=" + (settings.timeSensitiveEnabled ? "1" : "0"));
        center->add({identifier, content}, [](std::optional<notify::Error> error) {
            if (const auto& line = NativeNotifications::log)
                line(error ? "banner failed " + error->domain + " " + std::to_string(error->code) : "banner posted");
        });
    });
}

void NativeNotifications::showMissedCall(const std::string& device, const std::string& deviceName,
                                         const std::optional<std::string>& address,
                                         const std::optional<std::string>& name, const std::optional<Bytes>& photo,
                                         bool banner) {
    if (!center_) return;
    notify::Content content;
    content.title = name ? *name : address ? *address : std::string("Unknown caller");
    content.subtitle = NotificationPresentation::attribution(
        "Missed call", namesDevices ? std::optional<std::string>(deviceName) : std::nullopt);
    content.threadIdentifier = "pellion.missed." + device;
    content.categoryIdentifier = address ? "pellion.missed" : "bridge.read";
    content.interruptionLevel = banner ? notify::InterruptionLevel::active : notify::InterruptionLevel::passive;
    content.userInfo = {{"missedDevice", device}};
    if (address) content.userInfo["missedAddress"] = *address;
    if (name) content.userInfo["missedName"] = *name;
    const std::string identifier = "pellion.missed." + device + "." + (address ? *address : std::string("unknown"));
    if (photo) attach(*photo, "jpg", content, identifier);
    center_->add({identifier, content}, [](std::optional<notify::Error> error) {
        if (const auto& line = NativeNotifications::log)
            line(error ? "missed call failed " + std::to_string(error->code) : "missed call posted");
    });
}

void NativeNotifications::showSessionOutcome(const std::string& device, const std::string& title,
                                             const std::string& subtitle, const std::string& body) {
    if (!center_) return;
    notify::Content content;
    content.title = title;
    content.subtitle = subtitle;
    content.body = body;
    content.threadIdentifier = "pellion.session";
    content.userInfo = {{"sessionDevice", device}};
    content.interruptionLevel = notify::InterruptionLevel::active;
    center_->add({"pellion.session." + device, content}, [](std::optional<notify::Error> error) {
        if (const auto& line = NativeNotifications::log)
            line(error ? "session outcome failed " + std::to_string(error->code) : "session outcome posted");
    });
}

}  // namespace tandril
