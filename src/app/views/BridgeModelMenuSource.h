#pragma once
#include <functional>
// The device menu's view of the central model. What the model does not hold yet (cables, sessions
// and their outcomes, resume intents, the phone microphone, updates) reads as absent; the actions the
// model does not offer yet write one line to the diagnostic log.

#include "app/views/DeviceMenuSource.h"
#include "platform/observable/Signal.h"

#include <memory>
#include <vector>

namespace tandril {

class BridgeModel;

enum class PermissionID;

class BridgeModelMenuSource final : public DeviceMenuSource {
public:
    explicit BridgeModelMenuSource(std::shared_ptr<BridgeModel> model);
    // Where the notifications row leads: the device's notification settings, or the notification
    // setup with no device.
    std::function<void(const std::optional<std::string>& deviceID)> notificationSettings;
    // The Settings button's update badge follows the update service: `needsAttention` answers
    // whether an update is available or ready to install, `changed` fires at each change.
    void followUpdates(std::function<bool()> needsAttention, Signal<>* changed);
    ~BridgeModelMenuSource() override;
    // The permission a menu name (the permission model's case name, "macCameraExtension") stands for.
    static std::optional<PermissionID> permissionNamed(const std::string& name);

    std::vector<DeviceRow> devices() const override;
    std::vector<DeviceMenuCable> usbDevices() const override;
    std::vector<PhysicalDevice> physicalDevices() const override;
    bool usbEnabled(const std::string& usbID) const override;
    std::optional<std::string> selectedUSBID() const override;
    std::optional<std::string> cableOwner(const std::string& usbID) const override;
    std::optional<std::string> sessionRoute(const std::set<std::string>& networkIDs,
                                            const std::set<std::string>& usbIDs) const override;
    bool routeSelectionIsBusy(const std::set<std::string>& networkIDs, const std::set<std::string>& usbIDs) const override;
    DeviceMenuCableStatus cableStatus(const std::optional<std::string>& usbID) const override;
    bool usbMediaCanStart(const std::string& usbID) const override;
    std::optional<CableBaseLinkPolicy::Decline> cableLinkNote(const std::set<std::string>& usbIDs) const override;
    std::map<std::string, MacLinkCause> linkCauses() const override;
    std::optional<DeviceMenuResume> resumeStatus(const std::vector<std::string>& routes, const std::string& phone) const override;
    std::optional<SessionOutcome> outcome(const std::string& route) const override;
    bool sessionInFlight(const std::string& route) const override;
    bool phoneMicOn(const std::string& usbID) const override;
    bool phoneMicWifiLive(const std::optional<std::string>& deviceID) const override;
    std::optional<std::string> busyFilesMessage(const std::string& key) const override;
    bool linkedByCable(const std::string& deviceID) const override;
    bool busy() const override;
    RefusedDeviceNotice refusedNotice() const override;
    void clearRefusedNotice() override;
    bool updateNeedsAttention() const override;
    void setChanged(std::function<void()> changed) override;
    std::optional<MessagesCapabilities> messagesCapabilities(const std::string& deviceID) const override;
    std::optional<std::string> notificationStatus(const std::string& deviceID) const override;
    DeviceMenuFilesEntry filesEntry(const std::optional<std::string>& networkID, const std::optional<std::string>& usbID) const override;
    std::optional<std::string> compatibilityPeerID(const std::optional<std::string>& networkID,
                                                   const std::optional<std::string>& usbID) const override;
    std::optional<std::string> clipboardDetail(const std::string& deviceID, const std::string& phone) const override;
    std::optional<std::string> phoneMicDevice(const std::optional<std::string>& usbID) const override;
    DeviceMenuMicrophone phoneMicrophone(const std::optional<std::string>& deviceID, const std::string& phone) const override;
    void openNotifications(const std::optional<std::string>& deviceID) override;
    void performFilesEntry(const std::optional<std::string>& networkID, const std::optional<std::string>& usbID) override;
    void setPhoneMicrophone(const std::string& deviceID, bool on) override;
    bool modePaused(const std::string& route) const override;
    bool modeTransitionPending(const std::string& route) const override;
    std::optional<std::string> displayEditorKey(const std::optional<std::string>& networkID,
                                                const std::optional<std::string>& usbID) const override;
    std::optional<DisplayModeEditor> displayEditor(const std::string& key) const override;
    void chooseDisplayMode(const std::string& key, const DisplayModeChoice& choice) override;
    void applyDisplayMode(const std::string& key) override;
    void pauseMode(const std::string& route) override;
    void toggleLocalConnection(const std::string& deviceID) override;
    void activateMode(const std::string& route, BridgeMode mode) override;
    void stopResuming(const std::string& device) override;
    void dismissOutcome(const std::string& route) override;
    void openMessages(const std::optional<std::string>& deviceID) override;
    void selectUSBDevice(const std::string& usbID) override;
    void forgetLocalDevice(const std::string& deviceID) override;
    DeviceMenuPermissionGaps permissionGaps(MenuPermissionFeature feature, MenuPermissionRoute route,
                                            const std::optional<std::string>& networkID,
                                            const std::optional<std::string>& usbID) const override;
    bool androidPermissionsReported(const std::string& deviceID) const override;
    std::optional<std::string> compatibilityUpdate(AppCompatibility::Feature feature, const std::string& peerID) const override;
    std::optional<std::string> continuedNotice(const std::string& routeKey) const override;
    std::optional<std::string> flowSoundNotice(const std::string& routeKey) const override;
    DeviceMenuCameraHost cameraHost() const override;
    DeviceMenuPhoneCamera phoneCamera(const std::string& deviceID) const override;
    void openOnAndroid(const std::string& permissionID, const std::optional<std::string>& networkID,
                       const std::optional<std::string>& usbID) override;
    void showCompatibilityHelp(AppCompatibility::Feature feature, const std::string& peerID) override;
    void camera(CameraCommand command, const std::optional<std::string>& deviceID) override;
    void setCameraSwitch(const std::string& deviceID, bool on) override;

private:
    void notBuilt(const std::string& what) const;

    std::shared_ptr<BridgeModel> model_;
    std::function<void()> changed_;
    std::vector<Connection> watches_;
    std::function<bool()> updateNeedsAttention_;
};

}  // namespace tandril
