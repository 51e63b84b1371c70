// The secure control route over the cable: the loopback control server bound to one cabled device
// and one session, the channel it admits, what that channel carries, and the route's end.
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"

#include "app/model/CableControlServer.h"
#include "app/notifications/NativeNotifications.h"
#include "app/clipboard/ClipboardLink.h"
#include "app/clipboard/ClipboardWire.h"
#include "app/files/ManagedFilesSession.h"
#include "control-link/USBControlRouteBinding.h"
#include "control-link/USBFilesControlAdmission.h"
#include "pairing/LocalPairingController.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

namespace {

constexpr const char* untrustedLine = "Local device trust is unavailable. Display still works over USB.";
constexpr const char* unpairedLine = "Pair this Android once to use secure Files over USB. Display needs no pairing.";
constexpr const char* noTokenLine = "Secure USB Files could not start. Display remains available.";
constexpr const char* noListenerLine = "Secure USB Files listener is unavailable. Display remains available.";
constexpr const char* waitingLine = "Waiting for secure USB Files authentication\u2026";
constexpr const char* handshakeFailedLine = "Pair this Android once to use secure Files over USB.";
constexpr const char* admittedLine = "Browse the folder granted on Android over this cable.";
constexpr const char* disconnectedLine = "Secure USB Files disconnected. The display stays on until you stop it.";

std::optional<Uuid> channelUuid(const std::string& id) { return Uuid::parse(id); }

}  // namespace

void BridgeModel::setFilesLine(const std::string& id, std::optional<bool> supported, const std::string& text) {
    updateUSB(id, [&](USBDeviceStatus& status) {
        if (supported) status.fileManagerSupported = *supported;
        status.filesMessage = text;
    });
}

std::optional<USBMuxControlRoute> BridgeModel::prepareUSBControl(const std::string& id, const std::string& generation,
                                                                 bool full) {
    cable_.controlUnpaired.erase(id);
    const auto pairing = local_.pairing.get();
    if (!pairing) {
        setFilesLine(id, std::nullopt, untrustedLine);
        return std::nullopt;
    }
    const auto trusted = pairing->allowedFingerprints();
    if (trusted.empty()) {
        setFilesLine(id, std::nullopt, unpairedLine);
        return std::nullopt;
    }
    auto control = CableControlServer::make(id, generation, trusted, pairing->identity(), full, false, environment_.control);
    if (!control) {
        setFilesLine(id, std::nullopt, noTokenLine);
        return std::nullopt;
    }
    const auto binding = control->binding();
    const auto server = control->server();
    auto admission = std::make_shared<USBFilesControlAdmission>(binding);

    std::weak_ptr<BridgeModel> weak = weak_from_this();
    Queue& main = environment_.main;
    server->onHandshakeFailed = [weak, &main, id, generation] {
        main.async([weak, id, generation] {
            if (auto self = weak.lock()) self->usbControlHandshakeFailed(id, generation);
        });
    };
    if (full) {
        wireFullControl(*server, id, generation);
    } else {
        server->onConnect = [weak, &main, id, generation](const ChannelPtr& channel) {
            main.async([weak, channel, id, generation] {
                if (auto self = weak.lock()) self->usbControlConnected(channel, id, generation);
            });
        };
        server->onMessage = [weak, &main, id, generation](const ChannelPtr& channel, const nlohmann::json& value) {
            channel->handOn(main, channel->lastReceivedBytes(), [weak, channel, value, id, generation] {
                if (auto self = weak.lock()) self->receiveUSBControl(channel, value, id, generation);
            });
        };
        // Delivered on the main queue already.
        server->onRawNotificationMessage = [weak, id, generation](const ChannelPtr& channel, const Bytes& data) {
            if (auto self = weak.lock()) self->receiveUSBNotification(channel, data, id, generation);
        };
        server->onDisconnect = [weak, &main, id, generation](const ChannelPtr& channel) {
            main.async([weak, channel, id, generation] {
                if (auto self = weak.lock()) self->usbControlDisconnected(channel, id, generation);
            });
        };
    }

    auto started = control->start();
    if (started.startError) {
        record("usb", "secure control listener did not start: " + *started.startError);
        setFilesLine(id, std::nullopt, noListenerLine);
        return std::nullopt;
    }
    if (!started.route) return std::nullopt;
    if (auto earlier = cable_.controls.find(id); earlier != cable_.controls.end()) {
        // One route per device: an earlier one that was never stopped ends here.
        earlier->second.admission->invalidate();
        earlier->second.server->stop();
    }
    cable_.controls.insert_or_assign(id, Cable::USBControlRuntime{generation, server, binding, admission, nullptr});
    setFilesLine(id, std::nullopt, waitingLine);
    return std::move(started.route);
}

