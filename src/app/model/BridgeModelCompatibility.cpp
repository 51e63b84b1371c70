// The compatibility area's hook-up: the channel directory, the device directory and the cable's
// facts, the notifications' part, what follows an accepted manifest, the paired phones and the
// remembered cable identities (app/peer-compatibility).
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/local-link/LocalRoute.h"

#include "app/notifications/NativeNotifications.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/sleep-wake/SleepWake.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::shared_ptr<PeerCompatibility> BridgeModel::makeCompatibility() {
    PeerCompatibility::Services services{environment_.main, *environment_.defaults, *channelsArea_,
                                         adapters_->deviceDirectory, adapters_->cableFacts};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.featuresChanged = [this](const std::string& fingerprint) {
        if (notifications_) notifications().featuresChanged(fingerprint);
    };
    services.notificationsConnected = [this](const std::string& fingerprint) {
        if (!notifications_) return false;
        const auto& devices = notifications().devices.get();
        const auto device = devices.find(fingerprint);
        return device != devices.end() && device->second.supported && device->second.connected;
    };
    services.presentNotice = [this](const CompatibilityNoticeLedger::Key& key, const std::string& title,
                                    const std::string& body, PeerCompatibility::NoticeStillValid stillValid,
                                    PeerCompatibility::NoticeOpened opened) {
        if (notifications_)
            notifications().presentCompatibilityNotice(key, title, body, std::move(stillValid), std::move(opened));
    };
    services.manifestAccepted = [this](const ChannelPtr& channel) { sleepArea_->manifestAccepted(channel); };
    services.pairedPeers = [this]() -> std::optional<std::vector<PeerCompatibility::PairedPeer>> {
        const auto pairing = localArea_->state().pairing.get();
        if (!pairing) return std::nullopt;
        const auto allowed = pairing->allowedFingerprints();
        std::vector<PeerCompatibility::PairedPeer> peers;
        for (const auto& peer : pairing->peers.get())
            if (allowed.contains(peer.fingerprint)) peers.push_back({peer.fingerprint, peer.displayName});
        return peers;
    };
    services.cableIdentities = [this] {
        return remembered_ ? remembered_->usbToLocal() : std::map<std::string, std::string>{};
    };
    return std::make_shared<PeerCompatibility>(std::move(services));
}

}  // namespace tandril
