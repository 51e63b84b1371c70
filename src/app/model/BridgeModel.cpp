// The model's creation and start-up, the epoch test and the row helper.
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/link/ControlChannels.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/cable/CableArea.h"
#include "app/orchestration/mode-pause/ModePause.h"

#include "app/account-route/AccountRoute.h"
#include "app/cards/Cards.h"
#include "app/clipboard/SharedClipboard.h"
#include "app/device-files/DeviceFiles.h"
#include "app/devices/Devices.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/local-link/LocalRoute.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "app/orchestration/mode-resume/ModeResume.h"
#include "app/orchestration/wifi-flow-sound/WifiFlowSound.h"
#include "app/orchestration/session-releases/SessionReleases.h"
#include "app/orchestration/session-reports/SessionStatusReports.h"
#include "app/orchestration/session-requests/PhoneSessionRequests.h"

#include <chrono>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/messages/MessagesModel.h"
#include "app/notifications/NativeNotifications.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

namespace tandril {

std::shared_ptr<BridgeModel> BridgeModel::create(Environment environment, bool startUp) {
    auto model = std::make_shared<BridgeModel>(Token{}, std::move(environment));
    model->wireSessions();
    model->wireCable();
    model->wirePermissions();
    model->wireMic();
    if (startUp) model->startUp();
    return model;
}

BridgeModel::BridgeModel(Token, Environment environment)
    : environment_(std::move(environment)),
      // The interfaces the model answers itself, before every area they are handed to.
      adapters_(std::make_unique<Adapters>(*this)),
      // The notification presenter, which the devices area tells of the devices.
      notifications_(std::make_shared<NativeNotifications>(
          NativeNotifications::Environment{environment_.main, environment_.notificationCenter, environment_.focus,
                                           environment_.defaults, [] { return paths::temporaryDirectory(); }})),
      // Link: the channels and their links, the channel directory the areas are given. Then the
      // mode switch, which answers the session routes, and the areas the model's own state refers to.
      channelsArea_(makeChannels()),
      // Duzu's sound over Wi-Fi: its area, over the orchestration state's sound notices, which the
      // mode switch stops.
      wifiFlowSound_(makeWifiFlowSound()),
      modeSwitch_(makeModeSwitch()),
      // Peer compatibility: the compatibility area, which the devices area asks of kept features.
      compatibilityArea_(makeCompatibility()),
      // The local route: the local route area, with the refused devices' notice; the devices area
      // reads its facts.
      localArea_(makeLocal()),
      // Devices: the rows, pausing and forgetting, device reports, identity links.
      devices_(makeDevices()),
      // The account route: the account area, with the device menu's account lines.
      accountArea_(makeAccount()),
      // Sleep and wake: the sleep area.
      sleepArea_(makeSleep()),
      // External Display modes: their area.
      displayModesArea_(makeDisplayModes()),
      // The Mac-back beacons: their area.
      macBackArea_(makeMacBack()),
      // A phone's session requests: their area.
      sessionRequests_(makeSessionRequests()),
      // A phone's status reports of its side of a session: their area.
      statusReports_(makeStatusReports()),
      // Resume of a mode after a passing loss: its area, over the orchestration state's intents.
      modeResume_(makeModeResume()),
      // Start bounds, the phone's waiting answers and reservation releases: their area.
      releases_(makeReleases()),
      // The starts over Wi-Fi and Remote Mac: their area.
      sessionStarts_(makeSessionStarts()),
      // The shared clipboard: the clipboard area.
      clipboardArea_(makeClipboard()),
      // Files: the device files area.
      filesArea_(makeFiles()) {
    if (!environment_.wallNow) {
        environment_.wallNow = [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    }
    accountArea_->state().remoteEnabled = defaults().boolValue("remote-enabled").value_or(false);
    messages_ = std::make_unique<MessagesModel>(environment_.main);
    remembered_ = std::make_unique<RememberedDeviceAssociations>(environment_.defaults);
    makeCards();
    makePermissions();
    makeCamera();
}

BridgeModel::~BridgeModel() {
    // Servers first: their workers may still hop to the main queue with weak references only.
    if (localArea_->state().server) localArea_->state().server->stop();
    localArea_->state().server.reset();
    if (localArea_->state().baseLink) localArea_->state().baseLink->stop();
    NativeNotifications::log = nullptr;
}

void BridgeModel::startUp() {
    installPresenterCallbacks();
    notifications_->start();

    std::weak_ptr<BridgeModel> weak = weak_from_this();
    localArea_->state().baseLink->onChange = [weak] {
        if (auto self = weak.lock()) {
            self->localArea_->refreshBaseLink(BaseLinkTrigger::networkChange);
            self->macBackArea_->announce(MacBackTrigger::network);
        }
    };
    if (environment_.watchNetwork) {
        try {
            localArea_->state().baseLink->start();
        } catch (const std::exception& error) {
            Logger(std::string(identifiers::developer(".corvane")), "connection")
                .error(std::string("network path watch unavailable: ") + error.what());
        }
    }
    localArea_->startLocalConnections();
    macBackArea_->announce(MacBackTrigger::launch);
    if (environment_.discoverCables) cableArea_->startDiscovery();
}

void BridgeModel::openNotifications(const std::optional<std::string>& deviceID) {
    if (showNotificationSettings_) {
        showNotificationSettings_(deviceID);
    } else {
        record("notifications", "settings requested device=" + deviceID.value_or("-").substr(0, 8));
    }
}

void BridgeModel::installPresenterCallbacks() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    auto& presenter = *notifications_;
    // One-time codes and conversations are features the phone's app announces in its manifest.
    presenter.supportsCodes = [weak](const std::string& device) {
        const auto self = weak.lock();
        return self && self->compatibilityArea_->flowFeatureSupported(AppCompatibility::Feature::notificationCodes, device);
    };
    presenter.supportsConversations = [weak](const std::string& device) {
        const auto self = weak.lock();
        return self && self->compatibilityArea_->flowFeatureSupported(AppCompatibility::Feature::notificationConversations, device);
    };
    // A card whose notification the phone cannot open leads to that device's notification settings.
    presenter.openDevice = [weak](const std::string& device) {
        if (auto self = weak.lock()) self->openNotifications(device);
    };
    NativeNotifications::log = [](const std::string& line) { AppDiagnostics::record("calls", line); };
    messages_->openPermission = [weak](const std::string& device) {
        if (auto self = weak.lock())
            self->permissions_->openOnAndroid(PermissionID::androidMessages, device, std::nullopt);
    };
    messageNames_ = devices_->rows().observe([weak](const std::vector<DeviceRow>& rows) {
        const auto self = weak.lock();
        if (!self) return;
        for (const auto& row : rows) {
            const auto known = self->messages_->devices->find(row.id);
            if (known != self->messages_->devices->end() && known->second.name != row.displayName())
                self->messages_->registerDevice(row.id, row.displayName());
        }
    });
    messages_->onIncoming = [weak](const std::string& device, const SmsIncoming&, const std::optional<std::string>&) {
        if (auto self = weak.lock()) self->record("messages", "incoming device=" + device.substr(0, 8));
    };
    cards_->install();
}

bool BridgeModel::isCurrent(const Uuid& epoch) const {
    if (terminating_ || hostSleeping_) return false;
    if (epoch == accountArea_->state().epoch && accountArea_->state().server) return true;
    if (epoch == localArea_->state().epoch && localArea_->state().server) return true;
    return false;
}

void BridgeModel::update(const std::string& id, const std::function<void(DeviceRow&)>& change) {
    devices_->update(id, change);
}

double BridgeModel::wallNow() const { return environment_.wallNow(); }

void BridgeModel::record(const std::string& category, const std::string& message) const {
    AppDiagnostics::record(category, message);
}

}  // namespace tandril
