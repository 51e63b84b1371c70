#include "platform/net/TcpPeerOwner.h"

#include <linux/inet_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/common/SocketTable.h"

namespace tandril::net {

namespace {

constexpr auto answerWait = std::chrono::seconds(1);

// One end of the connection in the shape the kernel's lookup takes: the address in network order
// (an IPv4 address in the first word) and the port in network order.
struct End {
    int family = 0;
    std::uint32_t address[4] = {};
    std::uint16_t port = 0;
    // The interface a link-local address belongs to: a socket on such an address is bound to it,
    // and the kernel finds it only when asked with that interface.
    std::uint32_t interface = 0;
};

std::optional<End> endOf(const sockaddr_storage& address) {
    End end;
    end.family = address.ss_family;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(end.address, &in.sin_addr, sizeof in.sin_addr);
        end.port = in.sin_port;
        return end;
    }
    if (address.ss_family == AF_INET6) {
        const auto& in = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(end.address, &in.sin6_addr, sizeof in.sin6_addr);
        end.port = in.sin6_port;
        end.interface = in.sin6_scope_id;
        return end;
    }
    return std::nullopt;
}

// An IPv4 peer of a dual-stack listener shows as ::ffff:a.b.c.d; its own socket is an IPv4 one.
std::optional<End> unmapped(const End& end) {
    if (end.family != AF_INET6) return std::nullopt;
    if (end.address[0] != 0 || end.address[1] != 0 || end.address[2] != htonl(0xffff)) return std::nullopt;
    End v4;
    v4.family = AF_INET;
    v4.address[0] = end.address[3];
    v4.port = end.port;
    return v4;
}

struct Found {
    unsigned uid = 0;
    unsigned inode = 0;
    std::uint8_t state = 0;
};

// Asks the kernel for the one TCP socket whose own end is `peer` and whose other end is `local`.
std::optional<Found> lookUp(const End& peer, const End& local) {
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<std::uint8_t>(peer.family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    // The kernel finds the socket that owns `src:sport` and talks to `dst:dport`.
    request.id.idiag_sport = peer.port;
    request.id.idiag_dport = local.port;
    std::memcpy(request.id.idiag_src, peer.address, sizeof peer.address);
    std::memcpy(request.id.idiag_dst, local.address, sizeof local.address);
    request.id.idiag_if = peer.interface ? peer.interface : local.interface;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    std::optional<Found> found;
    askSocketTable(&request, sizeof request, false, answerWait, [&](std::span<const unsigned char> body) {
        if (body.size() < sizeof(inet_diag_msg)) return SocketTableAnswer::failed;
        inet_diag_msg answer;
        std::memcpy(&answer, body.data(), sizeof answer);
        if (answer.id.idiag_sport != peer.port || answer.id.idiag_dport != local.port ||
            std::memcmp(answer.id.idiag_src, peer.address, sizeof peer.address) != 0 ||
            std::memcmp(answer.id.idiag_dst, local.address, sizeof local.address) != 0)
            return SocketTableAnswer::failed;
        found = Found{answer.idiag_uid, answer.idiag_inode, answer.idiag_state};
        return SocketTableAnswer::enough;
    });
    return found;
}

}  // namespace

std::optional<unsigned> tcpPeerOwner(int connection) {
    sockaddr_storage localAddress{}, peerAddress{};
    socklen_t localLength = sizeof localAddress, peerLength = sizeof peerAddress;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&localAddress), &localLength) != 0 ||
        ::getpeername(connection, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0)
        return std::nullopt;
    const auto local = endOf(localAddress);
    const auto peer = endOf(peerAddress);
    if (!local || !peer || local->family != peer->family) return std::nullopt;

    std::optional<Found> found;
    const auto peer4 = unmapped(*peer);
    const auto local4 = unmapped(*local);
    if (peer4 && local4) found = lookUp(*peer4, *local4);
    if (!found) found = lookUp(*peer, *local);
    // A listener is never the other end of a connection; a socket no process holds (inode 0, as an
    // orphaned or time-wait one shows) reports no owner worth the name.
    if (!found || found->state == TCP_LISTEN || found->inode == 0) return std::nullopt;
    return found->uid;
}

bool tcpPeerIsThisUser(int connection) {
    const auto owner = tcpPeerOwner(connection);
    return owner && *owner == static_cast<unsigned>(::geteuid());
}

bool isOwnAddress(const sockaddr* address, socklen_t length) {
    if (!address) return false;
    sockaddr_storage probe{};
    socklen_t probeLength = 0;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto& in = *reinterpret_cast<const sockaddr_in*>(address);
        if ((ntohl(in.sin_addr.s_addr) >> 24) == 127) return true;
        auto& v4 = reinterpret_cast<sockaddr_in&>(probe);
        v4.sin_family = AF_INET;
        v4.sin_addr = in.sin_addr;
        probeLength = sizeof v4;
    } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto& in6 = *reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, in6.sin6_addr.s6_addr + 12, 4);
            return isOwnAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
        }
        auto& v6 = reinterpret_cast<sockaddr_in6&>(probe);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6.sin6_addr;
        v6.sin6_scope_id = in6.sin6_scope_id;  // a link-local address is this computer's on one link only
        probeLength = sizeof v6;
    } else {
        return false;
    }
    // The kernel binds a socket only to an address of its own (unless told to bind any, when every
    // peer counts as this computer's and is merely asked about).
    Fd socket(::socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return true;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&probe), probeLength) == 0) return true;
    return errno != EADDRNOTAVAIL;
}

bool tcpPeerIsAnotherUserHere(int connection) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // A connection that no longer tells its peer was reset: it fails its handshake as it would.
    if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    return isOwnAddress(reinterpret_cast<const sockaddr*>(&peer), length) && !tcpPeerIsThisUser(connection);
}

}  // namespace tandril::net
