// The USB cable members of the model: discovery results, the cabled devices and their statuses,
// selection, the new-cable hold, cable-gone waits and link events.
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/main/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/sessions/CableLossPolicy.h"
#include "app/sessions/ModeIntents.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "trusted-store/DeviceRouteGrouping.h"

namespace tandril {

namespace {

constexpr const char* selectedKey = "selected-usb-device-id";
constexpr double cableHold = DeviceRouteGrouping::cableHold;

bool presentIn(const std::vector<USBDeviceCandidate>& list, const std::string& id) {
    for (const auto& entry : list)
        if (entry.id == id && entry.present) return true;
    return false;
}

}  // namespace

std::string_view BridgeModel::rawValue(LinkEvent event) {
    switch (event) {
    case LinkEvent::linkUp: return "link-up";
    case LinkEvent::cableChanged: return "cable-changed";
    case LinkEvent::macWoke: return "mac-woke";
    case LinkEvent::screensWoke: return "screens-woke";
    }
    return "link-up";
}

void BridgeModel::useCableTransport(std::string executable, CableTransportController::Environment environment) {
    cableExecutable_ = std::move(executable);
    cableEnvironment_ = std::move(environment);
    if (cable_.discovery) cable_.discovery->shutdown();
    cable_.discovery.reset();
}

void BridgeModel::cableLater(double delay, std::function<void(BridgeModel&)> work) {
    const auto id = cable_.nextTimer++;
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    cable_.timers.emplace(id, main().after(delay, [weak, id, work = std::move(work)] {
        auto self = weak.lock();
        if (!self) return;
        auto keep = std::move(self->cable_.timers[id]);
        self->cable_.timers.erase(id);
        work(*self);
    }));
}

void BridgeModel::startUSBDiscovery() {
    // Files over the cable and the USB camera are not part of this build: neither can be busy.
    if (lifecycle_.terminating || lifecycle_.hostSleeping) return;
    if (!cable_.discovery) {
        auto environment = cableEnvironment_;
        if (!environment.main) environment.main = &main();
        cable_.discovery = CableTransportController::create(cableExecutable_, std::nullopt, environment);
    }
    if (!cable_.listeners) {
        // What each device should have comes with the cable base link; until then the pool serves nobody.
        cable_.listeners = USBRequestListenerPool::create(&main());
    }
    if (!cable_.devicesObserver.connected()) {
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        cable_.devicesObserver = cable_.devices.observe([weak](const std::vector<USBDeviceCandidate>&) {
            if (auto self = weak.lock()) self->cableDevicesAssigned(self->cable_.previousDevices);
        });
    }
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    cable_.discovery->onCandidatesChanged = [weak](std::optional<int> count) {
        if (auto self = weak.lock()) self->cableCandidatesChanged(count);
    };
    cable_.discovery->onDevicesChanged = [weak](const std::vector<USBDeviceCandidate>& devices) {
        if (auto self = weak.lock()) self->cableDevicesChanged(devices);
    };
    cable_.discovery->onChange = [weak](const std::string& text) {
        if (auto self = weak.lock()) self->cableStatusText(text);
    };
    cable_.discovery->startDiscovery();
}

void BridgeModel::cableCandidatesChanged(std::optional<int> count) { cable_.candidateCount.setIfChanged(count); }

void BridgeModel::cableStatusText(const std::string& text) {
    if (lifecycle_.hostSleeping) return;
    cable_.discoveryMessage.setIfChanged(text);
}

void BridgeModel::cableDevicesChanged(const std::vector<USBDeviceCandidate>& devices) {
    const auto old = *cable_.devices;
    std::vector<USBDeviceCandidate> merged = devices;
    for (const auto& entry : old) {
        if (!sessions_.cable[entry.id]) continue;
        bool reported = false;
        for (const auto& fresh : devices) reported = reported || fresh.id == entry.id;
        if (!reported) merged.push_back(USBDeviceCandidate{entry.id, entry.accessory, false, std::nullopt, std::nullopt});
    }
    if (merged != old) {
        cable_.previousDevices = old;
        cable_.devices = merged;
    }
    std::set<std::string> ids;
    for (const auto& entry : devices) ids.insert(entry.id);
    if (cable_.selectedID->has_value() && !ids.contains(**cable_.selectedID) && !sessions_.cable[**cable_.selectedID])
        cable_.selectedID = std::nullopt;
    if (!cable_.selectedID->has_value()) {
        if (auto pick = USBDeviceCandidate::preferred(devices, defaults().string(selectedKey))) cable_.selectedID = pick;
    }
    if (*cable_.devices == old) {
        reconcileUSBRequestListeners();
        return;
    }
    std::set<std::string> unchanged;
    for (const auto& entry : *cable_.devices)
        for (const auto& before : old)
            if (entry == before && cable_.baseDeclined.contains(entry.id)) unchanged.insert(entry.id);
    cable_.baseDeclined = std::move(unchanged);
    if (cable_.listeners) cable_.listeners->devicesChanged();
}

void BridgeModel::cableDevicesAssigned(const std::vector<USBDeviceCandidate>& previous) {
    holdNewCables(previous);
    std::vector<std::string> waiting;
    for (const auto& [id, wait] : cable_.goneWaits) waiting.push_back(id);
    for (const auto& id : waiting)
        if (!presentIn(*cable_.devices, id)) resolveCableGone(id);
    if (*cable_.devices != previous) linkEvent(LinkEvent::cableChanged);
}

void BridgeModel::holdNewCables(const std::vector<USBDeviceCandidate>& previous) {
    const auto& pairing = *local_.pairing;
    if (!pairing) return;
    const auto allowed = pairing->allowedFingerprints();
    bool anyKeyed = false;
    for (const auto& peer : *pairing->peers) anyKeyed = anyKeyed || (peer.deviceKey && allowed.contains(peer.fingerprint));
    if (!anyKeyed) return;
    std::set<std::string> earlier;
    for (const auto& entry : previous)
        if (entry.present) earlier.insert(entry.id);
    for (const auto& entry : *cable_.devices) {
        if (!entry.present || earlier.contains(entry.id) || cableOwner(entry.id)) continue;
        const std::string id = entry.id;
        cable_.holdUntil.modify([&](auto& holds) { holds[id] = wallNow() + cableHold; });
        cableLater(cableHold + 0.05, [id](BridgeModel& self) {
            auto found = self.cable_.holdUntil->find(id);
            if (found != self.cable_.holdUntil->end() && found->second <= self.wallNow())
                self.cable_.holdUntil.modify([&](auto& holds) { holds.erase(id); });
        });
    }
}

void BridgeModel::releaseCableHold(const std::string& id) {
    if (cable_.holdUntil->contains(id)) cable_.holdUntil.modify([&](auto& holds) { holds.erase(id); });
}

std::vector<std::string> BridgeModel::pendingCableIDs() const {
    std::vector<std::string> ids;
    for (const auto& [id, until] : *cable_.holdUntil)
        if (until > wallNow()) ids.push_back(id);
    return ids;
}

void BridgeModel::resolveCableGone(const std::string& id) {
    auto entry = cable_.goneWaits.extract(id);
    if (entry.empty()) return;
    for (auto& waiter : entry.mapped().waiters) waiter();
}

void BridgeModel::awaitCableGone(const std::string& id, std::function<void()> then) {
    if (!presentIn(*cable_.devices, id)) {
        then();
        return;
    }
    if (auto found = cable_.goneWaits.find(id); found != cable_.goneWaits.end()) {
        found->second.waiters.push_back(std::move(then));
        return;
    }
    const Uuid token = Uuid::random();
    cable_.goneWaits[id] = Cable::GoneWait{token, {std::move(then)}};
    if (cable_.discovery) cable_.discovery->requestDetect();
    cableLater(CableLossPolicy::presenceWait, [id, token](BridgeModel& self) {
        auto found = self.cable_.goneWaits.find(id);
        if (found != self.cable_.goneWaits.end() && found->second.token == token) self.resolveCableGone(id);
    });
}

void BridgeModel::linkEvent(LinkEvent event) {
    cableScheduleResumeCheck(event == LinkEvent::macWoke || event == LinkEvent::screensWoke);
    cable_.linkEvents.emit(std::string(rawValue(event)));
}

void BridgeModel::cableScheduleResumeCheck(bool wake) {
    record("mode-resume", std::string("resume check wanted") + (wake ? " after wake" : ""));
}

void BridgeModel::selectUSBDevice(const std::string& id) {
    bool listed = false;
    for (const auto& entry : *cable_.devices) listed = listed || entry.id == id;
    if (!listed) return;
    cable_.selectedID = id;
    defaults().set(selectedKey, id);
    updateUSB(id, [](USBDeviceStatus& status) { status.error.reset(); });
}

bool BridgeModel::selectUSB(const std::string& id, BridgeMode mode) {
    return ExternalDisplaySafetyPolicy::attempt(
        mode == BridgeMode::display, ExternalDisplaySafetyPolicy::Operation::select,
        [this, id](const std::string&) {
            updateUSB(id, [](USBDeviceStatus& status) { status.error = ExternalDisplaySafetyPolicy::unavailableMessage; });
        },
        [this, id, mode] { selectUSBAdmitted(id, mode); });
}

bool BridgeModel::cableCameraHolds(const std::string&) const {
    return false;  // the phone camera over the cable is not part of this build
}

void BridgeModel::selectUSBAdmitted(const std::string& id, BridgeMode mode) {
    if (sessions_.cable[id]) return;
    if (cableCameraHolds(id)) return;
    if (mode != BridgeMode::mirror && mode != BridgeMode::display && mode != BridgeMode::flow) return;
    updateUSB(id, [mode](USBDeviceStatus& status) {
        status.mode = mode;
        status.error.reset();
    });
}

USBDeviceStatus BridgeModel::usbStatus(const std::optional<std::string>& id) const {
    USBDeviceStatus status;
    if (!id) {
        status.message = *cable_.discoveryMessage;
        return status;
    }
    if (auto found = cable_.states->find(*id); found != cable_.states->end()) return found->second;
    status.message = presentIn(*cable_.devices, *id) ? "Connected by USB. Choose Mirror to start."
                                                     : "USB disconnected. Reconnect the cable.";
    return status;
}

void BridgeModel::updateUSB(const std::string& id, const std::function<void(USBDeviceStatus&)>& change) {
    auto status = usbStatus(id);
    change(status);
    cable_.states.modify([&](auto& states) { states[id] = status; });
}

std::optional<std::string> BridgeModel::cableOwner(const std::string& id) const {
    // The live cable control route comes with the secure cable channel; until then the remembered
    // proof names the owner, while a row for that phone exists.
    const auto& proofs = identities_.remembered->usbToLocal();
    auto found = proofs.find(id);
    if (found == proofs.end()) return std::nullopt;
    for (const auto& row : *status_.devices)
        if (row.id == found->second) return found->second;
    return std::nullopt;
}

void BridgeModel::reconcileUSBRequestListeners() {
    if (cable_.listeners) cable_.listeners->reconcile();
}

}  // namespace tandril
