// Control channels: wiring a server, admitting and letting go of a channel, and the raw payloads
// the notification presenter, the messages model and the camera read themselves.
#include "app/model/BridgeModel.h"

#include <cmath>

#include "app/devices/Devices.h"
#include "app/link/ChannelDirectory.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/messages/MessagesModel.h"
#include "app/messages/MessagesWire.h"
#include "app/notifications/NativeNotifications.h"
#include "pairing/LocalPairingController.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {
Uuid channelUuid(const std::string& id) { return Uuid::parse(id).value_or(Uuid{}); }
}  // namespace

// The channel directory the areas are given: the model's current channels, read in place.
class BridgeModel::ModelChannelDirectory final : public ChannelDirectory {
public:
    explicit ModelChannelDirectory(BridgeModel& model) : model_(model) {}

    ChannelPtr current(const std::string& fingerprint) const override {
        requireMainQueue(model_.main());
        const auto found = model_.channels_.current.find(fingerprint);
        return found == model_.channels_.current.end() ? nullptr : found->second;
    }
    ChannelPtr wifi(const std::string& fingerprint) const override {
        requireMainQueue(model_.main());
        return model_.wifiChannel(fingerprint);
    }
    std::set<std::string> connected() const override {
        requireMainQueue(model_.main());
        std::set<std::string> fingerprints;
        for (const auto& [fingerprint, channel] : model_.channels_.current) fingerprints.insert(fingerprint);
        return fingerprints;
    }
    bool send(const std::string& fingerprint, const nlohmann::json& message) override {
        requireMainQueue(model_.main());
        const auto channel = current(fingerprint);
        if (!channel || channel->writeSnapshot().stopped) return false;
        channel->send(message);
        return true;
    }

private:
    BridgeModel& model_;
};

