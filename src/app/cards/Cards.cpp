// Calls, missed calls, texts and mirrored notifications as alert cards, and what the user does on
// a card: answers, call-backs, replies, dismissals and opening a notification's app on the phone.
#include "app/cards/Cards.h"

#include "app/facts/DeviceDirectory.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/messages/MessagesModel.h"
#include "app/notifications/NativeNotifications.h"
#include "platform/dispatch/MainQueueCheck.h"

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


std::string openFailed(const std::string& name) { return "Couldn\u2019t open this on your " + name + ". Open it on the phone."; }

std::optional<std::string> resultFailure(const std::string& word) {
    if (word == "sent" || word == "dismissed") return std::nullopt;
    if (word == "stale") return std::string("The notification changed on Android, so nothing was sent.");
    if (word == "denied") return std::string("Android didn\u2019t allow this. Open the notification on your phone.");
    if (word == "timeout") return std::string("No answer from your phone. Check it before trying again.");
    return std::string("Android couldn\u2019t do this. Open the notification on your phone.");
}

}  // namespace

std::shared_ptr<Cards> Cards::create(Services services) { return std::make_shared<Cards>(std::move(services)); }

Cards::Cards(Services services) : services_(std::move(services)) {}

void Cards::setPanel(AlertPanelServices services) {
    requireMainQueue(services_.main);
    panel_ = std::move(services);
}

void Cards::install() {
    requireMainQueue(services_.main);
    std::weak_ptr<Cards> weak = weak_from_this();
    auto& messages = services_.messages;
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
    services_.notifications.cards = weak;
}

// ---- What the presenter hands the cards ----

// The presenter shows a notification as a card, silent at the desktop, only while a panel is
// there to show it; without one the desktop notification alerts on its own, with the phone's sound.
bool Cards::showsCards() const { return static_cast<bool>(panel_.show); }

void Cards::presented(const PresentedNotification& shown) {
    if (!panel_.show) return;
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
    panel_.show(card);
}

void Cards::withdrawn(const std::string& device, const std::string& key) {
    if (panel_.withdraw) panel_.withdraw(device + "|" + key);
}

void Cards::pictureArrived(const std::string& device, const std::string& key, const Bytes& picture) {
    if (panel_.setPicture) panel_.setPicture(device + "|" + key, picture);
}

void Cards::actionFinished(const std::string& device, const std::string& key, const std::string& word) {
    if (panel_.finished) panel_.finished(device + "|" + key, resultFailure(word));
}

void Cards::answerCall(const std::string& device, bool answer) { services_.messages.answerCall(device, answer); }

void Cards::openMessaging(const std::string& device, const std::string& title) {
    openMessages(device);
    services_.messages.openConversation(title, std::nullopt);
}

std::optional<std::string> Cards::openApp(const std::string& device, const std::string& key, const std::string& package) {
    return openNotificationApp(device, key, package);
}

void Cards::openNote(const std::string& device, const std::string& key, const std::string& package,
                     const std::string& title, const std::string& note) {
    if (!panel_.note) return;
    AlertCard fallback;
    fallback.id = device + "|" + key;
    fallback.title = title.empty() ? "New notification" : title;
    fallback.subtitle = services_.notifications.appName(device, package).value_or("Android app") + " \u00b7 " +
                        phoneName(device, "Android");
    panel_.note(fallback.id, note, fallback);
}

void Cards::openFinished(const std::string& device, const std::string& key, const std::string& word) {
    AppDiagnostics::record("notification-open", "phone result " + word);
    if ((word != "failed" && word != "stale") || !panel_.note) return;
    panel_.note(device + "|" + key, openFailed(phoneName(device, "phone")), std::nullopt);
}

std::string Cards::phoneName(const std::string& device, const std::string& fallback) const {
    if (const auto row = services_.devices.row(device)) return row->name;
    return fallback;
}

std::string Cards::attribution(const std::string& title, const std::string& deviceName) const {
    if (!services_.notifications.namesDevices) return title;
    return NotificationPresentation::attribution(title, deviceName);
}

std::optional<Bytes> Cards::textingAppIcon(const std::string& device) const {
    const auto& devices = services_.notifications.devices.get();
    const auto found = devices.find(device);
    if (found == devices.end()) return std::nullopt;
    for (const char* package : {"com.samsung.android.messaging", "com.google.android.apps.messaging"}) {
        if (const auto icon = found->second.appIcons.find(package); icon != found->second.appIcons.end()) return icon->second;
    }
    return std::nullopt;
}

