// Device messages the dispatcher handles in place beside the devices area's: the background start
// rule of a device report, Remote Mac stops; the route groups and physical devices.
#include "app/model/BridgeModel.h"
#include "app/devices/Devices.h"
#include "app/cable/CableArea.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"

#include "app/diagnostics/AppDiagnostics.h"
#include "app/roster/RouteGroups.h"
#include "app/sessions/DeviceSession.h"
#include "app/sessions/ModeSwitcher.h"
#include "app/sessions/SessionOutcome.h"
#include "trusted-store/RememberedDeviceAssociations.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

// The background start rule: a cause the phone reports becomes the device's outcome unless it
// already is or a start is reserved; a report without one clears a background outcome.
void BridgeModel::backgroundReported(const std::string& fingerprint, BridgeMode mode, std::optional<SessionCause> cause) {
    const auto outcome = sessions_.owner.outcome(fingerprint);
    if (!cause) {
        if (outcome && SessionOutcomeWire::backgroundCauses().count(outcome->cause()))
            sessions_.owner.dismissOutcome(fingerprint);
        return;
    }
    if ((!outcome || outcome->cause() != *cause) && !sessions_.owner.reservation(fingerprint))
        refuseBackgroundStart(fingerprint, mode, *cause);
}

void BridgeModel::receiveRemoteStop(const ChannelPtr& channel) {
    const auto session = sessions_.network[channel->fingerprint()];
    if (session && *session && (*session)->mode() == BridgeMode::remote) disable(channel->fingerprint());
}

std::vector<DeviceRouteGroup> BridgeModel::routeGroups() const {
    RouteGroups::Inputs inputs;
    // The cables' live control routes: an authenticated one proves its cable for the session it
    // was prepared for.
    for (const auto& [usbID, runtime] : cableArea_->state().controls) {
        if (!runtime.binding) continue;
        const auto generation = Uuid::parse(runtime.generation);
        if (!generation) continue;
        RouteGroups::LiveCable live;
        live.usbID = usbID;
        live.generation = *generation;
        live.authenticatedFingerprint = runtime.binding->authenticatedFingerprint();
        if (const auto token = sessions_.cable.token(usbID)) live.sessionToken = Uuid::parse(*token);
        live.bindingMatches = live.authenticatedFingerprint &&
                              runtime.binding->matches(usbID, runtime.generation, *live.authenticatedFingerprint);
        inputs.liveCables.push_back(std::move(live));
    }
    inputs.rememberedUSBToLocal = remembered_->usbToLocal();
    for (const auto& row : devices_->rows().get()) inputs.rows.push_back({row.id, row.locallyPaired});
    inputs.verifiedLocalLinks = remembered_->localToAccount();
    for (const auto& cable : usbDevices()) inputs.candidateUSBIDs.insert(cable.id);
    return RouteGroups::make(inputs);
}

std::vector<PhysicalDevice> BridgeModel::physicalDevices() const {
    PhysicalDevices::Inputs inputs;
    inputs.routeGroups = routeGroups();
    inputs.usbHostReports = cableArea_->state().usbHostReports.get();
    for (const auto& row : devices_->rows().get())
        inputs.rows.push_back({row.id, row.name, row.displayName(), row.locallyPaired});
    for (const auto& cable : usbDevices()) inputs.cables.push_back({cable.id, cable.present});
    // The new-cable hold, kept in seconds of the model's wall clock.
    const auto at = [](double seconds) {
        return PhysicalDevices::Clock::time_point(
            std::chrono::duration_cast<PhysicalDevices::Clock::duration>(std::chrono::duration<double>(seconds)));
    };
    for (const auto& [usbID, until] : cableArea_->state().holdUntil.get()) inputs.holdUntil[usbID] = at(until);
    // The model the detection reported for the cable, else the one remembered for its id.
    std::map<std::string, std::optional<std::string>> reported;
    for (const auto& device : cableArea_->state().devices.get()) reported[device.id] = device.model;
    inputs.usbModelCode = [this, reported](const std::string& usbID) -> std::optional<std::string> {
        if (const auto found = reported.find(usbID); found != reported.end() && found->second) return found->second;
        return defaults().string("usb-model." + usbID);
    };
    inputs.usbDisplayName = [this](const std::string& usbID) { return usbDisplayName(usbID); };
    return PhysicalDevices::make(inputs, at(wallNow()));
}

// The phone reports that its app cannot run in the background: the cause becomes the device's
// outcome, shown under it.
void BridgeModel::refuseBackgroundStart(const std::string& fingerprint, BridgeMode mode, SessionCause cause) {
    modeSwitch_->refuseStart(fingerprint, mode, cause, nullptr);
}


}  // namespace tandril
