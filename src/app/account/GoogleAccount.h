#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/AccountConfiguration.h"
#include "app/account/AccountCredentialStore.h"
#include "app/account/AccountError.h"
#include "app/account/AccountHTTPTransport.h"
#include "app/account/AccountRecords.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Clock.h"

namespace tandril {

class AccountOAuthLoopback;

// The account session of this Mac: sign-in through the browser, the stored credential, the
// short-lived id token with one refresh in flight at most, and the device registry.
//
// Every operation blocks its calling thread until it is done (call them from worker threads,
// never from the main queue). The state is touched only under one lock, which no operation holds
// across an exchange, a wait for the browser or a wait for a refresh; so operations interleave
// only there, and each one checks the session's epoch after every such wait: work begun before a
// sign-in, a cancelled sign-in or a sign-out changes nothing afterwards (AccountError cancelled).
// No token, code or verifier is ever logged.
class GoogleAccount {
public:
    struct Options {
        AccountEndpoints endpoints;
        // Seconds since 1970, for the id token's expiry.
        std::function<double()> wallNow;
        double loopbackTimeout = 180;
        Clock* loopbackClock = nullptr;  // the system clock when null
    };
    // Hands the authorisation address to the browser; throws to fail the sign-in with its error.
    using OpenBrowser = std::function<void(const std::string& url)>;

    static constexpr const char* providerId = "google.com";
    static constexpr int pageSize = 100;
    static constexpr int maximumPages = 10;
    static constexpr std::size_t maximumDevices = 1000;
    static constexpr std::size_t maximumPageToken = 4096;

    // Throws what AccountConfiguration::validate() throws.
    GoogleAccount(AccountConfiguration config, std::shared_ptr<AccountCredentialStore> store,
                  std::shared_ptr<AccountHTTPTransport> transport, Options options);
    GoogleAccount(AccountConfiguration config, std::shared_ptr<AccountCredentialStore> store,
                  std::shared_ptr<AccountHTTPTransport> transport);
    ~GoogleAccount();
    GoogleAccount(const GoogleAccount&) = delete;
    GoogleAccount& operator=(const GoogleAccount&) = delete;

    AccountUser signIn(const OpenBrowser& openBrowser);
    void cancelSignIn();
    // The saved user after a token refresh, or none when nothing is saved.
    std::optional<AccountUser> restore();
    AccountUser refresh();
    // Signed out in memory first; throws only when the store cannot be cleared.
    void signOut();
    std::optional<AccountUser> currentUser() const;
    bool signingIn() const;

    AccountDevice registerDevice(ByteView publicKey, const std::string& name, const std::string& platform = "mac",
                                 const std::optional<std::string>& netBirdHost = std::nullopt,
                                 std::optional<std::int64_t> controlPort = std::nullopt, bool remoteEnabled = false);
    std::vector<AccountDevice> listDevices();
    void removeDevice(const std::string& fingerprint);

    // "projects/<project>/databases/(default)/documents/accounts/<uid>/devices".
    std::string collection(const std::string& uid) const;
    // Wall-clock seconds now plus a reply's lifetime text, which must be a number in (60, 86400].
    static double expiration(const nlohmann::json& value, double now);

private:
    struct Flight;

    nlohmann::json request(const std::string& url, const std::string& method, const nlohmann::json* json,
                           const std::map<std::string, std::string>* form, const std::string* bearer,
                           const std::atomic<bool>* cancelled = nullptr);
    AccountUser performRefresh(const AccountCredential& credential, const Uuid& epoch,
                               const std::shared_ptr<Flight>& flight);
    std::tuple<AccountUser, std::string, Uuid> authorization();
    void ensure(const Uuid& epoch) const;  // with mutex_ held
    std::string authURL(const std::string& name) const;
    std::string documentURL(const std::string& path) const;
    double now() const;
    void endFlight(const std::shared_ptr<Flight>& flight, std::optional<AccountUser> user,
                   std::exception_ptr error);  // with mutex_ held

    const AccountConfiguration config_;
    const std::shared_ptr<AccountCredentialStore> store_;
    const std::shared_ptr<AccountHTTPTransport> transport_;
    const Options options_;

    mutable std::mutex mutex_;
    std::condition_variable flightEnded_;
    std::optional<AccountCredential> credential_;
    std::optional<std::string> idToken_;
    double expiry_ = -1;  // long past
    Uuid epoch_ = Uuid::random();
    bool signingIn_ = false;
    std::shared_ptr<AccountOAuthLoopback> loopback_;
    std::shared_ptr<Flight> refreshing_;
    std::optional<AccountUser> currentUser_;
};

}  // namespace tandril