std::unique_ptr<ChannelDirectory> BridgeModel::makeChannelDirectory(BridgeModel& model) {
    return std::make_unique<ModelChannelDirectory>(model);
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

std::function<bool()> BridgeModel::stillCurrent(const ChannelPtr& channel, const Uuid& epoch) {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    std::weak_ptr<ControlChannel> weakChannel = channel;
    return [weak, weakChannel, epoch] {
        auto self = weak.lock();
        auto held = weakChannel.lock();
        if (!self || !held || !self->isCurrent(epoch)) return false;
        const auto found = self->channels_.current.find(held->fingerprint());
        return found != self->channels_.current.end() && found->second->id() == held->id() &&
               !held->writeSnapshot().stopped;
    };
}

std::function<void(const nlohmann::json&)> BridgeModel::sender(const ChannelPtr& channel, const Uuid& epoch) {
    std::weak_ptr<ControlChannel> weakChannel = channel;
    return [current = stillCurrent(channel, epoch), weakChannel](const nlohmann::json& message) {
        if (!current()) return;
        if (auto held = weakChannel.lock()) held->send(message);
    };
}

void BridgeModel::connected(const ChannelPtr& channel, const Uuid& epoch) {
    const std::string fp = channel->fingerprint();
    if (!isCurrent(epoch) || channel->writeSnapshot().stopped) {
        channel->close();
        return;
    }
    if (epoch == local_.epoch) {
        const auto& pairing = local_.pairing.get();
        if (!pairing || !pairing->allowedFingerprints().count(fp)) {
            channel->close();
            return;
        }
    }
    const auto& rows = status_.devices.get();
    if (std::none_of(rows.begin(), rows.end(), [&](const DeviceRow& row) { return row.id == fp; })) {
        channel->close();
        return;
    }

    link_.since[fp] = wallNow();
    link_.phoneGoodbyes.erase(fp);
    link_.probeFailed.erase(fp);
    if (link_.causes->count(fp)) link_.causes.modify([&](auto& causes) { causes.erase(fp); });
    link_.offlineRecheck.erase(fp);  // the handle's end cancels the re-check

    const bool isCable = channels_.cableLinks.count(channel->id()) > 0;
    std::optional<CableBaseLinkPolicy::Route> holder;
    const auto held = channels_.current.find(fp);
    if (held != channels_.current.end() && held->second->id() != channel->id()) {
        holder = channels_.cableLinks.count(held->second->id()) ? CableBaseLinkPolicy::Route::cable
                                                                : CableBaseLinkPolicy::Route::wifi;
    }
    const auto admission = CableBaseLinkPolicy::admit(
        isCable ? CableBaseLinkPolicy::Route::cable : CableBaseLinkPolicy::Route::wifi, holder);
    if (admission == CableBaseLinkPolicy::Admission::refuse) {
        channels_.cableLinks.erase(channel->id());
        channel->close();
        return;
    }
    if (admission == CableBaseLinkPolicy::Admission::takeReplacing && held != channels_.current.end()) {
        channels_.cableLinks.erase(held->second->id());
        held->second->close();
    }

    const std::string route = isCable ? "cable" : (epoch == local_.epoch ? "wifi" : "account");
    record("link", "up device=" + fp.substr(0, 8) + " route=" + route);

    const auto again = channels_.current.find(fp);
    if (again == channels_.current.end() || again->second->id() != channel->id()) {
        cancelFiles(fp);
        stopCamera(fp, 3);
    }
    channels_.current[fp] = channel;
    channels_.epochs[channel->id()] = epoch;

    presentation_.notifications->connect(fp, channelUuid(channel->id()), stillCurrent(channel, epoch),
                                         sender(channel, epoch));
    std::string name = "Android";
    for (const auto& row : status_.devices.get()) {
        if (row.id == fp) {
            name = row.displayName();
            break;
        }
    }
    presentation_.messages->connect(fp, name, channelUuid(channel->id()), sender(channel, epoch));

    const bool sessionLeft = sessions_.network[fp].has_value();
    update(fp, [&](DeviceRow& row) {
        row.available = true;
        row.message = sessionLeft ? "Waiting for the previous session to stop. If it does not clear, reopen Tandril."
                                  : "Ready \u00b7 choose a mode to start again";
        row.filesSupported = false;
        row.fileManagerSupported = false;
        row.cameraSupported = false;
    });
    requestMissingIdentityLinks();
    compatibilityConnected(fp, channel->id());
    linkEvent(LinkEvent::linkUp);
}

void BridgeModel::disconnected(const ChannelPtr& channel, const Uuid& epoch) {
    if (!isCurrent(epoch)) return;
    const std::string fp = channel->fingerprint();
    const auto held = channels_.current.find(fp);
    if (held == channels_.current.end() || held->second->id() != channel->id()) return;
    std::string age = "?";
    if (const auto since = link_.since.find(fp); since != link_.since.end()) {
        const double seconds = std::trunc(wallNow() - since->second);
        age = std::to_string(static_cast<long long>(seconds < 0 ? 0 : seconds)) + " s";
        link_.since.erase(since);
    }
    record("link", "down device=" + fp.substr(0, 8) + " after " + age);
    removeConnection(fp);
}

void BridgeModel::removeConnection(const std::string& fingerprint) {
    if (deviceState_.usbHostReports->count(fingerprint))
        deviceState_.usbHostReports.modify([&](auto& reports) { reports.erase(fingerprint); });
    const auto held = channels_.current.find(fingerprint);
    const bool cableLink = held != channels_.current.end() && channels_.cableLinks.count(held->second->id());
    if (!cableLink) disable(fingerprint, SessionCause::wifiLost);
    filesDisconnected(fingerprint);
    stopCamera(fingerprint, 3);
    if (held != channels_.current.end()) {
        const ChannelPtr channel = held->second;
        channels_.current.erase(held);
        const std::string id = channel->id();
        channels_.cableLinks.erase(id);
        channels_.epochs.erase(id);
        devices_->channelClosed(id);
        channels_.outcomeClocks.erase(id);
        channels_.unroutedNoted.erase(id);
        presentation_.notifications->disconnect(fingerprint, channelUuid(id));
        presentation_.messages->disconnect(fingerprint, channelUuid(id));
        clipboardDisconnected(fingerprint, id);
        compatibilityRemoved(fingerprint, id);
        link_.capableChannels.erase(id);
        channels_.resumeCapable.erase(id);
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
    showLinkCause(fingerprint, wallNow());
    if (!cableLink) cableBaseEvent(std::nullopt, fingerprint);
}

void BridgeModel::receiveNotification(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) {
    if (!isCurrent(epoch)) return;
    const auto held = channels_.current.find(channel->fingerprint());
    if (held == channels_.current.end() || held->second->id() != channel->id()) return;
    if (channel->writeSnapshot().stopped) return;
    presentation_.notifications->receive(data, channel->fingerprint(), channelUuid(channel->id()));
}

void BridgeModel::receiveMessages(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) {
    if (!isCurrent(epoch)) return;
    const auto held = channels_.current.find(channel->fingerprint());
    if (held == channels_.current.end() || held->second->id() != channel->id()) return;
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
    presentation_.messages->receive(data, channel->fingerprint(), channelUuid(channel->id()));
}

void BridgeModel::receiveCamera(const ChannelPtr& channel, const Bytes&, const Uuid& epoch) {
    if (!isCurrent(epoch)) return;
    const auto held = channels_.current.find(channel->fingerprint());
    if (held == channels_.current.end() || held->second->id() != channel->id()) return;
    // The camera control exchange is not part of this build: a camera payload has no owner yet.
    record("camera", "rx dropped: camera control is not available in this build");
}

}  // namespace tandril
