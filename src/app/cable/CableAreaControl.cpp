// The secure control route of a cable session: the loopback control server bound to one cabled
// device and one session, the channel it admits, what that channel carries, and the route's end.
#include "app/cable/CableArea.h"

#include "app/cable/CableControlServer.h"
#include "app/clipboard/ClipboardLink.h"
#include "app/clipboard/ClipboardWire.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "control-link/USBControlRouteBinding.h"
#include "control-link/USBFilesControlAdmission.h"
#include "pairing/LocalPairingController.h"
#include "platform/dispatch/MainQueueCheck.h"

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

void CableArea::setFilesLine(const std::string& id, std::optional<bool> supported, const std::string& text) {
    needs_.routes.update(id, [&](USBDeviceStatus& status) {
        if (supported) status.fileManagerSupported = *supported;
        status.filesMessage = text;
    });
}

std::shared_ptr<LocalPairingController> CableArea::pairing() const {
    return needs_.phones.pairing();
}

bool CableArea::sessionIs(const std::string& id, const std::string& generation) const {
    return needs_.sessionToken && needs_.sessionToken(id) == generation;
}

std::optional<USBMuxControlRoute> CableArea::prepareControl(const std::string& id, const std::string& generation,
                                                            bool full) {
    requireMainQueue(needs_.main);
    state_.controlUnpaired.erase(id);
    const auto pairing = this->pairing();
    if (!pairing || !needs_.control) {
        setFilesLine(id, std::nullopt, untrustedLine);
        return std::nullopt;
    }
    const auto trusted = pairing->allowedFingerprints();
    if (trusted.empty()) {
        setFilesLine(id, std::nullopt, unpairedLine);
        return std::nullopt;
    }
    auto control = CableControlServer::make(id, generation, trusted, pairing->identity(), full, false, *needs_.control);
    if (!control) {
        setFilesLine(id, std::nullopt, noTokenLine);
        return std::nullopt;
    }
    const auto binding = control->binding();
    const auto server = control->server();
    auto admission = std::make_shared<USBFilesControlAdmission>(binding);

    std::weak_ptr<CableArea> weak = weak_from_this();
    Queue& main = needs_.main;
    server->onHandshakeFailed = [weak, &main, id, generation] {
        main.async([weak, id, generation] {
            if (auto self = weak.lock()) self->controlHandshakeFailed(id, generation);
        });
    };
    if (full) {
        // The route also carries the phone's link: the channels wire it.
        needs_.owners.wireFullLink(*server, id, generation);
    } else {
        server->onConnect = [weak, &main, id, generation](const ChannelPtr& channel) {
            main.async([weak, channel, id, generation] {
                if (auto self = weak.lock()) self->controlConnected(channel, id, generation);
            });
        };
        server->onMessage = [weak, &main, id, generation](const ChannelPtr& channel, const nlohmann::json& value) {
            channel->handOn(main, channel->lastReceivedBytes(), [weak, channel, value, id, generation] {
                if (auto self = weak.lock()) self->receiveControl(channel, value, id, generation);
            });
        };
        // Delivered on the main queue already.
        server->onRawNotificationMessage = [weak, id, generation](const ChannelPtr& channel, const Bytes& data) {
            if (auto self = weak.lock()) self->receiveControlNotification(channel, data, id, generation);
        };
        server->onDisconnect = [weak, &main, id, generation](const ChannelPtr& channel) {
            main.async([weak, channel, id, generation] {
                if (auto self = weak.lock()) self->controlDisconnected(channel, id, generation);
            });
        };
    }

    auto started = control->start();
    if (started.startError) {
        AppDiagnostics::record("usb", "secure control listener did not start: " + *started.startError);
        setFilesLine(id, std::nullopt, noListenerLine);
        return std::nullopt;
    }
    if (!started.route) return std::nullopt;
    if (auto earlier = state_.controls.find(id); earlier != state_.controls.end()) {
        // One route per device: an earlier one that was never stopped ends here.
        earlier->second.admission->invalidate();
        earlier->second.server->stop();
    }
    state_.controls.insert_or_assign(id, CableState::USBControlRuntime{generation, server, binding, admission, nullptr});
    setFilesLine(id, std::nullopt, waitingLine);
    return std::move(started.route);
}

