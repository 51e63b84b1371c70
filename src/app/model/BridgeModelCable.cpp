// The USB cable members of the model: discovery results, the cabled devices and their statuses,
// selection, the new-cable hold and cable-gone waits, and the cable's side of the session
// operations' hooks.
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/sessions/CableLossPolicy.h"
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

void BridgeModel::wireCable() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    auto& hooks = orchestration_.cable;
    hooks.candidates = [weak] {
        std::vector<CableCandidate> out;
        if (auto self = weak.lock())
            for (const auto& entry : *self->cable_.devices) out.push_back({entry.id, entry.present, entry.accessory});
        return out;
    };
    hooks.status = [weak](const std::string& id) -> std::optional<USBDeviceStatus> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        const auto found = self->cable_.states->find(id);
        if (found == self->cable_.states->end()) return std::nullopt;
        return found->second;
    };
    hooks.storeStatus = [weak](const std::string& id, const USBDeviceStatus& status) {
        if (auto self = weak.lock()) self->cable_.states.modify([&](auto& states) { states[id] = status; });
    };
    hooks.discoveryMessage = [weak] {
        auto self = weak.lock();
        return self ? *self->cable_.discoveryMessage : std::string();
    };
    hooks.selectAdmitted = [weak](const std::string& id, BridgeMode mode) {
        if (auto self = weak.lock()) self->selectUSBAdmitted(id, mode);
    };
    hooks.activeFilesID = [weak]() -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? *self->filesEntry_.activeUSBFilesID : std::nullopt;
    };
    hooks.selectedID = [weak]() -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? *self->cable_.selectedID : std::nullopt;
    };
    hooks.reconcileListeners = [weak] {
        if (auto self = weak.lock(); self && self->cable_.listeners) self->cable_.listeners->reconcile();
    };

    auto& compatibility = compatibility_;
    compatibility.usbDevices = [weak] {
        std::vector<Compatibility::CableCandidate> out;
        if (auto self = weak.lock())
            for (const auto& entry : *self->cable_.devices) out.push_back({entry.id, entry.present, entry.model});
        return out;
    };
    compatibility.cableOwner = [weak](const std::string& id) -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? self->cableOwner(id) : std::nullopt;
    };
    compatibility.usbStopping = [weak](const std::string& id) {
        auto self = weak.lock();
        return self && self->usbStatus(id).stopping;
    };

    cable_.listeners = USBRequestListenerPool::create(&main());
    wireUSBRequestListeners();
    cable_.pairingObserver = local_.pairing.observe([weak](const std::shared_ptr<LocalPairingController>& pairing) {
        if (auto self = weak.lock()) self->cablePairingChanged(pairing);
    });
    cable_.devicesObserver = cable_.devices.observe([weak](const std::vector<USBDeviceCandidate>&) {
        if (auto self = weak.lock()) self->cableDevicesAssigned(self->cable_.previousDevices);
    });
}

void BridgeModel::useCableTransport(std::string executable, CableTransportController::Environment environment) {
    cable_.executable = std::move(executable);
    cable_.environment = std::move(environment);
    if (cable_.discovery) cable_.discovery->shutdown();
    cable_.discovery.reset();
}

void BridgeModel::cableLater(double delay, std::function<void(BridgeModel&)> work) {
    const auto id = cable_.nextTimer++;
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    cable_.timers.emplace(id, main().after(delay, [weak, id, work = std::move(work)] {
        auto self = weak.lock();
        if (!self) return;
        // The running item's handle is kept until it returns, never cancelled mid-run.
        auto keep = std::move(self->cable_.timers[id]);
        self->cable_.timers.erase(id);
        work(*self);
    }));
}

void BridgeModel::startUSBDiscovery() {
    // The phone camera over the cable is not part of this build: it never holds discovery back.
    if (lifecycle_.terminating || lifecycle_.hostSleeping || filesBusy(usbFilesKey)) return;
    if (!cable_.discovery) {
        auto environment = cable_.environment;
        if (!environment.main) environment.main = &main();
        cable_.discovery = CableTransportController::create(cable_.executable, std::nullopt, environment);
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

void BridgeModel::shutdownCable() {
    if (cable_.discovery) cable_.discovery->shutdown();
    if (cable_.listeners) cable_.listeners->stopAll();
    std::vector<std::string> routes;
    for (const auto& [id, runtime] : cable_.controls) routes.push_back(id);
    for (const auto& id : routes) stopUSBControl(id);
    for (auto& [id, base] : cable_.bases) base.server->stop();
}

void BridgeModel::cableRoutesSleep(bool displayOnly) {
    std::vector<std::string> routes;
    for (const auto& [id, runtime] : cable_.controls) routes.push_back(id);
    for (const auto& id : routes) stopUSBControl(id);
    if (displayOnly) {
        cable_.discoveryMessage = std::string("Your Mac\u2019s screen went to sleep. Start again after it wakes.");
        reconcileUSBRequestListeners();
        return;
    }
    if (cable_.discovery) cable_.discovery->stop();
    cable_.discoveryMessage = std::string("Mac went to sleep. Reconnect after wake.");
}

void BridgeModel::cableRoutesWake(bool displayOnly) {
    // Without a phone camera over the cable, only the cable files route can hold discovery back.
    if (!filesBusy(usbFilesKey)) {
        cable_.discoveryMessage = std::string(displayOnly ? "Your Mac\u2019s screen woke. Start again when you\u2019re ready."
                                                          : "Mac woke up. Choose a mode to start a fresh Android session.");
        startUSBDiscovery();
    } else if (!displayOnly && !sessions_.cable.keys().empty()) {
        cable_.discoveryMessage = std::string(
            "Waiting for previous Android sessions to stop. If one does not clear, stop USB on that Android and reopen "
            "Tandril.");
    }
}

void BridgeModel::cableCandidatesChanged(std::optional<int> count) { cable_.candidateCount.setIfChanged(count); }

void BridgeModel::cableStatusText(const std::string& text) {
    if (lifecycle_.hostSleeping || displaySleeping() || filesBusy(usbFilesKey)) return;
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

void BridgeModel::selectUSBDevice(const std::string& id) {
    bool listed = false;
    for (const auto& entry : *cable_.devices) listed = listed || entry.id == id;
    if (!listed) return;
    cable_.selectedID = id;
    defaults().set(selectedKey, id);
    updateUSB(id, [](USBDeviceStatus& status) { status.error.reset(); });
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

}  // namespace tandril
