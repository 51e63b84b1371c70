// The mode switch area made with what it asks of the model, the calls forwarded to it, the mode
// pause area, and the session and cable questions the model's code shares.
#include <algorithm>
#include <filesystem>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/compatibility/AppCompatibility.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/orchestration/mode-resume/ModeResume.h"
#include "app/link/ControlChannels.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/orchestration/mode-pause/ModePause.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/orchestration/wifi-flow-sound/WifiFlowSound.h"
#include "app/orchestration/session-starts/SessionStarts.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/notifications/NativeNotifications.h"
#include "app/sessions/DeviceModeSession.h"
#include "platform/defaults/UserDefaults.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "platform/keychain/Keychain.h"
#include "platform/display/X11DisplaySystem.h"
#include "extend/DisplayArrangement.h"

namespace tandril {

namespace {

bool isCable(const std::string& route) { return route.starts_with("usb:"); }
std::string bareID(const std::string& route) { return route.substr(4); }

// Whether the device's virtual display is still on the desktop, for a session whose helper did not
// confirm its removal. A display left by a helper that has ended (its owner is gone) is released
// first, as the next helper would release it before its own start: only a display that someone
// still holds keeps the session. Without an X server none can be online.
bool heldDisplayOnline(const std::string& deviceID) {
    const auto system = display::X11DisplaySystem::open();
    if (!system) return false;
    system->releaseOrphanedVirtualDisplays();
    return DisplayArrangement::virtualDisplay(*system, deviceID, true).has_value();
}
}  // namespace

// The mode switch area, made with what it asks of the model. The area lives inside the model and
// goes with it, so its services may hold the model plainly.
std::unique_ptr<ModeSwitchArea> BridgeModel::makeModeSwitch() {
    ModeSwitchArea::Services services{environment_.main, sessions_.owner, adapters_->modePauses, adapters_->sessionLedger,
                                      adapters_->cableFacts, adapters_->hostState, adapters_->reservations, adapters_->resumeAttempts,
                                      adapters_->deviceRows, adapters_->cableRoutes, adapters_->cableActions, adapters_->networkStarts,
                                      adapters_->displayEditors, *wifiFlowSound_};
    services.probe = [this](const std::string& route, std::function<void(bool)> completion) {
        channelsArea_->probe(route, std::move(completion));
    };
    services.continuedNotice = [this](const std::string& route, const std::string& sentence) {
        orchestration_.continuedNotice.modify([&](auto& notices) { notices[route] = sentence; });
    };
    services.panelVisible = [this] { return orchestration_.panelVisible(); };
    services.showOutcome = [this](const std::string& device, const std::string& phone, const std::string& title,
                                  const std::string& body) {
        notifications_->showSessionOutcome(device, phone, title, body);
    };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<ModeSwitchArea>(std::move(services));
}

void BridgeModel::wireSessions() {
    auto& o = orchestration_;
    // Whether a peer offers a Duzu feature: the peer manifests of the compatibility exchange.
    if (!o.featureSupported) {
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        o.featureSupported = [weak](const std::string& feature, const std::string& peer) {
            const auto self = weak.lock();
            const auto known = AppCompatibility::featureFromRaw(feature);
            return self && known && self->compatibilityArea_->flowFeatureSupported(*known, std::optional<std::string>(peer));
        };
    }
    modePause_ = makeModePause();
    if (!o.launcher) {
        // The helpers sit in the app's Contents/Helpers, beside the program's own folder.
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        const auto helpers = error ? std::filesystem::path() : program.parent_path().parent_path() / "Helpers";
        SessionPlatform platform;
        platform.helperPath = SessionPlatform::helpersIn(helpers.string());
        platform.record = [](std::string_view category, std::string_view message) {
            AppDiagnostics::record(std::string(category), std::string(message));
        };
        platform.virtualDisplayOnline = heldDisplayOnline;
        // Cable sessions start the same helpers.
        if (!cableSessions_->platform()) cableSessions_->setPlatform(platform);
        o.launcher = std::make_shared<DeviceSessionLauncher>(std::move(platform), environment_.main);
    }
    std::map<std::string, std::string> persisted;
    if (const auto stored = defaults().object(modeIntentsKey); stored && stored->is_object()) {
        bool strings = true;
        for (const auto& [key, value] : stored->items()) strings = strings && value.is_string();
        if (strings)
            for (const auto& [key, value] : stored->items()) persisted[key] = value.get<std::string>();
    }
    modeResume_->intents().set(ModeIntents(persisted));
    macBackArea_->load(std::make_shared<FileKeychain>(), std::make_shared<MacBackSender>());
    // The owner's device of a route: the session device key.
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    sessions_.owner.deviceKey = [weak](const std::string& route) {
        auto self = weak.lock();
        return self ? self->sessionDeviceKey(route) : route;
    };
}

void BridgeModel::setCables(CableOrchestration* cables) { cables_ = cables; }

double BridgeModel::uptime() const { return environment_.main.clock().now(); }

std::unique_ptr<ModePause> BridgeModel::makeModePause() {
    ModePause::Services services{environment_.main, environment_.defaults, orchestration_.flowUSBAssociations};
    services.accounts = [this]() -> const auto& { return remembered_->localToAccount(); };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<ModePause>(std::move(services));
}

ModePauses& BridgeModel::modePauses() { return adapters_->modePauses; }

std::vector<CableCandidate> BridgeModel::usbDevices() const {
    return cables_ ? cables_->candidates() : std::vector<CableCandidate>{};
}

USBDeviceStatus BridgeModel::usbStatus(const std::optional<std::string>& id) const {
    USBDeviceStatus status;
    if (!id) {
        if (cables_) status.message = cables_->discoveryMessage();
        return status;
    }
    if (cables_)
        if (auto stored = cables_->status(*id)) return *stored;
    const auto devices = usbDevices();
    const bool present = std::any_of(devices.begin(), devices.end(),
                                     [&](const CableCandidate& c) { return c.id == *id && c.present; });
    status.message = present ? "Connected by USB. Choose Mirror to start." : "USB disconnected. Reconnect the cable.";
    return status;
}

void BridgeModel::updateUSB(const std::string& id, const std::function<void(USBDeviceStatus&)>& change) {
    auto status = usbStatus(id);
    change(status);
    if (cables_) cables_->storeStatus(id, status);
}

std::string BridgeModel::sessionDeviceKey(const std::string& route) const {
    const auto& assoc = orchestration_.flowUSBAssociations;
    const auto& accounts = remembered_->localToAccount();
    if (isCable(route))
        if (const auto owner = cableOwner(bareID(route))) return FlowPausePolicy::identity(*owner, assoc, accounts);
    return FlowPausePolicy::identity(route, assoc, accounts);
}

std::string BridgeModel::usbDisplayName(const std::string& id) const {
    if (const auto code = defaults().string("usb-model." + id)) return AndroidModelCatalog::name(*code);
    return "Android phone";
}

ModeSwitchArea& BridgeModel::modeSwitch() const { return *modeSwitch_; }

void BridgeModel::disable(const std::string& route, SessionCause cause) { modeSwitch_->disable(route, cause); }

void BridgeModel::reconcileUSBRequestListeners() {
    if (cables_) cables_->reconcileListeners();
}

}  // namespace tandril
