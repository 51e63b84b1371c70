#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace tandril::net {

namespace {

[[noreturn]] void fail(const std::string& what, int code = errno) { throw NetError(code, what); }

// Milliseconds for poll() until `deadline` on the system clock; -1 waits without limit.
int pollTimeout(Seconds deadline, Seconds now) {
    if (deadline < 0) return -1;
    const Seconds left = deadline - now;
    if (!(left > 0)) return 0;
    const Seconds ms = std::ceil(left * 1000.0);
    if (ms >= static_cast<Seconds>(INT_MAX)) return INT_MAX;
    return static_cast<int>(ms);
}

// While a thread waits on a manual clock: an event descriptor that the clock's moves make readable,
// and the thread counted as a waiter.
class ManualClockWait {
public:
    explicit ManualClockWait(Clock& clock) : clock_(clock), event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!event_) fail("eventfd");
        listener_ = clock_.addListener([fd = event_.get()] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        });
        clock_.waitBegan();
    }
    ~ManualClockWait() {
        clock_.waitEnded();
        clock_.removeListener(listener_);  // returns only once no call of the listener runs
    }
    ManualClockWait(const ManualClockWait&) = delete;
    ManualClockWait& operator=(const ManualClockWait&) = delete;

    int fd() const { return event_.get(); }
    void drain() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(event_.get(), &count, sizeof count);
    }

private:
    Clock& clock_;
    Fd event_;
    std::size_t listener_ = 0;
};

enum class Wait { ready, timedOut, failed };

// Waits for `events` until `deadline` on `clock`. poll is repeated after EINTR with the time left;
// on a manual clock it sleeps until the descriptor is ready or the clock moves.
Wait waitFor(int fd, short events, Seconds deadline, Clock& clock, short* revents) {
    if (fd < 0) {  // poll() would skip it and wait out the deadline
        errno = EBADF;
        return Wait::failed;
    }
    std::optional<ManualClockWait> manual;
    if (deadline >= 0 && clock.isManual()) manual.emplace(clock);
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {manual ? manual->fd() : -1, POLLIN, 0}};
        const Seconds now = clock.now();
        int timeout = 0;
        if (manual) {
            timeout = now >= deadline ? 0 : -1;
        } else {
            timeout = pollTimeout(deadline, now);
        }
        const int n = ::poll(p, manual ? 2 : 1, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wait::failed;
        }
        if (n == 0) {
            if (timeout == 0) return Wait::timedOut;
            continue;  // woke a little early: the clock decides again
        }
        if (p[0].revents & POLLNVAL) {
            errno = EBADF;
            return Wait::failed;
        }
        if (p[0].revents) {
            *revents = p[0].revents;
            return Wait::ready;
        }
        manual->drain();  // the clock moved: look at the deadline again
    }
}

bool pastDeadline(Seconds deadline, Clock& clock) { return deadline >= 0 && clock.now() >= deadline; }

bool isDisconnect(int code) { return code == EPIPE || code == ECONNRESET || code == ENOTCONN || code == ESHUTDOWN; }

ssize_t receive(int fd, void* data, std::size_t size) {
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) return ::read(fd, data, size);
    return n;
}

ssize_t transmit(int fd, const void* data, std::size_t size) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Pipes: the process ignores SIGPIPE, so write() reports EPIPE instead.
    if (n < 0 && errno == ENOTSOCK) return ::write(fd, data, size);
    return n;
}

sockaddr_in ipv4Address(std::uint32_t hostOrderAddress, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    return address;
}

}  // namespace

Fd listenTcp(BindAddress bind, std::uint16_t port, int backlog) {
    // Non-blocking, so that a connection dropped between poll and accept cannot stall accept().
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) fail("socket");
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("setsockopt SO_REUSEADDR");
    const auto address =
        ipv4Address(bind == BindAddress::loopback ? INADDR_LOOPBACK : INADDR_ANY, port);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw NetError(errno, "bind to port " + std::to_string(port), "bind");
    if (::listen(socket.get(), backlog > 0 ? backlog : 16) != 0) throw NetError(errno, "listen", "listen");
    return socket;
}

namespace {
std::optional<sockaddr_un> localAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}
}  // namespace

