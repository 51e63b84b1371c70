#pragma once
// What the device menu reads of the central model and asks of it. The menu keeps only its own view
// state and reads everything else through this, on the main thread, at every evaluation.

#include "app/compatibility/AppCompatibility.h"
#include "app/display/DisplayModeEditor.h"
#include "app/messages/MessagesRecords.h"
#include "app/devices/DeviceRow.h"
#include "app/roster/PhysicalDevices.h"
#include "app/sessions/SessionOutcome.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "pairing/RefusedDeviceNotice.h"
#include "reachability/MacLinkDiagnosis.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandril {

// A cabled Android device the cable tool reported, as the menu shows it.
struct DeviceMenuCable {
    std::string id;
    std::string title;
    bool present = false;
    bool operator==(const DeviceMenuCable&) const = default;
};

// The Files entry of a device: the sentence and the action's title.
struct DeviceMenuFilesEntry {
    std::string detail;
    std::string actionTitle;
};

// The phone microphone of a device: what the phone advertised (shown on or off), and the sentence.
struct DeviceMenuMicrophone {
    std::optional<bool> advertisedOn;
    std::string detail;
};

// The mode status of one cable.
struct DeviceMenuCableStatus {
    BridgeMode mode = BridgeMode::display;
    bool enabled = false;
    bool stopping = false;
    bool connected = false;
    std::string message;
    std::optional<std::string> error;
};

// A device whose mode waits to be resumed, and the line that says so.
struct DeviceMenuResume {
    std::string device;
    std::string line;
    std::optional<std::string> cause;
    bool working = false;
};

// The features whose permissions the menu checks, as the permission model names them.
enum class MenuPermissionFeature { mirrorUSB, mirrorWiFi, control, split, extend, files, camera, notifications, flow };
// The route whose permission requirements apply.
enum class MenuPermissionRoute { usb, wifi };

// A permission that this computer or the phone still has to grant: its id as the permission model
// names it ("macScreenRecording", "androidAllFiles", …), its side and its title.
struct DeviceMenuPermission {
    std::string id;
    bool android = false;
    std::string title;
    bool operator==(const DeviceMenuPermission&) const = default;
};

// The first missing required and the first missing suggested permission of a feature on a route.
struct DeviceMenuPermissionGaps {
    std::optional<DeviceMenuPermission> required;
    std::optional<DeviceMenuPermission> suggested;
};

// The phase of the camera repair flow: its sentence, its button's title, and whether it is under way.
struct DeviceMenuCameraRecovery {
    std::optional<std::string> message;
    std::optional<std::string> actionTitle;
    bool busy = false;
};

// What a phone reported about starting its camera.
enum class DeviceMenuCameraReadiness { automatic, needsTap, unknown };

// The camera of one phone over the network, as the camera service sees it.
struct DeviceMenuPhoneCamera {
    bool switchOn = false;   // the per-phone camera switch
    bool owned = false;      // its camera runs for this desktop
    bool canStart = false, canStop = false, canSwitch = false;
    bool failed = false;     // the last start failed
    bool channelUp = false;  // its control channel is up
    std::optional<std::string> message;      // what the camera service last said about it
    std::optional<std::string> blockReason;  // why it cannot start now
    std::optional<DeviceMenuCameraReadiness> readiness;  // none: never reported
    std::string listName;    // the name camera apps list it under
};

// The desktop side of the camera: the virtual camera, its repair flow and the cable camera.
struct DeviceMenuCameraHost {
    bool extensionAvailable = false;
    std::string extensionMessage;
    DeviceMenuCameraRecovery recovery;
    bool usbOwned = false;  // a camera runs over some cable
    std::optional<std::string> activeUSBID;
    bool usbCanSwitch = false, usbCanStop = false;
    bool usbAvailable = false, usbLaneAvailable = false;
    std::optional<std::string> usbMessage;
    // Installed, though its camera may not be listed now (its program is coming back).
    bool extensionInstalled = false;
};

enum class CameraCommand { enableMacCamera, start, switchCamera, stop, startUSB, switchUSB, stopUSB };

class DeviceMenuSource {
public:
    virtual ~DeviceMenuSource() = default;

    virtual std::vector<DeviceRow> devices() const = 0;
    virtual std::vector<DeviceMenuCable> usbDevices() const = 0;
    virtual std::vector<PhysicalDevice> physicalDevices() const = 0;
    // Whether a mode runs or starts on that cable.
    virtual bool usbEnabled(const std::string& usbID) const = 0;
    // The cable chosen before, kept by the model.
    virtual std::optional<std::string> selectedUSBID() const = 0;
    // The network id of the device proven (or remembered) to own the cable.
    virtual std::optional<std::string> cableOwner(const std::string& usbID) const = 0;
    // The route of the device's session with the lowest order, if it holds one.
    virtual std::optional<std::string> sessionRoute(const std::set<std::string>& networkIDs,
                                                    const std::set<std::string>& usbIDs) const = 0;
    virtual bool routeSelectionIsBusy(const std::set<std::string>& networkIDs, const std::set<std::string>& usbIDs) const = 0;

