#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/compatibility/AppCompatibility.h"
#include "app/camera/area/CameraSwitchFacts.h"
#include "app/permissions/DevicePermissionReports.h"
#include "app/device-permissions/DevicePermissionsState.h"
#include "app/facts/CameraRepair.h"
#include "app/facts/DeviceDirectory.h"
#include "app/facts/LocalRouteFacts.h"
#include "app/facts/ModeOperations.h"
#include "app/peer-compatibility/PeerPermissions.h"

namespace tandril {

class CableFacts;
class ChannelDirectory;
class ControlChannel;
class Queue;
class ScreenAccess;
class UserDefaults;
namespace notify {
class NotificationCenter;
}

// Device permissions and camera switches: each device's reported Android permissions, this
// computer's own states, asking devices for fresh reports or to open a permission's settings, the
// camera switch store and what a switch change requires, and each phone's camera readiness.
// Main queue only; what it hands out holds it weakly. It is the `CameraSwitchFacts` the camera
// reads, the `DevicePermissionReports` setup's checklist reads and the `PeerPermissions` peer
// compatibility asks.
class DevicePermissions : public CameraSwitchFacts,
                          public DevicePermissionReports,
                          public PeerPermissions,
                          public std::enable_shared_from_this<DevicePermissions> {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;
    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        UserDefaults& defaults;  // where the camera switches persist
        std::shared_ptr<notify::NotificationCenter> notificationCenter;
        // The channel directory (a device's current channel) and the cable's facts (the cables'
        // authenticated control channels by USB id, a cable's owner).
        ChannelDirectory& channels;
        CableFacts& cable;
        // What setup's checklist is handed besides: the device directory (the menu's rows, the
        // physical devices), the camera's repair, the local route's pairing controller and the menu's mode operations
        // its try-it run starts with.
        DeviceDirectory& devices;
        CameraRepair& camera;
        LocalRouteFacts& local;
        ModeOperations& modes;
        // This computer's facts: screen capture and input, the camera extension.
        ScreenAccess& screen;
        std::function<bool()> cameraExtension = {};
        // What a report changes elsewhere: the messages permission, the files browser's access.
        std::function<void(const std::string& fingerprint)> messagesPermissionChanged = {};
        std::function<void(const std::string& fingerprint, bool allowed)> allFilesAccessChanged = {};
        // What a camera switch change requires elsewhere.
        std::function<void()> publishCameraRoster = {};
        // Every camera of the device, on the network and the cable, with its pending state.
        std::function<void(const std::string& key)> stopCameras = {};
        // The rest of what setup's checklist reads and asks of the app: the local-network browse.
        std::function<void(MacSetup::Services&)> completeSetup = {};
    };

    static std::shared_ptr<DevicePermissions> create(Services services);
    explicit DevicePermissions(Services services);
    DevicePermissions(const DevicePermissions&) = delete;
    DevicePermissions& operator=(const DevicePermissions&) = delete;

    const DevicePermissionsState& state() const { return state_; }
    DevicePermissionsState& state() { return state_; }

    MacSetup& macSetup();
    // This computer's states with the device's reported states merged over them.
    PermissionStates permissionStates(const std::optional<std::string>& networkID,
                                      const std::optional<std::string>& usbID) override;
    // Re-reads this computer's states and asks every reachable device for a fresh report.
    void refresh() override;
    bool canOpenOnDevice(const std::optional<std::string>& networkID,
                         const std::optional<std::string>& usbID) const override;
    // Asks the device to open the settings of one of its permissions; Wi-Fi first, then the cable.
    void openOnAndroid(PermissionID permission, const std::optional<std::string>& networkID,
                       const std::optional<std::string>& usbID) override;
    // A "device-permissions" message of a network or cable control channel.
    void receive(const nlohmann::json& message, const ChannelPtr& channel);

    // ---- PeerPermissions: the compatibility layer's questions, by its names for permissions and features ----
    bool allowed(const std::string& peerID, const std::string& permission) override;
    bool blocks(AppCompatibility::Feature feature, const std::string& peerID) override;
    bool capable(const std::string& peerID) const override;

    const CameraSwitches& cameraSwitches() const;
    bool switchOn(const std::string& id) const override { return cameraSwitches().isOn(id); }
    std::map<std::string, CameraReadiness> readiness() const override;
    void changeCameraSwitches(const std::function<void(CameraSwitches&, UserDefaults*)>& change);
    void applyCameraSwitchEffect(const std::string& key, const CameraSwitchEffect& effect, bool sendOnChannels);
    void setCameraReadiness(const std::string& key, CameraReadiness readiness);
    void sendCameraSwitch(const std::string& key, bool on);
    void stopCameraSessions(const std::string& key);

private:
    Published<CameraSwitches>& cameraSwitchStore() const;
    ChannelPtr cableChannelFor(const std::string& usbID) const;

    Services services_;
    DevicePermissionsState state_;
};

}  // namespace tandril