Fd listenLocal(const std::string& path, int backlog) {
    const auto address = localAddress(path);
    if (!address) fail("socket path too long: " + path, ENAMETOOLONG);
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) fail("socket");
    // Owner-only from the moment it exists: no other user may even connect.
    const mode_t previous = ::umask(0077);
    const int rc = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    const int error = errno;
    ::umask(previous);
    if (rc != 0) throw NetError(error, "bind to " + path, "bind");
    if (::listen(socket.get(), backlog > 0 ? backlog : 4) != 0) throw NetError(errno, "listen", "listen");
    return socket;
}

Fd connectLocal(const std::string& path, Seconds timeout) {
    const auto address = localAddress(path);
    if (!address) fail("socket path too long: " + path, ENAMETOOLONG);
    const Seconds deadline = uptimeNow() + (timeout > 0 ? timeout : 0);
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) fail("socket");
    int rc;
    do {
        rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EAGAIN) {
        // The listener's queue is full. A local connect never completes later as a TCP one does
        // (the socket stays connected to nothing, and polls as writable at once): a blocking
        // connect waits in the kernel for room, bounded by the send time-out, until the deadline.
        const int flags = ::fcntl(socket.get(), F_GETFL);
        if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail("fcntl");
        while (rc != 0 && (errno == EAGAIN || errno == EINTR)) {
            const Seconds left = deadline - uptimeNow();
            if (left <= 0) fail("connect to " + path + " timed out", ETIMEDOUT);
            const auto micros = std::max<long long>(1, std::llround(left * 1e6));
            const timeval wait{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
            if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) fail("setsockopt SO_SNDTIMEO");
            rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        }
        const int error = errno;
        const timeval none{};
        (void)::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        if (rc != 0) fail("connect to " + path, error);
    }
    if (rc != 0) fail("connect to " + path);
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags >= 0) ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    return socket;
}

std::optional<unsigned> peerUser(const Fd& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return static_cast<unsigned>(credentials.uid);
}

std::optional<int> peerProcess(const Fd& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
        return std::nullopt;
    return static_cast<int>(credentials.pid);
}

std::uint16_t localPort(const Fd& socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

std::optional<std::pair<std::string, std::uint16_t>> peerAddress(const Fd& socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    if (address.ss_family != AF_INET) return std::nullopt;
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) return std::nullopt;
    return std::make_pair(std::string(text), ntohs(in.sin_port));
}

std::optional<Fd> acceptConnection(const Fd& listener, Seconds deadline, Clock& clock) {
    for (;;) {
        short revents = 0;
        switch (waitFor(listener.get(), POLLIN, deadline, clock, &revents)) {
        case Wait::timedOut: return std::nullopt;
        case Wait::failed: fail("poll listener");
        case Wait::ready: break;
        }
        Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) return connection;
        switch (errno) {
        case EINTR:
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
        case ECONNABORTED:
        case EPROTO:
            if (pastDeadline(deadline, clock)) return std::nullopt;
            continue;
        default: fail("accept");
        }
    }
}

Fd connectTcp(const std::string& ipv4, std::uint16_t port, Seconds timeout) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, ipv4.c_str(), &parsed) != 1) fail("not an IPv4 address: " + ipv4, EINVAL);
    const Seconds deadline = uptimeNow() + (timeout > 0 ? timeout : 0);
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) fail("socket");
    auto address = ipv4Address(0, port);
    address.sin_addr = parsed;
    int rc;
    do {
        rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EINPROGRESS) fail("connect to " + ipv4 + ":" + std::to_string(port));
        short revents = 0;
        switch (waitFor(socket.get(), POLLOUT, deadline, systemClock(), &revents)) {
        case Wait::timedOut: fail("connect to " + ipv4 + ":" + std::to_string(port) + " timed out", ETIMEDOUT);
        case Wait::failed: fail("poll connect");
        case Wait::ready: break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) fail("getsockopt SO_ERROR");
        if (error != 0) fail("connect to " + ipv4 + ":" + std::to_string(port), error);
    }
    // Back to blocking mode like accepted sockets; every read and write here polls first anyway.
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags >= 0) ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    return socket;
}

IoStatus readSome(int fd, MutableByteView out, Seconds deadline, std::size_t& got, Clock& clock) {
    got = 0;
    if (out.empty()) return IoStatus::ok;
    for (;;) {
        short revents = 0;
        switch (waitFor(fd, POLLIN, deadline, clock, &revents)) {
        case Wait::timedOut: return IoStatus::timedOut;
        case Wait::failed: return IoStatus::failed;
        case Wait::ready: break;
        }
        // Also on POLLHUP/POLLERR: recv() then reports what is left, the end, or the error.
        const ssize_t n = receive(fd, out.data(), out.size());
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoStatus::ok;
        }
        if (n == 0) return IoStatus::closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (pastDeadline(deadline, clock)) return IoStatus::timedOut;
            continue;
        }
        return isDisconnect(errno) ? IoStatus::closed : IoStatus::failed;
    }
}

