#include "control-link/IdentitySocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "control-link/ConnectionError.h"

namespace tandril::IdentitySocket {

namespace {

// With a manual clock, poll in short slices so that moving the clock is noticed promptly.
constexpr int manualSliceMs = 20;

void waitFor(int fd, short event, const Seconds& deadline, Clock& clock) {
    for (;;) {
        Seconds remaining = deadline - clock.now();
        if (remaining <= 0) throw ConnectionError::expired();
        int timeout = static_cast<int>(std::min(remaining * 1000.0, 2'000'000'000.0));
        if (clock.isManual()) timeout = std::min(timeout, manualSliceMs);
        pollfd p{fd, event, 0};
        int n = ::poll(&p, 1, timeout);
        if (n == 0 && clock.isManual()) continue;
        if (n <= 0 || !(p.revents & event)) throw ConnectionError::expired();
        return;
    }
}

void readExact(int fd, MutableByteView out, const Seconds& deadline, Clock& clock) {
    std::size_t got = 0;
    while (got < out.size()) {
        waitFor(fd, POLLIN, deadline, clock);
        ssize_t n = ::recv(fd, out.data() + got, out.size() - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        } else {
            throw ConnectionError::malformed();
        }
    }
}

void writeAll(int fd, ByteView bytes, const Seconds& deadline, Clock& clock) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        waitFor(fd, POLLOUT, deadline, clock);
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        } else {
            throw ConnectionError::malformed();
        }
    }
}

}  // namespace

bool peerHasClosed(int fd) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    if (n <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    std::uint8_t byte = 0;
    ssize_t r = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return r == 0;
}

Result authenticate(int fd, const crypto::P256SigningKey& identity, bool awaitingExplicitPairing, const Hooks& hooks,
                    Clock& clock) {
    // Linux has no per-socket no-SIGPIPE option: every send here passes MSG_NOSIGNAL instead.
    Seconds deadline = clock.now() + (awaitingExplicitPairing ? explicitPairingDeadline : initialDeadline);

    Bytes hello(200);
    readExact(fd, hello, deadline, clock);
    IdentityServerHandshake handshake(hello, identity);
    if (hooks.onHello) hooks.onHello(handshake);
    writeAll(fd, handshake.response(), deadline, clock);

    Bytes finishMessage(2);
    readExact(fd, finishMessage, deadline, clock);
    std::size_t n = static_cast<std::size_t>(finishMessage[0]) * 256 + finishMessage[1];
    if (n < 8 || n > 72) throw ConnectionError::malformed();
    finishMessage.resize(2 + n);
    readExact(fd, MutableByteView(finishMessage).subspan(2), deadline, clock);

    handshake.peerClosed = [fd] { return peerHasClosed(fd); };

    IdentityServerHandshake::Accepted accepted;
    try {
        accepted = handshake.finish(finishMessage, [&](const std::string& fingerprint, std::uint8_t mode,
                                                       ByteView proof) -> bool {
            if (handshake.pairingContext()) {
                if (!hooks.authorizePairing) return false;
                deadline = clock.now() + explicitPairingDeadline;
                return hooks.authorizePairing(handshake);
            }
            if (hooks.authorize && hooks.authorize(fingerprint, mode, proof)) return true;
            handshake.linkRefusal = hooks.refusalReason ? hooks.refusalReason(fingerprint) : std::nullopt;
            return false;
        });
    } catch (const ConnectionError& error) {
        if (error.kind() == ConnectionError::Kind::unauthorized && handshake.refusalAcknowledgement) {
            deadline = clock.now() + refusalWriteDeadline;
            try {
                writeAll(fd, *handshake.refusalAcknowledgement, deadline, clock);
            } catch (const ConnectionError&) {
            }
        }
        throw;
    }

    writeAll(fd, accepted.acknowledgement, deadline, clock);
    Result result;
    result.secret = std::move(accepted.secret);
    result.fingerprint = handshake.peerFingerprint();
    result.mode = handshake.mode();
    return result;
}

}  // namespace tandril::IdentitySocket
