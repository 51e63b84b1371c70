// The shared clipboard: the model's one clipboard link, the routes it hands it per channel, and
// the sentences and the code copy the device menu and the alerts ask for.
#include "app/model/BridgeModel.h"

#include "app/clipboard/ClipboardLink.h"
#include "app/notifications/NativeNotifications.h"
#include "platform/pasteboard/SystemPasteboard.h"

namespace tandril {

ClipboardLink* BridgeModel::clipboardLink() {
    if (!clipboard_.link) {
        if (!clipboard_.pasteboard) {
            if (!SystemPasteboard::available()) return nullptr;
            clipboard_.pasteboard = std::make_shared<SystemPasteboard>();
        }
        clipboard_.link = std::make_shared<ClipboardLink>(clipboard_.pasteboard, environment_.main);
        clipboard_.republish = clipboard_.link->devices().observe([this](const auto&) { clipboard_.changed.emit(); });
    }
    return clipboard_.link.get();
}

void BridgeModel::receiveClipboard(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch) {
    const std::string fp = channel->fingerprint();
    const auto id = Uuid::parse(channel->id());
    if (!id) return;
    std::weak_ptr<ControlChannel> weakChannel = channel;
    auto room = [weakChannel] {
        const auto held = weakChannel.lock();
        if (!held) return false;
        const auto snapshot = held->writeSnapshot();
        return !snapshot.stopped && snapshot.pending < ClipboardLink::roomPerChannel;
    };
    ClipboardLink* link = clipboardLink();
    if (!link) return notYetRouted(channel, value["type"].get<std::string>(), "the desktop clipboard");
    link->receive(fp, *id, value, sender(channel, epoch), std::move(room));

    // The model holds one channel per device: a channel of this device that is no longer the
    // current one has ended even if its end was never reported here (a replaced cable channel).
    auto& known = clipboard_.channels[fp];
    known.insert(channel->id());
    for (auto it = known.begin(); it != known.end();) {
        if (*it == channel->id()) {
            ++it;
            continue;
        }
        if (const auto stale = Uuid::parse(*it)) link->disconnect(fp, *stale);
        it = known.erase(it);
    }
}

void BridgeModel::clipboardDisconnected(const std::string& fingerprint, const std::string& channelID) {
    const auto known = clipboard_.channels.find(fingerprint);
    if (known == clipboard_.channels.end() || !known->second.erase(channelID)) return;
    if (known->second.empty()) clipboard_.channels.erase(known);
    if (const auto id = Uuid::parse(channelID); id && clipboard_.link) clipboard_.link->disconnect(fingerprint, *id);
}

std::string BridgeModel::clipboardPhone(const std::string& name) const {
    return presentation_.notifications && presentation_.notifications->namesDevices ? name : "your phone";
}

std::optional<std::string> BridgeModel::clipboardDetail(const std::string& fingerprint) {
    if (!clipboard_.link) return std::nullopt;
    std::string name = "Android";
    for (const auto& row : status_.devices.get()) {
        if (row.id == fingerprint) {
            name = row.displayName();
            break;
        }
    }
    return clipboard_.link->detail(fingerprint, clipboardPhone(name));
}

bool BridgeModel::copyCode(const std::string& code) {
    ClipboardLink* link = clipboardLink();
    return link && link->copyCode(code);
}

}  // namespace tandril
