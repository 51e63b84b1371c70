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
#include <string_view>
#include <tuple>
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
    // A numeric IPv4 or IPv6 address as a source of its own (an IPv6 one as a host on this link);
    // none for anything else.
    static std::optional<AdmissionSource> parse(std::string_view numeric);
};

// Where a newcomer or a place of an AdmissionRoom stands: a better rank takes the place of a kept
// one of a worse.
struct AdmissionRank {
    bool earned = false;   // its source is one where a peer proved itself before
    bool vouched = false;  // its hello names a key this computer trusts
    std::size_t strikes = 0;
    // Lower is better.
    std::tuple<int, int, std::size_t> key() const { return {earned ? 0 : 1, vouched ? 0 : 1, strikes}; }
    bool above(const AdmissionRank& other) const { return key() < other.key(); }
};

// The room of peers mid-handshake on one listener, and who gives way when it is full. Only the
// decision lives here; the caller holds the sockets and passes the time in.
//
// A pending peer costs a descriptor and a few hundred bytes, so the room is sized by the
// descriptors (placesFor()), and each source may hold at most its share of it (sourceShare, a
// quarter of a small room: shareOf()). A place moves on as its peer does: arriving (kept
// arrivalKeep while its hello may still be on its way), silent (its hello not whole yet), waiting
// (its whole hello came, not yet answered; first kept arrivalKeep when its answer waits on a
// budget), answered and kept (answerKeep: long enough for a phone's app busy, throttled or
// collecting garbage, on the slowest path the phone is served on), then stale (kept time over, no
// answer). Every keep is a fixed time: nothing a peer shapes (its round trip, its acknowledgements)
// buys a longer one, and no link between a phone's network and its app's time to answer is assumed.
//
// In a full room a newcomer finds a place when some place may give way: among the sources holding
// the most such places, the oldest silent one, else the oldest stale, else the oldest waiting;
// before a peer gives way the caller is asked whether what it owes has come meanwhile (unread in
// its socket), and if so it counts as waiting, or as kept once answered. A newcomer whose source
// holds its share, or as many places as any source of a full room, gives way from its own places
// that are silent, else arriving (a host churning as fast as it can pushes out only its own), else
// it is turned away; such a newcomer takes over the time the place it replaced had left to be
// kept, so a host renewing its own connections never keeps them arriving for ever.
//
// A kept place (arriving, kept for its answer, or answered) gives way only to a newcomer that ranks
// above it (Rank): a source where a peer proved itself before (linked(), replaceLinked(): the
// phone's address) ranks above every other and its places never give way to another source; a
// peer whose hello the caller saw name a key this computer trusts (vouched) next; then the fewer
// strikes. A source takes a strike each time one of its places leaves without proving itself (it
// gave way while silent or stale, timed out, hung up or failed its proof; a kept place pushed out
// by a better ranked newcomer wasted nothing), each time a newcomer brings it to its whole
// share and each time a newcomer of it past its share finds nothing of its own to give way, so a host that holds hellos, renews silent
// connections or connects and resets ranks lower with every place it wasted, while a phone that
// has never wasted one outranks it and takes its place at once: the first of the worst-ranked kept
// places, those with the most strikes, oldest first. When no place may give way to a newcomer of a
// source with no strikes the room is closed (open() false): newcomers wait, best ranked first and
// then in the order they came (AdmissionLine, then the listener's queue), until the first kept
// place goes stale (nextOpening()) or any place is left.
//
// What a flood costs: the phone, once answered, keeps its place for answerKeep against any
// stranger of its rank or below; strangers' places each go stale within their keep and then give
// way in arrival order, and once a stranger has wasted one place every later one of it gives way to
// a phone that has wasted none. Only hosts that have not yet wasted a place (the first pass of a
// flood that starts with the listener) are the phone's equals, and it waits its turn among them,
// about (connections queued ahead of it) / (places) answerKeeps. The strikes of at most
// strikesKept sources are remembered; the longest unstruck is forgotten first. Each arrival costs
// O(log n) in the room's size.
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
    // How long a newcomer is kept while its hello may still be on its way (it comes with the
    // connection's last step, or one retransmission later), and a whole hello whose answer waits on
    // a budget; and how long an answered place is kept: the phone's answer comes a round trip of the
    // slowest path served (0.3 s) and its app's time to answer (a quarter of a second, when busy)
    // after it, with room to spare for a collection or a throttled app.
    static constexpr Seconds arrivalKeep = 0.1;
    static constexpr Seconds answerKeep = 1.0;
    // Sources whose strikes are remembered.
    static constexpr std::size_t strikesKept = 16384;

    using Rank = AdmissionRank;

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
    // `vouched`: its hello, already waiting unread, names a key this computer trusts.
    Arrival arrive(const AdmissionSource& source, Seconds now, const Heard& heard = {}, bool vouched = false);
    // The place that gives way for a newcomer that holds nothing (say, when descriptors run out),
    // of no strikes, taken out of the room; none when no place may give way.
    std::optional<Ticket> yieldOne(Seconds now, const Heard& heard = {});
    // The peer behind `ticket` has sent a whole well-formed hello. When its answer waits on
    // something else (the control listener's budget for its public-key step), it is kept until
    // `keptUntil`, then waiting: each hello has its chance to be answered, and a flood of newcomers
    // turns the room over no faster than that.
    void progressed(Ticket ticket, std::optional<Seconds> keptUntil = std::nullopt);
    // A newcomer that has sent nothing yet is kept until `until`, the time its hello needs to come,
    // then silent: an arrival never pushes out the one before it before its hello could come.
    void keep(Ticket ticket, Seconds until);
    // Its hello was answered: the place is kept until `until`, then stale.
    void answered(Ticket ticket, Seconds until);
    // The caller read the peer's hello and it names a key this computer trusts.
    void vouched(Ticket ticket);
    // The peer left: `proved` when it proved itself, else for any other reason, which is a strike
    // to its source. Unknown tickets are ignored.
    void leave(Ticket ticket, bool proved = false);
    // A peer from `source` proved itself: the source's places are earned from now on.
    void linked(const AdmissionSource& source);
    // The sources whose places are earned, in place of those remembered (at most linkedKept).
    void replaceLinked(const std::vector<AdmissionSource>& sources);
    bool earned(const AdmissionSource& source) const;
    // Whether any source's places are earned.
    bool anyEarned() const { return !linked_.empty(); }

    // Whether a newcomer from a source holding nothing, ranked `rank` (by default one of no
    // strikes, neither earned nor vouched), would find a place now.
    bool open(Seconds now, const Rank& rank = {});
    // How a newcomer from `source` would rank now.
    Rank rankOf(const AdmissionSource& source, bool vouched = false) const;
    std::size_t strikes(const AdmissionSource& source) const;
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
        bool vouched = false;
        std::size_t strikes = 0;  // its source's, while it is kept
        // A newcomer that replaced its own source's place is kept no longer than that place was.
        std::optional<Seconds> keptAtMost;
    };
    std::optional<Ticket> victim(const AdmissionSource* own) const;
    // `rank`: the newcomer's, which kept places ranked below it give way to.
    std::optional<Ticket> settledVictim(const AdmissionSource* own, Seconds now, const Heard& heard,
                                        const Rank* rank = nullptr);
    // The first kept place ranked below `rank` whose peer has not what it owes waiting.
    std::optional<Ticket> keptBelow(const Rank& rank, const Heard& heard) const;
    // Out of the room, a strike to its source unless it proved itself.
    void depart(Ticket ticket, bool proved);
    // Out of the room for a newcomer: a strike when it was silent or stale.
    void giveWay(Ticket ticket);
    void strike(const AdmissionSource& source);
    // The kept places of sources not earned, worst ranked first, in step with move().
    struct KeptKey {
        int unvouched;
        std::size_t strikes;
        Ticket ticket;
        bool operator<(const KeptKey& other) const {
            if (unvouched != other.unvouched) return unvouched > other.unvouched;
            if (strikes != other.strikes) return strikes > other.strikes;
            return ticket < other.ticket;
        }
    };
    static KeptKey keptKey(Ticket ticket, const Place& place) { return {place.vouched ? 0 : 1, place.strikes, ticket}; }
    void indexKept(Ticket ticket, const Place& place, bool earned, bool add);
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
    std::set<KeptKey> keptPlaces_;
    struct Strikes {
        std::size_t count = 0;
        std::uint64_t at = 0;  // when last struck, in strikes counted
    };
    std::map<AdmissionSource, Strikes> strikes_;
    std::set<std::pair<std::uint64_t, AdmissionSource>> strikeOrder_;  // the order of forgetting
    std::uint64_t struck_ = 0;
};

}  // namespace tandril
