// The mode switcher's callbacks, the small operations they share, and the menu's mode operations.
#include <algorithm>
#include <filesystem>

#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/compatibility/AppCompatibility.h"
#include "app/model/BridgeModel.h"
#include "app/orchestration/mode-pause/ModePause.h"
#include "app/orchestration/session-starts/SessionStarts.h"
#include "app/orchestration/SessionRoutes.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/notifications/NativeNotifications.h"
#include "app/sessions/DeviceModeSession.h"
#include "platform/defaults/UserDefaults.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "platform/keychain/Keychain.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

bool isCable(const std::string& route) { return route.starts_with("usb:"); }
std::string bareID(const std::string& route) { return route.substr(4); }
std::string modeTitle(int mode) {
    const auto m = bridgeModeFromRaw(mode);
    return m ? title(*m) : "mode " + std::to_string(mode);
}

using Gate = ExternalDisplaySafetyPolicy;

}  // namespace

// The session routes the areas are given: the model's sessions, asked and driven in place.
class BridgeModel::ModelSessionRoutes final : public SessionRoutes {
public:
    explicit ModelSessionRoutes(BridgeModel& model) : model_(model) {}

    std::optional<BridgeMode> running(const std::string& route) const override {
        requireMainQueue(model_.main());
        const auto session = route.starts_with("usb:") ? model_.sessions_.cable[route.substr(4)]
                                                       : model_.sessions_.network[route];
        if (!session || !*session) return std::nullopt;
        return (*session)->mode();
    }
    bool inFlight(const std::string& route) const override {
        requireMainQueue(model_.main());
        return model_.sessionInFlight(route);
    }
    void start(const std::string& route, BridgeMode mode, const std::string& source) override {
        requireMainQueue(model_.main());
        model_.activateMode(route, mode, source);
    }
    void stop(const std::string& route, SessionCause cause) override {
        requireMainQueue(model_.main());
        if (route.starts_with("usb:")) model_.disableUSB(route.substr(4), cause);
        else model_.disable(route, cause);
    }

private:
    BridgeModel& model_;
};

std::unique_ptr<SessionRoutes> BridgeModel::makeSessionRoutes(BridgeModel& model) {
    return std::make_unique<ModelSessionRoutes>(model);
}

void BridgeModel::wireSessions() {
    auto& o = orchestration_;
    // Whether a peer offers a Duzu feature: the peer manifests of the compatibility exchange.
    if (!o.featureSupported) {
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        o.featureSupported = [weak](const std::string& feature, const std::string& peer) {
            const auto self = weak.lock();
            const auto known = AppCompatibility::featureFromRaw(feature);
            return self && known && self->flowFeatureSupported(*known, std::optional<std::string>(peer));
        };
    }
    o.modeSwitch = ModeSwitcher::create();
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
        // Cable sessions start the same helpers.
        if (!cableSessions_.platform) cableSessions_.platform = platform;
        o.launcher = std::make_shared<DeviceSessionLauncher>(std::move(platform), environment_.main);
    }
    std::map<std::string, std::string> persisted;
    if (const auto stored = defaults().object(modeIntentsKey); stored && stored->is_object()) {
        bool strings = true;
        for (const auto& [key, value] : stored->items()) strings = strings && value.is_string();
        if (strings)
            for (const auto& [key, value] : stored->items()) persisted[key] = value.get<std::string>();
    }
    o.modeIntents.set(ModeIntents(persisted));
    macBackArea_->load(std::make_shared<FileKeychain>(), std::make_shared<MacBackSender>());
    wireModeSwitch();
}

void BridgeModel::setSessionLauncher(std::shared_ptr<ModeSessionLauncher> launcher) {
    orchestration_.launcher = std::move(launcher);
}

void BridgeModel::setCableHooks(CableRouteHooks hooks) { orchestration_.cable = std::move(hooks); }

double BridgeModel::uptime() const { return environment_.main.clock().now(); }

