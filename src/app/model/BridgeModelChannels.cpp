// Control channels: wiring a server, admitting and letting go of a channel, and the raw payloads
// the notification presenter, the messages model and the camera read themselves.
#include "app/model/BridgeModel.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/local-link/LocalRoute.h"
#include "app/mic/PhoneMicArea.h"
#include "app/clipboard/SharedClipboard.h"
#include "app/devices/Devices.h"
#include "app/link/ControlChannels.h"
#include "app/cable/CableArea.h"
#include "app/device-files/DeviceFiles.h"
#include "app/peer-compatibility/PeerCompatibility.h"

#include <cmath>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/messages/MessagesModel.h"
#include "app/messages/MessagesWire.h"
#include "app/notifications/NativeNotifications.h"
#include "pairing/LocalPairingController.h"
#include "app/usb/CableBaseLinkPolicy.h"

namespace tandril {

namespace {
Uuid channelUuid(const std::string& id) { return Uuid::parse(id).value_or(Uuid{}); }
}  // namespace

std::shared_ptr<ControlChannels> BridgeModel::makeChannels() {
    // The area lives inside the model and is destroyed with it, so its services may hold the model
    // plainly; they are called only after the model is built.
    ControlChannels::Services services{environment_.main};
    services.wallNow = [this] { return wallNow(); };
    services.linkClock = [this] { return environment_.control.now(); };
    services.epochCurrent = [this](const Uuid& epoch) { return isCurrent(epoch); };
    services.deviceName = [this](const std::string& fingerprint) -> std::optional<std::string> {
        if (const auto* row = findDeviceRow(devices_->rows().get(), fingerprint)) return row->displayName();
        return std::nullopt;
    };
    services.paused = [this](const std::string& fingerprint) {
        if (const auto& pairing = localArea_->state().pairing.get()) {
            for (const auto& peer : pairing->peers.get()) {
                if (peer.fingerprint == fingerprint) return peer.isPaused();
            }
        }
        return false;
    };
    services.showMessage = [this](const std::string& fingerprint, const std::string& message) {
        update(fingerprint, [&](DeviceRow& r) { r.message = message; });
    };
    services.rechecksHeld = [this] { return hostSleeping_ || terminating_; };
    return ControlChannels::create(std::move(services));
}

void BridgeModel::wire(ControlServer& server, const Uuid& epoch) {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    Queue& main = environment_.main;
    server.onConnect = [weak, epoch, &main](const ChannelPtr& channel) {
        main.async([weak, epoch, channel] {
            if (auto self = weak.lock()) self->connected(channel, epoch);
        });
    };
    // Messages cross to the main queue within the channel's budget: a phone that sends faster
    // than the model reads waits on its own connection.
    server.onMessage = [weak, epoch, &main](const ChannelPtr& channel, const nlohmann::json& value) {
        channel->handOn(main, channel->lastReceivedBytes(), [weak, epoch, channel, value] {
            if (auto self = weak.lock()) self->receive(channel, value, epoch);
        });
    };
    server.onRawCameraMessage = [weak, epoch, &main](const ChannelPtr& channel, const Bytes& data) {
        channel->handOn(main, data.size(), [weak, epoch, channel, data] {
            if (auto self = weak.lock()) self->receiveCamera(channel, data, epoch);
        });
    };
    // The channel delivers these two on the main queue already, after its notification budget.
    server.onRawNotificationMessage = [weak, epoch](const ChannelPtr& channel, const Bytes& data) {
        if (auto self = weak.lock()) self->receiveNotification(channel, data, epoch);
    };
    server.onRawMessagesMessage = [weak, epoch](const ChannelPtr& channel, const Bytes& data) {
        if (auto self = weak.lock()) self->receiveMessages(channel, data, epoch);
    };
    server.onDisconnect = [weak, epoch, &main](const ChannelPtr& channel) {
        main.async([weak, epoch, channel] {
            if (auto self = weak.lock()) self->disconnected(channel, epoch);
        });
    };
}

void BridgeModel::connected(const ChannelPtr& channel, const Uuid& epoch) {
    const std::string fp = channel->fingerprint();
    // Every channel closed here says why in the log, as a link that comes up does.
    const auto closeBecause = [&](const std::string& reason) {
        record("link", "closed device=" + fp.substr(0, 8) + " " + reason);
        channel->close();
    };
    if (!isCurrent(epoch)) return closeBecause("listener-replaced");
    if (channel->writeSnapshot().stopped) return closeBecause("channel-stopped");
    if (epoch == localArea_->state().epoch) {
        const auto& pairing = localArea_->state().pairing.get();
        if (!pairing) return closeBecause("no-pairing-state");
        if (!pairing->allowedFingerprints().count(fp)) return closeBecause("not-paired");
    }
    const auto& rows = devices_->rows().get();
    if (std::none_of(rows.begin(), rows.end(), [&](const DeviceRow& row) { return row.id == fp; }))
        return closeBecause("not-in-device-list");

    channelsArea_->linkUp(fp);
    const bool isCable = channelsArea_->state().cableLinks.count(channel->id()) > 0;
    if (!channelsArea_->admit(channel)) {
        // The channel is closed already: a link on the route that takes precedence holds the device.
        record("link", "closed device=" + fp.substr(0, 8) + " another-route-holds-the-link");
        return;
    }

    const std::string route = isCable ? "cable" : (epoch == localArea_->state().epoch ? "wifi" : "account");
    record("link", "up device=" + fp.substr(0, 8) + " route=" + route);

    if (!channelsArea_->isHeld(channel)) {
        cancelFiles(fp);
        camera_->stopCamera(fp, 3);
    }
    channelsArea_->take(channel, epoch);
    camera_->channelAdmitted(fp, channelUuid(channel->id()), isCable);

    notifications_->connect(fp, channelUuid(channel->id()), channelsArea_->stillCurrent(channel, epoch),
                            channelsArea_->sender(channel, epoch));
    std::string name = "Android";
    for (const auto& row : devices_->rows().get()) {
        if (row.id == fp) {
            name = row.displayName();
            break;
        }
    }
    messages_->connect(fp, name, channelUuid(channel->id()), channelsArea_->sender(channel, epoch));

    const bool sessionLeft = sessions_.network[fp].has_value();
    update(fp, [&](DeviceRow& row) {
        row.available = true;
        row.message = sessionLeft ? "Waiting for the previous session to stop. If it does not clear, reopen Tandril."
                                  : "Ready \u00b7 choose a mode to start again";
        row.filesSupported = false;
        row.fileManagerSupported = false;
        row.cameraSupported = false;
    });
    devices_->requestMissingIdentityLinks();
    compatibilityArea_->compatibilityConnected(fp, channel->id());
    linkEvent(LinkEvent::linkUp);
    // A phone linked over the network may change what its cables' request listeners should be.
    if (!isCable) reconcileUSBRequestListeners();
}

void BridgeModel::disconnected(const ChannelPtr& channel, const Uuid& epoch) {
    if (!isCurrent(epoch)) return;
    const std::string fp = channel->fingerprint();
    if (!channelsArea_->isHeld(channel)) return;
    std::string age = "?";
    if (const auto seconds = channelsArea_->linkDown(fp)) age = std::to_string(*seconds) + " s";
    record("link", "down device=" + fp.substr(0, 8) + " after " + age);
    removeConnection(fp);
}

void BridgeModel::removeConnection(const std::string& fingerprint) {
    if (cableArea_->state().usbHostReports->count(fingerprint))
        cableArea_->state().usbHostReports.modify([&](auto& reports) { reports.erase(fingerprint); });
    const bool cableLink = channelsArea_->cableLinked(fingerprint);
    if (!cableLink) disable(fingerprint, SessionCause::wifiLost);
    filesArea_->disconnected(fingerprint);
    camera_->stopCamera(fingerprint, 3);
    if (mic_) mic_->linkLost(fingerprint);
    if (const ChannelPtr channel = channelsArea_->release(fingerprint)) {
        const std::string id = channel->id();
        // A camera switch change the phone never confirmed on this channel waits for its next one.
        if (permissions_ && permissions_->cameraSwitches().speaksSwitch(id))
            permissions_->changeCameraSwitches(
                [&](CameraSwitches& switches, UserDefaults* store) { switches.disconnected(fingerprint, id, store); });
        camera_->channelRemoved(fingerprint);
        notifications_->disconnect(fingerprint, channelUuid(id));
        messages_->disconnect(fingerprint, channelUuid(id));
        clipboardArea_->disconnected(fingerprint, id);
        compatibilityArea_->compatibilityRemoved(fingerprint, id);
        channel->close();
    }
    update(fingerprint, [](DeviceRow& row) {
        row.available = false;
        row.connected = false;
        row.filesSupported = false;
        row.fileManagerSupported = false;
        row.cameraSupported = false;
    });
    publishCameraRoster();
    channelsArea_->showLinkCause(fingerprint, wallNow());
    if (!cableLink) cableArea_->baseEvent(std::nullopt, fingerprint);
}

void BridgeModel::receiveNotification(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) {
    if (!channelsArea_->isCurrent(channel, epoch)) return;
    if (channel->writeSnapshot().stopped) return;
    notifications_->receive(data, channel->fingerprint(), channelUuid(channel->id()));
}

void BridgeModel::receiveMessages(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) {
    if (!channelsArea_->isCurrent(channel, epoch)) return;
    if (channel->writeSnapshot().stopped) return;
    std::string type = "?";
    const auto parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_object()) {
        if (const auto found = parsed.find("type"); found != parsed.end() && found->is_string()) type = *found;
    }
    // The type is the phone's own text: only a short, printable one is written to the log.
    const bool printable = type.size() <= ControlChannel::maximumMessageTypeBytes &&
                           std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x21 && c < 0x7f; });
    if (!printable) type = "?";
    const bool decoded = MessagesWire::decode(data).has_value();
    record("messages", "rx " + type + " bytes=" + std::to_string(data.size()) + " decoded=" + (decoded ? "1" : "0"));
    messages_->receive(data, channel->fingerprint(), channelUuid(channel->id()));
}

}  // namespace tandril
