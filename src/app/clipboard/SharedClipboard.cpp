// The shared clipboard: the one clipboard link, the channels it has been handed per device, and
// the sentences and the code copy the device menu and the alerts ask for.
#include "app/clipboard/SharedClipboard.h"

#include "app/clipboard/ClipboardLink.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/pasteboard/SystemPasteboard.h"

namespace tandril {

SharedClipboard::SharedClipboard(Services services) : services_(std::move(services)) {}

ClipboardLink* SharedClipboard::link() {
    requireMainQueue(services_.main);
    if (!state_.link) {
        if (!state_.pasteboard) {
            if (!SystemPasteboard::available()) return nullptr;
            state_.pasteboard = std::make_shared<SystemPasteboard>();
        }
        state_.link = std::make_shared<ClipboardLink>(state_.pasteboard, services_.main);
        state_.republish = state_.link->devices().observe([this](const auto&) { state_.changed.emit(); });
    }
    return state_.link.get();
}

bool SharedClipboard::receive(const std::string& fingerprint, const std::string& channelID, const nlohmann::json& value,
                              Send send, Room room) {
    requireMainQueue(services_.main);
    const auto id = Uuid::parse(channelID);
    if (!id) return true;
    ClipboardLink* clipboard = link();
    if (!clipboard) return false;
    clipboard->receive(fingerprint, *id, value, std::move(send), std::move(room));

    // One channel per device is current: a channel of this device that is no longer the current
    // one has ended even if its end was never reported here (a replaced cable channel).
    auto& known = state_.channels[fingerprint];
    known.insert(channelID);
    for (auto it = known.begin(); it != known.end();) {
        if (*it == channelID) {
            ++it;
            continue;
        }
        if (const auto stale = Uuid::parse(*it)) clipboard->disconnect(fingerprint, *stale);
        it = known.erase(it);
    }
    return true;
}

void SharedClipboard::disconnected(const std::string& fingerprint, const std::string& channelID) {
    requireMainQueue(services_.main);
    const auto known = state_.channels.find(fingerprint);
    if (known == state_.channels.end() || !known->second.erase(channelID)) return;
    if (known->second.empty()) state_.channels.erase(known);
    if (const auto id = Uuid::parse(channelID); id && state_.link) state_.link->disconnect(fingerprint, *id);
}

std::string SharedClipboard::phone(const std::string& name) const {
    requireMainQueue(services_.main);
    return services_.namesDevices && services_.namesDevices() ? name : "your phone";
}

std::optional<std::string> SharedClipboard::detail(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    if (!state_.link) return std::nullopt;
    const auto name = services_.deviceName ? services_.deviceName(fingerprint) : std::nullopt;
    return state_.link->detail(fingerprint, phone(name.value_or("Android")));
}

bool SharedClipboard::copyCode(const std::string& code) {
    requireMainQueue(services_.main);
    ClipboardLink* clipboard = link();
    return clipboard && clipboard->copyCode(code);
}

}  // namespace tandril
