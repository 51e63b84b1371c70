#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/account/AccountRecords.h"

namespace tandril {

class UserDefaults;

// Where the signed-in account's credential lives between launches. Errors are AccountError
// (storage with the keychain status, or malformed).
class AccountCredentialStore {
public:
    virtual ~AccountCredentialStore() = default;
    virtual std::optional<AccountCredential> read() = 0;
    virtual void write(const AccountCredential& credential) = 0;
    // Removing nothing is not an error.
    virtual void clear() = 0;
};

// One generic-password item, never synchronised: service developer prefix + ".corvane.account.v1"
// + the storage-profile suffix, account "firebase-refresh".
class KeychainAccountCredentialStore final : public AccountCredentialStore {
public:
    static constexpr const char* account = "firebase-refresh";
    static constexpr std::size_t maximumBytes = 32768;

    // The profile suffix comes from `defaults` when given, else from the app's own settings file,
    // whose being unreadable never changes the item used (StorageProfile::serviceSuffix()); read at
    // every call so a profile switch takes effect at once.
    explicit KeychainAccountCredentialStore(std::shared_ptr<const UserDefaults> defaults = nullptr);
    std::optional<AccountCredential> read() override;
    void write(const AccountCredential& credential) override;
    void clear() override;
    std::string service() const;

private:
    std::shared_ptr<const UserDefaults> defaults_;
};

}  // namespace tandril
