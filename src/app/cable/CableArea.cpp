// The cabled devices from discovery, their statuses, selection, the new-cable hold, cable-gone
// waits, and discovery across sleep and wake.
#include "app/cable/CableArea.h"

#include "app/sessions/CableLossPolicy.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"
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

// An unset question answers no.
bool yes(const std::function<bool()>& question) { return question && question(); }

}  // namespace

std::shared_ptr<CableArea> CableArea::create(Needs needs) { return std::make_shared<CableArea>(std::move(needs)); }

CableArea::CableArea(Needs needs) : needs_(std::move(needs)) {}

void CableArea::install() {
    requireMainQueue(needs_.main);
    std::weak_ptr<CableArea> weak = weak_from_this();
    state_.devicesObserver = state_.devices.observe([weak](const std::vector<USBDeviceCandidate>&) {
        if (auto self = weak.lock()) self->devicesAssigned(self->state_.previousDevices);
    });
}

void CableArea::useTransport(std::string executable, CableTransportController::Environment environment) {
    requireMainQueue(needs_.main);
    state_.executable = std::move(executable);
    state_.environment = std::move(environment);
    if (state_.discovery) state_.discovery->shutdown();
    state_.discovery.reset();
}

void CableArea::later(double delay, std::function<void(CableArea&)> work) {
    const auto id = state_.nextTimer++;
    std::weak_ptr<CableArea> weak = weak_from_this();
    state_.timers.emplace(id, needs_.main.after(delay, [weak, id, work = std::move(work)] {
        auto self = weak.lock();
        if (!self) return;
        // The running item's handle is kept until it returns, never cancelled mid-run.
        auto keep = std::move(self->state_.timers[id]);
        self->state_.timers.erase(id);
        work(*self);
    }));
}

void CableArea::startDiscovery() {
    requireMainQueue(needs_.main);
    if (needs_.host.terminating() || needs_.host.hostSleeping() || yes(needs_.filesBusy) || yes(needs_.cableCameraExists))
        return;
    if (!state_.discovery) {
        auto environment = state_.environment;
        if (!environment.main) environment.main = &needs_.main;
        state_.discovery = CableTransportController::create(state_.executable, std::nullopt, environment);
    }
    std::weak_ptr<CableArea> weak = weak_from_this();
    state_.discovery->onCandidatesChanged = [weak](std::optional<int> count) {
        if (auto self = weak.lock()) self->candidatesChanged(count);
    };
    state_.discovery->onDevicesChanged = [weak](const std::vector<USBDeviceCandidate>& devices) {
        if (auto self = weak.lock()) self->devicesChanged(devices);
    };
    state_.discovery->onChange = [weak](const std::string& text) {
        if (auto self = weak.lock()) self->statusText(text);
    };
    state_.discovery->startDiscovery();
}

void CableArea::shutdownDiscovery() {
    requireMainQueue(needs_.main);
    if (state_.discovery) state_.discovery->shutdown();
}

void CableArea::sleep(bool displayOnly) {
    requireMainQueue(needs_.main);
    std::vector<std::string> routes;
    for (const auto& [id, runtime] : state_.controls) routes.push_back(id);
    for (const auto& id : routes) stopControl(id);
    if (displayOnly) {
        state_.discoveryMessage = std::string("Your Mac\u2019s screen went to sleep. Start again after it wakes.");
        needs_.actions.reconcileListeners();
        return;
    }
    if (state_.discovery) state_.discovery->stop();
    state_.discoveryMessage = std::string("Mac went to sleep. Reconnect after wake.");
}

void CableArea::wake(bool displayOnly) {
    requireMainQueue(needs_.main);
    if (!yes(needs_.filesBusy) && !yes(needs_.cableCameraExists)) {
        state_.discoveryMessage = std::string(displayOnly ? "Your Mac\u2019s screen woke. Start again when you\u2019re ready."
                                                          : "Mac woke up. Choose a mode to start a fresh Android session.");
        startDiscovery();
    } else if (!displayOnly && !needs_.sessions.keys(true).empty()) {
        state_.discoveryMessage = std::string(
            "Waiting for previous Android sessions to stop. If one does not clear, stop USB on that Android and reopen "
            "Tandril.");
    }
}

void CableArea::candidatesChanged(std::optional<int> count) {
    requireMainQueue(needs_.main);
    state_.candidateCount.setIfChanged(count);
}

void CableArea::statusText(const std::string& text) {
    requireMainQueue(needs_.main);
    if (needs_.host.hostSleeping() || needs_.host.displaySleeping() || yes(needs_.filesBusy) ||
        yes(needs_.cableCameraExists))
        return;
    state_.discoveryMessage.setIfChanged(text);
}

