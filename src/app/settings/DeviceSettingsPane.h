#pragma once
// The settings page of one device: its connection state, a card for the first Android permission
// still to turn on, the same-device question, its compatibility, its Files, External Display,
// Notifications, Connection and Permissions groups, and for a device paired over Wi-Fi the forget
// action with its confirmation. A view over its source; the only state it keeps is the device that
// awaits the forget confirmation (and the sections the app adds, kept across redraws).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "app/display/DisplayModeEditor.h"
#include "app/permissions/Permission.h"
#include "app/permissions/PermissionDevices.h"
#include "app/settings/DeviceDisplayModes.h"
#include "app/settings/DeviceDisplaySection.h"
#include "app/settings/DevicePageConnection.h"
#include "app/settings/DevicePageFiles.h"
#include "app/settings/PermissionDeviceFacts.h"
#include "app/settings/PermissionsPane.h"
#include "app/settings/SettingsBlocks.h"
#include "platform/observable/Signal.h"

#include <QMessageBox>

namespace tandril {

class LocalPairingController;
class SameDeviceQuestionView;

struct DevicePageTexts {
    static constexpr const char* turnOnPrefix = "Turn On ";
    static constexpr const char* onPrefix = "On ";
    static constexpr const char* colonSpace = ": ";
    static constexpr const char* openTandrilOn = "Open Tandril on ";
    static constexpr const char* toChangeFromHere = " to change this from here.";
    static constexpr const char* openOnAndroid = "Open on Android";
    static constexpr const char* alsoWifi = "Also paired over Wi‑Fi";
    static constexpr const char* forgetFooter = "Forgetting removes the pairing on this Mac. Pair again with the QR code to reconnect.";
    static constexpr const char* earlierPrefix = "This looks like an earlier pairing of the same ";
    static constexpr const char* earlierSuffix = ": Tandril on it was reinstalled or reset and paired again, so this entry no longer connects. Forget it to keep one entry. If it is a different phone, keep it.";
    static constexpr const char* forgetTitle = "Forget This Device";
    static constexpr const char* forgetButton = "Forget Device…";
    static constexpr const char* forgetPrefix = "Forget ";
    static constexpr const char* questionMark = "?";
    static constexpr const char* deviceWord = "Device";
    static constexpr const char* forgetMessage = "Pair this device again to reconnect.";
    static constexpr const char* forgetConfirm = "Forget Device";
    static constexpr const char* cancel = "Cancel";
    static constexpr const char* files = "Files";
    static constexpr const char* browseFiles = "Browse Files";
    static constexpr const char* howToUpdate = "How to Update";
    static constexpr const char* oneFolder = "Only One Folder Shared";
    static constexpr const char* allFilesDetail = "Allow All Files Access on Android to browse the whole device.";
    static constexpr const char* allFilesFirst = "Allow All Files Access on Android to browse the whole device. Open Tandril there first.";
    static constexpr const char* notifications = "Notifications";
    static constexpr const char* needsPairing = "Needs Wi‑Fi Pairing";
    static constexpr const char* usbCantRelay = "USB alone can’t relay notifications. Pair this device to see its notifications here.";
    static constexpr const char* showPairingQR = "Show Pairing QR";
    static constexpr const char* connection = "Connection";
    static constexpr const char* usb = "USB";
    static constexpr const char* notConnected = "Not connected.";
    static constexpr const char* wifi = "Wi‑Fi";
    static constexpr const char* paused = "Disconnected. Reconnect to use Wi‑Fi features.";
    static constexpr const char* connectedHere = "Connected on this network.";
    static constexpr const char* notReachable = "Paired. Not reachable right now.";
    static constexpr const char* reconnect = "Reconnect";
    static constexpr const char* disconnect = "Disconnect";
    static constexpr const char* notPaired = "Not paired. Pairing adds notifications and Files without the cable.";
    static constexpr const char* pair = "Pair…";
    static constexpr const char* permissionsOn = "Permissions on ";
    static constexpr const char* reachableFooter = "Permissions open on the device itself; Tandril never changes them for you.";
    static constexpr const char* connectPrefix = "Connect ";
    static constexpr const char* connectSuffix = " with Tandril open to see its current permissions. Anything shown is its last report.";
};

// What a device's page reads and calls: its connections, its permissions, its Files entry and
// its External Display modes, each as the app answers them (none shows nothing of that part and
// does nothing), and the few calls below.
struct DevicePageSource {
    std::shared_ptr<DevicePageConnection> connection;
    std::shared_ptr<PermissionDeviceFacts> permissions;
    std::shared_ptr<DevicePageFiles> files;
    std::shared_ptr<DeviceDisplayModes> display;
    std::function<void()> showPairing;
    // The model's local pairing controller; none while the model has none.
    std::function<LocalPairingController*()> localPairing;
    // The device's compatibility section and its notification controls, made once for a network
    // row and kept while the page shows that row, so that what they hold survives a redraw.
    std::function<QWidget*(const std::string& peerID)> makeCompatibility;
    std::function<QWidget*(const std::string& peerID)> makeNotifications;
    std::function<std::vector<Connection>(std::function<void()>)> watch;
};

class DeviceSettingsPane : public SettingsScroll {
public:
    DeviceSettingsPane(PermissionDevice device, DevicePageSource source, std::optional<PermissionID> highlight,
                       bool allowActions = true, std::function<void()> onForgotten = {}, QWidget* parent = nullptr);

