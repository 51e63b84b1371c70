#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/compatibility/AppCompatibility.h"
#include "app/compatibility/CableFlowFeatures.h"
#include "app/compatibility/MacCompatibilityExchange.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"

namespace tandril {

class PeerPermissions;

// Peer compatibility: the manifests of the devices and what is remembered of them, the cable Duzu
// features with their upgrade, and what the app sets (the build's settings, the host's name, the
// phones' permissions, the camera extension, the panel, the detected cables and the pointer watch).
struct PeerCompatibilityState {
    enum class Check { checking, checked, unknown, reconnectRequired };
    // The manifest accepted on each device's current network channel, and that channel's id.
    Published<std::map<std::string, AppCompatibility::Manifest>> peerCompatibility;
    std::map<std::string, std::string> peerChannels;
    MacCompatibilityExchange exchange;
    MacCompatibilityExchange usbExchange;
    std::map<std::string, AppCompatibility::Manifest> usbPeerCompatibility;
    std::map<AppCompatibility::Feature, std::set<std::string>> verifiedFlowFeatures;
    // The Mac manifest pinned for a channel (by id) on its first reply.
    std::map<std::string, AppCompatibility::Manifest> localSnapshots;
    Published<std::map<std::string, Check>> checks;
    std::map<std::string, Deadline> checkDeadlines;
    std::map<std::string, double> checkTimes;
    std::map<std::string, AppCompatibility::Manifest> keptManifests;
    bool verifiedLoaded = false;
    // The build's own settings ("CFBundleShortVersionString", "CFBundleVersion") and the
    // host's name; tests replace them.
    std::function<nlohmann::json()> bundleInfo;
    std::function<std::optional<std::string>()> hostName;
    // What readiness and the check need of the phones' permissions, the camera and the panel,
    // which their owners provide; until then nothing is allowed, blocked or shown.
    PeerPermissions* permissions = nullptr;
    std::function<bool()> cameraExtensionAvailable;
    std::function<void(const std::string& peerID, AppCompatibility::Feature)> showPanel;

    // Cable Duzu features: the set each running cable session started with, the upgrade
    // bookkeeping, the cables whose session authenticated (and when, uptime), the pointer.
    std::map<std::string, std::set<std::string>> usbSessionFeatures;
    CableUpgradeLedger cableUpgrades;
    std::set<std::string> usbUpgradeScheduled;
    std::map<std::string, Deadline> upgradeChecks;
    std::set<std::string> usbAuthenticated;
    std::map<std::string, double> usbAuthenticatedAt;
    PointerSide pointerSide;
    bool pointerWatched = false;
    // What the cable side provides beside the cable's facts: the detected cables with their model
    // codes, whether a device reports being on a USB host; and the watchers of the pointer (the
    // Duzu helper's claim, a click on this computer).
    struct CableCandidate {
        std::string id;
        bool present = false;
        std::optional<std::string> model;
    };
    std::function<std::vector<CableCandidate>()> usbDevices;
    std::function<bool(const std::string& fingerprint)> onUSBHost;
    std::function<void(std::function<void()> claimed, std::function<void()> clicked)> watchPointer;
};

// The Duzu features usable over one cable and the device whose manifest speaks for it.
struct CableFeatureSet {
    std::optional<std::string> owner;
    std::set<std::string> features;
    CableFlowFeatures::Source source = CableFlowFeatures::Source::none;
    bool has(AppCompatibility::Feature feature) const;
    bool cameraLane() const;
};

}  // namespace tandril
