// The demand of camera apps: the loop that reads the virtual camera's viewers, starts a phone camera
// for them and stops one it started itself once nobody has watched it for a while.
#include <algorithm>

#include "app/facts/CableFacts.h"
#include "app/camera/area/CameraArea.h"
#include "app/camera/area/CameraSwitchFacts.h"
#include "app/facts/DeviceDirectory.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

std::string shortKey(const std::string& id) { return id.substr(0, 8); }

}  // namespace

void CameraArea::startOnDemand() {
    requireMainQueue(services_.main);
    stopOnDemand();
    watchCameraSystem();
    scheduleDemandTimer(5);
    demandTick();
}

void CameraArea::stopOnDemand() {
    requireMainQueue(services_.main);
    demandTimer_.cancel();
    state_.demandInterval = 0;
}

void CameraArea::scheduleDemandTimer(double interval) {
    if (interval == state_.demandInterval) return;
    demandTimer_.cancel();
    state_.demandInterval = interval;
    std::weak_ptr<CameraArea> weak = weak_from_this();
    demandTimer_ = services_.main.every(
        interval,
        [weak] {
            if (auto self = weak.lock()) self->demandTick();
        },
        interval >= 5 ? 0.5 : 0.1);
}

void CameraArea::requestDemandTick() {
    if (demandRefreshScheduled_) return;
    demandRefreshScheduled_ = true;
    std::weak_ptr<CameraArea> weak = weak_from_this();
    services_.main.async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->demandRefreshScheduled_ = false;
        if (self->state_.demandInterval > 0) self->demandTick();
    });
}

std::optional<CameraViewerCounts> CameraArea::viewerCounts() {
    if (!services_.cameraSystem) return std::nullopt;
    CameraViewerCounts counts;
    const auto read = [&](const std::optional<std::string>& key) {
        const auto device = services_.cameraSystem->findDevice(key);
        if (!device) return;
        if (const auto count = services_.cameraSystem->viewers(*device)) counts[key] = *count;
    };
    for (const auto& entry : rosterLast_) read(entry.key);
    read(std::nullopt);
    if (counts.empty()) return std::nullopt;
    return counts;
}

std::optional<std::string> CameraArea::runningKey() const {
    if (wifi_) return wifi_->channel().fingerprint;
    if (usb_) return owner(state_.activeUSBCameraID);
    return std::nullopt;
}

void CameraArea::demandTick() {
    requireMainQueue(services_.main);
    if (sleeping() || quitting()) return;
    if (services_.publishRoster) services_.publishRoster();
    const auto counts = viewerCounts();
    if (!counts) {
        scheduleDemandTimer(rosterDelivered_ ? 5 : 1);
        return;
    }
    int total = 0;
    std::vector<std::string> items;
    for (const auto& [key, count] : *counts) {
        total += count;
        if (count > 0) items.push_back((key ? shortKey(*key) : std::string("placeholder")) + "=" + std::to_string(count));
    }
    if (total != state_.viewersSeen) {
        std::sort(items.begin(), items.end());
        std::string list;
        for (const auto& item : items) list += (list.empty() ? "" : " ") + item;
        record("camera apps viewing: " + std::to_string(state_.viewersSeen) + " -> " + std::to_string(total) + " (" +
               list + ")");
        state_.viewersSeen = total;
    }
    const bool running = streaming();
    for (auto& [key, latch] : state_.demands) {
        const auto found = counts->find(key.empty() ? std::nullopt : std::optional(key));
        if (found == counts->end() || found->second == 0) latch.reset();
    }
    std::vector<std::optional<std::string>> wanting;
    for (const auto& [key, count] : *counts)
        if (count > 0) wanting.push_back(key);
    const auto runKey = runningKey();
    const auto target = CameraDemandPolicy::target(wanting, runKey);
    const bool viewed = CameraDemandPolicy::runningIsViewed(*counts, runKey, state_.startedForPlaceholder);
    if (target && (!running || viewed || target->key == runKey)) {
        state_.viewersGoneAt.reset();
        const auto demandKey = target->key.value_or("");
        auto latch = state_.demands[demandKey];
        const auto found = counts->find(target->key);
        const int count = found == counts->end() ? 0 : found->second;
        double interval;
        if (latch.tick(count, running)) {
            const double at = now();
            const bool started = startForViewer(target->key, latch.waited(at));
            latch.attempted(!started, at);
            interval = total >= 1 || !started ? 1 : 5;
        } else {
            interval = total < 1 ? 5 : 1;
        }
        state_.demands[demandKey] = latch;
        scheduleDemandTimer(interval);
        return;
    }
    state_.waitLogged.reset();
    if (state_.autoStarted && running) {
        const double at = now();
        if (!state_.viewersGoneAt) state_.viewersGoneAt = at;
        if (at - *state_.viewersGoneAt >= idleStopSeconds) {
            record("no camera app for " + std::to_string(static_cast<int>(idleStopSeconds)) +
                   " s: stopping the on-demand camera");
            state_.autoStarted = false;
            state_.startedForPlaceholder = false;
            state_.viewersGoneAt.reset();
            if (wifi_) wifi_->stop(1, true);
            else stopUSBCamera();
            scheduleDemandTimer(5);
        } else {
            scheduleDemandTimer(1);
        }
        return;
    }
    state_.autoStarted = false;
    state_.startedForPlaceholder = false;
    scheduleDemandTimer(total < 1 ? 5 : 1);
}

