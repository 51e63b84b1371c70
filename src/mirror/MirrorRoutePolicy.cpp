#include "mirror/MirrorRoutePolicy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace tandril::mirror {

MirrorEndpoint MirrorEndpoint::fromHost(std::string_view literal, std::uint16_t port) {
    MirrorEndpoint endpoint;
    endpoint.port = port;
    const std::string text(literal);
    IPv4 v4;
    if (::inet_pton(AF_INET, text.c_str(), v4.bytes.data()) == 1) {
        endpoint.host = v4;
        return endpoint;
    }
    IPv6 v6;
    if (::inet_pton(AF_INET6, text.c_str(), v6.bytes.data()) == 1) {
        endpoint.host = v6;
        return endpoint;
    }
    endpoint.host = Name{text};
    return endpoint;
}

MirrorEndpoint MirrorEndpoint::fromSocketAddress(const sockaddr* address) {
    MirrorEndpoint endpoint;
    if (!address) return endpoint;
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        IPv4 v4;
        std::memcpy(v4.bytes.data(), &in.sin_addr, 4);
        endpoint.host = v4;
        endpoint.port = ntohs(in.sin_port);
    } else if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        IPv6 v6;
        std::memcpy(v6.bytes.data(), &in6.sin6_addr, 16);
        endpoint.host = v6;
        endpoint.port = ntohs(in6.sin6_port);
    }
    return endpoint;
}

std::optional<bool> mirrorEndpointIsLoopback(const MirrorEndpoint& endpoint) {
    if (const auto* v4 = std::get_if<MirrorEndpoint::IPv4>(&endpoint.host)) return v4->bytes[0] == 127;
    if (const auto* v6 = std::get_if<MirrorEndpoint::IPv6>(&endpoint.host)) {
        const auto& b = v6->bytes;
        const bool firstTenZero = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
        if (firstTenZero && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1)
            return true;  // ::1
        return firstTenZero && b[10] == 0xFF && b[11] == 0xFF && b[12] == 127;
    }
    return std::nullopt;
}

bool mirrorIsLoopback(const MirrorEndpoint& endpoint) { return mirrorEndpointIsLoopback(endpoint).value_or(false); }

std::optional<MirrorRoutePolicy> mirrorRoutePolicyFromRaw(std::string_view raw) {
    if (raw == "auto") return MirrorRoutePolicy::automatic;
    if (raw == "wifi") return MirrorRoutePolicy::wifi;
    if (raw == "cable") return MirrorRoutePolicy::cable;
    return std::nullopt;
}

std::optional<MirrorRoutePolicy> mirrorRoutePolicyFromEnvironment(const std::optional<std::string>& value) {
    return mirrorRoutePolicyFromRaw(value ? std::string_view(*value) : std::string_view("auto"));
}

std::string_view rawValue(MirrorRoutePolicy policy) {
    switch (policy) {
    case MirrorRoutePolicy::automatic: return "auto";
    case MirrorRoutePolicy::wifi: return "wifi";
    case MirrorRoutePolicy::cable: return "cable";
    }
    return "auto";
}

bool allows(MirrorRoutePolicy policy, const MirrorEndpoint& endpoint) {
    const auto loopback = mirrorEndpointIsLoopback(endpoint);
    if (!loopback) return false;
    switch (policy) {
    case MirrorRoutePolicy::automatic: return true;
    case MirrorRoutePolicy::cable: return *loopback;
    case MirrorRoutePolicy::wifi: return !*loopback;
    }
    return false;
}

}  // namespace tandril::mirror
