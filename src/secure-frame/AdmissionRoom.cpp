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

std::size_t AdmissionRoom::placesFor(std::size_t descriptors) {
    return std::clamp<std::size_t>(descriptors / 16, sourceShare, mostPlaces);
}

std::size_t AdmissionRoom::shareOf(std::size_t places) {
    return std::clamp<std::size_t>(places / 4, 1, sourceShare);
}

Seconds AdmissionRoom::keptFor(std::optional<Seconds> roundTrip) {
    const Seconds trip = std::clamp<Seconds>(roundTrip.value_or(0), 0, 1);
    return std::clamp<Seconds>(answerRoundTrips * trip, answerAllowance, mostAnswerAllowance) + 2 * trip;
}

AdmissionRoom::AnsweredKeep AdmissionRoom::answeredKeep(Seconds now, std::optional<Seconds> handshakeTrip) {
    return {now, handshakeTrip, now + keptFor(handshakeTrip)};
}

std::optional<Seconds> AdmissionRoom::firstLook(const AnsweredKeep& keep) {
    const Seconds first = keep.answeredAt + answerAllowance;
    if (keep.keptUntil <= first) return std::nullopt;
    return first;
}

std::optional<Seconds> AdmissionRoom::look(AnsweredKeep& keep, Seconds now, std::optional<Seconds> acknowledged) {
    if (acknowledged) {
        const Seconds until = keep.answeredAt + keptFor(acknowledged);
        if (keep.handshakeTrip && *acknowledged * 2 < *keep.handshakeTrip && until < keep.keptUntil) keep.keptUntil = until;
        return std::nullopt;
    }
    if (now >= keep.keptUntil) return std::nullopt;
    return std::min(keep.keptUntil, now + std::max(now - keep.answeredAt, answerAllowance));
}

AdmissionRoom::AdmissionRoom(std::size_t places, std::size_t perSource)
    : places_(std::max<std::size_t>(places, 1)), perSource_(perSource == 0 ? places_ : std::min(perSource, places_)) {}

std::size_t AdmissionRoom::heldBy(const AdmissionSource& source) const {
    const auto it = held_.find(source);
    return it == held_.end() ? 0 : it->second.count;
}

void AdmissionRoom::unindex(const Holding& holding) {
    if (holding.earned) return;
    for (std::size_t stage = 0; stage < kept; ++stage)
        if (!holding.at[stage].empty()) mayGiveWay_[stage].erase(Key{holding.count, *holding.at[stage].begin()});
}

void AdmissionRoom::index(const Holding& holding) {
    if (holding.earned) return;
    for (std::size_t stage = 0; stage < kept; ++stage)
        if (!holding.at[stage].empty()) mayGiveWay_[stage].insert(Key{holding.count, *holding.at[stage].begin()});
}

void AdmissionRoom::move(Ticket ticket, std::optional<Stage> stage, Seconds keptUntil) {
    const auto place = byTicket_.find(ticket);
    if (place == byTicket_.end()) return;
    const auto holding = held_.find(place->second.source);
    Holding& held = holding->second;
    unindex(held);
    // Every place of the source is indexed under its count: a count that changes moves them all.
    const std::size_t before = held.count;
    held.at[place->second.stage].erase(ticket);
    if (place->second.stage >= kept) keptUntil_.erase({place->second.keptUntil, ticket});
    if (stage) {
        held.at[*stage].insert(ticket);
        place->second.stage = *stage;
        place->second.keptUntil = keptUntil;
        if (*stage >= kept) keptUntil_.emplace(keptUntil, ticket);
    } else {
        --held.count;
    }
    if (held.count != before) {
        if (--byCount_[before] == 0) byCount_.erase(before);
        if (held.count) ++byCount_[held.count];
    }
    if (held.count) {
        index(held);
    } else {
        held_.erase(holding);
    }
    if (!stage) byTicket_.erase(place);
}

void AdmissionRoom::expire(Seconds now) {
    while (!keptUntil_.empty() && keptUntil_.begin()->first <= now) {
        const Ticket ticket = keptUntil_.begin()->second;
        const Stage stage = byTicket_.at(ticket).stage;
        move(ticket, stage == kept ? stale : stage == heard ? waiting : silent);
    }
}

std::optional<AdmissionRoom::Ticket> AdmissionRoom::victim(const AdmissionSource* own) const {
    if (own) {
        const auto it = held_.find(*own);
        if (it == held_.end()) return std::nullopt;
        for (const Stage stage : {silent, arriving})
            if (!it->second.at[stage].empty()) return *it->second.at[stage].begin();
        return std::nullopt;
    }
    // The most places held first; between equal holders silent, then stale, then waiting.
    std::optional<Key> best;
    for (std::size_t stage = 0; stage < kept; ++stage) {
        if (mayGiveWay_[stage].empty()) continue;
        const Key& first = *mayGiveWay_[stage].begin();
        if (!best || first.count > best->count) best = first;
    }
    if (!best) return std::nullopt;
    return best->ticket;
}