void BridgeModel::wireFullControl(ControlServer& server, const std::string& id, const std::string& generation) {
    const Uuid epoch = local_.epoch;
    wire(server, epoch);
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    Queue& main = environment_.main;
    server.onConnect = [weak, &main, id, generation, epoch](const ChannelPtr& channel) {
        main.async([weak, channel, id, generation, epoch] {
            if (auto self = weak.lock()) self->usbFullControlConnected(channel, id, generation, epoch);
        });
    };
    server.onMessage = [weak, &main, id, generation, epoch](const ChannelPtr& channel, const nlohmann::json& value) {
        channel->handOn(main, channel->lastReceivedBytes(), [weak, channel, value, id, generation, epoch] {
            auto self = weak.lock();
            if (!self) return;
            const auto type = value.find("type");
            const bool files = type != value.end() && type->is_string() &&
                               type->get<std::string>().rfind("file-manager-", 0) == 0;
            const bool link = self->channels_.cableLinks.count(channel->id()) > 0;
            if (files || !link) self->receiveUSBControl(channel, value, id, generation);
            if (link) self->receive(channel, value, epoch);
        });
    };
    server.onRawNotificationMessage = [weak, id, generation, epoch](const ChannelPtr& channel, const Bytes& data) {
        auto self = weak.lock();
        if (!self) return;
        if (self->channels_.cableLinks.count(channel->id())) self->receiveNotification(channel, data, epoch);
        else self->receiveUSBNotification(channel, data, id, generation);
    };
    server.onDisconnect = [weak, &main, id, generation, epoch](const ChannelPtr& channel) {
        main.async([weak, channel, id, generation, epoch] {
            auto self = weak.lock();
            if (!self) return;
            self->disconnected(channel, epoch);
            self->usbControlDisconnected(channel, id, generation);
        });
    };
}

bool BridgeModel::currentUSBNotificationChannel(const ChannelPtr& channel, const std::string& id,
                                                const std::string& generation) const {
    const auto runtime = cable_.controls.find(id);
    if (runtime == cable_.controls.end() || runtime->second.generation != generation) return false;
    if (sessions_.cable.token(id) != generation) return false;
    if (!runtime->second.channel || runtime->second.channel->id() != channel->id()) return false;
    if (channel->writeSnapshot().stopped) return false;
    return runtime->second.binding->matches(id, generation, channel->fingerprint());
}

bool BridgeModel::usbControlAdmissible(const ChannelPtr& channel, const std::string& id, const std::string& generation) {
    const auto runtime = cable_.controls.find(id);
    if (runtime == cable_.controls.end() || runtime->second.generation != generation) return false;
    if (channel->writeSnapshot().stopped) return false;
    if (sessions_.cable.token(id) != generation) return false;
    const auto pairing = local_.pairing.get();
    if (!pairing || !pairing->allowedFingerprints().contains(channel->fingerprint())) return false;
    return runtime->second.binding->matches(id, generation, channel->fingerprint());
}

void BridgeModel::rememberCableProof(const std::string& id, const std::string& fingerprint) {
    const auto pairing = local_.pairing.get();
    const auto allowed = pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
    if (identities_.remembered->rememberUSBProof(id, fingerprint, allowed)) rememberedDevicesChanged();
    if (pairing) pairing->replaceEarlier(fingerprint, identities_.remembered->cableSuccessor());
}

