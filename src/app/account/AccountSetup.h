#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account/AccountCredentialStore.h"
#include "app/account/AccountHTTPTransport.h"

namespace tandril {

class ProtectedConnectionStore;

// What the central model builds its account from. Empty parts take the app's own: the keychain
// store, the HTTPS transport and the services' real hosts. Tests give servers of their own.
struct AccountSetup {
    // The app's resources folder, which holds "account-config.json"; without it the account is off.
    std::optional<std::filesystem::path> resources;
    std::shared_ptr<AccountCredentialStore> store;
    std::shared_ptr<AccountHTTPTransport> transport;
    std::optional<AccountEndpoints> endpoints;
    // Hands the sign-in address to the default browser; false when it could not. Main queue.
    std::function<bool(const std::string& url)> openBrowser;
    // The computer's name as the user knows it (the pretty host name, else the host name).
    std::function<std::string()> hostName;
    // The account's identity store for a user id (the app's keychain namespace of that account).
    std::function<std::shared_ptr<ProtectedConnectionStore>(const std::string& uid)> openIdentityStore;
    // This Mac's VPN address; blocking, run off the main queue.
    std::function<std::optional<std::string>()> netBirdHost;
    // Seconds since 1970, for token lifetimes.
    std::function<double()> wallNow;
    // Publish the account route on the local network (off in tests without a discovery daemon).
    bool advertise = true;
};

// The computer's pretty name from /etc/machine-info, else the kernel's host name; "" when neither.
std::string computerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace tandril
