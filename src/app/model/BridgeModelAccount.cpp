// The account area's hook-up: the device menu's account lines, the channels of the account
// route's control server, the device rows and identity links, this computer's state.
#include "app/account-route/AccountRoute.h"
#include "app/model/BridgeModel.h"

namespace tandril {

std::shared_ptr<AccountRoute> BridgeModel::makeAccount() {
    AccountRoute::Services services{environment_.main, environment_.control, environment_.defaults, environment_.account,
                                    channelIntake_, deviceDirectory_, hostState_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.busy = [this] { return status_.busy.get(); };
    services.setBusy = [this](bool busy) { status_.busy = busy; };
    services.setMessage = [this](const std::string& message) { status_.message = message; };
    services.setAccountName = [this](const std::optional<std::string>& name) { status_.accountName = name; };
    services.setConfigured = [this](bool configured) { status_.configured = configured; };
    services.remoteEnabled = [this] { return status_.remoteEnabled.get(); };
    services.setRemoteMessage = [this](const std::string& message) { status_.remoteMessage = message; };
    services.advertisementFailed = [this] { status_.message = std::string(LocalRouteState::localNetworkFailure); };
    return AccountRoute::create(std::move(services));
}

}  // namespace tandril
