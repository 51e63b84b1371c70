#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/common/Fd.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/net/Socket.h"
#include "secure-frame/AdmissionLine.h"
#include "secure-frame/AdmissionRoom.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/PairingSecret.h"

namespace tandril {

// Why a peer left the room without proving the secret.
enum class LaneRefusal : std::uint8_t {
    screened,    // the caller's screen refused it before any byte was read, or it is another user's
                 // connection from this computer
    wrongHello,  // another magic, version or mode
    wrongProof,  // the hellos passed, the proof did not
    sendFailed,  // its whole hello came, the server's hello could not be sent
    serverFailed,  // its whole hello came, this side's handshake could not be made (no random nonce)
    timedOut,    // still mid-handshake at its deadline
    displaced,   // it gave way to a newcomer, or as a newcomer found no place (held unread a while)
    closed,      // it hung up or its socket failed (before its whole hello, or before its proof)
};

// The environment variable a lane's helper is started with that names the address the phone's
// control link proved itself from (numeric, IPv4 or IPv6), and what it says: no address when unset;
// anything else is said once on standard error and counts as unset.
inline constexpr const char* provenAddressVariable = "TANDRIL_PROVEN_ADDRESS";
std::vector<AdmissionSource> provenAddressFromEnvironment();

struct LaneAdmissionRules {
    // The phone finishes its handshake in milliseconds; anyone still at it after this is dropped.
    Seconds handshakeDeadline = 3.0;
    // Peers that may be mid-handshake at once (0: sized by the process's descriptor limit,
    // AdmissionRoom::placesFor), and how many of them one source may hold (0: the room's share).
    std::size_t room = 0;
    std::size_t perSource = 0;
    // Addresses where a peer already proved this session's secret or the device's identity (the
    // phone's, as the control link saw it): their places are earned from the start.
    std::vector<AdmissionSource> linked;
    // Before any byte is read (a route policy): false closes the connection unanswered.
    std::function<bool(const Fd& socket)> screen;
    // Each peer that enters the room, on the thread running admit().
    std::function<void()> entered;
    // Each peer that leaves the room unproven, with the bytes of its hello that came (none for a
    // screened peer) and its socket (still open), on the thread running admit().
    std::function<void(LaneRefusal, ByteView hello, const Fd& socket)> refused;
    // Where the one line goes that says the room could not hold everyone, with the limit that sized
    // it (nullptr: the link's "connection" log).
    const Logger* log = nullptr;
};

// The server side of a lane's handshake for every peer that connects to a listener reachable from
// the network, where anyone may connect first. Accepting goes on until a peer proves the pairing
// secret or the caller's window ends; every peer gets `handshakeDeadline` to finish; the room is
// bounded and shared out by source address (AdmissionRoom, whose header says what a flood costs):
// a stranger that connects as fast as it can only pushes out its own connections, a peer whose
// hello was answered keeps its place for a phone's time to answer against strangers ranked no
// better, a source that wasted places ranks lower with each, and the address a peer proved the
// secret from (or that the caller says proved itself: rules.linked) keeps its places against any
// stranger and takes a stranger's kept place when it comes (for as long as this lives). When every
// place is so kept, newcomers wait, best ranked first, then in the order they came (AdmissionLine, then the listener's queue) until one frees, while
// the room at its recent pace reaches the last of them in time for the phone's own handshake to
// follow within its two seconds (AdmissionLine::orderedWait once an address linked, else
// unknownPhoneWait) and the queue is at most half full; past that the listener is read on and the
// line makes room (AdmissionLine::join):
// the phone's address first, a silent connection giving way to one that sent its hello. The first
// time the room cannot hold a newcomer is said once in the log, with the limit behind its size. A
// peer on this computer (from any of its addresses) must belong to this computer's user. At most
// `acceptsPerRound` connections are taken between two reads of the room, so a burst never keeps a
// peer already inside from being served. All peers are served by the one thread that calls
// admit(), without blocking on any of them.
//
// A connection that gives way, or finds no place, is not closed at once but held unread until a
// deadline of its own, then reset: a host that reconnects the moment it is closed would otherwise
// turn the room's rule into a loop of accepts that keeps the listener's queue long and the phone
// waiting in it. The held ones are at most as many as the room's places; a newcomer to a full pen
// resets the oldest.
class LaneAdmission {
public:
    // What a listener used with this should queue in the kernel (the system's own bound, somaxconn,
    // is 4,096 by default), so that a burst of strangers, say every held connection coming back at
    // once, never leaves the phone's connection waiting a second for a retried SYN.
    static constexpr int listenBacklog = 4096;
    // Each round polls every peer in the room: under a flood, fewer and larger batches of accepts
    // cost less, and a batch still takes well under a millisecond.
    static constexpr int acceptsPerRound = 32;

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
    // Whether the listener is read now: the room or its line has a place for a newcomer, or the
    // listener's queue is deeper than keeping its order is worth; and descriptors are left.
    bool accepting(Seconds now);
    // Says once that the room could not hold a newcomer.
    void sayFull();
    // Newcomers from the line into the room while it has places for them, first come first.
    void admitLine(Seconds now);
    // A newcomer into the room, the line or the pen.
    void enter(Fd socket, const AdmissionSource& source, Seconds now);
    void refuse(AdmissionRoom::Ticket ticket, LaneRefusal why);
    // The peer's hello was answered: its place is kept for its time to answer.
    void answered(Peer& peer);
    void hold(Fd socket);
    // Adds `fd` to the poll set under `key`, or changes what it waits for there.
    void watch(int fd, std::uint64_t key, std::uint32_t events, bool change = false);
    void unwatch(const Fd& socket);
    // Whether the peer behind `ticket`, still at its hello, has the rest of a well-formed one
    // waiting unread.
    bool helloWaiting(AdmissionRoom::Ticket ticket) const;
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
    Fd poller_;  // an epoll set: the listener, the wake pipe and every peer in the room
    std::map<AdmissionRoom::Ticket, std::unique_ptr<Peer>> peers_;  // oldest first
    std::deque<std::pair<Seconds, Fd>> pen_;    // out of the room, held unread until then; oldest first
    AdmissionLine line_;           // accepted while the room had no place for them
    std::string sizedBy_;          // what set the room's size, for the log
    bool listening_ = true;        // the listener is in the poll set for input
    bool saidFull_ = false;
};

}  // namespace tandril
