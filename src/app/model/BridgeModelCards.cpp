// Calls, missed calls, texts and mirrored notifications as alert cards, and what the user does on
// a card: answers, call-backs, replies, dismissals and opening a notification's app on the phone.
#include "app/model/BridgeModel.h"

#include "app/main/diagnostics/AppDiagnostics.h"
#include "app/messages/MessagesModel.h"
#include "app/notifications/NativeNotifications.h"
#include "app/sessions/DeviceSession.h"

namespace tandril {

namespace {

constexpr const char* notSentForTexts = "Your phone isn\u2019t connected for texts right now.";
constexpr const char* replyFailed = "Couldn\u2019t send. Check that your phone is nearby, then try again.";
constexpr const char* copyFailed = "Couldn\u2019t copy the code";

// Splits on "|" into at most `count` fields; the last field keeps the rest, "|" included.
std::vector<std::string> splitKeepingEmpty(const std::string& id, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (fields.size() + 1 < count) {
        const auto bar = id.find('|', at);
        if (bar == std::string::npos) break;
        fields.push_back(id.substr(at, bar - at));
        at = bar + 1;
    }
    fields.push_back(id.substr(at));
    return fields;
}

// The same without empty fields: separators in a row count as one.
std::vector<std::string> splitDroppingEmpty(const std::string& id, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at <= id.size()) {
        if (fields.size() + 1 == count) {
            if (at < id.size()) fields.push_back(id.substr(at));
            break;
        }
        const auto bar = id.find('|', at);
        const std::string piece = id.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (!piece.empty()) fields.push_back(piece);
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return fields;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string openFailed(const std::string& name) { return "Couldn\u2019t open this on your " + name + ". Open it on the phone."; }

std::optional<std::string> resultFailure(const std::string& word) {
    if (word == "sent" || word == "dismissed") return std::nullopt;
    if (word == "stale") return std::string("The notification changed on Android, so nothing was sent.");
    if (word == "denied") return std::string("Android didn\u2019t allow this. Open the notification on your phone.");
    if (word == "timeout") return std::string("No answer from your phone. Check it before trying again.");
    return std::string("Android couldn\u2019t do this. Open the notification on your phone.");
}

}  // namespace

void BridgeModel::setAlertPanel(AlertPanelServices services) { deviceState_.alertPanel = std::move(services); }

void BridgeModel::installCardCallbacks() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    auto& presenter = *presentation_.notifications;
    auto& messages = *presentation_.messages;
    messages.onCall = [weak](const std::string& device, const std::string& state, const std::optional<std::string>& address,
                             const std::optional<std::string>& name) {
        if (auto self = weak.lock()) self->callReported(device, state, address, name);
    };
    messages.onMissedCall = [weak](const std::string& device, const std::optional<std::string>& address,
                                   const std::optional<std::string>& name) {
        if (auto self = weak.lock()) self->missedCallReported(device, address, name);
    };
    messages.onIncoming = [weak](const std::string& device, const SmsIncoming& text, const std::optional<std::string>& contact) {
        if (auto self = weak.lock()) self->textReported(device, text, contact);
    };
    presenter.onPresent = [weak](const NativeNotifications::PresentedNotification& shown) {
        auto self = weak.lock();
        if (!self || !self->deviceState_.alertPanel.show) return;
        AlertCard card;
        card.id = shown.device + "|" + shown.key;
        card.title = shown.title;
        card.subtitle = shown.subtitle;
        card.body = shown.body;
        card.icon = shown.icon;
        card.avatar = shown.avatar;
        card.canReply = shown.canReply;
        card.canDismiss = shown.canDismiss;
        card.code = shown.code;
        self->deviceState_.alertPanel.show(card);
    };
    presenter.onPicture = [weak](const std::string& device, const std::string& key, const Bytes& picture) {
        auto self = weak.lock();
        if (self && self->deviceState_.alertPanel.setPicture) self->deviceState_.alertPanel.setPicture(device + "|" + key, picture);
    };
    presenter.onWithdraw = [weak](const std::string& device, const std::string& key) {
        auto self = weak.lock();
        if (self && self->deviceState_.alertPanel.withdraw) self->deviceState_.alertPanel.withdraw(device + "|" + key);
    };
    presenter.callAction = [weak](const std::string& device, bool answer) {
        if (auto self = weak.lock()) self->presentation_.messages->answerCall(device, answer);
    };
    presenter.missedCallAction = [weak](const std::string& device, const std::string& address,
                                        const std::optional<std::string>& name, bool callBack) {
        if (auto self = weak.lock()) self->missedCall(device, address, name, callBack);
    };
    presenter.openMessaging = [weak](const std::string& device, const std::string& title) {
        auto self = weak.lock();
        if (!self) return;
        self->openMessages(device);
        self->presentation_.messages->openConversation(title, std::nullopt);
    };
    presenter.onActionResult = [weak](const std::string& device, const std::string& key, const std::string& word) {
        auto self = weak.lock();
        if (self && self->deviceState_.alertPanel.finished)
            self->deviceState_.alertPanel.finished(device + "|" + key, resultFailure(word));
    };
    presenter.openApp = [weak](const std::string& device, const std::string& key,
                               const std::string& package) -> std::optional<std::string> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->openNotificationApp(device, key, package);
    };
    presenter.onOpenNote = [weak](const std::string& device, const std::string& key, const std::string& package,
                                  const std::string& title, const std::string& note) {
        auto self = weak.lock();
        if (!self || !self->deviceState_.alertPanel.note) return;
        AlertCard fallback;
        fallback.id = device + "|" + key;
        fallback.title = title.empty() ? "New notification" : title;
        fallback.subtitle = self->presentation_.notifications->appName(device, package).value_or("Android app") +
                            " \u00b7 " + self->phoneName(device, "Android");
        self->deviceState_.alertPanel.note(fallback.id, note, fallback);
    };
    presenter.onOpenResult = [weak](const std::string& device, const std::string& key, const std::string& word) {
        AppDiagnostics::record("notification-open", "phone result " + word);
        auto self = weak.lock();
        if (!self || (word != "failed" && word != "stale") || !self->deviceState_.alertPanel.note) return;
        self->deviceState_.alertPanel.note(device + "|" + key, openFailed(self->phoneName(device, "phone")), std::nullopt);
    };
}

