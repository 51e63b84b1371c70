// The clipboard area's hook-up: device names, whether sentences name devices, each channel's
// sender and room.
#include "app/clipboard/ClipboardLink.h"
#include "app/clipboard/SharedClipboard.h"
#include "app/model/BridgeModel.h"
#include "app/devices/Devices.h"
#include "app/link/ControlChannels.h"
#include "app/notifications/NativeNotifications.h"

namespace tandril {

std::unique_ptr<SharedClipboard> BridgeModel::makeClipboard() {
    SharedClipboard::Services services{environment_.main};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.deviceName = [this](const std::string& fingerprint) -> std::optional<std::string> {
        if (const DeviceRow* row = findDeviceRow(devices_->rows().get(), fingerprint)) return row->displayName();
        return std::nullopt;
    };
    services.namesDevices = [this] { return notifications_ && notifications_->namesDevices; };
    return std::make_unique<SharedClipboard>(std::move(services));
}

void BridgeModel::receiveClipboard(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch) {
    std::weak_ptr<ControlChannel> weakChannel = channel;
    auto room = [weakChannel] {
        const auto held = weakChannel.lock();
        if (!held) return false;
        const auto snapshot = held->writeSnapshot();
        return !snapshot.stopped && snapshot.pending < ClipboardLink::roomPerChannel;
    };
    if (!clipboardArea_->receive(channel->fingerprint(), channel->id(), value, channelsArea_->sender(channel, epoch), std::move(room)))
        notYetRouted(channel, value["type"].get<std::string>(), "the desktop clipboard");
}


}  // namespace tandril
