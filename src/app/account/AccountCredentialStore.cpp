#include "app/account/AccountCredentialStore.h"

#include "app/account/AccountError.h"
#include "platform/common/Identifiers.h"
#include "platform/crypto/Crypto.h"
#include "trusted-store/AppKeychain.h"

namespace tandril {

KeychainAccountCredentialStore::KeychainAccountCredentialStore(std::shared_ptr<const UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

std::string KeychainAccountCredentialStore::service() const {
    const std::string suffix = defaults_ ? StorageProfile::serviceSuffix(*defaults_) : StorageProfile::serviceSuffix();
    return identifiers::developer(".corvane.account.v1") + suffix;
}

std::optional<AccountCredential> KeychainAccountCredentialStore::read() {
    const auto result = AppKeychain::read({service(), account, false, std::nullopt});
    if (result.status == errSecItemNotFound) return std::nullopt;
    if (result.status != errSecSuccess || !result.data) throw AccountError::storage(result.status);
    if (result.data->size() > maximumBytes) throw AccountError::malformed();
    return AccountCredential::decode(result.data->view());
}

void KeychainAccountCredentialStore::write(const AccountCredential& credential) {
    std::string data = credential.encode();
    const auto result = AppKeychain::write({service(), account, false, std::nullopt}, asBytes(data));
    crypto::wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
    if (result.status != errSecSuccess) throw AccountError::storage(result.status);
}

void KeychainAccountCredentialStore::clear() {
    const auto status = AppKeychain::deleteItem({service(), account, false, std::nullopt});
    if (status != errSecSuccess && status != errSecItemNotFound) throw AccountError::storage(status);
}

}  // namespace tandril
