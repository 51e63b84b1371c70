#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/keychain/Keychain.h"

namespace tandril {

class UserDefaults;

// Keychain status codes this system tells apart (32-bit, as the platform reports them).
inline constexpr std::int32_t errSecSuccess = 0;
inline constexpr std::int32_t errSecDuplicateItem = -25299;
inline constexpr std::int32_t errSecItemNotFound = -25300;

// One generic-password item as callers name it. `useDataProtection` is set only by scoping;
// `accessibleAfterFirstUnlockThisDeviceOnly` is what an add through AppKeychain records.
struct KeychainQuery {
    std::string service;
    std::string account;
    bool synchronizable = false;
    std::optional<bool> useDataProtection;
    bool operator==(const KeychainQuery&) const = default;
};

// Every keychain item of the app goes through here. The data-protection choice is probed once
// for the person's data folder (so once per process in the app); on Linux the two keychains are
// two owner-only stores inside that folder (see AppKeychain.cpp).
namespace AppKeychain {

struct ReadResult {
    std::int32_t status = errSecItemNotFound;
    std::optional<crypto::SecretBytes> data;
};
struct WriteResult {
    std::int32_t status = errSecSuccess;
    bool added = false;
};

// The status of the probe add that decided the store, kept for the process once decided. A probe
// that failed in passing (no room, an I/O error) decides nothing and is run again at the next use.
std::int32_t dataProtectionProbeStatus();
// True when items go to the data-protection store: it holds items or cannot be looked into, or it
// was recorded, or the probe add succeeded there (success, duplicate-item, or a probe item that
// cannot be parsed). The file-based store only when that holds items, or was recorded, or the
// probe failed for good.
bool dataProtection();

KeychainQuery scopedQuery(KeychainQuery query, bool useDataProtection);
inline KeychainQuery scopedQuery(KeychainQuery query) { return scopedQuery(std::move(query), dataProtection()); }

ReadResult read(const KeychainQuery& query);
WriteResult write(const KeychainQuery& query, ByteView data);
// `delete` in the platform's vocabulary; a missing item gives errSecItemNotFound.
std::int32_t deleteItem(const KeychainQuery& query);

// The probe item's service and account.
std::string probeService();
inline constexpr const char* probeAccount = "probe";

// Where a query's items are kept, for a log line a person can act on.
std::string location(const KeychainQuery& query);

// Replaces the two backing stores (and the file recording which one is used) and forgets the
// choice, so tests can make it again; null stores mean the default ones and their record, which
// follow the data folder of the current HOME. Never used by the app itself.
void useStoresForTesting(std::shared_ptr<Keychain> dataProtectionKeychain, std::shared_ptr<Keychain> fileKeychain,
                         std::optional<std::filesystem::path> recordFile = std::nullopt);

}  // namespace AppKeychain

// Turns the optional "pellion.storageProfile" default into a keychain service suffix.
namespace StorageProfile {

inline constexpr const char* defaultsKey = "pellion.storageProfile";
// "" or ".profile." followed by a valid profile name (1 to 64 ASCII letters, digits or "-").
std::string serviceSuffix(const UserDefaults& defaults);
// The suffix of the app's own stores, from the app's settings file. A settings file that is there
// but cannot be read never changes which stores are used: the suffix is then the one last used,
// which is kept beside the stores (lastUsedFile()) whenever it differs from no profile.
std::string serviceSuffix();
std::filesystem::path lastUsedFile();

}  // namespace StorageProfile

}  // namespace tandril
