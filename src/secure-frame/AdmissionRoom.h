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
    // 127/8 or ::1: a process of this computer, of any of its users.
    bool loopback() const;
};

// The room of peers mid-handshake on one listener, and who gives way when it is full. Only the
// decision lives here; the caller holds the sockets.
//
// A pending peer costs a descriptor and a few hundred bytes, so the room is large (placesFor()),
// and each source may hold at most its share of it (sourceShare): filling the room takes
// places / share hosts. A newcomer whose source holds its share, or holds as many places as any
// source of a full room, gives way from its own connections only: its oldest peer that has sent
// nothing worth keeping, else it is turned away. Otherwise, in a full room, the source holding the
// most places gives way: its oldest peer without progress, else its oldest. Before a peer without
// progress gives way the caller is asked whether its whole hello has come meanwhile (unread in the
// socket); if so it counts as progress and another gives way.
//
// What a flood costs: a peer that has sent its hello (the phone, one place) gives way only while
// its source is among those holding the most places, that is only once every other place of the
// room belongs to a source of its own and a source holding none comes: as many hosts as the room
// has places (IPv4 addresses, on-link IPv6 addresses, IPv6 /64s beyond the link), each keeping a
// connection with a whole hello in the room and reconnecting within the phone's round trip
// whenever it is pushed out. Fewer hosts, however fast they connect and whatever they send, push
// out only each other. At 1,024 places that is more hosts than an IPv4 /24 link holds or the
// neighbour table keeps on an IPv6 one.
class AdmissionRoom {
public:
    using Ticket = std::uint64_t;  // one place, in arrival order
    // Whether the peer behind a ticket, which has shown no progress, has its whole hello waiting.
    using Heard = std::function<bool(Ticket)>;

    static constexpr std::size_t sourceShare = 16;
    static constexpr std::size_t mostPlaces = 1024;
    // The room for a process that may hold `descriptors`: a sixteenth of them, so that several
    // listeners' rooms, their pens and the links themselves still fit, from 16 to mostPlaces.
    static std::size_t placesFor(std::size_t descriptors);

    // `perSource` 0: no share below the room itself.
    explicit AdmissionRoom(std::size_t places, std::size_t perSource = 0);

    struct Arrival {
        bool enters = false;               // false: the newcomer is closed at once
        std::optional<Ticket> givesWay;    // the place the caller must empty for it
        Ticket ticket = 0;                 // the newcomer's place when it enters
    };
    // A newcomer from `source`. When it enters, the room already counts it and no longer counts the
    // place that gives way.
    Arrival arrive(const AdmissionSource& source, const Heard& heard = {});
    // The place that gives way for a newcomer that holds nothing (say, when descriptors run out),
    // taken out of the room; none when the room is empty.
    std::optional<Ticket> yieldOne(const Heard& heard = {});
    // The peer behind `ticket` has sent a whole well-formed hello.
    void progressed(Ticket ticket);
    // The peer left for any reason; unknown tickets are ignored.
    void leave(Ticket ticket);

    std::size_t size() const { return byTicket_.size(); }
    std::size_t places() const { return places_; }
    std::size_t perSource() const { return perSource_; }
    std::size_t heldBy(const AdmissionSource& source) const;

private:
    // Every decision looks at the sources holding the most and at each one's oldest places, so
    // both are kept at hand: a flood fills the room, and each newcomer asks.
    struct Holding {
        std::set<Ticket> silent;      // no progress yet, oldest first
        std::set<Ticket> progressed;
        std::size_t count() const { return silent.size() + progressed.size(); }
    };
    struct Place {
        AdmissionSource source;
        bool progressed = false;
    };
    // The place that gives way: `own` is the newcomer's source when it must give way from its own.
    std::optional<Ticket> victim(const AdmissionSource* own) const;
    std::optional<Ticket> settledVictim(const AdmissionSource* own, const Heard& heard);
    std::size_t most() const { return byCount_.empty() ? 0 : byCount_.rbegin()->first; }
    void recount(const AdmissionSource& source, std::size_t before, std::size_t after);
    void remove(Ticket ticket);

    std::size_t places_;
    std::size_t perSource_;
    Ticket next_ = 1;
    std::map<Ticket, Place> byTicket_;
    std::map<AdmissionSource, Holding> held_;
    std::map<std::size_t, std::set<AdmissionSource>> byCount_;  // places held, to who holds them
};

}  // namespace tandril
