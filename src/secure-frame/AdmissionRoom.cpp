#include "secure-frame/AdmissionRoom.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tandril {

namespace {

bool onLink(const in6_addr& peer, const sockaddr* local, socklen_t localLength) {
    if (IN6_IS_ADDR_LINKLOCAL(&peer) || IN6_IS_ADDR_LOOPBACK(&peer)) return true;
    if (!local || local->sa_family != AF_INET6 || localLength < static_cast<socklen_t>(sizeof(sockaddr_in6))) return false;
    const auto* own = reinterpret_cast<const sockaddr_in6*>(local);
    return std::memcmp(own->sin6_addr.s6_addr, peer.s6_addr, 8) == 0;
}

}  // namespace

AdmissionSource AdmissionSource::of(const sockaddr* peer, socklen_t length, const sockaddr* local, socklen_t localLength) {
    AdmissionSource source;
    if (!peer) return source;
    if (peer->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(peer);
        source.bytes[0] = 4;
        std::memcpy(source.bytes.data() + 1, &in->sin_addr, 4);
    } else if (peer->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            source.bytes[0] = 4;
            std::memcpy(source.bytes.data() + 1, in6->sin6_addr.s6_addr + 12, 4);
        } else {
            source.bytes[0] = 6;
            const bool whole = onLink(in6->sin6_addr, local, localLength);
            std::memcpy(source.bytes.data() + 1, in6->sin6_addr.s6_addr, whole ? 16 : 8);
        }
    }
    return source;
}

AdmissionSource AdmissionSource::ofAccepted(int socket, const sockaddr_storage& peer, socklen_t length) {
    const auto* address = reinterpret_cast<const sockaddr*>(&peer);
    if (peer.ss_family != AF_INET6) return of(address, length);
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) localLength = 0;
    return of(address, length, localLength ? reinterpret_cast<const sockaddr*>(&local) : nullptr, localLength);
}

bool AdmissionSource::loopback() const {
    if (bytes[0] == 4) return bytes[1] == 127;
    if (bytes[0] != 6) return false;
    static constexpr std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(one.begin(), one.end(), bytes.begin() + 1);
}

std::size_t AdmissionRoom::placesFor(std::size_t descriptors) {
    return std::clamp<std::size_t>(descriptors / 16, sourceShare, mostPlaces);
}

AdmissionRoom::AdmissionRoom(std::size_t places, std::size_t perSource)
    : places_(std::max<std::size_t>(places, 1)), perSource_(perSource == 0 ? places_ : std::min(perSource, places_)) {}

std::size_t AdmissionRoom::heldBy(const AdmissionSource& source) const {
    const auto it = held_.find(source);
    return it == held_.end() ? 0 : it->second.count();
}

std::optional<AdmissionRoom::Ticket> AdmissionRoom::victim(const AdmissionSource* own) const {
    if (own) {
        const auto it = held_.find(*own);
        if (it == held_.end() || it->second.silent.empty()) return std::nullopt;
        return *it->second.silent.begin();
    }
    if (byCount_.empty()) return std::nullopt;
    // Among the sources holding the most: the oldest place without progress, else the oldest.
    std::optional<Ticket> silent, oldest;
    for (const auto& source : byCount_.rbegin()->second) {
        const Holding& holding = held_.at(source);
        if (!holding.silent.empty() && (!silent || *holding.silent.begin() < *silent)) silent = *holding.silent.begin();
        if (!holding.progressed.empty() && (!oldest || *holding.progressed.begin() < *oldest))
            oldest = *holding.progressed.begin();
    }
    return silent ? silent : oldest;
}

std::optional<AdmissionRoom::Ticket> AdmissionRoom::settledVictim(const AdmissionSource* own, const Heard& heard) {
    // Each question either finds a peer to give way or turns one more into progress, so this ends.
    for (;;) {
        const auto ticket = victim(own);
        if (!ticket || byTicket_.at(*ticket).progressed || !heard || !heard(*ticket)) return ticket;
        progressed(*ticket);
    }
}

void AdmissionRoom::recount(const AdmissionSource& source, std::size_t before, std::size_t after) {
    if (before) {
        auto it = byCount_.find(before);
        it->second.erase(source);
        if (it->second.empty()) byCount_.erase(it);
    }
    if (after) byCount_[after].insert(source);
}

void AdmissionRoom::remove(Ticket ticket) {
    const auto place = byTicket_.find(ticket);
    if (place == byTicket_.end()) return;
    const AdmissionSource source = place->second.source;
    auto holding = held_.find(source);
    const std::size_t before = holding->second.count();
    (place->second.progressed ? holding->second.progressed : holding->second.silent).erase(ticket);
    byTicket_.erase(place);
    recount(source, before, before - 1);
    if (before == 1) held_.erase(holding);
}

AdmissionRoom::Arrival AdmissionRoom::arrive(const AdmissionSource& source, const Heard& heard) {
    Arrival arrival;
    const std::size_t holds = heldBy(source);
    const bool full = size() >= places_;
    if (full || holds >= perSource_) {
        // A source at its share holds the most too: no source holds more than its share.
        const auto ticket = settledVictim(holds >= most() ? &source : nullptr, heard);
        if (!ticket) return arrival;
        arrival.givesWay = *ticket;
        remove(*ticket);
    }
    arrival.enters = true;
    arrival.ticket = next_++;
    byTicket_.emplace(arrival.ticket, Place{source, false});
    Holding& holding = held_[source];
    const std::size_t before = holding.count();
    holding.silent.insert(arrival.ticket);
    recount(source, before, before + 1);
    return arrival;
}

std::optional<AdmissionRoom::Ticket> AdmissionRoom::yieldOne(const Heard& heard) {
    const auto ticket = settledVictim(nullptr, heard);
    if (ticket) remove(*ticket);
    return ticket;
}

void AdmissionRoom::progressed(Ticket ticket) {
    const auto place = byTicket_.find(ticket);
    if (place == byTicket_.end() || place->second.progressed) return;
    place->second.progressed = true;
    Holding& holding = held_.at(place->second.source);
    holding.silent.erase(ticket);
    holding.progressed.insert(ticket);
}

void AdmissionRoom::leave(Ticket ticket) { remove(ticket); }

}  // namespace tandril