void BridgeModel::wireModeSwitch() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    auto& s = *orchestration_.modeSwitch;
    s.record = [](const std::string& text) { AppDiagnostics::record("mode-switch", text); };
    s.modeName = [](int mode) { return modeTitle(mode); };
    s.available = [weak](const std::string& route) {
        auto self = weak.lock();
        return self && !self->modePaused(route) && !self->lifecycle_.hostSleeping && !self->displaySleeping();
    };
    s.owner = [weak](const std::string& route) -> std::optional<ModeSwitcher::Owner> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        const bool cable = isCable(route);
        const auto session = cable ? self->sessions_.cable[bareID(route)] : self->sessions_.network[route];
        if (!session) return std::nullopt;
        const auto& x = **session;
        bool stopping = x.stopRequested() || x.ending();
        if (!stopping && cable) stopping = self->usbStatus(bareID(route)).stopping;
        return ModeSwitcher::Owner{x.id(), rawValue(x.mode()), stopping};
    };
    sessions_.owner.deviceKey = [weak](const std::string& route) {
        auto self = weak.lock();
        return self ? self->sessionDeviceKey(route) : route;
    };
    s.siblings = [weak](const std::string& route) {
        std::vector<std::string> out;
        auto self = weak.lock();
        if (!self) return out;
        for (const auto& other : self->sessions_.owner.routes(route)) {
            const auto r = self->sessions_.owner.reservation(other);
            if (r && r->mode == DeviceSessionOwner::remoteMode) continue;
            out.push_back(other);
        }
        return out;
    };
    s.stop = [weak](const std::string& route, int mode) {
        auto self = weak.lock();
        const auto m = bridgeModeFromRaw(mode);
        if (!self || !m) return;
        if (self->hasDisplayEditor(route)) self->editDisplay(route, [](DisplayModeEditor& e) { e.cancel(); });
        const std::string text = "Switching to " + title(*m) + "\u2026";
        if (isCable(route)) {
            const auto id = bareID(route);
            self->updateUSB(id, [&](USBDeviceStatus& status) {
                status.stopping = true;
                status.message = text;
            });
            if (const auto session = self->sessions_.cable[id]) (*session)->requestStop();
        } else {
            self->update(route, [&](DeviceRow& row) { row.message = text; });
            if (const auto session = self->sessions_.network[route]) (*session)->requestStop();
        }
    };
    s.notStarted = [weak](const std::string& route, int mode) {
        auto self = weak.lock();
        const auto m = bridgeModeFromRaw(mode);
        if (!self || !m) return;
        if (self->lifecycle_.hostSleeping || self->displaySleeping())
            self->refuseStart(route, *m, SessionCause::macAsleep, nullptr);
    };
    s.waiting = [weak](const std::string& route, int mode) {
        auto self = weak.lock();
        const auto m = bridgeModeFromRaw(mode);
        if (!self || !m) return;
        const std::string text = "Switching to " + title(*m) + "\u2026";
        if (isCable(route)) self->updateUSB(bareID(route), [&](USBDeviceStatus& status) { status.message = text; });
        else self->update(route, [&](DeviceRow& row) { row.message = text; });
    };
    s.start = [weak](const std::string& route, int mode, bool android, ModeSwitcher::Reply reply) {
        auto self = weak.lock();
        const auto m = bridgeModeFromRaw(mode);
        if (!self || !m) return false;
        std::optional<std::string> cableID;
        if (isCable(route)) cableID = bareID(route);
        else if (const auto cable = self->cableRoute(route)) cableID = bareID(*cable);
        if (cableID) {
            self->selectUSB(*cableID, *m);
            if (self->usbStatus(*cableID).mode != *m) return false;
            self->enableUSB(*cableID, android, reply);
            return true;
        }
        self->select(route, *m);
        self->enable(route, android, reply);
        return self->sessions_.network[route].has_value();
    };
    s.probe = [weak](const std::string& route, std::function<void(bool)> completion) {
        if (auto self = weak.lock()) self->probeLink(route, std::move(completion));
        else completion(false);
    };
    s.continued = [weak](const std::string&, const std::string& to, int mode) {
        auto self = weak.lock();
        if (!self) return;
        const auto m = bridgeModeFromRaw(mode);
        const std::string t = m ? title(*m) : "Mode";
        const auto sentence = SessionCause(SessionCause::continuedOverWifi).macSentence(t, self->outcomePhoneName(to));
        self->orchestration_.continuedNotice.modify([&](auto& notices) { notices[to] = sentence; });
        self->record("outcome", "usb " + std::string(SessionCause(SessionCause::continuedOverWifi).rawValue()));
    };
}

std::unique_ptr<ModePause> BridgeModel::makeModePause() {
    ModePause::Services services{environment_.main, environment_.defaults, orchestration_.flowUSBAssociations};
    services.accounts = [this]() -> const auto& { return identities_.remembered->localToAccount(); };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<ModePause>(std::move(services));
}

bool BridgeModel::modePaused(const std::string& route) const { return modePause_ && modePause_->paused(route); }

void BridgeModel::setModePaused(bool paused, const std::string& route, const std::string& source) {
    if (modePause_) modePause_->set(paused, route, source);
}

bool BridgeModel::sameModeDevice(const std::string& a, const std::string& b) const {
    return modePause_->sameDevice(a, b);
}

bool BridgeModel::pointerOwnerActive() const {
    for (const auto* table : {&sessions_.network, &sessions_.cable})
        for (const auto& [key, session] : *table)
            if (session->mode() == BridgeMode::flow || session->mode() == BridgeMode::remote) return true;
    return false;
}