void BridgeModel::usbControlConnected(const ChannelPtr& channel, const std::string& id, const std::string& generation) {
    if (!usbControlAdmissible(channel, id, generation)) {
        channel->close();
        return;
    }
    const std::string fingerprint = channel->fingerprint();
    cable_.controlUnpaired.erase(id);
    cable_.controls.at(id).channel = channel;
    usbCompatibilityConnected(fingerprint, channel->id());

    std::weak_ptr<BridgeModel> weak = weak_from_this();
    std::weak_ptr<ControlChannel> weakChannel = channel;
    auto current = [weak, weakChannel, id, generation] {
        auto self = weak.lock();
        auto held = weakChannel.lock();
        return self && held && self->currentUSBNotificationChannel(held, id, generation);
    };
    if (const auto uuid = channelUuid(channel->id())) {
        presentation_.notifications->connect(fingerprint, *uuid, current, [current, weakChannel](const nlohmann::json& message) {
            if (!current()) return;
            if (auto held = weakChannel.lock()) held->send(message);
        });
    }
    // The permission report comes with the permissions layer; the phone is asked for it all the same.
    channel->send({{"type", "device-permissions-request"}, {"version", 1}});
    rememberCableProof(id, fingerprint);
    cable_.controlsChanged.emit(id);
}

void BridgeModel::usbFullControlConnected(const ChannelPtr& channel, const std::string& id,
                                          const std::string& generation, const Uuid& epoch) {
    if (!usbControlAdmissible(channel, id, generation)) {
        channel->close();
        return;
    }
    const auto admission = CableBaseLinkPolicy::admit(CableBaseLinkPolicy::Route::cable, linkRoute(channel->fingerprint()));
    if (!isCurrent(epoch) || admission == CableBaseLinkPolicy::Admission::refuse) {
        usbControlConnected(channel, id, generation);
        return;
    }
    cable_.controls.at(id).channel = channel;
    rememberCableProof(id, channel->fingerprint());
    channels_.cableLinks[channel->id()] = id;
    record("cable-link", "mode lane carries the link");
    connected(channel, epoch);
    cable_.controlsChanged.emit(id);
}

std::optional<CableBaseLinkPolicy::Route> BridgeModel::linkRoute(const std::string& fingerprint) const {
    const auto held = channels_.current.find(fingerprint);
    if (held == channels_.current.end()) return std::nullopt;
    return channels_.cableLinks.count(held->second->id()) ? CableBaseLinkPolicy::Route::cable
                                                          : CableBaseLinkPolicy::Route::wifi;
}

void BridgeModel::receiveUSBControl(const ChannelPtr& channel, const nlohmann::json& value, const std::string& id,
                                    const std::string& generation) {
    const auto runtime = cable_.controls.find(id);
    if (runtime == cable_.controls.end() || !currentUSBNotificationChannel(channel, id, generation)) {
        channel->close();
        return;
    }
    const auto field = value.find("type");
    if (field == value.end() || !field->is_string()) return;
    const std::string type = field->get<std::string>();
    const std::string fingerprint = channel->fingerprint();
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    std::weak_ptr<ControlChannel> weakChannel = channel;

    if (type.rfind(ClipboardWire::prefix, 0) == 0) {
        ClipboardLink* link = clipboardLink();
        const auto uuid = channelUuid(channel->id());
        if (!link || !uuid) return;
        auto send = [weak, weakChannel, id, generation](const nlohmann::json& message) {
            auto self = weak.lock();
            auto held = weakChannel.lock();
            if (self && held && self->currentUSBNotificationChannel(held, id, generation)) held->send(message);
        };
        auto room = [weakChannel] {
            const auto held = weakChannel.lock();
            if (!held) return false;
            const auto snapshot = held->writeSnapshot();
            return !snapshot.stopped && snapshot.pending < ClipboardLink::roomPerChannel;
        };
        link->receive(fingerprint, *uuid, value, send, room);
        clipboard_.channels[fingerprint].insert(channel->id());
    } else if (type == "app-compatibility-capabilities") {
        receiveUSBCompatibility(channel, value);
    } else if (type == "file-manager-capabilities") {
        if (!runtime->second.admission->admit(*channel, id, generation, value)) {
            channel->close();
            return;
        }
        setFilesLine(id, true, admittedLine);
        // A browser kept for this cable takes the phone back when it is the same phone.
        const auto held = filesEntry_.usbManaged.find(id);
        if (held != filesEntry_.usbManaged.end() && held->second->reconnectIdentity == fingerprint) {
            std::string name = usbDisplayName(id);
            for (const auto& row : status_.devices.get())
                if (row.id == fingerprint) name = row.displayName();
            held->second->reconnected(channel, name, std::nullopt);
        }
    } else if (type == "device-permissions") {
        receivePermissions(value, channel);
    } else if (type == "flow-chat-compat") {
        receiveChatCompat(value);
    } else if (type == "file-manager-response") {
        if (!runtime->second.admission->permits(*channel, id, generation)) {
            channel->close();
            return;
        }
        if (const auto held = filesEntry_.usbManaged.find(id); held != filesEntry_.usbManaged.end())
            held->second->receive(value, channel);
    }
}

