#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "control-link/IdentityServerHandshake.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Clock.h"

// Runs the Mac's side of the identity handshake over a connected stream socket, under one shared
// deadline, with non-blocking I/O. Never closes the descriptor.
namespace tandril::IdentitySocket {

struct Result {
    crypto::SecretBytes secret;  // 32 bytes
    std::string fingerprint;
    std::uint8_t mode = 0;
};

struct Hooks {
    // Decides a pairing request; may block for the user's decision; sets pairingRefusal before
    // refusing. Absent: every pairing request is refused.
    std::function<bool(IdentityServerHandshake&)> authorizePairing;
    // Asked only after `authorize` refused a link request.
    std::function<std::optional<LinkRefusal>(const std::string& fingerprint)> refusalReason;
    // Told about every valid hello before the response is sent.
    std::function<void(IdentityServerHandshake&)> onHello;
    // Decides a link request.
    IdentityServerHandshake::Authorizer authorize;
    // Told once the finish holds, before the acknowledgement is written: whatever is noted here
    // is in place by the time the peer learns it is linked.
    std::function<void()> onAccepted;
};

inline constexpr double initialDeadline = 10.0;
inline constexpr double explicitPairingDeadline = 120.0;
inline constexpr double refusalWriteDeadline = 5.0;

// Throws ConnectionError (expired, malformed, unauthorized, ...), the handshake's errors, or what a
// hook throws. Deadlines are measured on `clock`.
Result authenticate(int fd, const crypto::P256SigningKey& identity, bool awaitingExplicitPairing, const Hooks& hooks,
                    Clock& clock = systemClock());

// The second half of authenticate(), for a driver that has read the hello, sent the response and
// read the whole finish (length and signature) itself: installs the peer-closed test, finishes the
// handshake with the hooks' decision and writes the acknowledgement, under `deadline` (which a
// pairing decision moves). Same errors and result as authenticate().
Result decide(int fd, IdentityServerHandshake& handshake, ByteView finishMessage, const Hooks& hooks, Seconds deadline,
              Clock& clock = systemClock());

// Has the peer of `fd` hung up? Non-blocking; pending data counts as open.
bool peerHasClosed(int fd);

}  // namespace tandril::IdentitySocket
