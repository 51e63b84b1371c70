// Session requests for a cabled device: Android's requests over the cable (admission, the reply,
// the decision to switch, refuse or start), the common start entry of a cabled device, and the
// step that frees the cable from its idle listener. Also the cable's share of the session
// operations' hooks.
#include <algorithm>

#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/cable/CableArea.h"
#include "app/model/BridgeModel.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace {

using Gate = ExternalDisplaySafetyPolicy;

std::string routeOf(const std::string& id) { return "usb:" + id; }

}  // namespace

void BridgeModel::wireCableSessions() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    auto& hooks = orchestration_.cable;
    hooks.enableAdmitted = [weak](const std::string& id, bool fromAndroid, std::function<void(SessionCause)> reply) {
        if (auto self = weak.lock()) self->enableUSBAdmitted(id, fromAndroid, reply);
    };
    hooks.stopControl = [weak](const std::string& id) {
        if (auto self = weak.lock()) self->stopCableSessionControl(id);
    };
    hooks.stopSound = [weak](const std::string& id) {
        if (auto self = weak.lock()) self->stopCableSound(id);
    };
    hooks.cancelUpgrade = [weak](const std::string& id) {
        if (auto self = weak.lock()) self->compatibility_.cableUpgrades.cancel(id);
    };
    hooks.upgrading = [weak](const std::string& id) {
        auto self = weak.lock();
        return self && self->compatibility_.cableUpgrades.isUpgrading(id);
    };
}

// ---- Admission ----

bool BridgeModel::admitAndroidRequest(const std::optional<std::string>& tap, std::optional<int> sentTenths,
                                      const std::string& route) {
    const auto admission =
        sessions_.owner.admitRequest(tap, sentTenths, DeviceSessionOwner::wallClockTenths(wallNow()), uptime());
    if (std::holds_alternative<DeviceSessionOwner::AnswerRequest>(admission)) return true;
    if (std::holds_alternative<DeviceSessionOwner::Duplicate>(admission)) {
        record("one-session", "dropped request route=" + route + ": this request was already answered");
        return false;
    }
    const int age = std::get<DeviceSessionOwner::Stale>(admission).ageTenths;
    record("one-session", "ignored stale request route=" + route + " age=" + std::to_string(age / 10) + "s");
    return false;
}

// ---- A request from the cable ----

void BridgeModel::receiveUSBRequest(const std::string& id, AndroidSessionMode mode,
                                    const std::optional<std::string>& tap) {
    auto reply = cableReply(id, tap, mode);
    Gate::attempt(
        mode == AndroidSessionMode::externalDisplay, Gate::Operation::androidRequest,
        [&](const std::string&) { refuseStart(routeOf(id), bridgeMode(mode), SessionCause::displayUnavailable, reply); },
        [&] { receiveUSBRequestAdmitted(id, mode, reply); });
}

BridgeModel::Reply BridgeModel::cableReply(const std::string& id, const std::optional<std::string>& tap,
                                           AndroidSessionMode mode) {
    // The answer goes over the owner's control link when it reads typed outcomes; the listen run
    // that carried the request cannot answer.
    std::weak_ptr<ControlChannel> answering;
    if (const auto owner = cableOwner(id)) {
        const auto found = channels_.current.find(*owner);
        if (found != channels_.current.end() && readsOutcomes(found->second)) answering = found->second;
    }
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    return [weak, answering, tap, mode](SessionCause cause) {
        auto self = weak.lock();
        if (!self) return;
        if (auto channel = answering.lock(); channel && tap && !channel->writeSnapshot().stopped) {
            self->record("usb-request", "answered over the link: " + std::string(cause.rawValue()));
            channel->send(SessionOutcomeWire::requestError(std::nullopt, tap, cause, std::string(title(mode)), true));
            return;
        }
        if (cause != SessionCause::alreadyOn) self->sessions_.owner.tapUnanswered(tap);
    };
}

