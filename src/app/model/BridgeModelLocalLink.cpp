// The local route's hook-up: wiring its server to the channels, what changed peers and a replaced
// pairing do to the rows and links, ending the connections of an old epoch
// (app/local-link). Moving a device's settings.
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/devices/DeviceSettingsCleanup.h"
#include "app/devices/Devices.h"
#include "app/link/ControlChannels.h"

#include <algorithm>

#include "app/camera/CameraSwitches.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/local-link/LocalRoute.h"
#include "app/orchestration/mode-pause/ModePause.h"
#include "extend/DisplayArrangement.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/Ascii.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace {

// The paused modes' entry of one identity passes to another; a list that is not all text is left
// as it is, as its reader leaves it.
void movePausedEntry(nlohmann::json& contents, const std::string& from, const std::string& to) {
    const auto paused = contents.find(DeviceSettingsCleanup::pausedKey);
    if (paused == contents.end() || !paused->is_array()) return;
    if (!std::all_of(paused->begin(), paused->end(), [](const nlohmann::json& entry) { return entry.is_string(); })) return;
    const auto old = std::find(paused->begin(), paused->end(), nlohmann::json(from));
    if (old == paused->end()) return;
    paused->erase(old);
    if (std::find(paused->begin(), paused->end(), nlohmann::json(to)) == paused->end()) paused->push_back(to);
}

}  // namespace

std::shared_ptr<LocalRoute> BridgeModel::makeLocal() {
    LocalRoute::Services services{environment_.main, environment_.control, *channelsArea_, adapters_->channelIntake,
                                  adapters_->deviceDirectory};
    services.openLocalStore = environment_.openLocalStore;
    services.preferredPort = environment_.preferredPort;
    // The area lives inside the model and goes with it, so its services may hold the model plainly;
    // what the area hands the server and the pairing controller holds the area weakly.
    services.held = [this] { return terminating_ || hostSleeping_; };
    services.moveDeviceSettings = [this](const std::string& from, const std::string& to) { return moveDeviceSettings(from, to); };
    services.goodbye = [this](const std::string& fingerprint) {
        channelsArea_->sayGoodbye(LinkClosing::forgottenOnMac, std::vector<std::string>{fingerprint});
    };
    services.peersChanged = [this](const std::set<std::string>&) {
        devices_->reconcile();
        devices_->requestMissingIdentityLinks();
    };
    return std::make_shared<LocalRoute>(std::move(services));
}

bool BridgeModel::moveDeviceSettings(const std::string& from, const std::string& to) {
    const std::vector<std::pair<std::string, bool>> prefixes{
        {"device-mode.", false}, {"arrangement-size.", true}, {"corvane.notification.", false}};
    // One write: each setting reaches the new pairing, or every one stays with the old; a paused
    // mode kept under the old pairing's own name stays paused under the new one's.
    bool moved = defaults()
                     .change("the settings of " + from + " moving to " + to,
                             [&](nlohmann::json& contents) {
                                 for (const auto& [prefix, lowered] : prefixes)
                                     UserDefaults::moveKey(contents, prefix + (lowered ? asciiLowercased(from) : from),
                                                           prefix + (lowered ? asciiLowercased(to) : to));
                                 movePausedEntry(contents, "peer:" + from, "peer:" + to);
                             })
                     .ok();
    // The display's place follows the phone, and so does its camera switch. Each part that the disk
    // refused stays with the earlier pairing, which is kept until a later start moves the rest.
    if (moved) {
        const auto store = DisplayArrangement::openStore();
        moved = DisplayArrangement::peerReplaced(from, to, defaults(), store.get()).ok();
    }
    if (moved && permissions_)
        permissions_->changeCameraSwitches(
            [&](CameraSwitches& switches, UserDefaults* store) { moved = switches.move(from, to, store); });
    if (modePause_) modePause_->reload();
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
    if (!moved) record("pairing", "its settings stay with the earlier pairing: the disk refused their move");
    return moved;
}

}  // namespace tandril
