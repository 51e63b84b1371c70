#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devices/DeviceRow.h"
#include "app/devices/DeviceSettingsCleanup.h"
#include "app/link/LinkGoodbyes.h"
#include "control-link/LinkClosing.h"
#include "platform/crypto/Uuid.h"
#include "platform/observable/Published.h"
#include "trusted-store/DeviceRouteGrouping.h"

namespace tandril {

class AccountFacts;
class CableHostReports;
class KeptPeerFeatures;
class ChannelDirectory;
class ControlChannel;
class LocalPairingController;
class LocalRouteFacts;
class NotificationDevices;
class Queue;
class RememberedDeviceAssociations;
class SessionLedger;
class SessionRoutes;
class UserDefaults;

// The network devices of the device menu: one row per account device or locally paired phone,
// rebuilt in one reconcile pass; pausing and forgetting a paired phone; what a phone reports
// about itself ("device-info"); and the identity links that tie a phone's local identity to its
// account identity. Main queue only.
class Devices {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        UserDefaults& defaults;  // where each device's chosen mode is stored
        // The channel directory (with the epoch a channel was admitted under and the channels
        // that announced identity links), the account route's devices, registry and epoch, the
        // local route's pairing controller and epoch, the session ledger (the Wi-Fi routes with a
        // running session) and the phones' USB host reports with the news of a newly connected
        // host.
        ChannelDirectory& channels;
        SessionRoutes& sessions;
        AccountFacts& account;
        LocalRouteFacts& local;
        SessionLedger& ledger;
        CableHostReports& hosts;
        // Goodbye to a phone paused or forgotten here.
        LinkGoodbyes& goodbyes;
        // The phone's features kept by peer compatibility: those over the cable remembered after
        // its report, all of them forgotten with it.
        KeptPeerFeatures& kept;
        // The names the notifications show per device and whether more than one device is
        // current; a forgotten phone's notification preferences.
        NotificationDevices& notifications;
        std::function<RememberedDeviceAssociations&()> remembered = {};
        // What pruning the stale settings changes elsewhere.
        std::function<void()> settingsCleared = {};
        std::function<void(const std::string& fingerprint)> removeConnection = {};
        // The camera keeps its exchange state for these devices only.
        std::function<void(const std::set<std::string>& known)> keepCameraPeers = {};
        // Every known device has a camera switch of its own, off for one newly known.
        std::function<void(const std::set<std::string>& known)> registerCameraSwitches = {};
        // The Duzu features remembered for a forgotten phone's cables (their USB ids).
        std::function<void(const std::vector<std::string>& usbIDs)> forgetCableFeatures = {};
        // The start's clearing of phones no longer trusted clears their camera switches too.
        std::function<void(const DeviceSettingsCleanup::Keeping& keeping)> pruneCameraSwitches = {};
        std::function<void()> rememberedDevicesChanged = {};
        // What forgetting a phone clears elsewhere besides its kept features and notification
        // preferences: its Mac-back registration and its camera switch.
        std::function<void(const std::string& fingerprint)> forgotten = {};
        // What a device report needs: the wall clock (seconds since 1970) and the background start
        // rule.
        std::function<double()> wallNow = {};
        std::function<void(const std::string& fingerprint, BridgeMode mode, std::optional<SessionCause> cause)>
            backgroundReport = {};
        // Where this machine's id is read, once, at creation.
        std::string machineIDFile = "/etc/machine-id";
    };

    explicit Devices(Services services);
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    // The rows as the device menu shows them, in the user's collation order. Other areas change
    // fields of a row through `update`.
    const Published<std::vector<DeviceRow>>& rows() const { return rows_; }
    Published<std::vector<DeviceRow>>& rows() { return rows_; }
    // Changes the first row with this id in place; nothing when there is none.
    void update(const std::string& id, const std::function<void(DeviceRow&)>& change);

    // Rebuilds the rows from the account's devices and the paired phones, drops the channels and
    // stops the sessions of devices no longer known, and renames the notifications' devices.
    void reconcile();
    // Pauses a paired phone (goodbye, its session stopped) or resumes it.
    void toggleLocalConnection(const std::string& fingerprint);
    // Forgets a paired phone and everything kept about it.
    void forget(const std::string& fingerprint);

    // A "device-info" report on a current channel; `name` is the reported model name.
    void receiveDeviceInfo(const ChannelPtr& channel, const std::string& name, const nlohmann::json& value);
    // A phone's identity link announcement, and a signed identity link it sent.
    void receiveIdentityLinkCapabilities(const ChannelPtr& channel, const nlohmann::json& value);
    void receiveIdentityLink(const ChannelPtr& channel, const nlohmann::json& value);
    // Asks every capable, current channel whose identity link is missing for it.
    void requestMissingIdentityLinks();

    // This computer's hardware id for device keys: a keyed hash of the machine id (never the raw
    // id); empty when the machine has none.
    static std::string hardwareID(const std::string& machineIDFile = "/etc/machine-id");
    // This computer's device key for one peer, from the hardware id; none without one.
    std::optional<std::string> deviceKey(const std::string& fingerprint) const;
    // Once per run, when a pairing controller exists and the account is settled: clears the
    // settings of devices that are neither paired, nor the account's, nor linked to either.
    void pruneStaleSettingsIfSettled();

private:
    std::set<std::string> accountFingerprints() const;
    std::set<std::string> trustedFingerprints() const;

    Services services_;
    Published<std::vector<DeviceRow>> rows_;
    std::string hardwareID_;
    bool settingsPruned_ = false;
};

}  // namespace tandril