void CableArea::devicesChanged(const std::vector<USBDeviceCandidate>& devices) {
    requireMainQueue(needs_.main);
    const auto running = [this](const std::string& id) { return sessionRunning(id); };
    const auto old = *state_.devices;
    // A device whose session still runs stays listed, absent, until the session ends.
    std::vector<USBDeviceCandidate> merged = devices;
    for (const auto& entry : old) {
        if (!running(entry.id)) continue;
        bool reported = false;
        for (const auto& fresh : devices) reported = reported || fresh.id == entry.id;
        if (!reported) merged.push_back(USBDeviceCandidate{entry.id, entry.accessory, false, std::nullopt, std::nullopt});
    }
    if (merged != old) {
        state_.previousDevices = old;
        state_.devices = merged;
    }
    std::set<std::string> ids;
    for (const auto& entry : devices) ids.insert(entry.id);
    if (state_.selectedID->has_value() && !ids.contains(**state_.selectedID) && !running(**state_.selectedID))
        state_.selectedID = std::nullopt;
    if (!state_.selectedID->has_value()) {
        if (auto pick = USBDeviceCandidate::preferred(devices, needs_.defaults.string(selectedKey)))
            state_.selectedID = pick;
    }
    if (*state_.devices == old) {
        needs_.actions.reconcileListeners();
        return;
    }
    std::set<std::string> unchanged;
    for (const auto& entry : *state_.devices)
        for (const auto& before : old)
            if (entry == before && state_.baseDeclined.contains(entry.id)) unchanged.insert(entry.id);
    state_.baseDeclined = std::move(unchanged);
    if (state_.listeners) state_.listeners->devicesChanged();
}

void CableArea::devicesAssigned(const std::vector<USBDeviceCandidate>& previous) {
    holdNewCables(previous);
    std::vector<std::string> waiting;
    for (const auto& [id, wait] : state_.goneWaits) waiting.push_back(id);
    for (const auto& id : waiting)
        if (!presentIn(*state_.devices, id)) resolveGone(id);
    if (*state_.devices != previous && needs_.cablesChanged) needs_.cablesChanged();
}

void CableArea::holdNewCables(const std::vector<USBDeviceCandidate>& previous) {
    if (!needs_.phones.keyedPhoneAllowed()) return;
    std::set<std::string> earlier;
    for (const auto& entry : previous)
        if (entry.present) earlier.insert(entry.id);
    for (const auto& entry : *state_.devices) {
        if (!entry.present || earlier.contains(entry.id) || needs_.cables.owner(entry.id)) continue;
        const std::string id = entry.id;
        state_.holdUntil.modify([&](auto& holds) { holds[id] = needs_.wallNow() + cableHold; });
        later(cableHold + 0.05, [id](CableArea& self) {
            auto found = self.state_.holdUntil->find(id);
            if (found != self.state_.holdUntil->end() && found->second <= self.needs_.wallNow())
                self.state_.holdUntil.modify([&](auto& holds) { holds.erase(id); });
        });
    }
}

void CableArea::releaseHold(const std::string& id) {
    requireMainQueue(needs_.main);
    if (state_.holdUntil->contains(id)) state_.holdUntil.modify([&](auto& holds) { holds.erase(id); });
}

std::vector<std::string> CableArea::pendingIDs() const {
    requireMainQueue(needs_.main);
    std::vector<std::string> ids;
    for (const auto& [id, until] : *state_.holdUntil)
        if (until > needs_.wallNow()) ids.push_back(id);
    return ids;
}

void CableArea::resolveGone(const std::string& id) {
    requireMainQueue(needs_.main);
    auto entry = state_.goneWaits.extract(id);
    if (entry.empty()) return;
    for (auto& waiter : entry.mapped().waiters) waiter();
}

void CableArea::awaitGone(const std::string& id, std::function<void()> then) {
    requireMainQueue(needs_.main);
    if (!presentIn(*state_.devices, id)) {
        then();
        return;
    }
    if (auto found = state_.goneWaits.find(id); found != state_.goneWaits.end()) {
        found->second.waiters.push_back(std::move(then));
        return;
    }
    const Uuid token = Uuid::random();
    state_.goneWaits[id] = CableState::GoneWait{token, {std::move(then)}};
    if (state_.discovery) state_.discovery->requestDetect();
    later(CableLossPolicy::presenceWait, [id, token](CableArea& self) {
        auto found = self.state_.goneWaits.find(id);
        if (found != self.state_.goneWaits.end() && found->second.token == token) self.resolveGone(id);
    });
}

void CableArea::select(const std::string& id) {
    requireMainQueue(needs_.main);
    bool listed = false;
    for (const auto& entry : *state_.devices) listed = listed || entry.id == id;
    if (!listed) return;
    state_.selectedID = id;
    // The choice holds for this run; one the disk refused is said, since the next launch forgets it.
    (void)SettingSaves::stored(needs_.defaults.set(selectedKey, id), "the selected cable");
    needs_.routes.update(id, [](USBDeviceStatus& status) { status.error.reset(); });
}

bool CableArea::cameraHolds(const std::string& id) const {
    requireMainQueue(needs_.main);
    return needs_.cameraHolds && needs_.cameraHolds(id);
}

void CableArea::selectAdmitted(const std::string& id, BridgeMode mode) {
    requireMainQueue(needs_.main);
    if (sessionRunning(id)) return;
    if (cameraHolds(id)) return;
    if (mode != BridgeMode::mirror && mode != BridgeMode::display && mode != BridgeMode::flow) return;
    needs_.routes.update(id, [mode](USBDeviceStatus& status) {
            status.mode = mode;
            status.error.reset();
        });
}

}  // namespace tandril
