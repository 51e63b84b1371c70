#pragma once
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace tandril {

// A device's proof that its local and account identities belong together: both keys sign one
// statement naming both keys.
namespace DeviceIdentityLink {

inline constexpr const char* type = "device-identity-link";
inline constexpr const char* requestType = "device-identity-link-request";

struct Linked {
    std::string local;
    std::string account;
    bool operator==(const Linked&) const = default;
};

// The link's two fingerprints when the message is exactly a valid link taken from a channel that
// proved one of them; otherwise none. Never throws.
std::optional<Linked> verify(const nlohmann::json& message, const std::string& authenticatedChannel,
                             const std::set<std::string>& registeredAccounts, const std::set<std::string>& trustedLocal);
bool mayRequest(bool capable, bool localChannel, bool accountChannel, bool alreadyLinked, bool hasAccounts, bool hasLocalTrust);
// The request message, {"type": "device-identity-link-request", "version": 1}.
nlohmann::json request();

}  // namespace DeviceIdentityLink
}  // namespace tandril