std::string BridgeModel::phoneName(const std::string& device, const std::string& fallback) const {
    for (const auto& row : status_.devices.get()) {
        if (row.id == device) return row.displayName();
    }
    return fallback;
}

std::string BridgeModel::alertAttribution(const std::string& title, const std::string& deviceName) const {
    if (!presentation_.notifications->namesDevices) return title;
    return NotificationPresentation::attribution(title, deviceName);
}

std::optional<Bytes> BridgeModel::textingAppIcon(const std::string& device) const {
    const auto& devices = presentation_.notifications->devices.get();
    const auto found = devices.find(device);
    if (found == devices.end()) return std::nullopt;
    for (const char* package : {"com.samsung.android.messaging", "com.google.android.apps.messaging"}) {
        if (const auto icon = found->second.appIcons.find(package); icon != found->second.appIcons.end()) return icon->second;
    }
    return std::nullopt;
}

void BridgeModel::callReported(const std::string& device, const std::string& state,
                               const std::optional<std::string>& address, const std::optional<std::string>& name) {
    const std::string phone = phoneName(device, "your phone");
    std::optional<Bytes> photo;
    if (const auto found = presentation_.messages->callPhotos->find(device); found != presentation_.messages->callPhotos->end())
        photo = found->second;
    presentation_.notifications->showCall(device, phone, state, address, name, photo);
    const auto& panel = deviceState_.alertPanel;
    const std::string id = "call|" + device;
    const auto& calls = presentation_.messages->calls.get();
    const auto call = calls.find(device);
    if (call != calls.end() && call->second.state == "ringing") {
        if (!panel.show) return;
        AlertCard card;
        card.id = id;
        card.kind = AlertCard::Kind::call;
        card.title = call->second.name.value_or(call->second.address.value_or("Unknown caller"));
        card.subtitle = alertAttribution("Incoming call", phone);
        card.avatar = photo;
        panel.show(card);
    } else if (panel.close) {
        panel.close(id);
    }
}