void BridgeModel::receiveUSBRequestAdmitted(const std::string& id, AndroidSessionMode mode, const Reply& reply) {
    const std::string key = routeOf(id);
    const std::string w(tandril::wire(mode));
    const BridgeMode target = bridgeMode(mode);
    const bool trusted =
        defaults().boolValue("usb-started." + id).value_or(false) || defaults().string("cable-owner." + id).has_value();
    const auto devices = usbDevices();
    const bool present =
        std::any_of(devices.begin(), devices.end(), [&](const CableCandidate& c) { return c.id == id && c.present; });
    const bool sleeping = hostSleeping() || displaySleeping();
    const auto& hooks = orchestration_.cable;
    const auto camera = hooks.activeCameraID ? hooks.activeCameraID() : std::nullopt;
    const auto files = hooks.activeFilesID ? hooks.activeFilesID() : std::nullopt;
    const auto session = sessions_.cable[id];

    if (session && (*session)->mode() != BridgeMode::remote && present && !sleeping && camera != id && files != id) {
        record("usb-request", "switch to " + w);
        activateMode(key, target, "android", reply);
        return;
    }
    if (present && !sleeping && orchestration_.modeSwitch->otherRouteOwner(key)) {
        record("usb-request", "wifi session runs; " + w + " goes through the switch");
        activateMode(key, target, "android", reply);
        return;
    }
    const bool cameraHolds = cableArea_->cameraHolds(id) && !cableWifiCamera(id) && !cableCameraLaneCapable(id, target);
    const bool busy = session.has_value() || cameraHolds || files == id || usbStatus(id).stopping;
    const bool screen = screenRecordingAllowed(mode == AndroidSessionMode::externalDisplay);
    if (const auto refusal = SessionRequestPolicy::refusalKey(mode, sleeping, present, busy, screen, trusted)) {
        record("usb-request", "refused " + w + ": " + *refusal);
        SessionCause cause = SessionCause::fromRefusalKey(*refusal);
        if (*refusal == "busy" && files == id) cause = SessionCause::cableInUse;
        else if (*refusal == "busy" && cameraHolds) cause = SessionCause::cameraNeedsWiFi;
        refuseStart(key, target, cause, reply);
        return;
    }
    record("usb-request", "start " + w);
    setModePaused(false, key, "android");
    selectUSB(id, target);
    if (usbStatus(id).mode == target) {
        enableUSB(id, true, reply);
        return;
    }
    record("usb-request", "mode not selected");
    if (reply) reply(SessionCause::macHelperFailed);
}

// ---- The start entry of a cabled device ----

void BridgeModel::enableUSBAdmitted(const std::string& id, bool fromAndroid, const Reply& reply) {
    const auto note = [this, fromAndroid](const std::string& text) {
        if (fromAndroid) record("usb-request", text);
    };
    const std::string key = routeOf(id);
    const BridgeMode mode = usbStatus(id).mode;
    const bool sleeping = hostSleeping() || displaySleeping();
    if (!sleeping && !modePaused(key)) {
        if (sessions_.cable[id]) {
            note("not started: session exists");
            if (reply) reply(SessionCause::stillStarting);
            return;
        }
        if (!fromAndroid) defaults().set("usb-started." + id, true);
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        freeUSBCable(id, [weak, id, fromAndroid, reply] {
            auto self = weak.lock();
            if (!self) return;
            if (fromAndroid) self->record("usb-request", "cable free");
            self->startUSBSession(id, fromAndroid, reply);
        });
        return;
    }
    note("not started: mac asleep or mode paused");
    if (sleeping) refuseStart(key, mode, SessionCause::macAsleep, reply);
    else if (reply) reply(SessionCause::stoppedOnMac);
}

void BridgeModel::freeUSBCable(const std::optional<std::string>& id, std::function<void()> then) {
    if (!cable().listeners) {
        then();
        return;
    }
    cable().listeners->free(id, std::move(then));
}

}  // namespace tandril
