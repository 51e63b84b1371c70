// Who owns the other end of a loopback TCP connection, asked of the kernel: this user's own
// connections, another user's, a peer that has gone, IPv4 peers of a dual-stack listener and peers
// on a link-local address; and which addresses are this computer's own, so that a peer from any of
// them is asked about, and turned away unless it is known to be this user's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/net/Socket.h"
#include "platform/net/TcpPeerOwner.h"
#include "support/Facility.h"
#include "support/OtherUser.h"
#include "support/pairing/NetworkSandbox.h"

namespace tandril {
namespace {

using namespace net;

Fd acceptOne(const Fd& listener) {
    auto accepted = acceptConnection(listener, uptimeNow() + 5);
    if (!accepted) throw std::runtime_error("no connection");
    return std::move(*accepted);
}

TEST(TcpPeerOwner, TellsThisUserFromAnotherUserOfTheComputer) {
    const unsigned me = ::geteuid();
    auto listener = listenTcp(BindAddress::loopback, 0);
    const std::uint16_t port = localPort(listener);

    auto ours = connectTcp("127.0.0.1", port);
    auto fromUs = acceptOne(listener);
    EXPECT_EQ(tcpPeerOwner(fromUs), me);
    EXPECT_TRUE(tcpPeerIsThisUser(fromUs));

    test::OtherUser stranger(port);
    ASSERT_TRUE(stranger.awaitConnected(1));
    auto fromThem = acceptOne(listener);
    EXPECT_EQ(tcpPeerOwner(fromThem), 65534u);
    EXPECT_FALSE(tcpPeerIsThisUser(fromThem));

    // The lookup asks about the other end only: our own end of a connection we opened is not it.
    EXPECT_EQ(tcpPeerOwner(ours), me);
}

// A socket no process holds any more lingers in the kernel with no owner (its user id reads 0, which
// would pass for root): it tells nothing.
TEST(TcpPeerOwner, APeerThatHasClosedItsEndTellsNoOwner) {
    auto listener = listenTcp(BindAddress::loopback, 0);
    auto ours = connectTcp("127.0.0.1", localPort(listener));
    auto theirs = acceptOne(listener);
    ours.reset();
    pollfd ended{theirs.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 5000), 1);
    EXPECT_EQ(tcpPeerOwner(theirs), std::nullopt);
    EXPECT_FALSE(tcpPeerIsThisUser(theirs));

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd a(pair[0]), b(pair[1]);
    EXPECT_EQ(tcpPeerOwner(a), std::nullopt) << "not a TCP connection";
}

// A listener on every IPv6 address also takes IPv4 peers, which it sees as ::ffff:127.0.0.1; their
// own sockets are IPv4 ones.
TEST(TcpPeerOwner, FindsPeersOfAnIPv6ListenerOfEitherFamily) {
    Fd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener);
    const int off = 0;
    ASSERT_EQ(::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    const std::uint16_t port = localPort(listener);

    auto v4 = connectTcp("127.0.0.1", port);
    Fd fromV4(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_EQ(tcpPeerOwner(fromV4), static_cast<unsigned>(::geteuid()));

    Fd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    loopback.sin6_port = htons(port);
    ASSERT_EQ(::connect(v6.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
    Fd fromV6(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_EQ(tcpPeerOwner(fromV6), static_cast<unsigned>(::geteuid()));

    test::OtherUser stranger(port);
    ASSERT_TRUE(stranger.awaitConnected(1));
    Fd fromThem(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_EQ(tcpPeerOwner(fromThem), 65534u);
}

sockaddr_storage address(const char* text) {
    sockaddr_storage storage{};
    if (std::string(text).find(':') != std::string::npos) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &in6.sin6_addr);
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &in.sin_addr);
    }
    return storage;
}

// In a network namespace of its own with an interface (one end of a veth pair) at 192.0.2.5: another user may connect from
// that address as from 127/8, and is told apart from this user the same way.
TEST(TcpPeerOwner, APeerFromAnyOfThisComputersAddressesIsAskedAbout) {
    if (const auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    support::NetworkNamespace space;
    ASSERT_TRUE(space.addVethPair("d0", "d1", "192.0.2.5/24"));
    ASSERT_EQ(space.run("ip -6 addr add 2001:db8::5/64 dev d0 nodad"), 0);
    support::NetworkNamespace::Entered inside(space);
    ASSERT_TRUE(inside.ok());
    for (const auto& [text, own] : std::vector<std::pair<const char*, bool>>{{"192.0.2.5", true},
                                                                             {"192.0.2.6", false},
                                                                             {"127.45.6.7", true},
                                                                             {"126.255.255.255", false},
                                                                             {"::1", true},
                                                                             {"::ffff:192.0.2.5", true},
                                                                             {"::ffff:198.51.100.1", false},
                                                                             {"2001:db8::5", true},
                                                                             {"2001:db8::6", false}}) {
        SCOPED_TRACE(text);
        const sockaddr_storage a = address(text);
        EXPECT_EQ(isOwnAddress(reinterpret_cast<const sockaddr*>(&a), sizeof a), own);
    }
    EXPECT_FALSE(isOwnAddress(nullptr, 0));

    auto listener = listenTcp(BindAddress::anyIPv4, 0);
    const std::uint16_t port = localPort(listener);
    for (const char* from : {"192.0.2.5", "127.0.0.1"}) {
        SCOPED_TRACE(from);
        test::OtherUser stranger(port, {.target = "192.0.2.5", .source = from});
        ASSERT_TRUE(stranger.awaitConnected(1));
        auto fromThem = acceptOne(listener);
        EXPECT_TRUE(tcpPeerIsAnotherUserHere(fromThem));
    }
    auto ours = connectTcp("192.0.2.5", port);
    auto fromUs = acceptOne(listener);
    EXPECT_FALSE(tcpPeerIsAnotherUserHere(fromUs));
}

// A socket on a link-local address is bound to its interface, and the kernel finds it only when
// asked with that interface: this user's peer there is named. A peer of this computer whose owner
// cannot be told (it closed its end before it was looked at) is not known to be this user's, and a
// listener that other computers reach turns it away like another user's.
TEST(TcpPeerOwner, ALinkLocalPeerIsNamedAndAnUnnamedLocalPeerIsTurnedAway) {
    if (const auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    support::NetworkNamespace space;
    ASSERT_TRUE(space.addVethPair("d0", "d1", "192.0.2.5/24"));
    ASSERT_EQ(space.run("ip -6 addr add fe80::5/64 dev d0 nodad"), 0);
    support::NetworkNamespace::Entered inside(space);
    ASSERT_TRUE(inside.ok());

    Fd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    const std::uint16_t port = localPort(listener);
    auto connectFrom = [&](const char* text, unsigned interface) {
        Fd socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &to.sin6_addr);
        to.sin6_port = htons(port);
        to.sin6_scope_id = interface;
        EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << text;
        return socket;
    };
    const unsigned d0 = ::if_nametoindex("d0");
    ASSERT_NE(d0, 0u);

    auto ours = connectFrom("fe80::5", d0);
    Fd fromUs(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_EQ(tcpPeerOwner(fromUs), static_cast<unsigned>(::geteuid()));
    EXPECT_FALSE(tcpPeerIsAnotherUserHere(fromUs));

    for (const auto& [text, interface] : std::vector<std::pair<const char*, unsigned>>{{"fe80::5", d0}, {"::1", 0u}}) {
        SCOPED_TRACE(text);
        auto gone = connectFrom(text, interface);
        Fd fromGone(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        gone.reset();
        pollfd ended{fromGone.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ended, 1, 5000), 1);
        EXPECT_EQ(tcpPeerOwner(fromGone), std::nullopt);
        EXPECT_TRUE(tcpPeerIsAnotherUserHere(fromGone));
    }
}

}  // namespace
}  // namespace tandril