void BridgeModel::missedCallReported(const std::string& device, const std::optional<std::string>& address,
                                     const std::optional<std::string>& name) {
    const std::string phone = phoneName(device, "your phone");
    std::optional<Bytes> photo;
    if (const auto found = presentation_.messages->callPhotos->find(device); found != presentation_.messages->callPhotos->end())
        photo = found->second;
    const bool card = NotificationSoundPolicy::showsCard(presentation_.notifications->focus());
    presentation_.notifications->showMissedCall(device, phone, address, name, photo, !card);
    if (!card || !deviceState_.alertPanel.show) return;
    AlertCard alert;
    alert.id = "missed|" + device + "|" + address.value_or("");
    alert.title = name.value_or(address.value_or("Unknown caller"));
    alert.subtitle = alertAttribution("Missed call", phone);
    alert.avatar = photo;
    if (address && !address->empty()) {
        alert.actions = {{"call-back", "Call Back", AlertCard::ButtonKind::primary},
                         {"message", "Message", AlertCard::ButtonKind::glass}};
    }
    deviceState_.alertPanel.show(alert);
}

void BridgeModel::textReported(const std::string& device, const SmsIncoming& text, const std::optional<std::string>& contact) {
    record("messages", "incoming device=" + device.substr(0, 8));
    const auto& devices = presentation_.notifications->devices.get();
    const auto known = devices.find(device);
    const bool previews = known != devices.end() && known->second.preferences.previews;
    const std::optional<std::string> code = previews ? text.code : std::nullopt;
    if (presentation_.notifications->deliversConversations(device) && !code) return;
    if (!deviceState_.alertPanel.show) return;
    AlertCard card;
    card.id = "text|" + device + "|" + text.address;
    card.title = contact.value_or(text.address);
    card.subtitle = alertAttribution("Text", phoneName(device, "your phone"));
    card.body = previews ? text.body : "New text message";
    card.icon = textingAppIcon(device);
    card.canReply = true;
    card.code = code;
    deviceState_.alertPanel.show(card);
}

void BridgeModel::missedCall(const std::string& device, const std::string& address, const std::optional<std::string>& name,
                             bool callBack) {
    if (callBack) {
        (void)presentation_.messages->dial(address, device);
        return;
    }
    openMessages(device);
    presentation_.messages->openConversation(name.value_or(address), address);
}

void BridgeModel::openMessages(const std::optional<std::string>& device) {
    auto& messages = *presentation_.messages;
    if (device) {
        for (const auto& row : status_.devices.get()) {
            if (row.id != *device) continue;
            messages.registerDevice(row.id, row.displayName());
            messages.select(row.id);
            break;
        }
    }
    const auto current = messages.current();
    const std::string title = current ? "Messages \u00b7 " + current->name : "Tandril \u00b7 Messages";
    if (deviceState_.alertPanel.showMessages) deviceState_.alertPanel.showMessages(title);
    messages.setVisible(true);
}

void BridgeModel::alertCall(const std::string& cardID, bool answer) {
    if (cardID.size() < 5) return;
    presentation_.messages->answerCall(cardID.substr(5), answer);
}

std::optional<CardConfirm> BridgeModel::alertAction(const std::string& cardID, const std::string& actionID) {
    if (actionID == AlertCard::copyCode) {
        std::optional<std::string> code;
        if (deviceState_.alertPanel.alerts) {
            for (const auto& card : deviceState_.alertPanel.alerts()) {
                if (card.id == cardID) code = card.code;
            }
        }
        if (code && copyCode(*code)) return CardConfirm{CardConfirm::Phase::done, "Copied"};
        return CardConfirm{CardConfirm::Phase::failed, copyFailed};
    }
    if (startsWith(cardID, "missed|")) {
        const auto fields = splitKeepingEmpty(cardID, 3);
        if (fields.size() == 3 && !fields[2].empty()) missedCall(fields[1], fields[2], std::nullopt, actionID == "call-back");
    }
    return std::nullopt;
}