    // What the tests look at.
    StateChip* chip() const { return chip_; }
    QWidget* alsoWifi() const { return alsoWifi_; }
    NextStepCard* card() const { return card_; }
    SettingsRow* filesRow() const { return filesRow_; }
    QAbstractButton* filesButton() const { return filesButton_; }
    SettingsRow* oneFolderRow() const { return oneFolderRow_; }
    QAbstractButton* oneFolderButton() const { return oneFolderButton_; }
    SameDeviceQuestionView* question() const { return question_; }
    QWidget* compatibility() const { return compatibility_; }
    DeviceDisplaySection* display() const { return display_; }
    SettingsGroup* notificationsGroup() const { return notifications_; }
    QWidget* notificationControls() const { return notificationControls_; }
    QAbstractButton* showPairingButton() const { return showPairingButton_; }
    // The page's sections in the order shown (the header first).
    std::vector<QWidget*> sections() const;
    SettingsRow* usbRow() const { return usbRow_; }
    SettingsRow* wifiRow() const { return wifiRow_; }
    QAbstractButton* wifiButton() const { return wifiButton_; }
    std::vector<PermissionRow*> permissionRows() const { return rows_; }
    SettingsGroup* permissionsGroup() const { return permissions_; }
    SettingsGroup* forgetGroup() const { return forgetGroup_; }
    QAbstractButton* forgetButton() const { return forgetButton_; }
    const std::optional<DevicePagePeer>& forgetCandidate() const { return candidate_; }
    QMessageBox* confirmation() const { return confirmation_; }
    // The confirmation's answer: forget (the candidate, then `onForgotten`) or cancel.
    void answerForget(bool forget);

private:
    void rebuild();
    // The kept compatibility section and notification controls for the network row shown now.
    void keepPeerSections(const std::optional<DevicePagePeer>& peer);

    PermissionDevice device_;
    DevicePageSource source_;
    std::optional<PermissionID> highlight_;
    bool allowActions_;
    std::function<void()> onForgotten_;
    std::optional<DevicePagePeer> candidate_;
    std::vector<Connection> watches_;
    QWidget* body_ = nullptr;
    StateChip* chip_ = nullptr;
    QWidget* alsoWifi_ = nullptr;
    NextStepCard* card_ = nullptr;
    SettingsRow* filesRow_ = nullptr;
    QAbstractButton* filesButton_ = nullptr;
    SettingsRow* oneFolderRow_ = nullptr;
    QAbstractButton* oneFolderButton_ = nullptr;
    SameDeviceQuestionView* question_ = nullptr;
    DeviceDisplaySection* display_ = nullptr;
    SettingsGroup* notifications_ = nullptr;
    QAbstractButton* showPairingButton_ = nullptr;
    std::optional<std::string> keptFor_;
    QPointer<QWidget> compatibility_;
    QPointer<QWidget> notificationControls_;
    SettingsRow* usbRow_ = nullptr;
    SettingsRow* wifiRow_ = nullptr;
    QAbstractButton* wifiButton_ = nullptr;
    std::vector<PermissionRow*> rows_;
    SettingsGroup* permissions_ = nullptr;
    SettingsGroup* forgetGroup_ = nullptr;
    QAbstractButton* forgetButton_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace tandril
