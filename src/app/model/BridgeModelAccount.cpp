// The account area's hook-up: the channels of the account route's control server, the device rows
// and identity links, this computer's state, and the sentence for an advertisement that failed.
#include "app/account-route/AccountRoute.h"
#include "app/local-link/LocalRouteState.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"

namespace tandril {

std::shared_ptr<AccountRoute> BridgeModel::makeAccount() {
    AccountRoute::Services services{environment_.main,    environment_.control,     environment_.defaults,
                                    environment_.account, adapters_->channelIntake, adapters_->deviceDirectory,
                                    adapters_->hostState};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.advertisementFailed = [this] {
        accountArea_->state().message = std::string(LocalRouteState::localNetworkFailure);
    };
    return AccountRoute::create(std::move(services));
}

}  // namespace tandril
