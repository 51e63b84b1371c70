// The cards area's hook-up: the device directory, what it asks of the model (the clipboard, what
// runs on a device's routes, starting Mirror) and the panel's gestures forwarded to it.
#include "app/model/BridgeModel.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"

#include "app/cards/Cards.h"
#include "app/sessions/DeviceSession.h"

namespace tandril {

void BridgeModel::makeCards() {
    Cards::Services services{environment_.main, *presentation_.notifications, *presentation_.messages,
                             deviceDirectory_};
    // The cards live inside the model and are destroyed with it, so their services may hold it plainly.
    services.copyCode = [this](const std::string& code) { return copyCode(code); };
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

void BridgeModel::setAlertPanel(AlertPanelServices services) { cards_->setPanel(std::move(services)); }
void BridgeModel::alertCall(const std::string& cardID, bool answer) { cards_->call(cardID, answer); }
std::optional<CardConfirm> BridgeModel::alertAction(const std::string& cardID, const std::string& actionID) {
    return cards_->action(cardID, actionID);
}
void BridgeModel::alertReply(const std::string& cardID, const std::optional<std::string>& text) {
    cards_->reply(cardID, text);
}
void BridgeModel::alertClear(const std::string& cardID) { cards_->clear(cardID); }
void BridgeModel::alertOpen(const std::string& cardID) { cards_->open(cardID); }
void BridgeModel::openMessages(const std::optional<std::string>& device) { cards_->openMessages(device); }

}  // namespace tandril