void Cards::callReported(const std::string& device, const std::string& state,
                               const std::optional<std::string>& address, const std::optional<std::string>& name) {
    const std::string phone = phoneName(device, "your phone");
    std::optional<Bytes> photo;
    if (const auto found = services_.messages.callPhotos->find(device); found != services_.messages.callPhotos->end())
        photo = found->second;
    services_.notifications.showCall(device, phone, state, address, name, photo);
    const auto& panel = panel_;
    const std::string id = "call|" + device;
    const auto& calls = services_.messages.calls.get();
    const auto call = calls.find(device);
    if (call != calls.end() && call->second.state == "ringing") {
        if (!panel.show) return;
        AlertCard card;
        card.id = id;
        card.kind = AlertCard::Kind::call;
        card.title = call->second.name.value_or(call->second.address.value_or("Unknown caller"));
        card.subtitle = attribution("Incoming call", phone);
        card.avatar = photo;
        panel.show(card);
    } else if (panel.close) {
        panel.close(id);
    }
}

void Cards::missedCallReported(const std::string& device, const std::optional<std::string>& address,
                                     const std::optional<std::string>& name) {
    const std::string phone = phoneName(device, "your phone");
    std::optional<Bytes> photo;
    if (const auto found = services_.messages.callPhotos->find(device); found != services_.messages.callPhotos->end())
        photo = found->second;
    // Without a panel the desktop notification is the only alert, so it must not go out quiet.
    const bool card = panel_.show && NotificationSoundPolicy::showsCard(services_.notifications.focus());
    services_.notifications.showMissedCall(device, phone, address, name, photo, !card);
    if (!card || !panel_.show) return;
    AlertCard alert;
    alert.id = "missed|" + device + "|" + address.value_or("");
    alert.title = name.value_or(address.value_or("Unknown caller"));
    alert.subtitle = attribution("Missed call", phone);
    alert.avatar = photo;
    if (address && !address->empty()) {
        alert.actions = {{"call-back", "Call Back", AlertCard::ButtonKind::primary},
                         {"message", "Message", AlertCard::ButtonKind::glass}};
    }
    panel_.show(alert);
}

void Cards::textReported(const std::string& device, const SmsIncoming& text, const std::optional<std::string>& contact) {
    AppDiagnostics::record("messages", "incoming device=" + device.substr(0, 8));
    const auto& devices = services_.notifications.devices.get();
    const auto known = devices.find(device);
    const bool previews = known != devices.end() && known->second.preferences.previews;
    const std::optional<std::string> code = previews ? text.code : std::nullopt;
    if (services_.notifications.deliversConversations(device) && !code) return;
    if (!panel_.show) return;
    AlertCard card;
    card.id = "text|" + device + "|" + text.address;
    card.title = contact.value_or(text.address);
    card.subtitle = attribution("Text", phoneName(device, "your phone"));
    card.body = previews ? text.body : "New text message";
    card.icon = textingAppIcon(device);
    card.canReply = true;
    card.code = code;
    panel_.show(card);
}

void Cards::missedCall(const std::string& device, const std::string& address, const std::optional<std::string>& name,
                             bool callBack) {
    requireMainQueue(services_.main);
    if (callBack) {
        (void)services_.messages.dial(address, device);
        return;
    }
    openMessages(device);
    services_.messages.openConversation(name.value_or(address), address);
}

void Cards::openMessages(const std::optional<std::string>& device) {
    requireMainQueue(services_.main);
    auto& messages = services_.messages;
    if (device) {
        if (const auto row = services_.devices.row(*device)) {
            messages.registerDevice(*device, row->name);
            messages.select(*device);
        }
    }
    const auto current = messages.current();
    const std::string title = current ? "Messages \u00b7 " + current->name : "Tandril \u00b7 Messages";
    if (panel_.showMessages) panel_.showMessages(title);
    messages.setVisible(true);
}

void Cards::call(const std::string& cardID, bool answer) {
    requireMainQueue(services_.main);
    if (cardID.size() < 5) return;
    services_.messages.answerCall(cardID.substr(5), answer);
}

