#include "app/notifications/NativeNotifications.h"

#include <algorithm>

#include "app/notifications/MacFocus.h"
#include "app/notifications/NotificationWire.h"

namespace tandril {

const std::set<std::string> NativeNotifications::messagingApps = {
    "com.samsung.android.messaging", "com.google.android.apps.messaging", "com.android.mms", "com.android.messaging"};

NotificationSoundPolicy::Focus MacFocus::state(const notify::FocusStatusCenter& center) {
    if (center.authorizationStatus() != 3) return NotificationSoundPolicy::Focus::unknown;
    const auto focused = center.isFocused();
    if (!focused) return NotificationSoundPolicy::Focus::unknown;
    return *focused ? NotificationSoundPolicy::Focus::on : NotificationSoundPolicy::Focus::off;
}

void MacFocus::askOnce(notify::FocusStatusCenter& center) {
    if (center.authorizationStatus() != 0) return;
    center.requestAuthorization([](int status) {
        if (const auto& line = NativeNotifications::log) line("focus access " + std::to_string(status));
    });
}

NativeNotifications::NativeNotifications(Environment environment) : environment_(std::move(environment)) {}

NativeNotifications::~NativeNotifications() = default;

double NativeNotifications::now() const { return environment_.main.clock().now(); }

void NativeNotifications::emit(const std::string& line) const {
    if (log) log(line);
}

void NativeNotifications::later(double delay, std::function<void(NativeNotifications&)> work) {
    oneShots_.remove_if([](const Deadline& d) { return !d.isScheduled(); });
    oneShots_.push_back(environment_.main.after(delay, [weak = weak(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    }));
}

void NativeNotifications::onMain(std::function<void(NativeNotifications&)> work) {
    environment_.main.async([weak = weak(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void NativeNotifications::modifyDevice(const std::string& device, const std::function<void(Device&)>& change) {
    if (!devices->contains(device)) return;
    devices.modify([&](auto& all) { change(all.at(device)); });
}

void NativeNotifications::setStatus(const std::string& device, const std::string& status) {
    modifyDevice(device, [&](Device& d) { d.status = status; });
}

void NativeNotifications::publish(const std::string& device) {
    const auto it = devices->find(device);
    if (it == devices->end()) return;
    const Device& record = it->second;

    bool connected = false;
    if (const auto routes = stateOf(device); routes != nullptr)
        for (const auto& [channel, route] : routes->routes)
            if (route.isCurrent && route.isCurrent()) connected = true;

    bool supported = false;
    std::map<std::string, std::string> apps = record.apps;
    std::map<std::string, Bytes> appIcons;
    std::string status;
    if (const auto policy = policyOf(device); policy != nullptr) {
        supported = policy->supported;
        apps = policy->apps;
        for (const auto& [key, entry] : policy->entries)
            if (entry.iconPNG) appIcons.emplace(entry.package, *entry.iconPNG);
        if (!record.preferences.enabled) status = "Off";
        else if (!*authorized) status = "Mac notification access required";
        else status = policy->state;
    } else {
        status = record.preferences.enabled ? "Waiting for an authenticated connection" : "Off";
    }
    if (connected == record.connected && supported == record.supported && apps == record.apps &&
        appIcons == record.appIcons && status == record.status)
        return;
    devices.modify([&](auto& all) {
        Device& d = all.at(device);
        d.connected = connected;
        d.supported = supported;
        d.apps = std::move(apps);
        d.appIcons = std::move(appIcons);
        d.status = std::move(status);
    });
}

// ---- start-up and authorization

void NativeNotifications::start() {
    if (center_ || !environment_.center) return;
    center_ = environment_.center;
    center_->setDelegate(weak());
    std::optional<Bytes> stored;
    if (environment_.defaults) stored = environment_.defaults->data(compatibilityLedgerKey);
    compatibilityLedger_ = CompatibilityNoticeLedger(stored);
    center_->removeAllDelivered();
    center_->removeAllPending();
    removeStaleAttachments();

    const notify::Action reply{replyAction, "Reply", true, "Send", "Reply", true, false, false, "arrowshape.turn.up.left"};
    const notify::Action dismiss{dismissAction, "Clear on Phone", false, "", "", true, false, false, "xmark"};
    const notify::Action answer{answerCallAction, "Answer on Phone", false, "", "", false, false, false, "phone.fill"};
    const notify::Action decline{declineCallAction, "Decline", false, "", "", false, true, false, "phone.down.fill"};
    const notify::Action callBack{callBackAction, "Call Back", false, "", "", false, false, false, "phone.fill"};
    const notify::Action message{messageCallerAction, "Message", false, "", "", false, false, true, "message.fill"};
    center_->setCategories({
        {"bridge.reply.dismiss", {reply, dismiss}, true},
        {"bridge.reply", {reply}, true},
        {"bridge.dismiss", {dismiss}, true},
        {"bridge.read", {}, true},
        {"pellion.compatibility", {}, true},
        {"pellion.call", {answer, decline}, false},
        {"pellion.missed", {callBack, message}, false},
    });

    refreshAuthorization();

    const auto center = center_;
    playSound = [center] { center->playAlertSound(); };
    if (auto focusCenter = environment_.focus) {
        focus = [focusCenter] { return MacFocus::state(*focusCenter); };
        askFocusAccess = [focusCenter] { MacFocus::askOnce(*focusCenter); };
    }

    timer_ = environment_.main.every(
        60,
        [weak = weak()] {
            auto self = weak.lock();
            if (!self) return;
            self->refreshAuthorization();
            for (const auto& id : self->subscribedDevices()) self->expireActions(id);
        },
        10);
    if (!activation_) {
        activation_ = true;
        Queue& main = environment_.main;
        center_->onActivated([weak = weak(), &main] {
            main.async([weak] {
                if (auto self = weak.lock()) self->refreshAuthorization();
            });
        });
    }
}

// Attachment files of an earlier run belong to notifications start-up has just removed; without
// this they would pile up in the temporary folder from launch to launch.
void NativeNotifications::removeStaleAttachments() {
    if (!environment_.temporaryDirectory) return;
    std::error_code error;
    std::filesystem::path folder;
    try {
        folder = environment_.temporaryDirectory();
    } catch (const std::exception&) {
        return;
    }
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("corvane-source-", 0) == 0 && entry.symlink_status(error).type() == std::filesystem::file_type::regular)
            stale.push_back(entry.path());
    }
    for (const auto& file : stale) std::filesystem::remove(file, error);
}

void NativeNotifications::refreshAuthorization() {
    if (!center_) return;
    Queue& main = environment_.main;
    center_->getSettings([weak = weak(), &main](notify::Settings settings) {
        main.async([weak, settings] {
            auto self = weak.lock();
            if (!self) return;
            self->macSoundsAllowed = settings.soundEnabled;
            self->applyAuthorization(settings.authorizationStatus);
        });
    });
}

void NativeNotifications::applyAuthorization(notify::AuthorizationStatus status) {
    using S = notify::AuthorizationStatus;
    compatibilityAuthorizationGranted_ = status == S::authorized;
    const bool nowAuthorized = status == S::authorized || status == S::provisional;
    const bool changed = nowAuthorized != *authorized;
    if (changed) authorized = nowAuthorized;
    std::string sentence;
    switch (status) {
    case S::denied: sentence = "Mac access denied \u00B7 allow Tandril in Settings"; break;
    case S::authorized: sentence = "Mac access allowed \u00B7 Focus and system previews apply"; break;
    case S::provisional: sentence = "Mac access is provisional \u00B7 delivered quietly"; break;
    default: sentence = "Mac notification access has not been requested"; break;
    }
    permission.setIfChanged(sentence);
    if (changed) {
        for (const auto& id : subscribedDevices()) resubscribe(id);
    }
    std::vector<std::string> all;
    for (const auto& [id, device] : *devices) all.push_back(id);
    for (const auto& id : all) publish(id);
}

}  // namespace tandril