std::optional<AdmissionRoom::Ticket> AdmissionRoom::settledVictim(const AdmissionSource* own, Seconds now,
                                                                   const Heard& heard) {
    expire(now);
    // Each question either finds a peer to give way or moves one more past silent and stale, so
    // this ends: a whole hello that came waits for its answer, an answer that came is kept until
    // it is read (this round).
    for (;;) {
        const auto ticket = victim(own);
        if (!ticket) return ticket;
        const Stage stage = byTicket_.at(*ticket).stage;
        if (stage == waiting || !heard || !heard(*ticket)) return ticket;
        if (stage == silent || stage == arriving)
            move(*ticket, waiting);
        else
            move(*ticket, kept, now + answerAllowance);
    }
}

bool AdmissionRoom::open(Seconds now) {
    if (size() < places_) return true;
    expire(now);
    for (const auto& stage : mayGiveWay_)
        if (!stage.empty()) return true;
    return false;
}

std::optional<Seconds> AdmissionRoom::nextOpening() const {
    if (keptUntil_.empty()) return std::nullopt;
    return keptUntil_.begin()->first;
}

AdmissionRoom::Arrival AdmissionRoom::arrive(const AdmissionSource& source, Seconds now, const Heard& heard) {
    Arrival arrival;
    std::optional<Seconds> keptAtMost;
    const std::size_t holds = heldBy(source);
    const bool full = size() >= places_;
    if (full || holds >= perSource_) {
        // A source at its share holds the most too: no source holds more than its share.
        const bool own = holds >= perSource_ || holds >= most();
        const auto ticket = settledVictim(own ? &source : nullptr, now, heard);
        if (!ticket) {
            arrival.waits = !own;
            return arrival;
        }
        // Renewing its own: the newcomer has what the place it replaces had left of its time.
        if (own) {
            const Place& replaced = byTicket_.at(*ticket);
            keptAtMost = replaced.stage == arriving ? replaced.keptUntil : now;
        }
        arrival.givesWay = *ticket;
        move(*ticket, std::nullopt);
    }
    arrival.enters = true;
    arrival.ticket = next_++;
    byTicket_.emplace(arrival.ticket, Place{source, silent, 0, keptAtMost});
    const bool fresh = !held_.count(source);
    Holding& holding = held_[source];
    if (fresh) holding.earned = earned(source);
    unindex(holding);
    if (holding.count && --byCount_[holding.count] == 0) byCount_.erase(holding.count);
    holding.at[silent].insert(arrival.ticket);
    ++byCount_[++holding.count];
    index(holding);
    return arrival;
}

std::optional<AdmissionRoom::Ticket> AdmissionRoom::yieldOne(Seconds now, const Heard& heard) {
    const auto ticket = settledVictim(nullptr, now, heard);
    if (ticket) move(*ticket, std::nullopt);
    return ticket;
}

void AdmissionRoom::progressed(Ticket ticket, std::optional<Seconds> keptUntil) {
    const auto place = byTicket_.find(ticket);
    if (place == byTicket_.end() || (place->second.stage != silent && place->second.stage != arriving)) return;
    if (keptUntil)
        move(ticket, heard, *keptUntil);
    else
        move(ticket, waiting);
}

void AdmissionRoom::keep(Ticket ticket, Seconds until) {
    const auto place = byTicket_.find(ticket);
    if (place == byTicket_.end() || place->second.stage != silent) return;
    if (place->second.keptAtMost) until = std::min(until, *place->second.keptAtMost);
    move(ticket, arriving, until);
}

void AdmissionRoom::answered(Ticket ticket, Seconds until) {
    if (byTicket_.count(ticket)) move(ticket, kept, until);
}

void AdmissionRoom::leave(Ticket ticket) { move(ticket, std::nullopt); }

bool AdmissionRoom::earned(const AdmissionSource& source) const {
    return std::find(linked_.begin(), linked_.end(), source) != linked_.end();
}

void AdmissionRoom::linked(const AdmissionSource& source) {
    std::vector<AdmissionSource> sources = linked_;
    std::erase(sources, source);
    sources.push_back(source);
    replaceLinked(sources);
}

void AdmissionRoom::replaceLinked(const std::vector<AdmissionSource>& sources) {
    linked_.assign(sources.size() > linkedKept ? sources.end() - linkedKept : sources.begin(), sources.end());
    for (auto& [source, holding] : held_) {
        const bool now = earned(source);
        if (now == holding.earned) continue;
        unindex(holding);
        holding.earned = now;
        index(holding);
    }
}

}  // namespace tandril
