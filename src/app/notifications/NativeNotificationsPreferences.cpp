#include "app/notifications/NativeNotifications.h"
#include "app/notifications/NotificationWire.h"
#include "platform/defaults/SettingSaves.h"

namespace tandril {

bool NativeNotifications::save(const std::string& device) {
    if (!center_ || !environment_.defaults) return true;
    const auto it = devices->find(device);
    if (it == devices->end()) return true;
    return environment_.defaults->setData(prefix + device, it->second.preferences.encoded()).ok();
}

void NativeNotifications::commonTail(const std::string& device) {
    if (!SettingSaves::stored(save(device), "notification settings")) {
        // The window and the phone's subscription follow what is stored, not the refused change.
        auto stored = storedPreferences(device).value_or(NotificationPreferences{});
        modifyDevice(device, [&](Device& d) { d.preferences = std::move(stored); });
    }
    resubscribe(device);
}

void NativeNotifications::setPreviews(const std::string& device, bool on) {
    modifyDevice(device, [&](Device& d) { d.preferences.previews = on; });
    commonTail(device);
}

void NativeNotifications::setOnlyChosen(const std::string& device, bool on) {
    modifyDevice(device, [&](Device& d) { d.preferences.onlyChosen = on; });
    commonTail(device);
}

void NativeNotifications::setConversations(const std::string& device, bool on) {
    if (!devices->contains(device)) return;
    modifyDevice(device, [&](Device& d) { d.preferences.conversations = on; });
    commonTail(device);
}

void NativeNotifications::setAllowed(const std::string& device, const std::string& package, bool allowed) {
    if (!NotificationWire::package(package) || !devices->contains(device)) return;
    if (allowed && devices->at(device).preferences.allowedApps.size() >=
                       static_cast<std::size_t>(NotificationWire::maximumAllowedApps))
        return;
    modifyDevice(device, [&](Device& d) {
        if (allowed) d.preferences.allowedApps.insert(package);
        else d.preferences.allowedApps.erase(package);
    });
    commonTail(device);
}

void NativeNotifications::setBlocked(const std::string& device, const std::string& package, bool blocked) {
    if (!NotificationWire::package(package) || !devices->contains(device)) return;
    const auto& list = devices->at(device).preferences.blockedApps;
    if (blocked && !list.contains(package) && list.size() >= 128) return;
    modifyDevice(device, [&](Device& d) {
        if (blocked) d.preferences.blockedApps.insert(package);
        else d.preferences.blockedApps.erase(package);
    });
    commonTail(device);
}

void NativeNotifications::setEnabled(const std::string& device, bool on) {
    const Uuid token = Uuid::random();
    stateFor(device).enableIntent = token;
    if (!on) {
        if (requesting->contains(device)) requesting.modify([&](auto& set) { set.erase(device); });
        modifyDevice(device, [](Device& d) { d.preferences.enabled = false; });
        commonTail(device);
        return;
    }
    if (!devices->contains(device) || !center_) return;
    requesting.modify([&](auto& set) { set.insert(device); });
    const auto center = center_;
    Queue& main = environment_.main;
    center->requestAuthorization(true, true, [weak = weak(), &main, center, device, token](bool, std::optional<notify::Error>) {
        center->getSettings([weak, &main, device, token](notify::Settings settings) {
            main.async([weak, device, token, settings] {
                auto self = weak.lock();
                if (!self) return;
                const auto* state = self->stateOf(device);
                if (!state || state->enableIntent != token) return;
                if (!self->devices->contains(device)) return;
                self->requesting.modify([&](auto& set) { set.erase(device); });
                self->applyAuthorization(settings.authorizationStatus);
                const bool enabled = *self->authorized;
                self->modifyDevice(device, [&](Device& d) { d.preferences.enabled = enabled; });
                self->commonTail(device);
            });
        });
    });
}

void NativeNotifications::requestApps(const std::string& device) {
    const auto sender = senderOf(device);
    if (!sender) return;
    (*sender)(NotificationWire::listApps());
}

void NativeNotifications::openSettings() {
    // The desktop may have no notification settings to open; then nothing happens.
    if (environment_.center) (void)environment_.center->openSystemSettings();
}

bool NativeNotifications::deliversConversations(const std::string& device) const {
    const auto it = devices->find(device);
    if (it == devices->end() || !it->second.preferences.enabled || !*authorized) return false;
    const auto policy = policyOf(device);
    if (!policy || !policy->isReady()) return false;
    if (!it->second.preferences.onlyChosen) return true;
    return it->second.preferences.conversations && supportsConversations && supportsConversations(device);
}

void NativeNotifications::featuresChanged(const std::string& device) {
    if (policyOf(device)) resubscribe(device);
}

}  // namespace tandril