bool CameraArea::startForViewer(const std::optional<std::string>& key, double waited) {
    requireMainQueue(services_.main);
    if (key && !switchIsOn(*key)) return false;
    auto last = services_.defaults.string(lastDeviceKey);
    if (last && !switchIsOn(*last)) last.reset();
    std::vector<std::string> ids;
    for (const auto& facts : rows()) ids.push_back(facts.id);
    std::vector<std::string> wifiReady;
    for (const auto& id : ids)
        if (cameraCanStart(id)) wifiReady.push_back(id);
    const auto selected = services_.cable.selected();
    const auto cableDevice = owner(selected);
    bool cableAvailable = false;
    if (cableDevice && switchIsOn(*cableDevice)) {
        cableAvailable = (usbCameraAvailable() && services_.cable.listenersIdle()) ||
                         usbCameraLaneAvailable() || (selected && services_.cable.baseLink(*selected));
    }
    const bool lastKnown = last && std::find(ids.begin(), ids.end(), *last) != ids.end();
    const auto readiness = services_.switches.readiness();
    const auto choice = CameraDemandPolicy::choose(key, last, lastKnown, wifiReady, cableDevice, cableAvailable, waited,
                                                   readiness);
    switch (choice.kind) {
        case CameraDemandChoice::Kind::wifi: {
            const auto& device = *choice.key;
            const std::string which = key ? "the camera of device=" + shortKey(*key) : std::string("Tandril Camera");
            record("a camera app opened " + which + ": starting device=" + shortKey(device) + " over Wi-Fi");
            startCamera(device);
            state_.autoStarted = cameraOwnedBy(device);
            state_.startedForPlaceholder = !key && state_.autoStarted;
            // A start that did not take counts as blocked, so the demand retries while viewers remain.
            return state_.autoStarted;
        }
        case CameraDemandChoice::Kind::cable: {
            const std::string which = key ? "a phone camera" : "Tandril Camera";
            record("a camera app opened " + which + ": starting over USB");
            state_.nextUSBCameraAuto = true;
            startUSBCamera();
            state_.autoStarted = usb_ != nullptr;
            state_.startedForPlaceholder = !key && state_.autoStarted;
            // The cable start may wait for the cable to be freed or for a lane: it is handed over.
            return true;
        }
        case CameraDemandChoice::Kind::wait: {
            std::optional<std::string> name;
            if (choice.key)
                if (const auto facts = row(*choice.key)) name = facts->displayName;
            const std::string reason =
                choice.key ? "waiting for device=" + shortKey(*choice.key) + " to connect" : "no Android connected";
            if (state_.waitLogged != reason) {
                state_.waitLogged = reason;
                record("a camera app opened a Tandril camera, no Android can start it yet (" + reason +
                       "); retrying when a link comes up");
            }
            if (choice.key && name) {
                state_.cameraMessages[*choice.key] = "Camera starts when " + *name + " connects.";
                announce();
            }
            return false;
        }
    }
    return false;
}

}  // namespace tandril