IoStatus readExact(int fd, MutableByteView out, Seconds deadline, Clock& clock) {
    std::size_t done = 0;
    while (done < out.size()) {
        std::size_t got = 0;
        const auto status = readSome(fd, out.subspan(done), deadline, got, clock);
        if (status != IoStatus::ok) return status;
        done += got;
    }
    return IoStatus::ok;
}

IoStatus writeAll(int fd, ByteView bytes, Seconds deadline, Clock& clock) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = transmit(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (isDisconnect(errno)) return IoStatus::closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::failed;
        short revents = 0;
        switch (waitFor(fd, POLLOUT, deadline, clock, &revents)) {
        case Wait::timedOut: return IoStatus::timedOut;
        case Wait::failed: return IoStatus::failed;
        case Wait::ready: break;
        }
    }
    return IoStatus::ok;
}

PollResult waitReadable(int fd, Seconds deadline, Clock& clock) {
    short revents = 0;
    switch (waitFor(fd, POLLIN, deadline, clock, &revents)) {
    case Wait::timedOut: return PollResult::timedOut;
    case Wait::failed: return PollResult::failed;
    case Wait::ready: break;
    }
    if (revents & POLLIN) return PollResult::ready;
    if (revents & POLLHUP) return PollResult::hangUp;
    return PollResult::failed;
}

void shutdownBoth(const Fd& socket) {
    if (socket) ::shutdown(socket.get(), SHUT_RDWR);
}

void setNoDelay(const Fd& socket, bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

void resetOnClose(const Fd& socket) {
    const linger abort{1, 0};
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

std::optional<Seconds> roundTrip(const Fd& socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket.get(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < offsetof(tcp_info, tcpi_rtt) + sizeof info.tcpi_rtt ||
        info.tcpi_rtt == 0)
        return std::nullopt;
    return static_cast<Seconds>(info.tcpi_rtt) / 1e6;
}

std::optional<ListenQueue> listenQueue(int listener) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // For a listener the kernel reports its accept queue in these two fields.
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_sacked) + sizeof info.tcpi_sacked || info.tcpi_state != TCP_LISTEN)
        return std::nullopt;
    return ListenQueue{info.tcpi_unacked, info.tcpi_sacked};
}

int pollTimeout(Seconds wake, Seconds now) {
    if (wake < 0) return -1;
    const Seconds left = std::ceil((wake - now) * 1000.0);
    if (!(left > 0)) return 0;
    if (left >= static_cast<Seconds>(INT_MAX)) return INT_MAX;
    return static_cast<int>(left);
}

std::pair<Fd, Fd> socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair");
    return {Fd(fds[0]), Fd(fds[1])};
}

WakePipe::WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe2");
    read_.reset(fds[0]);
    write_.reset(fds[1]);
}

void WakePipe::wake() {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a pending wake, so EAGAIN is fine.
    [[maybe_unused]] const ssize_t n = ::write(write_.get(), &byte, 1);
    errno = saved;
}

void WakePipe::drain() {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(read_.get(), buffer, sizeof buffer);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

namespace {

std::uint8_t prefixOf(const sockaddr* mask) {
    if (!mask) return 0;
    int bits = 0;
    if (mask->sa_family == AF_INET) {
        bits = std::popcount(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    } else if (mask->sa_family == AF_INET6) {
        for (const auto byte : reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr)
            bits += std::popcount(static_cast<unsigned>(byte));
    }
    return static_cast<std::uint8_t>(bits);
}

}  // namespace

std::vector<InterfaceAddress> interfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) fail("getifaddrs");
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    std::vector<InterfaceAddress> result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        if (!::inet_ntop(family, raw, text, sizeof text)) continue;
        InterfaceAddress address;
        address.name = entry->ifa_name ? entry->ifa_name : "";
        address.family = family;
        address.address = text;
        address.prefixLength = prefixOf(entry->ifa_netmask);
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        result.push_back(std::move(address));
    }
    return result;
}

}  // namespace tandril::net
