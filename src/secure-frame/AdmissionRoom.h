#pragma once
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace tandril {

// Where a connection comes from, as the admission shares places out: an IPv4 host (an IPv4-mapped
// IPv6 address counts as that host), or an IPv6 /64 prefix, which one host may fill at will.
struct AdmissionSource {
    std::array<std::uint8_t, 9> bytes{};  // family, then 4 or 8 address bytes
    auto operator<=>(const AdmissionSource&) const = default;

    // Unknown families and a short address all count as one source.
    static AdmissionSource of(const sockaddr* address, socklen_t length);
};

// The room of peers mid-handshake on one listener, and who gives way when it is full. Only the
// decision lives here; the caller holds the sockets.
//
// Places are shared out by source: when the room is full, the place that gives way belongs to the
// source holding the most places, so one host can only push out its own connections. Among those
// places the oldest one whose peer has sent nothing worth keeping goes first; a peer that has made
// progress (a whole well-formed hello) is displaced only for a source that holds fewer places, and
// never by a newcomer of a source already holding as many as any other.
//
// What a flood costs: the phone's one place can give way only while its host is among those
// holding the most places, that is while every other place belongs to a host of its own (room − 1
// distinct hosts, IPv4 addresses or IPv6 /64s); one host, or a few, however fast they connect,
// only push out their own. Even then the hosts' peers that have sent nothing go first, so silent
// connections from any number of hosts never displace a phone that has sent its hello; only
// well-formed hellos do, oldest first, so the flood must bring `places` of them from that many
// hosts within the phone's round trip: at a room of 16 and a 20 ms round trip, 800 hellos a second
// from 16 or more hosts.
class AdmissionRoom {
public:
    using Ticket = std::uint64_t;  // one place, in arrival order

    explicit AdmissionRoom(std::size_t places) : places_(places == 0 ? 1 : places) {}

    struct Arrival {
        bool enters = false;               // false: the newcomer is closed at once
        std::optional<Ticket> givesWay;    // the place the caller must empty for it
        Ticket ticket = 0;                 // the newcomer's place when it enters
    };
    // A newcomer from `source`. When it enters, the room already counts it and no longer counts the
    // place that gives way.
    Arrival arrive(const AdmissionSource& source);
    // The place that gives way for a newcomer that holds nothing (say, when descriptors run out),
    // taken out of the room; none when the room is empty.
    std::optional<Ticket> yieldOne();
    // The peer behind `ticket` has sent a whole well-formed hello.
    void progressed(Ticket ticket);
    // The peer left for any reason; unknown tickets are ignored.
    void leave(Ticket ticket);

    std::size_t size() const { return order_.size(); }
    std::size_t places() const { return places_; }
    std::size_t heldBy(const AdmissionSource& source) const;

private:
    struct Place {
        Ticket ticket;
        AdmissionSource source;
        bool progressed = false;
    };
    // The place that gives way for a newcomer from a source holding `newcomerHolds` places, or
    // none; `newcomer` is that source when it holds any.
    std::optional<std::size_t> victim(const AdmissionSource* newcomer, std::size_t newcomerHolds) const;
    void removeAt(std::size_t index);

    std::size_t places_;
    Ticket next_ = 1;
    std::deque<Place> order_;  // oldest first
    std::map<AdmissionSource, std::size_t> held_;
};

}  // namespace tandril