std::optional<CardConfirm> Cards::action(const std::string& cardID, const std::string& actionID) {
    requireMainQueue(services_.main);
    if (actionID == AlertCard::copyCode) {
        std::optional<std::string> code;
        if (panel_.alerts) {
            for (const auto& card : panel_.alerts()) {
                if (card.id == cardID) code = card.code;
            }
        }
        if (code && services_.copyCode && services_.copyCode(*code)) return CardConfirm{CardConfirm::Phase::done, "Copied"};
        return CardConfirm{CardConfirm::Phase::failed, copyFailed};
    }
    if (cardID.starts_with("missed|")) {
        const auto fields = splitKeepingEmpty(cardID, 3);
        if (fields.size() == 3 && !fields[2].empty()) missedCall(fields[1], fields[2], std::nullopt, actionID == "call-back");
    }
    return std::nullopt;
}

void Cards::reply(const std::string& cardID, const std::optional<std::string>& text) {
    requireMainQueue(services_.main);
    auto& panel = panel_;
    if (cardID.starts_with("text|")) {
        const auto fields = splitDroppingEmpty(cardID, 3);
        if (fields.size() != 3 || !text) return;
        std::weak_ptr<Cards> weak = weak_from_this();
        const bool queued = services_.messages.reply(fields[1], fields[2], *text,
                                                          [weak, cardID](const std::optional<std::string>& error) {
                                                              auto self = weak.lock();
                                                              if (!self || !self->panel_.finished) return;
                                                              self->panel_.finished(
                                                                  cardID, error ? std::optional<std::string>(replyFailed)
                                                                                : std::nullopt);
                                                          });
        if (!queued && panel.finished) panel.finished(cardID, std::string(notSentForTexts));
        return;
    }
    const auto fields = splitDroppingEmpty(cardID, 2);
    if (fields.size() == 2) services_.notifications.panelAction(fields[0], fields[1], text);
}

void Cards::clear(const std::string& cardID) {
    requireMainQueue(services_.main);
    if (cardID.starts_with("text|") || cardID.starts_with("call|") || cardID.starts_with("missed|")) return;
    const auto fields = splitDroppingEmpty(cardID, 2);
    if (fields.size() == 2) services_.notifications.panelClear(fields[0], fields[1]);
}

void Cards::open(const std::string& cardID) {
    requireMainQueue(services_.main);
    if (cardID.starts_with("missed|")) {
        const auto fields = splitKeepingEmpty(cardID, 3);
        if (fields.size() == 3 && !fields[2].empty()) missedCall(fields[1], fields[2], std::nullopt, false);
        return;
    }
    if (cardID.starts_with("text|")) {
        const auto fields = splitDroppingEmpty(cardID, 3);
        if (fields.size() != 3) return;
        openMessages(fields[1]);
        services_.messages.openConversation(fields[2], std::nullopt);
        return;
    }
    const auto fields = splitDroppingEmpty(cardID, 2);
    if (fields.size() != 2) return;
    const auto sentence = services_.notifications.panelOpen(fields[0], fields[1]);
    if (sentence && panel_.note) panel_.note(cardID, *sentence, std::nullopt);
}

std::optional<std::string> Cards::openNotificationApp(const std::string& device, const std::string& key,
                                                      const std::string& package) {
    requireMainQueue(services_.main);
    const std::string name = phoneName(device, "Android");
    const Routes routes = services_.routes ? services_.routes(device) : Routes{};
    AppDiagnostics::record("notification-open", "click usb=" + (routes.usb ? title(*routes.usb) : std::string("-")) +
                                                    " wifi=" + (routes.wifi ? title(*routes.wifi) : std::string("-")));
    if (routes.usb == BridgeMode::mirror || routes.wifi == BridgeMode::mirror) {
        if (services_.notifications.requestOpen(device, key, package)) return std::nullopt;
        return openFailed(name);
    }
    if (routes.usb == BridgeMode::display || routes.wifi == BridgeMode::display) {
        return "Your " + name + " is in use as a display. Open the app there, or stop External Display.";
    }
    if (!services_.notifications.requestOpen(device, key, package)) return openFailed(name);
    if (!services_.activateMirror) return std::nullopt;
    // Mirror over the cable when it already runs a session there or is enabled, else over Wi-Fi.
    if (routes.usbID && (routes.usb || routes.usbEnabled)) services_.activateMirror("usb:" + *routes.usbID);
    else services_.activateMirror(device);
    return std::nullopt;
}

}  // namespace tandril