bool BridgeModel::remoteActive() const {
    for (const auto* table : {&sessions_.network, &sessions_.cable})
        for (const auto& [key, session] : *table)
            if (session->mode() == BridgeMode::remote) return true;
    return false;
}

bool BridgeModel::modeTransitionPending(const std::string& route) const {
    if (orchestration_.modeSwitch && orchestration_.modeSwitch->contains(route)) return true;
    const auto session = isCable(route) ? sessions_.cable[bareID(route)] : sessions_.network[route];
    return session && (*session)->stopRequested();
}

std::vector<CableCandidate> BridgeModel::usbDevices() const {
    return orchestration_.cable.candidates ? orchestration_.cable.candidates() : std::vector<CableCandidate>{};
}

USBDeviceStatus BridgeModel::usbStatus(const std::optional<std::string>& id) const {
    const auto& hooks = orchestration_.cable;
    USBDeviceStatus status;
    if (!id) {
        if (hooks.discoveryMessage) status.message = hooks.discoveryMessage();
        return status;
    }
    if (hooks.status)
        if (auto stored = hooks.status(*id)) return *stored;
    const auto devices = usbDevices();
    const bool present = std::any_of(devices.begin(), devices.end(),
                                     [&](const CableCandidate& c) { return c.id == *id && c.present; });
    status.message = present ? "Connected by USB. Choose Mirror to start." : "USB disconnected. Reconnect the cable.";
    return status;
}

void BridgeModel::updateUSB(const std::string& id, const std::function<void(USBDeviceStatus&)>& change) {
    auto status = usbStatus(id);
    change(status);
    if (orchestration_.cable.storeStatus) orchestration_.cable.storeStatus(id, status);
}

std::string BridgeModel::sessionDeviceKey(const std::string& route) const {
    const auto& assoc = orchestration_.flowUSBAssociations;
    const auto& accounts = identities_.remembered->localToAccount();
    if (isCable(route))
        if (const auto owner = cableOwner(bareID(route))) return FlowPausePolicy::identity(*owner, assoc, accounts);
    return FlowPausePolicy::identity(route, assoc, accounts);
}

void BridgeModel::refuseStart(const std::string& route, BridgeMode mode, SessionCause cause, const Reply& reply) {
    if (reply) reply(cause);
    resumeRefused(route, rawValue(mode), cause);
    const auto outcome = sessions_.owner.refused(route, rawValue(mode), SessionEnd(cause), std::nullopt);
    sessionOwnerChanged();
    if (!outcome) return;
    record("outcome", ModeSwitcher::routeKind(route) + " refused " + std::string(cause.rawValue()));
    present(*outcome, reply != nullptr);
}

void BridgeModel::resumeRefused(const std::string& route, int mode, SessionCause cause) {
    const auto intent = orchestration_.modeIntents->intent(sessionDeviceKey(route));
    if (intent && intent->attempting) resumeAfterEnd(route, mode, cause);
}

void BridgeModel::present(const SessionOutcome& outcome, bool androidAnswered) {
    if (!outcome.isProblem() || orchestration_.panelVisible() || androidAnswered || lifecycle_.hostSleeping) return;
    const auto m = bridgeModeFromRaw(outcome.mode);
    const std::string t = m ? title(*m) : "Tandril";
    const std::string phone = outcomePhoneName(outcome.route);
    std::string body = outcome.sentence(t, phone);
    if (const auto step = outcome.step(t, phone)) body += " " + step->label + ".";
    presentation_.notifications->showSessionOutcome(outcome.device, phone, t, body);
}

std::string BridgeModel::outcomePhoneName(const std::string& route) const {
    if (isCable(route)) return usbDisplayName(bareID(route));
    for (const auto& row : status_.devices.get())
        if (row.id == route) return row.displayName();
    return "Android";
}

std::string BridgeModel::usbDisplayName(const std::string& id) const {
    if (const auto code = defaults().string("usb-model." + id)) return AndroidModelCatalog::name(*code);
    return "Android phone";
}

// ---- Menu mode operations ----

bool BridgeModel::selectUSB(const std::string& id, BridgeMode mode) {
    return Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::select,
        [&](const std::string& sentence) { updateUSB(id, [&](USBDeviceStatus& s) { s.error = sentence; }); },
        [&] {
            if (orchestration_.cable.selectAdmitted) orchestration_.cable.selectAdmitted(id, mode);
        });
}

