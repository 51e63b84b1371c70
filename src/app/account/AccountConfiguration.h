#pragma once
#include <filesystem>
#include <string>

#include "platform/common/Bytes.h"

namespace tandril {

// The five settings of the optional account, from the app's resource "account-config.json".
struct AccountConfiguration {
    std::string firebaseApiKey;
    std::string firebaseProjectId;
    std::string googleDesktopClientId;
    std::string googleDesktopClientSecret;
    std::string googleWebClientId;

    static constexpr std::size_t maximumFileBytes = 16384;
    static constexpr const char* resourceName = "account-config.json";

    // Reads "account-config.json" in the resources folder. No such file: AccountError
    // setupRequired; a file that cannot be read, or a folder or anything else not a file in its
    // place: std::filesystem::filesystem_error.
    static AccountConfiguration load(const std::filesystem::path& resources);
    static AccountConfiguration load(ByteView data);
    // Throws AccountError::setupRequired at the first value that is empty, too long, holds white
    // space or the template's "REPLACE", or has the wrong form; nothing says which.
    void validate() const;
    std::string json() const;

    bool operator==(const AccountConfiguration&) const = default;
};

}  // namespace tandril
