#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"

namespace tandril {

// The signed-in account.
struct AccountUser {
    std::string uid;
    std::string displayName;
    bool operator==(const AccountUser&) const = default;
};

// What the keychain keeps between launches. The refresh token is a secret: never logged.
struct AccountCredential {
    AccountUser user;
    std::string refreshToken;
    std::string projectId;

    // {"user": {"uid", "displayName"}, "refreshToken", "projectId"}; `decode` throws
    // AccountError::malformed when a key is missing or not a string (other keys are ignored).
    std::string encode() const;
    static AccountCredential decode(ByteView json);
};

// One device document of the account's registry, validated whenever one is made.
struct AccountDevice {
    std::string fingerprint;  // 64 lower-case hex digits: SHA-256 of publicKey
    Bytes publicKey;          // 65-byte X9.63 P-256 key
    std::string name;
    std::string platform;  // "mac" or "android"
    std::optional<std::string> netBirdHost;
    std::optional<int> controlPort;
    bool remoteEnabled = false;

    // Throws AccountError::malformed when any field is refused; `fingerprint`, when given, must
    // equal the one computed from the key.
    static AccountDevice make(ByteView publicKey, const std::string& name, const std::string& platform,
                              const std::optional<std::string>& fingerprint = std::nullopt,
                              const std::optional<std::string>& netBirdHost = std::nullopt,
                              std::optional<std::int64_t> controlPort = std::nullopt, bool remoteEnabled = false);
    // The document's typed field map, as the registry stores it.
    nlohmann::json firestoreFields() const;
    // Reads one document of the collection `collectionPath`; AccountError::malformed otherwise.
    static AccountDevice parse(const nlohmann::json& document, const std::string& collectionPath);

    bool operator==(const AccountDevice&) const = default;
};

// When to try restoring the saved account again: only after service trouble (429, 5xx) or an
// unreachable service, 2, 4, 8, 16 and then 30 seconds.
namespace AccountRestoreRetry {
std::optional<double> delay(int afterFailures, const std::exception& error);
}

}  // namespace tandril