void BridgeModel::alertReply(const std::string& cardID, const std::optional<std::string>& text) {
    auto& panel = deviceState_.alertPanel;
    if (startsWith(cardID, "text|")) {
        const auto fields = splitDroppingEmpty(cardID, 3);
        if (fields.size() != 3 || !text) return;
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        const bool queued = presentation_.messages->reply(fields[1], fields[2], *text,
                                                          [weak, cardID](const std::optional<std::string>& error) {
                                                              auto self = weak.lock();
                                                              if (!self || !self->deviceState_.alertPanel.finished) return;
                                                              self->deviceState_.alertPanel.finished(
                                                                  cardID, error ? std::optional<std::string>(replyFailed)
                                                                                : std::nullopt);
                                                          });
        if (!queued && panel.finished) panel.finished(cardID, std::string(notSentForTexts));
        return;
    }
    const auto fields = splitDroppingEmpty(cardID, 2);
    if (fields.size() == 2) presentation_.notifications->panelAction(fields[0], fields[1], text);
}

void BridgeModel::alertClear(const std::string& cardID) {
    if (startsWith(cardID, "text|") || startsWith(cardID, "call|") || startsWith(cardID, "missed|")) return;
    const auto fields = splitDroppingEmpty(cardID, 2);
    if (fields.size() == 2) presentation_.notifications->panelClear(fields[0], fields[1]);
}

void BridgeModel::alertOpen(const std::string& cardID) {
    if (startsWith(cardID, "missed|")) {
        const auto fields = splitKeepingEmpty(cardID, 3);
        if (fields.size() == 3 && !fields[2].empty()) missedCall(fields[1], fields[2], std::nullopt, false);
        return;
    }
    if (startsWith(cardID, "text|")) {
        const auto fields = splitDroppingEmpty(cardID, 3);
        if (fields.size() != 3) return;
        openMessages(fields[1]);
        presentation_.messages->openConversation(fields[2], std::nullopt);
        return;
    }
    const auto fields = splitDroppingEmpty(cardID, 2);
    if (fields.size() != 2) return;
    const auto sentence = presentation_.notifications->panelOpen(fields[0], fields[1]);
    if (sentence && deviceState_.alertPanel.note) deviceState_.alertPanel.note(cardID, *sentence, std::nullopt);
}

std::optional<std::string> BridgeModel::openNotificationApp(const std::string& device, const std::string& key,
                                                            const std::string& package) {
    const std::string name = phoneName(device, "Android");
    // The device's cable: the first plugged-in one it owns.
    std::optional<std::string> usbID;
    for (const auto& cable : usbDevices()) {
        if (cable.present && cableOwner(cable.id) == device) {
            usbID = cable.id;
            break;
        }
    }
    const auto modeOf = [](const auto& session) -> std::optional<BridgeMode> {
        return session && *session ? std::optional<BridgeMode>((*session)->mode()) : std::nullopt;
    };
    const std::optional<BridgeMode> usb = usbID ? modeOf(sessions_.cable[*usbID]) : std::nullopt;
    const std::optional<BridgeMode> wifi = modeOf(sessions_.network[device]);
    record("notification-open", "click usb=" + (usb ? title(*usb) : std::string("-")) +
                                    " wifi=" + (wifi ? title(*wifi) : std::string("-")));
    if (usb == BridgeMode::mirror || wifi == BridgeMode::mirror) {
        if (presentation_.notifications->requestOpen(device, key, package)) return std::nullopt;
        return openFailed(name);
    }
    if (usb == BridgeMode::display || wifi == BridgeMode::display) {
        return "Your " + name + " is in use as a display. Open the app there, or stop External Display.";
    }
    if (!presentation_.notifications->requestOpen(device, key, package)) return openFailed(name);
    // Mirror over the cable when it already runs a session there or is enabled, else over Wi-Fi.
    if (usbID && (usb || usbStatus(*usbID).enabled)) activateMirror("usb:" + *usbID);
    else activateMirror(device);
    return std::nullopt;
}

// ---- What other layers do here; each leaves one line until it joins the model ----

void BridgeModel::activateMirror(const std::string& route) { activateMode(route, BridgeMode::mirror, "notification"); }

}  // namespace tandril
