// The cards area's hook-up: the device directory, what it asks of the model (the clipboard, what
// runs on a device's routes, starting Mirror).
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/clipboard/SharedClipboard.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"

#include "app/cards/Cards.h"
#include "app/sessions/DeviceSession.h"

namespace tandril {

void BridgeModel::makeCards() {
    Cards::Services services{environment_.main, *notifications_, *messages_, adapters_->deviceDirectory};
    // The cards live inside the model and are destroyed with it, so their services may hold it plainly.
    services.copyCode = [this](const std::string& code) { return clipboardArea_->copyCode(code); };
    services.routes = [this](const std::string& device) {
        Cards::Routes routes;
        for (const auto& cable : usbDevices()) {
            if (cable.present && cableOwner(cable.id) == device) {
                routes.usbID = cable.id;
                break;
            }
        }
        const auto modeOf = [](const auto& session) -> std::optional<BridgeMode> {
            return session && *session ? std::optional<BridgeMode>((*session)->mode()) : std::nullopt;
        };
        if (routes.usbID) {
            routes.usb = modeOf(sessions_.cable[*routes.usbID]);
            routes.usbEnabled = usbStatus(*routes.usbID).enabled;
        }
        routes.wifi = modeOf(sessions_.network[device]);
        return routes;
    };
    services.activateMirror = [this](const std::string& route) {
        modeSwitch_->activate(route, BridgeMode::mirror, "notification", nullptr);
    };
    cards_ = Cards::create(std::move(services));
}

}  // namespace tandril
