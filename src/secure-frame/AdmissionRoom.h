#pragma once
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace tandril {

// Where a connection comes from, as the admission shares places out: an IPv4 host (an IPv4-mapped
// IPv6 address counts as that host), or for IPv6 a whole address on this computer's own link (the
// /64 of the listener's end, or link-local) and a /64 prefix beyond it. Every host of the phone's
// Wi-Fi link shares the link's /64, so counting the prefix there would make the phone one source
// with every stranger beside it; an on-link host can hold only as many addresses at once as the
// neighbour table keeps (1,024 by default), while one beyond the link may own its whole /64.
struct AdmissionSource {
    std::array<std::uint8_t, 17> bytes{};  // family, then 4, 8 or 16 address bytes
    auto operator<=>(const AdmissionSource&) const = default;

    // `local` is the listener's end of the connection (only an IPv6 peer needs it). Unknown
    // families and a short address all count as one source.
    static AdmissionSource of(const sockaddr* peer, socklen_t length, const sockaddr* local = nullptr,
                              socklen_t localLength = 0);
    // The source of an accepted connection from its peer's address, asking the socket for its own
    // end when the peer's family needs it.
    static AdmissionSource ofAccepted(int socket, const sockaddr_storage& peer, socklen_t length);
};

// The room of peers mid-handshake on one listener, and who gives way when it is full. Only the
// decision lives here; the caller holds the sockets and passes the time in.
//
// A pending peer costs a descriptor and a few hundred bytes, so the room is sized by the
// descriptors (placesFor()), and each source may hold at most its share of it (sourceShare, a
// quarter of a small room: shareOf()). A place moves on as its peer does: arriving (kept while its
// hello may still be on its way), silent (its hello not whole yet), waiting (its whole hello came,
// not yet answered; first kept a while when its answer waits on a budget), answered and kept (until the peer could have sent its answer: its round trip
// and the phone's own time to answer, which grows with a slow path, the caller says until when),
// then stale (kept time over, no answer). A kept place never gives way to another source's
// newcomer. In a full room a newcomer finds a place when some place may give way: among the
// sources holding the most such places, the oldest silent one, else the oldest stale, else the
// oldest waiting; before a peer gives way the caller is asked whether what it owes has come
// meanwhile (unread in its socket), and if so it counts as waiting, or as kept once answered. A
// newcomer whose source holds its share, or as many places as any source of a full room, gives way
// from its own places that are silent, else arriving (a host churning as fast as it can pushes out
// only its own), else it is turned away; such a newcomer takes over the time the place it replaced
// had left to be kept, so a host renewing its own connections never keeps them arriving for ever.
// When every place is kept the room is closed (open() false) to newcomers of other sources: they
// wait, in the order they came (AdmissionLine, then the listener's queue), until the first kept
// place goes stale (nextOpening()) or any place is left.
//
// A source where a peer proved itself before (linked(), replaceLinked(): the phone's address)
// has earned its places: they never give way to another source's newcomer, whatever their stage,
// and leave only by their own source's newcomers, their peer's own doing or the caller's deadline.
//
// What a flood costs: the phone, once answered, keeps its place until it could have answered, so
// however few places the room has a flood can only make it wait for one, never push it out. Every
// place a stranger takes is kept only for a round trip and an answer's time and then gives way in
// arrival order, so hosts that hold whole hellos and come back the moment they are pushed out buy
// a place each only by waiting their turn: the phone waits about (connections queued ahead of it)
// / (places) of those times. Hosts that only connect and renew their own connections hold places
// that go silent within a round trip and an answer's time of their first, whatever their rate.
// Each arrival costs O(log n) in the room's size.
class AdmissionRoom {
public:
    using Ticket = std::uint64_t;  // one place, in arrival order
    // Whether the peer behind a ticket about to give way has what it owes waiting unread: its whole
    // hello, or after its answer the reply to it.
    using Heard = std::function<bool(Ticket)>;

    static constexpr std::size_t sourceShare = 16;
    static constexpr std::size_t mostPlaces = 1024;
    // Sources where a peer proved itself that the room remembers, newest last.
    static constexpr std::size_t linkedKept = 64;
    // The room for a process that may hold `descriptors`: a sixteenth of them, so that several
    // listeners' rooms, their pens and the links themselves still fit, from 16 to mostPlaces.
    static std::size_t placesFor(std::size_t descriptors);
    // What one source may hold of a room of `places`: sourceShare, and never more than a quarter,
    // so a handful of hosts can never hold a small room between them.
    static std::size_t shareOf(std::size_t places);
    // How long an answered place is kept: the phone's own time to answer, and twice its round trip
    // as the kernel estimates it (rough from a connection's first samples; at most a second counts).
    // The time to answer is at least answerAllowance and grows with the round trip, answerRoundTrips
    // of it up to mostAnswerAllowance: a phone on a slow or power-saving Wi-Fi link is slow at both,
    // while a stranger on a fast path is kept no longer than before, and one that slows its own path
    // buys at most the bound.
    static constexpr Seconds answerAllowance = 0.06;
    static constexpr double answerRoundTrips = 5;
    static constexpr Seconds mostAnswerAllowance = 0.4;
    static Seconds keptFor(std::optional<Seconds> roundTrip);
    // An answered place's keep, from the round trip its handshake read as. That counts from the
    // kernel's first reply, so a handshake whose last step waited for room in a full accept queue
    // reads as a slow path. Once the peer has acknowledged the answer its path's own round trip is
    // known, and a path that shows under half the handshake's is kept only for its own (a jittery
    // path's spread keeps what it had). A keep longer than the least time to answer is looked at
    // first answerAllowance after the answer (a fast path has acknowledged by then), then each time
    // as long again from the answer while unacknowledged, within the keep.
    struct AnsweredKeep {
        Seconds answeredAt = 0;
        std::optional<Seconds> handshakeTrip;
        Seconds keptUntil = 0;
    };
    static AnsweredKeep answeredKeep(Seconds now, std::optional<Seconds> handshakeTrip);
    // When it is first looked at; none when its keep is the least already.
    static std::optional<Seconds> firstLook(const AnsweredKeep& keep);
    // It is looked at `now`, `acknowledged` the round trip its path showed once all sent to it was
    // acknowledged (none: not yet): shortens keep.keptUntil where the rule says, and says when to
    // look again (none: never).
    static std::optional<Seconds> look(AnsweredKeep& keep, Seconds now, std::optional<Seconds> acknowledged);

    // `perSource` 0: no share below the room itself.
    explicit AdmissionRoom(std::size_t places, std::size_t perSource = 0);

    struct Arrival {
        bool enters = false;               // false: the newcomer is closed at once, or waits
        bool waits = false;                // no place may give way to it now: it waits its turn
        std::optional<Ticket> givesWay;    // the place the caller must empty for it
        Ticket ticket = 0;                 // the newcomer's place when it enters
    };
    // A newcomer from `source`. When it enters, the room already counts it and no longer counts the
    // place that gives way.
    Arrival arrive(const AdmissionSource& source, Seconds now, const Heard& heard = {});
    // The place that gives way for a newcomer that holds nothing (say, when descriptors run out),
    // taken out of the room; none when no place may give way.
    std::optional<Ticket> yieldOne(Seconds now, const Heard& heard = {});
    // The peer behind `ticket` has sent a whole well-formed hello. When its answer waits on
    // something else (the control listener's budget for its public-key step), it is kept until
    // `keptUntil`, then waiting: each hello has its chance to be answered, and a flood of newcomers
    // turns the room over no faster than that.
    void progressed(Ticket ticket, std::optional<Seconds> keptUntil = std::nullopt);
    // A newcomer that has sent nothing yet is kept until `until`, the time its hello needs to come,
    // then silent: an arrival never pushes out the one before it within its round trip.
    void keep(Ticket ticket, Seconds until);
    // Its hello was answered: the place is kept until `until`, then stale.
    void answered(Ticket ticket, Seconds until);
    // The peer left for any reason; unknown tickets are ignored.
    void leave(Ticket ticket);
    // A peer from `source` proved itself: the source's places are earned from now on.
    void linked(const AdmissionSource& source);
    // The sources whose places are earned, in place of those remembered (at most linkedKept).
    void replaceLinked(const std::vector<AdmissionSource>& sources);
    bool earned(const AdmissionSource& source) const;
    // Whether any source's places are earned.
    bool anyEarned() const { return !linked_.empty(); }

    // Whether a newcomer from a source holding nothing would find a place now.
    bool open(Seconds now);
    // When the first kept place goes stale; none while no place is kept.
    std::optional<Seconds> nextOpening() const;

    std::size_t size() const { return byTicket_.size(); }
    std::size_t places() const { return places_; }
    std::size_t perSource() const { return perSource_; }
    std::size_t heldBy(const AdmissionSource& source) const;

private:
    // `kept`: answered, within its time to answer; `arriving`: within the time its hello needs;
    // `heard`: its whole hello came, within the time it is kept for its answer.
    enum Stage : std::size_t { silent, stale, waiting, kept, arriving, heard, stages };
    // The order in which places give way: the sources holding the most first, then the stage above
    // (silent before stale before waiting), then the oldest. Each source with a place in a stage
    // that may give way is in that stage's index once, under its count and its oldest such ticket.
    struct Key {
        std::size_t count;
        Ticket ticket;
        bool operator<(const Key& other) const {
            return count != other.count ? count > other.count : ticket < other.ticket;
        }
    };
    struct Holding {
        std::array<std::set<Ticket>, stages> at;  // oldest first in each
        std::size_t count = 0;
        bool earned = false;  // its source is linked: not in mayGiveWay_
    };
    struct Place {
        AdmissionSource source;
        Stage stage = silent;
        Seconds keptUntil = 0;
        // A newcomer that replaced its own source's place is kept no longer than that place was.
        std::optional<Seconds> keptAtMost;
    };
    std::optional<Ticket> victim(const AdmissionSource* own) const;
    std::optional<Ticket> settledVictim(const AdmissionSource* own, Seconds now, const Heard& heard);
    void expire(Seconds now);
    std::size_t most() const { return byCount_.empty() ? 0 : byCount_.rbegin()->first; }
    void unindex(const Holding& holding);
    void index(const Holding& holding);
    // Moves a place to `stage` (nullopt: out of the room), keeping every index in step.
    void move(Ticket ticket, std::optional<Stage> stage, Seconds keptUntil = 0);

    std::size_t places_;
    std::size_t perSource_;
    Ticket next_ = 1;
    std::map<Ticket, Place> byTicket_;
    std::map<AdmissionSource, Holding> held_;
    std::map<std::size_t, std::size_t> byCount_;  // places held, to how many sources hold that many
    std::array<std::set<Key>, kept> mayGiveWay_;   // silent, stale and waiting
    std::set<std::pair<Seconds, Ticket>> keptUntil_;
    std::vector<AdmissionSource> linked_;  // newest last
};

}  // namespace tandril