void BridgeModel::enableUSB(const std::string& id, bool fromAndroid, const Reply& reply) {
    const auto mode = usbStatus(id).mode;
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::start,
        [&](const std::string&) { refuseStart("usb:" + id, usbStatus(id).mode, SessionCause::displayUnavailable, reply); },
        [&] {
            if (orchestration_.cable.enableAdmitted) orchestration_.cable.enableAdmitted(id, fromAndroid, reply);
        });
}

std::optional<std::string> BridgeModel::cableRoute(const std::string& route) const {
    if (isCable(route)) return std::nullopt;
    const auto channel = channels_.current.find(route);
    if (channel == channels_.current.end()) return std::nullopt;
    const auto cable = channels_.cableLinks.find(channel->second->id());
    if (cable == channels_.cableLinks.end()) return std::nullopt;
    return "usb:" + cable->second;
}

bool BridgeModel::select(const std::string& route, BridgeMode mode) {
    return Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::select,
        [&](const std::string& sentence) { update(route, [&](DeviceRow& r) { r.message = sentence; }); },
        [&] { sessionStarts_->selectAdmitted(route, mode); });
}

void BridgeModel::enable(const std::string& route, bool androidRequested, const Reply& reply) {
    BridgeMode mode = BridgeMode::flow;
    for (const auto& row : status_.devices.get())
        if (row.id == route) {
            mode = row.mode;
            break;
        }
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::start,
        [&](const std::string&) { refuseStart(route, mode, SessionCause::displayUnavailable, reply); },
        [&] { sessionStarts_->probeThenEnable(route, androidRequested, reply); });
}

void BridgeModel::activateMode(const std::string& route, BridgeMode mode, const std::string& source,
                               const Reply& reply) {
    if (mode == BridgeMode::remote) return;
    const std::string target = cableRoute(route).value_or(route);
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::select,
        [&](const std::string&) {
            record("mode-switch", "refused " + title(mode) + " route=" + ModeSwitcher::routeKind(target) +
                                      ": display unavailable");
            refuseStart(target, mode, SessionCause::displayUnavailable, reply);
        },
        [&] {
            setModePaused(false, target, source);
            orchestration_.modeSwitch->ask(target, rawValue(mode), source, reply);
        });
}

void BridgeModel::pauseMode(const std::string& route, const std::string& source) {
    setModePaused(true, route, source);
    for (const auto& pending : orchestration_.modeSwitch->routes())
        if (sameModeDevice(pending, route)) orchestration_.modeSwitch->cancel(pending);
    for (const auto& id : sessions_.cable.keys())
        if (sameModeDevice("usb:" + id, route)) disableUSB(id);
    for (const auto& key : sessions_.network.keys())
        if (sameModeDevice(key, route)) disable(key);
    reconcileUSBRequestListeners();
}

void BridgeModel::disableUSB(const std::string& id, SessionCause cause) {
    auto& hooks = orchestration_.cable;
    if (hooks.cancelUpgrade) hooks.cancelUpgrade(id);
    if (hooks.stopSound) hooks.stopSound(id);
    orchestration_.flowSoundNotice.modify([&](auto& notices) { notices.erase("usb:" + id); });
    orchestration_.modeSwitch->cancel("usb:" + id);
    if (hasDisplayEditor("usb:" + id)) editDisplay("usb:" + id, [](DisplayModeEditor& e) { e.cancel(); });
    const auto session = sessions_.cable[id];
    if (!session) return;
    if (hooks.stopControl) hooks.stopControl(id);
    updateUSB(id, [](USBDeviceStatus& s) {
        s.stopping = true;
        s.connected = false;
        s.message = "Stopping USB\u2026";
    });
    (*session)->requestStop(cause);
}

void BridgeModel::disable(const std::string& route, SessionCause cause) {
    stopWifiFlowSound(route, std::nullopt);
    orchestration_.flowSoundNotice.modify([&](auto& notices) { notices.erase(route); });
    if (orchestration_.modeSwitch) orchestration_.modeSwitch->cancel(route);
    if (hasDisplayEditor(route)) editDisplay(route, [](DisplayModeEditor& e) { e.cancel(); });
    if (const auto session = sessions_.network[route]) (*session)->requestStop(cause);
    update(route, [](DeviceRow& r) {
        r.enabled = false;
        r.connected = false;
        r.message = r.available ? "Ready" : "Offline";
    });
}

void BridgeModel::reconcileUSBRequestListeners() {
    if (orchestration_.cable.reconcileListeners) orchestration_.cable.reconcileListeners();
}

std::string BridgeModel::outcomeName(const std::optional<SessionEnd>& end) {
    return end ? std::string(end->cause.rawValue()) : "none";
}

void BridgeModel::finishModeChange(const std::string& route, const std::string& owner, bool requestedStop) {
    orchestration_.modeSwitch->exited(route, owner, requestedStop);
}

}  // namespace tandril