void BridgeModel::receiveUSBNotification(const ChannelPtr& channel, const Bytes& data, const std::string& id,
                                         const std::string& generation) {
    if (!currentUSBNotificationChannel(channel, id, generation)) return;
    if (const auto uuid = channelUuid(channel->id())) presentation_.notifications->receive(data, channel->fingerprint(), *uuid);
}

void BridgeModel::usbControlDisconnected(const ChannelPtr& channel, const std::string& id, const std::string& generation) {
    const auto runtime = cable_.controls.find(id);
    if (runtime == cable_.controls.end() || runtime->second.generation != generation || !runtime->second.channel ||
        runtime->second.channel->id() != channel->id())
        return;
    usbCompatibilityDisconnected(channel->fingerprint(), channel->id());
    stopUSBControl(id);
}

void BridgeModel::usbControlHandshakeFailed(const std::string& id, const std::string& generation) {
    const auto runtime = cable_.controls.find(id);
    if (runtime == cable_.controls.end() || runtime->second.generation != generation) return;
    if (sessions_.cable.token(id) != generation) return;
    record("cable-link", "mode control handshake ended unauthenticated");
    cable_.controlUnpaired.insert(id);
    setFilesLine(id, false, handshakeFailedLine);
}

void BridgeModel::stopUSBControl(const std::string& id) {
    cable_.controlUnpaired.erase(id);
    auto entry = cable_.controls.extract(id);
    if (entry.empty()) return;
    auto& runtime = entry.mapped();
    if (runtime.channel) {
        const std::string fingerprint = runtime.channel->fingerprint();
        if (const auto uuid = channelUuid(runtime.channel->id())) {
            presentation_.notifications->disconnect(fingerprint, *uuid);
            if (ClipboardLink* link = clipboardLink()) link->disconnect(fingerprint, *uuid);
        }
        if (auto known = clipboard_.channels.find(fingerprint); known != clipboard_.channels.end())
            known->second.erase(runtime.channel->id());
    }
    runtime.admission->invalidate();
    runtime.binding->invalidate();
    runtime.server->stop();
    // The cable's browser stays open and keeps what it shows.
    if (const auto held = filesEntry_.usbManaged.find(id); held != filesEntry_.usbManaged.end())
        held->second->disconnected();
    setFilesLine(id, false, disconnectedLine);
    cable_.controlsChanged.emit(id);
}

void BridgeModel::updateUSBTrustedPeers(const std::set<std::string>& allowed) {
    for (auto& [id, base] : cable_.bases) base.server->replaceLocalPeers(allowed);
    std::vector<std::string> untrusted;
    for (auto& [id, runtime] : cable_.controls) {
        runtime.binding->replaceTrustedFingerprints(allowed);
        runtime.server->replaceLocalPeers(allowed);
        if (runtime.channel && !allowed.contains(runtime.channel->fingerprint())) untrusted.push_back(id);
    }
    for (const auto& id : untrusted) stopUSBControl(id);
    reconcileUSBRequestListeners();
}

BridgeModel::ChannelPtr BridgeModel::usbControlChannel(const std::string& id) const {
    const auto runtime = cable_.controls.find(id);
    if (runtime == cable_.controls.end() || !runtime->second.channel) return nullptr;
    return runtime->second.channel;
}

}  // namespace tandril
