#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account-route/AccountRouteState.h"
#include "app/sleep-wake/AccountSleep.h"
#include "app/account/AccountSetup.h"
#include "app/facts/HostState.h"

namespace tandril {

class ChannelIntake;
class ControlRuntime;
class DeviceDirectory;
class ControlServer;
class GoogleAccount;
class UserDefaults;
struct AccountDevice;
struct AccountUser;

// The account route: start-up of the account client, sign-in and sign-out, the activation of the
// route for a signed-in user, the saved-account restore with its back-off, the registry refresh
// loop and the publication of this computer's remote route. The account client's blocking calls
// run on account worker threads and hand their results back to the main queue, holding the area
// weakly. Main queue only. It is the `AccountSleep` this computer's sleep asks.
class AccountRoute : public AccountSleep, public std::enable_shared_from_this<AccountRoute> {
public:
    // The remote access line while this computer sleeps.
    static constexpr const char* asleepRemoteMessage =
        "Mac asleep. Remote access resumes after a fresh connection on wake.";

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        ControlRuntime& control;
        std::shared_ptr<UserDefaults> defaults;
        // What the account is built from; the account stays off without a usable configuration.
        AccountSetup setup;
        // The channels: a control server's callbacks wired under an epoch, every connection that
        // came in under an epoch dropped.
        ChannelIntake& intake;
        // The device rows and the identity links follow the registry.
        DeviceDirectory& devices;
        // This computer asleep or the app quitting: nothing starts or publishes then.
        HostState& host;
        // The route's advertisement could not be published.
        std::function<void()> advertisementFailed = {};
    };

    static std::shared_ptr<AccountRoute> create(Services services);
    explicit AccountRoute(Services services);
    ~AccountRoute();
    AccountRoute(const AccountRoute&) = delete;
    AccountRoute& operator=(const AccountRoute&) = delete;

    const AccountRouteState& state() const { return state_; }
    AccountRouteState& state() { return state_; }

    // Loads the account configuration and, when it is usable, creates the account client and
    // restores the saved account; otherwise the account stays off and the log says why.
    void startAccount();
    // Brings up the account route for a signed-in user; `done` gets the error, if any, on the main queue.
    void activate(const AccountUser& user, bool restoring = false, std::function<void(std::exception_ptr)> done = nullptr);
    void restoreSavedAccount() override;
    void cancelAccountRestore();
    void shutdownAccount(bool keepRestore = false);
    // Going to sleep: the restore given up, the route shut down, the remote access line told why.
    void closeForSleep() override;
    void signIn();
    void cancelSignIn();
    void signOut();
    // Writes this computer's registry document with its remote route; never fails. `done` runs on
    // the main queue.
    void publishRemoteRoute(std::function<void()> done = nullptr);
    void reconcile(const std::vector<AccountDevice>& devices);

private:
    // `work` runs on an account worker; what it returns runs on the main queue while the area exists.
    void accountWork(std::function<std::function<void(AccountRoute&)>(GoogleAccount&)> work);
    void restoreAttempt(const Uuid& generation, int failures);
    void restoreFailed(const Uuid& generation, int failures, std::exception_ptr error);
    void finishRestore(const Uuid& generation);
    void scheduleRegistryRefresh(std::uint64_t loop, const Uuid& epoch);
    void registryRefreshPass(std::uint64_t loop, const Uuid& epoch);
    // Screen capture and accessibility come with the permissions layer; until then remote control is never granted.
    bool remoteAccessGranted();

    Services services_;
    AccountRouteState state_;
};

}  // namespace tandril
