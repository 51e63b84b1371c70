#pragma once
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/common/Fd.h"
#include "platform/dispatch/Clock.h"

namespace tandril::net {

// Every descriptor the layer makes is close-on-exec and owned by the one descriptor owner.
using Fd = tandril::Fd;

class NetError : public std::system_error {
public:
    NetError(int code, const std::string& what, std::string operation = {})
        : std::system_error(code, std::generic_category(), what), operation_(std::move(operation)) {}
    // The call that failed where a caller may tell them apart ("bind", "listen"); else empty.
    const std::string& operation() const { return operation_; }

private:
    std::string operation_;
};

enum class BindAddress { anyIPv4, loopback };

// A listening TCP socket (SO_REUSEADDR, close-on-exec, non-blocking). Port 0 asks the system for a
// port. Throws NetError (EADDRINUSE when the port is taken; operation "bind" or "listen").
Fd listenTcp(BindAddress address, std::uint16_t port, int backlog = 16);
// The local port a socket is bound to.
std::uint16_t localPort(const Fd& socket);
// The peer's address as dotted IPv4 text and port.
std::optional<std::pair<std::string, std::uint16_t>> peerAddress(const Fd& socket);

// A listening local stream socket at `path` (close-on-exec, non-blocking), reachable only by this
// user: the caller removes a stale socket first and keeps the folder private. Throws NetError.
Fd listenLocal(const std::string& path, int backlog = 4);
// Connects to the local stream socket at `path` within `timeout` seconds. Throws NetError.
Fd connectLocal(const std::string& path, Seconds timeout = 2.0);
// The user id of a local socket's peer, as the kernel saw it connect.
std::optional<unsigned> peerUser(const Fd& socket);
// The process id of a local socket's peer, as the kernel saw it connect (or listen).
std::optional<int> peerProcess(const Fd& socket);

// Deadlines below are seconds on `clock` (the system uptime clock unless given); a negative
// deadline waits without limit. An interrupted system call is retried with the time that is left,
// never taken for a time-out. On a manual clock a wait ends when the clock is moved past the
// deadline, and the waiting thread counts in ManualClock::waiters() meanwhile.

// Waits until `deadline` for a connection; nullopt on time-out. Throws NetError on listener failure.
std::optional<Fd> acceptConnection(const Fd& listener, Seconds deadline, Clock& clock = systemClock());
// Connects to an IPv4 address (dotted text) within `timeout` seconds. Throws NetError.
Fd connectTcp(const std::string& ipv4, std::uint16_t port, Seconds timeout = 5.0);

enum class IoStatus { ok, timedOut, closed, failed };

// Reads exactly `out.size()` bytes before `deadline`. `closed` when the peer ends the stream first
// (even part-way).
IoStatus readExact(int fd, MutableByteView out, Seconds deadline, Clock& clock = systemClock());
// Reads what is available (at least one byte) before `deadline`; count in `got`.
IoStatus readSome(int fd, MutableByteView out, Seconds deadline, std::size_t& got, Clock& clock = systemClock());
// Writes all bytes before `deadline`, never raising SIGPIPE.
IoStatus writeAll(int fd, ByteView bytes, Seconds deadline, Clock& clock = systemClock());

inline IoStatus readExact(const Fd& socket, MutableByteView out, Seconds deadline, Clock& clock = systemClock()) {
    return readExact(socket.get(), out, deadline, clock);
}
inline IoStatus readSome(const Fd& socket, MutableByteView out, Seconds deadline, std::size_t& got,
                         Clock& clock = systemClock()) {
    return readSome(socket.get(), out, deadline, got, clock);
}
inline IoStatus writeAll(const Fd& socket, ByteView bytes, Seconds deadline, Clock& clock = systemClock()) {
    return writeAll(socket.get(), bytes, deadline, clock);
}

enum class PollResult { ready, timedOut, hangUp, failed };
// Waits for `fd` to be readable until `deadline`.
PollResult waitReadable(int fd, Seconds deadline, Clock& clock = systemClock());

// Ends both directions (wakes a thread blocked reading the socket).
void shutdownBoth(const Fd& socket);
// Sets TCP_NODELAY.
void setNoDelay(const Fd& socket, bool on);
// Makes the socket's close a reset (SO_LINGER of zero): a peer pushed out of a full room gets no
// orderly ending and leaves nothing lingering here.
void resetOnClose(const Fd& socket);
// The kernel's smoothed round-trip estimate of a TCP connection (from its handshake on); none when
// the socket does not say.
std::optional<Seconds> roundTrip(const Fd& socket);
// A TCP listener's accept queue as the kernel keeps it: connections it holds for accept(), and how
// many it holds at most before it drops the next opening; none when the socket does not say.
struct ListenQueue {
    std::size_t waiting = 0;
    std::size_t bound = 0;
};
std::optional<ListenQueue> listenQueue(int listener);
// Whether a non-blocking call's errno only says "not now".
inline bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
// The poll() timeout in milliseconds from `now` until `wake` (uptime seconds; negative: none).
int pollTimeout(Seconds wake, Seconds now);
// A connected pair of local stream sockets (close-on-exec), for tests and in-process links.
std::pair<Fd, Fd> socketPair();

// A self-pipe that wakes a poll loop from another thread.
class WakePipe {
public:
    WakePipe();
    int readFd() const { return read_.get(); }
    void wake();   // async-signal-safe
    void drain();  // clears pending wakes

private:
    Fd read_;
    Fd write_;
};

struct InterfaceAddress {
    std::string name;     // "eth0"
    int family = 0;       // AF_INET or AF_INET6
    std::string address;  // textual address
    std::uint8_t prefixLength = 0;
    bool up = false;
    bool loopback = false;
};
// The machine's interface addresses (getifaddrs).
std::vector<InterfaceAddress> interfaceAddresses();

}  // namespace tandril::net
