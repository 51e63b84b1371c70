// The secure control route over the cable: the cable area keeps the route (app/cable); here are the
// model's entries onto it and the route that also carries the phone's link, which the channels wire.
#include "app/cable/CableArea.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::optional<USBMuxControlRoute> BridgeModel::prepareUSBControl(const std::string& id, const std::string& generation,
                                                                 bool full) {
    return cableArea_->prepareControl(id, generation, full);
}

void BridgeModel::stopUSBControl(const std::string& id) { cableArea_->stopControl(id); }

BridgeModel::ChannelPtr BridgeModel::usbControlChannel(const std::string& id) const {
    return cableArea_->controlChannel(id);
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
            if (files || !link) self->cableArea_->receiveControl(channel, value, id, generation);
            if (link) self->receive(channel, value, epoch);
        });
    };
    server.onRawNotificationMessage = [weak, id, generation, epoch](const ChannelPtr& channel, const Bytes& data) {
        auto self = weak.lock();
        if (!self) return;
        if (self->channels_.cableLinks.count(channel->id())) self->receiveNotification(channel, data, epoch);
        else self->cableArea_->receiveControlNotification(channel, data, id, generation);
    };
    server.onDisconnect = [weak, &main, id, generation, epoch](const ChannelPtr& channel) {
        main.async([weak, channel, id, generation, epoch] {
            auto self = weak.lock();
            if (!self) return;
            self->disconnected(channel, epoch);
            self->cableArea_->controlDisconnected(channel, id, generation);
        });
    };
}

void BridgeModel::rememberCableProof(const std::string& id, const std::string& fingerprint) {
    const auto pairing = local_.pairing.get();
    const auto allowed = pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
    if (identities_.remembered->rememberUSBProof(id, fingerprint, allowed)) rememberedDevicesChanged();
    if (pairing) pairing->replaceEarlier(fingerprint, identities_.remembered->cableSuccessor());
}

void BridgeModel::usbFullControlConnected(const ChannelPtr& channel, const std::string& id,
                                          const std::string& generation, const Uuid& epoch) {
    if (!cableArea_->controlAdmissible(channel, id, generation)) {
        channel->close();
        return;
    }
    const auto admission = CableBaseLinkPolicy::admit(CableBaseLinkPolicy::Route::cable, linkRoute(channel->fingerprint()));
    if (!isCurrent(epoch) || admission == CableBaseLinkPolicy::Admission::refuse) {
        cableArea_->controlConnected(channel, id, generation);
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

}  // namespace tandril
