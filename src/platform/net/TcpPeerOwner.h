#pragma once
#include <sys/socket.h>

#include <optional>

#include "platform/common/Fd.h"

namespace tandril::net {

// Who holds the other end of a TCP connection made on this machine. A loopback connection carries
// no credentials, and every user of the computer can connect to a loopback port; the kernel's socket
// diagnostics (sock_diag) still know the socket at the other end and the user that owns it. These
// look that socket up by the connection's four addresses, in the network namespace of the calling
// thread, waiting at most a second for the kernel's answer.

// The user id owning the peer's socket; nullopt when the peer is not a socket of this machine, is
// gone, or no process holds it any more (a closed socket lingering in the kernel has no owner to
// tell), and when the kernel does not answer.
std::optional<unsigned> tcpPeerOwner(int connection);
inline std::optional<unsigned> tcpPeerOwner(const Fd& connection) { return tcpPeerOwner(connection.get()); }

// Whether the peer's socket belongs to this process's (effective) user: the one screen for a
// listener that only this user's own helpers may reach.
bool tcpPeerIsThisUser(int connection);
inline bool tcpPeerIsThisUser(const Fd& connection) { return tcpPeerIsThisUser(connection.get()); }

// Whether the peer's socket is known to belong to another user: the screen for loopback peers of a
// listener every interface reaches, where a peer that has already gone (and so holds nothing) is
// left to fail its handshake as it would.
bool tcpPeerIsAnotherUser(int connection);
inline bool tcpPeerIsAnotherUser(const Fd& connection) { return tcpPeerIsAnotherUser(connection.get()); }

// Whether `address` is one of this computer's own in the calling thread's network namespace: a
// loopback address, or any interface's (one a socket here may bind). When that cannot be told (no
// descriptor left for the question), it counts as this computer's.
bool isOwnAddress(const sockaddr* address, socklen_t length);

// The screen for a listener that other computers reach: whether the peer is a process of this
// computer, connecting from any of the computer's own addresses, that belongs to another user.
// Every user may connect from 127/8 and from the computer's network addresses alike.
bool tcpPeerIsAnotherUserHere(int connection);
inline bool tcpPeerIsAnotherUserHere(const Fd& connection) { return tcpPeerIsAnotherUserHere(connection.get()); }

}  // namespace tandril::net