bool CableArea::currentControlChannel(const ChannelPtr& channel, const std::string& id,
                                      const std::string& generation) const {
    requireMainQueue(needs_.main);
    const auto runtime = state_.controls.find(id);
    if (runtime == state_.controls.end() || runtime->second.generation != generation) return false;
    if (!sessionIs(id, generation)) return false;
    if (!runtime->second.channel || runtime->second.channel->id() != channel->id()) return false;
    if (channel->writeSnapshot().stopped) return false;
    return runtime->second.binding->matches(id, generation, channel->fingerprint());
}

bool CableArea::controlAdmissible(const ChannelPtr& channel, const std::string& id, const std::string& generation) const {
    requireMainQueue(needs_.main);
    const auto runtime = state_.controls.find(id);
    if (runtime == state_.controls.end() || runtime->second.generation != generation) return false;
    if (channel->writeSnapshot().stopped) return false;
    if (!sessionIs(id, generation)) return false;
    const auto pairing = this->pairing();
    if (!pairing || !pairing->allowedFingerprints().contains(channel->fingerprint())) return false;
    return runtime->second.binding->matches(id, generation, channel->fingerprint());
}

void CableArea::controlConnected(const ChannelPtr& channel, const std::string& id, const std::string& generation) {
    requireMainQueue(needs_.main);
    if (!controlAdmissible(channel, id, generation)) {
        channel->close();
        return;
    }
    const std::string fingerprint = channel->fingerprint();
    state_.controlUnpaired.erase(id);
    state_.controls.at(id).channel = channel;
    needs_.owners.compatibilityConnected(fingerprint, channel->id());

    std::weak_ptr<CableArea> weak = weak_from_this();
    std::weak_ptr<ControlChannel> weakChannel = channel;
    auto current = [weak, weakChannel, id, generation] {
        auto self = weak.lock();
        auto held = weakChannel.lock();
        return self && held && self->currentControlChannel(held, id, generation);
    };
    if (const auto uuid = channelUuid(channel->id()); uuid) {
        needs_.owners.notificationsConnect(fingerprint, *uuid, current, [current, weakChannel](const nlohmann::json& message) {
            if (!current()) return;
            if (auto held = weakChannel.lock()) held->send(message);
        });
    }
    // The permission report comes with the permissions layer; the phone is asked for it all the same.
    channel->send({{"type", "device-permissions-request"}, {"version", 1}});
    needs_.owners.rememberProof(id, fingerprint);
    state_.controlsChanged.emit(id);
}

void CableArea::receiveControl(const ChannelPtr& channel, const nlohmann::json& value, const std::string& id,
                               const std::string& generation) {
    requireMainQueue(needs_.main);
    const auto runtime = state_.controls.find(id);
    if (runtime == state_.controls.end() || !currentControlChannel(channel, id, generation)) {
        channel->close();
        return;
    }
    const auto field = value.find("type");
    if (field == value.end() || !field->is_string()) return;
    const std::string type = field->get<std::string>();
    std::weak_ptr<CableArea> weak = weak_from_this();
    std::weak_ptr<ControlChannel> weakChannel = channel;

    if (type.rfind(ClipboardWire::prefix, 0) == 0) {
        const auto uuid = channelUuid(channel->id());
        if (!uuid) return;
        auto send = [weak, weakChannel, id, generation](const nlohmann::json& message) {
            auto self = weak.lock();
            auto held = weakChannel.lock();
            if (self && held && self->currentControlChannel(held, id, generation)) held->send(message);
        };
        auto room = [weakChannel] {
            const auto held = weakChannel.lock();
            if (!held) return false;
            const auto snapshot = held->writeSnapshot();
            return !snapshot.stopped && snapshot.pending < ClipboardLink::roomPerChannel;
        };
        needs_.owners.clipboardReceive(channel, *uuid, value, send, room);
    } else if (type == "app-compatibility-capabilities") {
        needs_.owners.receiveCompatibility(channel, value);
    } else if (type == "file-manager-capabilities") {
        if (!runtime->second.admission->admit(*channel, id, generation, value)) {
            channel->close();
            return;
        }
        setFilesLine(id, true, admittedLine);
        needs_.owners.filesAdmitted(id, channel);
    } else if (type == "device-permissions") {
        needs_.owners.receivePermissions(value, channel);
    } else if (type == "flow-chat-compat") {
        needs_.owners.receiveChatCompat(value);
    } else if (type == "file-manager-response") {
        if (!runtime->second.admission->permits(*channel, id, generation)) {
            channel->close();
            return;
        }
        needs_.owners.filesResponse(id, value, channel);
    }
}