    // The mode status of a cable; with no cable, a placeholder with the discovery message.
    virtual DeviceMenuCableStatus cableStatus(const std::optional<std::string>& usbID) const = 0;
    virtual bool usbMediaCanStart(const std::string& usbID) const = 0;
    // Why the cable base link declined one of these cables, if it did.
    virtual std::optional<CableBaseLinkPolicy::Decline> cableLinkNote(const std::set<std::string>& usbIDs) const = 0;
    virtual std::map<std::string, MacLinkCause> linkCauses() const = 0;
    // The waiting resume of the first of these routes that has one.
    virtual std::optional<DeviceMenuResume> resumeStatus(const std::vector<std::string>& routes, const std::string& phone) const = 0;
    virtual std::optional<SessionOutcome> outcome(const std::string& route) const = 0;
    virtual bool sessionInFlight(const std::string& route) const = 0;
    virtual bool phoneMicOn(const std::string& usbID) const = 0;
    virtual bool phoneMicWifiLive(const std::optional<std::string>& deviceID) const = 0;

    // The status message of a files session while it is busy (loading, transferring, reconnecting).
    virtual std::optional<std::string> busyFilesMessage(const std::string& key) const = 0;
    // Whether the device's control channel is one the cable base link carries.
    virtual bool linkedByCable(const std::string& deviceID) const = 0;
    // An account sign-in or sign-out runs.
    virtual bool busy() const = 0;
    // The refused connection attempts of late; the menu decides at each look whether they show.
    virtual RefusedDeviceNotice refusedNotice() const = 0;
    virtual void clearRefusedNotice() = 0;
    // An update is available or ready to install.
    virtual bool updateNeedsAttention() const = 0;
    // Called whenever anything the menu reads may have changed; the menu redraws once per turn.
    virtual void setChanged(std::function<void()> changed) = 0;

    // The mode switch of a route: paused by the user, or a request or stop still pending.
    virtual bool modePaused(const std::string& route) const = 0;
    virtual bool modeTransitionPending(const std::string& route) const = 0;
    // The display-mode editors, by key.
    virtual std::optional<std::string> displayEditorKey(const std::optional<std::string>& networkID,
                                                        const std::optional<std::string>& usbID) const = 0;
    virtual std::optional<DisplayModeEditor> displayEditor(const std::string& key) const = 0;

    // The feature rows.
    virtual std::optional<MessagesCapabilities> messagesCapabilities(const std::string& deviceID) const = 0;
    virtual std::optional<std::string> notificationStatus(const std::string& deviceID) const = 0;
    virtual DeviceMenuFilesEntry filesEntry(const std::optional<std::string>& networkID,
                                            const std::optional<std::string>& usbID) const = 0;
    virtual std::optional<std::string> compatibilityPeerID(const std::optional<std::string>& networkID,
                                                           const std::optional<std::string>& usbID) const = 0;
    virtual std::optional<std::string> clipboardDetail(const std::string& deviceID, const std::string& phone) const = 0;
    virtual std::optional<std::string> phoneMicDevice(const std::optional<std::string>& usbID) const = 0;
    virtual DeviceMenuMicrophone phoneMicrophone(const std::optional<std::string>& deviceID, const std::string& phone) const = 0;

    // Notices: missing permissions, companion apps too old for a feature, route notices.
    virtual DeviceMenuPermissionGaps permissionGaps(MenuPermissionFeature feature, MenuPermissionRoute route,
                                                    const std::optional<std::string>& networkID,
                                                    const std::optional<std::string>& usbID) const = 0;
    // Whether the device reported its Android permission states.
    virtual bool androidPermissionsReported(const std::string& deviceID) const = 0;
    // The name of the side that needs a newer app for the feature, when the peer needs an update.
    virtual std::optional<std::string> compatibilityUpdate(AppCompatibility::Feature feature, const std::string& peerID) const = 0;
    // The session of a route continued on the device's other route; the Duzu sound on a route.
    virtual std::optional<std::string> continuedNotice(const std::string& routeKey) const = 0;
    virtual std::optional<std::string> flowSoundNotice(const std::string& routeKey) const = 0;

    // The camera.
    virtual DeviceMenuCameraHost cameraHost() const = 0;
    virtual DeviceMenuPhoneCamera phoneCamera(const std::string& deviceID) const = 0;

    // The menu's actions on the model; each runs on the main thread.
    virtual void openOnAndroid(const std::string& permissionID, const std::optional<std::string>& networkID,
                               const std::optional<std::string>& usbID) = 0;
    virtual void showCompatibilityHelp(AppCompatibility::Feature feature, const std::string& peerID) = 0;
    virtual void camera(CameraCommand command, const std::optional<std::string>& deviceID) = 0;
    virtual void setCameraSwitch(const std::string& deviceID, bool on) = 0;

    virtual void toggleLocalConnection(const std::string& deviceID) = 0;
    virtual void activateMode(const std::string& route, BridgeMode mode) = 0;
    virtual void pauseMode(const std::string& route) = 0;
    virtual void chooseDisplayMode(const std::string& key, const DisplayModeChoice& choice) = 0;
    virtual void applyDisplayMode(const std::string& key) = 0;
    virtual void openNotifications(const std::optional<std::string>& deviceID) = 0;
    virtual void performFilesEntry(const std::optional<std::string>& networkID, const std::optional<std::string>& usbID) = 0;
    virtual void setPhoneMicrophone(const std::string& deviceID, bool on) = 0;
    virtual void stopResuming(const std::string& device) = 0;
    virtual void dismissOutcome(const std::string& route) = 0;
    virtual void openMessages(const std::optional<std::string>& deviceID) = 0;

    virtual void selectUSBDevice(const std::string& usbID) = 0;
    virtual void forgetLocalDevice(const std::string& deviceID) = 0;
};

}  // namespace tandril
