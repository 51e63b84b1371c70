#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/compatibility/AppCompatibility.h"
#include "app/compatibility/AppCompatibilityPolicy.h"
#include "app/compatibility/CompatibilityNoticeLedger.h"
#include "app/camera/area/CameraRevisions.h"
#include "app/devices/KeptPeerFeatures.h"
#include "app/peer-compatibility/PeerCompatibilityState.h"
#include "app/sleep-wake/PeerManifests.h"

namespace tandril {

class CableFacts;
class ChannelDirectory;
class DeviceDirectory;
class ControlChannel;
class ModeSession;
class Queue;
class UserDefaults;

// Peer compatibility of the connected devices: the manifests accepted on their network and cable
// control channels, this computer's own manifest and the copy pinned for each channel, the kept
// manifests and the verified Duzu features, what a feature needs of a device now and the update
// notice, the device's check, and the Duzu features of a cable with their upgrade. Main queue
// only; its deadlines and notices hold it weakly.
class PeerCompatibility : public CameraRevisions,
                          public PeerManifests,
                          public KeptPeerFeatures,
                          public std::enable_shared_from_this<PeerCompatibility> {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;
    using Feature = AppCompatibility::Feature;
    using Manifest = AppCompatibility::Manifest;
    using Check = PeerCompatibilityState::Check;
    static constexpr double checkDeadlineSeconds = 6.0;
    static constexpr double checkInterval = 1.0;

    // A paired phone allowed to connect.
    struct PairedPeer {
        std::string fingerprint;
        std::string name;
    };
    using NoticeStillValid = std::function<bool()>;
    using NoticeOpened = std::function<void()>;

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        UserDefaults& defaults;
        // The channel directory, the device directory (a device's row) and the cable's facts (the
        // mode session running on a cable).
        ChannelDirectory& channels;
        DeviceDirectory& devices;
        CableFacts& cable;
        // The notifications: a device's features changed; whether its mirrored notifications are
        // on and connected; posting an update notice once. Unset: there are no notifications.
        std::function<void(const std::string& fingerprint)> featuresChanged = {};
        std::function<bool(const std::string& fingerprint)> notificationsConnected = {};
        std::function<void(const CompatibilityNoticeLedger::Key& key, const std::string& title, const std::string& body,
                           NoticeStillValid stillValid, NoticeOpened opened)>
            presentNotice = {};
        // A network channel's manifest was accepted and answered (the display density goes again).
        std::function<void(const ChannelPtr& channel)> manifestAccepted = {};
        // The paired phones allowed to connect; none while there is no pairing controller.
        std::function<std::optional<std::vector<PairedPeer>>()> pairedPeers = {};
        // The remembered cable identities: USB id to the device's fingerprint.
        std::function<std::map<std::string, std::string>()> cableIdentities = {};
    };

    explicit PeerCompatibility(Services services);
    PeerCompatibility(const PeerCompatibility&) = delete;
    PeerCompatibility& operator=(const PeerCompatibility&) = delete;

    const PeerCompatibilityState& state() const { return state_; }
    PeerCompatibilityState& state() { return state_; }

    // This computer's own manifest, from the host's name and the build's settings, on every read.
    Manifest appCompatibility() const;
    // The manifest of the device's current network channel, else of its cable channel.
    std::optional<Manifest> liveManifest(const std::string& fingerprint) const;
    std::optional<Manifest> keptManifest(const std::string& fingerprint);
    std::optional<Manifest> knownManifest(const std::string& fingerprint);
    void keepManifest(const Manifest& manifest, const std::string& fingerprint);
    static std::string keptManifestKey(const std::string& fingerprint);
    bool hasCompatibilityEvidence(const std::string& fingerprint);
    bool flowFeatureSupported(Feature feature, const std::optional<std::string>& peerID);
    std::int64_t cameraRevision(const std::optional<std::string>& peerID) override;
    // Whether the manifest the phone sent on this connection offers the feature.
    bool offers(const std::string& fingerprint, Feature feature) const override;
    // The model code of a detected cable device, remembered under "usb-model." for when it is
    // detected without one.
    std::optional<std::string> usbModelCode(const std::string& usbID, const std::optional<std::string>& model);
    const std::map<Feature, std::set<std::string>>& verifiedFlowFeatures();
    // Network channels: a new channel, a removed connection, an advertisement.
    void compatibilityConnected(const std::string& fingerprint, const std::string& channelID);
    void compatibilityRemoved(const std::string& fingerprint, const std::string& channelID);
    void receiveCompatibility(const ChannelPtr& channel, const nlohmann::json& value);
    // Cable control channels.
    void usbCompatibilityConnected(const std::string& fingerprint, const std::string& channelID);
    void usbCompatibilityDisconnected(const std::string& fingerprint, const std::string& channelID);
    void receiveUSBCompatibility(const ChannelPtr& channel, const nlohmann::json& value);
    void recordFlowComposition(const Manifest& manifest, const std::string& fingerprint);
    // Whether this computer's manifest and the peer's agree on a feature.
    bool flowFeature(Feature feature, const Manifest& manifest) const;
    // Forgets the device's kept manifest and its place in every verified Duzu feature set, in
    // memory and in the defaults.
    void forgetKeptCompatibility(const std::string& fingerprint);
    // The Duzu features and lanes a cable owned by this device may use.
    std::set<std::string> cableSupportedFeatures(const std::optional<std::string>& owner);
    // Brings the remembered features of the device's cables (every cable without an owner) up to
    // what its manifest now says.
    void rememberCableFlowFeatures(const std::optional<std::string>& owner, bool confirmed = false);
    // ---- KeptPeerFeatures: what the devices area asks of the features kept for each phone ----
    void rememberCableFeatures(const std::string& fingerprint) override { rememberCableFlowFeatures(fingerprint); }
    void forgetKept(const std::string& fingerprint) override { forgetKeptCompatibility(fingerprint); }
    // Whether a feature can be used with a device now, and if not why.
    AppCompatibilityPolicy::Resolution compatibilityResolution(Feature feature, const std::string& peerID) const;
    bool compatibilityFeatureReady(Feature feature, const std::string& peerID) const;
    std::optional<std::pair<Feature, AppCompatibilityPolicy::Update>> compatibilityUpdate(
        const std::string& peerID) const;
    std::optional<std::string> compatibilityWorkingText(const std::string& peerID, Feature excluding) const;
    void showCompatibilityHelp(Feature feature, const std::string& peerID, bool notifyBlockedAction = false);
    // Asks the device again, with a 6-second deadline; the answer is its manifest.
    void checkAppCompatibility(const std::string& peerID);
    // "flow-chat-compat" reports, kept in the chat compatibility log.
    void receiveChatCompat(const nlohmann::json& value);
    // Cable Duzu features and their upgrade.
    CableFeatureSet cableFeatures(const std::string& usbID);
    std::vector<std::string> cableEvidenceOwners(const std::string& usbID);
    double cableSessionAge(const std::string& usbID) const;
    bool cableUpgradeDue(const std::string& usbID, const std::set<std::string>& running);
    void upgradeCableFlows();
    void checkCableUpgrade(const std::string& usbID);
    void watchPointerSide();
    void macPointerMoved();

private:
    // The mode session running on a cable; none without one.
    std::shared_ptr<ModeSession> cableSession(const std::string& usbID) const;
    Services services_;
    PeerCompatibilityState state_;
};

}  // namespace tandril