void CableArea::receiveControlNotification(const ChannelPtr& channel, const Bytes& data, const std::string& id,
                                           const std::string& generation) {
    requireMainQueue(needs_.main);
    if (!currentControlChannel(channel, id, generation)) return;
    if (const auto uuid = channelUuid(channel->id()); uuid)
        needs_.owners.notificationsReceive(data, channel->fingerprint(), *uuid);
}

void CableArea::controlDisconnected(const ChannelPtr& channel, const std::string& id, const std::string& generation) {
    requireMainQueue(needs_.main);
    const auto runtime = state_.controls.find(id);
    if (runtime == state_.controls.end() || runtime->second.generation != generation || !runtime->second.channel ||
        runtime->second.channel->id() != channel->id())
        return;
    needs_.owners.compatibilityDisconnected(channel->fingerprint(), channel->id());
    stopControl(id);
}

void CableArea::controlHandshakeFailed(const std::string& id, const std::string& generation) {
    requireMainQueue(needs_.main);
    const auto runtime = state_.controls.find(id);
    if (runtime == state_.controls.end() || runtime->second.generation != generation) return;
    if (!sessionIs(id, generation)) return;
    AppDiagnostics::record("cable-link", "mode control handshake ended unauthenticated");
    state_.controlUnpaired.insert(id);
    setFilesLine(id, false, handshakeFailedLine);
}

void CableArea::stopControl(const std::string& id) {
    requireMainQueue(needs_.main);
    state_.controlUnpaired.erase(id);
    auto entry = state_.controls.extract(id);
    if (entry.empty()) return;
    auto& runtime = entry.mapped();
    if (runtime.channel)
        needs_.owners.controlChannelEnded(runtime.channel->fingerprint(), runtime.channel->id());
    runtime.admission->invalidate();
    runtime.binding->invalidate();
    runtime.server->stop();
    // The cable's browser stays open and keeps what it shows.
    needs_.owners.filesDisconnected(id);
    setFilesLine(id, false, disconnectedLine);
    state_.controlsChanged.emit(id);
}

void CableArea::updateTrustedPeers(const std::set<std::string>& allowed) {
    requireMainQueue(needs_.main);
    for (auto& [id, base] : state_.bases) base.server->replaceLocalPeers(allowed);
    std::vector<std::string> untrusted;
    for (auto& [id, runtime] : state_.controls) {
        runtime.binding->replaceTrustedFingerprints(allowed);
        runtime.server->replaceLocalPeers(allowed);
        if (runtime.channel && !allowed.contains(runtime.channel->fingerprint())) untrusted.push_back(id);
    }
    for (const auto& id : untrusted) stopControl(id);
    needs_.actions.reconcileListeners();
}

CableArea::ChannelPtr CableArea::controlChannel(const std::string& id) const {
    requireMainQueue(needs_.main);
    const auto runtime = state_.controls.find(id);
    if (runtime == state_.controls.end() || !runtime->second.channel) return nullptr;
    return runtime->second.channel;
}

}  // namespace tandril
