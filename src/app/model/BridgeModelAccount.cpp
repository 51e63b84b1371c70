// The account area's hook-up: the device menu's account lines, the channels of the account
// route's control server, the device rows and identity links, this computer's state; the model's
// account calls forwarded to it.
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
    services.advertisementFailed = [this] { status_.message = std::string(localNetworkFailure); };
    return AccountRoute::create(std::move(services));
}

void BridgeModel::startAccount() { accountArea_->startAccount(); }
void BridgeModel::activate(const AccountUser& user, bool restoring, std::function<void(std::exception_ptr)> done) {
    accountArea_->activate(user, restoring, std::move(done));
}
void BridgeModel::restoreSavedAccount() { accountArea_->restoreSavedAccount(); }
void BridgeModel::cancelAccountRestore() { accountArea_->cancelAccountRestore(); }
void BridgeModel::shutdownAccount(bool keepRestore) { accountArea_->shutdownAccount(keepRestore); }
void BridgeModel::signIn() { accountArea_->signIn(); }
void BridgeModel::cancelSignIn() { accountArea_->cancelSignIn(); }
void BridgeModel::signOut() { accountArea_->signOut(); }
void BridgeModel::publishRemoteRoute(std::function<void()> done) { accountArea_->publishRemoteRoute(std::move(done)); }
void BridgeModel::reconcile(const std::vector<AccountDevice>& devices) { accountArea_->reconcile(devices); }

}  // namespace tandril
