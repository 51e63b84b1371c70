#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

struct sockaddr;

namespace tandril::mirror {

// A peer's endpoint as far as admission cares: an address host, a name host, or some other kind.
struct MirrorEndpoint {
    struct IPv4 { std::array<std::uint8_t, 4> bytes{}; };
    struct IPv6 { std::array<std::uint8_t, 16> bytes{}; };
    struct Name { std::string name; };
    struct Other {};
    std::variant<IPv4, IPv6, Name, Other> host = Other{};
    std::uint16_t port = 0;

    // A numeric literal becomes an address host; any other text is a name host (never resolved).
    static MirrorEndpoint fromHost(std::string_view literal, std::uint16_t port);
    // From a socket address (AF_INET or AF_INET6); other families are Other.
    static MirrorEndpoint fromSocketAddress(const sockaddr* address);
};

// True: loopback; false: another address; nothing: cannot be told without resolving a name.
std::optional<bool> mirrorEndpointIsLoopback(const MirrorEndpoint& endpoint);
// Unclassified counts as not loopback.
bool mirrorIsLoopback(const MirrorEndpoint& endpoint);

class MirrorRoutePolicyError : public std::runtime_error {
public:
    MirrorRoutePolicyError() : std::runtime_error("Invalid route policy; expected auto, wifi, or cable") {}
    static constexpr const char* domain = "MirrorRoutePolicy";
    static constexpr int code = 1;
};

// Which peers may begin the handshake, from CORVANE_ROUTE_POLICY.
enum class MirrorRoutePolicy { automatic, wifi, cable };

std::optional<MirrorRoutePolicy> mirrorRoutePolicyFromRaw(std::string_view raw);
// Unset is "auto"; the match is exact.
std::optional<MirrorRoutePolicy> mirrorRoutePolicyFromEnvironment(const std::optional<std::string>& value);
std::string_view rawValue(MirrorRoutePolicy policy);
bool allows(MirrorRoutePolicy policy, const MirrorEndpoint& endpoint);

}  // namespace tandril::mirror
