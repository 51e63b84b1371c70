#pragma once
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/PairingSecret.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril {

// What went wrong on a media socket. It carries no sentence: each caller words its own outcome.
enum class CameraSocketFailure : std::uint8_t {
    transport = 0,     // a socket call failed, the peer closed, or the token was already stopped
    timeout = 1,       // the deadline passed first
    invalidFrame = 2,  // a wrong hello or proof, a frame length out of range, or no codec yet
};

class CameraSocketError : public std::runtime_error {
public:
    explicit CameraSocketError(CameraSocketFailure failure);
    CameraSocketFailure failure() const { return failure_; }

private:
    CameraSocketFailure failure_;
};

class CameraSocketDescriptor;
class CameraSocketChannel;

// The cancellation token of one camera session or microphone link. Any thread may cancel it.
// Cancelling shuts the registered sockets down and never closes them: a descriptor closes only
// when its last holder lets go, so a blocked worker never meets a reused descriptor number.
class CameraSocketCancellation {
public:
    CameraSocketCancellation() = default;
    CameraSocketCancellation(const CameraSocketCancellation&) = delete;
    CameraSocketCancellation& operator=(const CameraSocketCancellation&) = delete;

    // Throws `transport` once stopped.
    void check() const;
    // Stops the token and shuts down every registered socket; they stay registered (and open).
    void cancel();
    // Stops, shuts down and drops every socket, so each closes as soon as its user lets go too.
    void finish();
    bool stopped() const;

    // Registers a socket; on a stopped token it shuts the socket down and throws `transport`.
    void own(const std::shared_ptr<CameraSocketDescriptor>& descriptor);

private:
    mutable std::mutex lock_;
    bool stopped_ = false;
    std::vector<std::shared_ptr<CameraSocketDescriptor>> sockets_;
};

// One socket descriptor, closed when the last reference goes away and never otherwise.
class CameraSocketDescriptor {
public:
    explicit CameraSocketDescriptor(int fd) : fd_(fd) {}
    ~CameraSocketDescriptor();
    CameraSocketDescriptor(const CameraSocketDescriptor&) = delete;
    CameraSocketDescriptor& operator=(const CameraSocketDescriptor&) = delete;
    int fd() const { return fd_; }
    // Shuts the socket down both ways; the descriptor stays open.
    void interrupt() const;

private:
    int fd_;
};

// Deadlines are seconds on the system uptime clock (uptimeNow()). Waits poll in slices of at most
// 100 ms so that the token is noticed promptly. Not for use from two threads at once, except the
// token's cancel/finish/check.
class CameraSocketListener {
public:
    // An IPv4 TCP listener on port 0 (all interfaces, or 127.0.0.1), non-blocking.
    // Throws CameraSocketError(transport).
    CameraSocketListener(std::shared_ptr<CameraSocketCancellation> cancellation, bool loopbackOnly = false);

    std::uint16_t port() const { return port_; }
    int fd() const;

    // Waits for one connection and returns its descriptor, which the caller then owns (normally
    // wrapping it at once in a CameraSocketChannel). The listener is shut down after the first
    // connection. Throws `timeout` or `transport`. For loopback listeners only: it serves the first
    // connection of a process of this user (the cable helper) and closes any other user's at once.
    int acceptDescriptor(Seconds until);
    struct Admitted;
    // The first peer to prove `secret` in `mode` before `until`, under the lanes' admission rule
    // (strangers before it, a wrong hello or proof among them, cost it nothing); the listener is
    // then shut down. Throws `timeout` at the end of the window, `transport` when the token stops
    // or the listener fails.
    Admitted admit(const PairingSecret& secret, CorvaneMode mode, Seconds until);
    // The same in camera mode, with the channel's codec made from the handshake.
    CameraSocketChannel accept(const PairingSecret& secret, Seconds until);

private:
    std::shared_ptr<CameraSocketDescriptor> descriptor_;
    std::shared_ptr<CameraSocketCancellation> cancellation_;
    std::uint16_t port_ = 0;
};

class CameraSocketChannel {
public:
    // Smallest and largest secure frame length a camera media frame may have.
    static constexpr std::uint32_t minimumFrameLength = 59;
    static constexpr std::uint32_t maximumFrameLength = 2'097'179;

    // Takes ownership of a connected descriptor (closed also when this throws); non-blocking.
    // Throws `transport`, also when the token is stopped.
    CameraSocketChannel(int fd, std::shared_ptr<CameraSocketCancellation> cancellation);
    CameraSocketChannel(CameraSocketChannel&&) noexcept = default;
    CameraSocketChannel& operator=(CameraSocketChannel&&) noexcept = default;

    // The server side of the camera lane handshake over `fd`. Any failure after the channel is
    // made cancels the token first.
    static CameraSocketChannel authenticate(int fd, const PairingSecret& secret, Seconds until,
                                            std::shared_ptr<CameraSocketCancellation> cancellation);
    // The server side of that handshake on this channel: the phone's camera-mode hello, this
    // side's hello, the phone's proof. Throws `invalidFrame` for a wrong hello or proof, or the
    // read's failure; the caller builds the codecs it needs from what it returns.
    Handshake serverHandshake(const PairingSecret& secret, Seconds until);

    // Exactly `count` bytes. Throws `timeout` or `transport`.
    Bytes read(std::size_t count, Seconds until);
    // The same, into the caller's buffer (its whole size).
    void readInto(MutableByteView out, Seconds until);
    void write(ByteView bytes, Seconds until);
    // One secure frame, opened. Throws `timeout`, `transport`, `invalidFrame`, or the codec's
    // SecureProtocolError / crypto::CryptoError; every failure cancels the token first.
    Bytes receive(Seconds until);

    bool authenticated() const { return codec_ != nullptr; }
    int fd() const;

private:
    friend class CameraSocketListener;

    std::shared_ptr<CameraSocketDescriptor> descriptor_;
    std::shared_ptr<CameraSocketCancellation> cancellation_;
    std::unique_ptr<SecureFrameCodec> codec_;
};

struct CameraSocketListener::Admitted {
    CameraSocketChannel channel;  // no codec yet
    Handshake handshake;
};

namespace cameraSockets {
// Waits until `fd` is ready for `events` (poll bits), in slices of at most 100 ms, checking the
// token before each. Throws `transport` (stopped token, poll failure) or `timeout`.
void wait(int fd, short events, Seconds until, const CameraSocketCancellation& cancellation);

// Fills `out` from the non-blocking socket `fd`, or sends all of `bytes` on it. `waitFor(events)`
// returns once the socket may be ready and throws at its deadline or stop; the peer's end or a
// socket error throws `transport`.
template <class Wait>
void readExactly(int fd, MutableByteView out, Wait&& waitFor) {
    std::size_t got = 0;
    while (got < out.size()) {
        waitFor(short(POLLIN));
        const ssize_t n = ::recv(fd, out.data() + got, out.size() - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) throw CameraSocketError(CameraSocketFailure::transport);
        got += static_cast<std::size_t>(n);
    }
}
template <class Wait>
void writeAll(int fd, ByteView bytes, Wait&& waitFor) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        waitFor(short(POLLOUT));
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) throw CameraSocketError(CameraSocketFailure::transport);
        sent += static_cast<std::size_t>(n);
    }
}
}  // namespace cameraSockets

}  // namespace tandril
