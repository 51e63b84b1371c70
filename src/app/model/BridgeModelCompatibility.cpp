// The compatibility area's hook-up: the channel directory, the device directory and the cable's
// facts, the notifications' part, what follows an accepted manifest, the paired phones and the
// remembered cable identities; the model's compatibility calls forwarded to it
// (app/peer-compatibility).
#include "app/model/BridgeModel.h"

#include "app/notifications/NativeNotifications.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/sleep-wake/SleepWake.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

using AppCompatibility::Feature;
using AppCompatibility::Manifest;

std::shared_ptr<PeerCompatibility> BridgeModel::makeCompatibility() {
    PeerCompatibility::Services services{environment_.main, *environment_.defaults, *channelsArea_, deviceDirectory_,
                                         cableFacts_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.featuresChanged = [this](const std::string& fingerprint) {
        if (presentation_.notifications) notifications().featuresChanged(fingerprint);
    };
    services.notificationsConnected = [this](const std::string& fingerprint) {
        if (!presentation_.notifications) return false;
        const auto& devices = notifications().devices.get();
        const auto device = devices.find(fingerprint);
        return device != devices.end() && device->second.supported && device->second.connected;
    };
    services.presentNotice = [this](const CompatibilityNoticeLedger::Key& key, const std::string& title,
                                    const std::string& body, PeerCompatibility::NoticeStillValid stillValid,
                                    PeerCompatibility::NoticeOpened opened) {
        if (presentation_.notifications)
            notifications().presentCompatibilityNotice(key, title, body, std::move(stillValid), std::move(opened));
    };
    services.manifestAccepted = [this](const ChannelPtr& channel) { sleepArea_->manifestAccepted(channel); };
    services.pairedPeers = [this]() -> std::optional<std::vector<PeerCompatibility::PairedPeer>> {
        const auto pairing = local_.pairing.get();
        if (!pairing) return std::nullopt;
        const auto allowed = pairing->allowedFingerprints();
        std::vector<PeerCompatibility::PairedPeer> peers;
        for (const auto& peer : pairing->peers.get())
            if (allowed.contains(peer.fingerprint)) peers.push_back({peer.fingerprint, peer.displayName});
        return peers;
    };
    services.cableIdentities = [this] {
        return identities_.remembered ? identities_.remembered->usbToLocal() : std::map<std::string, std::string>{};
    };
    return std::make_shared<PeerCompatibility>(std::move(services));
}

Manifest BridgeModel::appCompatibility() const {
    return compatibilityArea_->appCompatibility();
}
std::optional<Manifest> BridgeModel::liveManifest(const std::string& fingerprint) const {
    return compatibilityArea_->liveManifest(fingerprint);
}
std::optional<Manifest> BridgeModel::keptManifest(const std::string& fingerprint) {
    return compatibilityArea_->keptManifest(fingerprint);
}
std::optional<Manifest> BridgeModel::knownManifest(const std::string& fingerprint) {
    return compatibilityArea_->knownManifest(fingerprint);
}
void BridgeModel::keepManifest(const Manifest& manifest, const std::string& fingerprint) {
    compatibilityArea_->keepManifest(manifest, fingerprint);
}
bool BridgeModel::hasCompatibilityEvidence(const std::string& fingerprint) {
    return compatibilityArea_->hasCompatibilityEvidence(fingerprint);
}
bool BridgeModel::flowFeatureSupported(Feature feature, const std::optional<std::string>& peerID) {
    return compatibilityArea_->flowFeatureSupported(feature, peerID);
}
std::int64_t BridgeModel::cameraRevision(const std::optional<std::string>& peerID) {
    return compatibilityArea_->cameraRevision(peerID);
}
std::optional<std::string> BridgeModel::usbModelCode(const std::string& usbID, const std::optional<std::string>& model) {
    return compatibilityArea_->usbModelCode(usbID, model);
}
const std::map<Feature, std::set<std::string>>& BridgeModel::verifiedFlowFeatures() {
    return compatibilityArea_->verifiedFlowFeatures();
}
void BridgeModel::compatibilityConnected(const std::string& fingerprint, const std::string& channelID) {
    compatibilityArea_->compatibilityConnected(fingerprint, channelID);
}
void BridgeModel::compatibilityRemoved(const std::string& fingerprint, const std::string& channelID) {
    compatibilityArea_->compatibilityRemoved(fingerprint, channelID);
}
void BridgeModel::receiveCompatibility(const ChannelPtr& channel, const nlohmann::json& value) {
    compatibilityArea_->receiveCompatibility(channel, value);
}
void BridgeModel::usbCompatibilityConnected(const std::string& fingerprint, const std::string& channelID) {
    compatibilityArea_->usbCompatibilityConnected(fingerprint, channelID);
}
void BridgeModel::usbCompatibilityDisconnected(const std::string& fingerprint, const std::string& channelID) {
    compatibilityArea_->usbCompatibilityDisconnected(fingerprint, channelID);
}
void BridgeModel::receiveUSBCompatibility(const ChannelPtr& channel, const nlohmann::json& value) {
    compatibilityArea_->receiveUSBCompatibility(channel, value);
}
void BridgeModel::recordFlowComposition(const Manifest& manifest, const std::string& fingerprint) {
    compatibilityArea_->recordFlowComposition(manifest, fingerprint);
}
bool BridgeModel::flowFeature(Feature feature, const Manifest& manifest) const {
    return compatibilityArea_->flowFeature(feature, manifest);
}
void BridgeModel::forgetKeptCompatibility(const std::string& fingerprint) {
    compatibilityArea_->forgetKeptCompatibility(fingerprint);
}
std::set<std::string> BridgeModel::cableSupportedFeatures(const std::optional<std::string>& owner) {
    return compatibilityArea_->cableSupportedFeatures(owner);
}
void BridgeModel::rememberCableFlowFeatures(const std::optional<std::string>& owner, bool confirmed) {
    compatibilityArea_->rememberCableFlowFeatures(owner, confirmed);
}
AppCompatibilityPolicy::Resolution BridgeModel::compatibilityResolution(Feature feature, const std::string& peerID) const {
    return compatibilityArea_->compatibilityResolution(feature, peerID);
}
bool BridgeModel::compatibilityFeatureReady(Feature feature, const std::string& peerID) const {
    return compatibilityArea_->compatibilityFeatureReady(feature, peerID);
}
std::optional<std::pair<Feature, AppCompatibilityPolicy::Update>> BridgeModel::compatibilityUpdate(const std::string& peerID) const {
    return compatibilityArea_->compatibilityUpdate(peerID);
}
std::optional<std::string> BridgeModel::compatibilityWorkingText(const std::string& peerID, Feature excluding) const {
    return compatibilityArea_->compatibilityWorkingText(peerID, excluding);
}
void BridgeModel::showCompatibilityHelp(Feature feature, const std::string& peerID, bool notifyBlockedAction) {
    compatibilityArea_->showCompatibilityHelp(feature, peerID, notifyBlockedAction);
}
void BridgeModel::checkAppCompatibility(const std::string& peerID) {
    compatibilityArea_->checkAppCompatibility(peerID);
}
void BridgeModel::receiveChatCompat(const nlohmann::json& value) {
    compatibilityArea_->receiveChatCompat(value);
}
BridgeModel::CableFeatureSet BridgeModel::cableFeatures(const std::string& usbID) {
    return compatibilityArea_->cableFeatures(usbID);
}
std::vector<std::string> BridgeModel::cableEvidenceOwners(const std::string& usbID) {
    return compatibilityArea_->cableEvidenceOwners(usbID);
}
double BridgeModel::cableSessionAge(const std::string& usbID) const {
    return compatibilityArea_->cableSessionAge(usbID);
}
bool BridgeModel::cableUpgradeDue(const std::string& usbID, const std::set<std::string>& running) {
    return compatibilityArea_->cableUpgradeDue(usbID, running);
}
void BridgeModel::upgradeCableFlows() {
    compatibilityArea_->upgradeCableFlows();
}
void BridgeModel::checkCableUpgrade(const std::string& usbID) {
    compatibilityArea_->checkCableUpgrade(usbID);
}
void BridgeModel::watchPointerSide() {
    compatibilityArea_->watchPointerSide();
}
void BridgeModel::macPointerMoved() {
    compatibilityArea_->macPointerMoved();
}
std::string BridgeModel::keptManifestKey(const std::string& fingerprint) {
    return PeerCompatibility::keptManifestKey(fingerprint);
}

}  // namespace tandril
