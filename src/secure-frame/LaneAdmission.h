#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/common/Fd.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"
#include "secure-frame/AdmissionRoom.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/PairingSecret.h"

namespace tandril {

// Why a peer left the room without proving the secret.
enum class LaneRefusal : std::uint8_t {
    screened,    // the caller's screen refused it before any byte was read
    wrongHello,  // another magic, version or mode
    wrongProof,  // the hellos passed, the proof did not
    sendFailed,  // its whole hello came, the server's hello could not be sent
    serverFailed,  // its whole hello came, this side's handshake could not be made (no random nonce)
    timedOut,    // still mid-handshake at its deadline
    displaced,   // the room was full: it gave way to a newcomer, or as a newcomer found no place
    closed,      // it hung up or its socket failed (before its whole hello, or before its proof)
};

struct LaneAdmissionRules {
    // The phone finishes its handshake in milliseconds; anyone still at it after this is dropped.
    Seconds handshakeDeadline = 3.0;
    // Peers that may be mid-handshake at once, shared out by source (AdmissionRoom).
    std::size_t room = 16;
    // Before any byte is read (a route policy): false closes the connection unanswered.
    std::function<bool(const Fd& socket)> screen;
    // Each peer that enters the room, on the thread running admit().
    std::function<void()> entered;
    // Each peer that leaves the room unproven, with the bytes of its hello that came (none for a
    // screened peer) and its socket (still open), on the thread running admit().
    std::function<void(LaneRefusal, ByteView hello, const Fd& socket)> refused;
};

// The server side of a lane's handshake for every peer that connects to a listener reachable from
// the network, where anyone may connect first. Accepting goes on until a peer proves the pairing
// secret or the caller's window ends; every peer gets `handshakeDeadline` to finish; the room is
// bounded and shared out by source address (AdmissionRoom): when it is full, the host holding the
// most places gives way, so a stranger that connects as fast as it can only pushes out its own
// connections, and a peer that has sent its whole hello is not pushed out by one that has sent
// nothing. At most `acceptsPerRound` connections are taken between two reads of the room, so a
// burst never keeps a peer already inside from being served. All peers are served by the one
// thread that calls admit(), without blocking on any of them.
class LaneAdmission {
public:
    // What a listener used with this should queue in the kernel, so that a burst of strangers never
    // leaves the phone's connection waiting for a retried SYN.
    static constexpr int listenBacklog = 256;
    static constexpr int acceptsPerRound = 8;

    struct Admitted {
        Fd socket;  // blocking, as accept() makes it; nothing read past the client's proof
        Handshake handshake;
    };

    // `listener` is borrowed and must outlive this.
    LaneAdmission(int listener, PairingSecret secret, CorvaneMode mode, LaneAdmissionRules rules = {});
    ~LaneAdmission();
    LaneAdmission(const LaneAdmission&) = delete;
    LaneAdmission& operator=(const LaneAdmission&) = delete;

    // The first peer to prove the secret, or none once `until` (uptime seconds; negative: no end)
    // passes or stop() is called. Peers still mid-handshake stay for the next call. Throws
    // net::NetError when the listener fails or is shut down.
    std::optional<Admitted> admit(Seconds until);
    // From any thread: ends a running admit() at once, and every later one.
    void stop();
    // Peers mid-handshake (on admit()'s thread, or while none runs).
    std::size_t waiting() const { return peers_.size(); }

private:
    struct Peer;
    void acceptSome();
    void refuse(std::size_t index, LaneRefusal why);
    void giveWay(AdmissionRoom::Ticket ticket);
    // Moves a peer's handshake on as far as its socket allows. An admission when it proved the
    // secret; `refusal` set when it is out.
    std::optional<Admitted> advance(Peer& peer, std::optional<LaneRefusal>& refusal);

    int listener_;
    PairingSecret secret_;
    CorvaneMode mode_;
    LaneAdmissionRules rules_;
    net::WakePipe wake_;
    std::atomic<bool> stopped_{false};
    AdmissionRoom room_;
    std::vector<std::unique_ptr<Peer>> peers_;  // oldest first
};

}  // namespace tandril
