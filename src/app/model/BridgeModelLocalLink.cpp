// The local route's hook-up: wiring its server to the channels, what changed peers and a replaced
// pairing do to the rows and links, ending the connections of an old epoch
// (app/local-link). Moving a device's settings.
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/devices/Devices.h"
#include "app/link/ControlChannels.h"

#include <algorithm>

#include "app/local-link/LocalRoute.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/Ascii.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

std::shared_ptr<LocalRoute> BridgeModel::makeLocal() {
    LocalRoute::Services services{environment_.main, environment_.control, *channelsArea_, adapters_->channelIntake,
                                  adapters_->deviceDirectory};
    services.openLocalStore = environment_.openLocalStore;
    services.preferredPort = environment_.preferredPort;
    // The area lives inside the model and goes with it, so its services may hold the model plainly;
    // what the area hands the server and the pairing controller holds the area weakly.
    services.held = [this] { return terminating_ || hostSleeping_; };
    services.moveDeviceSettings = [this](const std::string& from, const std::string& to) { moveDeviceSettings(from, to); };
    services.goodbye = [this](const std::string& fingerprint) {
        channelsArea_->sayGoodbye(LinkClosing::forgottenOnMac, std::vector<std::string>{fingerprint});
    };
    services.peersChanged = [this](const std::set<std::string>&) {
        devices_->reconcile();
        devices_->requestMissingIdentityLinks();
    };
    return std::make_shared<LocalRoute>(std::move(services));
}

void BridgeModel::moveDeviceSettings(const std::string& from, const std::string& to) {
    auto& store = defaults();
    const std::vector<std::pair<std::string, bool>> prefixes{
        {"device-mode.", false}, {"arrangement-size.", true}, {"corvane.notification.", false}};
    for (const auto& [prefix, lowered] : prefixes) {
        const std::string oldKey = prefix + (lowered ? asciiLowercased(from) : from);
        const std::string newKey = prefix + (lowered ? asciiLowercased(to) : to);
        const auto value = store.object(oldKey);
        if (!value) continue;
        if (!store.contains(newKey)) store.setObject(newKey, *value);
        store.remove(oldKey);
    }
    const auto& rows = devices_->rows().get();
    const auto old = std::find_if(rows.begin(), rows.end(), [&](const DeviceRow& row) { return row.id == from; });
    if (old != rows.end()) {
        const BridgeMode mode = old->mode;
        update(to, [&](DeviceRow& row) { row.mode = mode; });
    }
    remembered_->reassign(from, to);
    rememberedDevicesChanged();
    disable(from, SessionCause::stoppedOnMac);
    removeConnection(from);
    record("pairing", "replaced earlier pairing of the same device");
}

}  // namespace tandril
