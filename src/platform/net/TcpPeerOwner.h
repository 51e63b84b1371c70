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

// Whether the peer's socket is known to belong to this process's (effective) user: the one screen
// for a listener that only this user's own processes may reach. A peer whose owner cannot be told
// (gone already, its socket no longer held, the kernel silent) is not.
bool tcpPeerIsThisUser(int connection);
inline bool tcpPeerIsThisUser(const Fd& connection) { return tcpPeerIsThisUser(connection.get()); }

// Whether `address` is one of this computer's own in the calling thread's network namespace: a
// loopback address, or any interface's (one a socket here may bind). When that cannot be told (no
// descriptor left for the question), it counts as this computer's.
bool isOwnAddress(const sockaddr* address, socklen_t length);

// The screen for a listener that other computers reach: whether the peer connects from any of the
// computer's own addresses (every user may connect from 127/8 and from the computer's network
// addresses alike) and is not known to be this user's: another user's, or one whose owner cannot be
// told, such as a socket already closed with its request sent. A connection already reset (it
// tells no peer address) is left to fail its handshake.
bool tcpPeerIsAnotherUserHere(int connection);
inline bool tcpPeerIsAnotherUserHere(const Fd& connection) { return tcpPeerIsAnotherUserHere(connection.get()); }

}  // namespace tandril::net
