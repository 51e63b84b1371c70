#include "control-link/IdentitySocket.h"

#include <poll.h>
#include <sys/socket.h>

#include "control-link/ConnectionError.h"
#include "platform/net/Socket.h"

namespace tandril::IdentitySocket {

namespace {

// A read or write that ran out of time expires the handshake; a peer that hung up or broke the
// stream sent something malformed.
void check(net::IoStatus status) {
    switch (status) {
    case net::IoStatus::ok: return;
    case net::IoStatus::timedOut: throw ConnectionError::expired();
    case net::IoStatus::closed:
    case net::IoStatus::failed: throw ConnectionError::malformed();
    }
}

void readExact(int fd, MutableByteView out, const Seconds& deadline, Clock& clock) {
    check(net::readExact(fd, out, deadline, clock));
}

void writeAll(int fd, ByteView bytes, const Seconds& deadline, Clock& clock) {
    check(net::writeAll(fd, bytes, deadline, clock));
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

    return decide(fd, handshake, finishMessage, hooks, deadline, clock);
}

Result decide(int fd, IdentityServerHandshake& handshake, ByteView finishMessage, const Hooks& hooks, Seconds deadline,
              Clock& clock) {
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

    if (hooks.onAccepted) hooks.onAccepted();
    writeAll(fd, accepted.acknowledgement, deadline, clock);
    Result result;
    result.secret = std::move(accepted.secret);
    result.fingerprint = handshake.peerFingerprint();
    result.mode = handshake.mode();
    return result;
}

}  // namespace tandril::IdentitySocket
