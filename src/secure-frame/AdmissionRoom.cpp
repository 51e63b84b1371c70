#include "secure-frame/AdmissionRoom.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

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

std::optional<AdmissionSource> AdmissionSource::parse(std::string_view numeric) {
    const std::string text(numeric);
    sockaddr_in in{};
    if (::inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        return of(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    }
    sockaddr_in6 in6{};
    if (::inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        // Its own end as the listener's: counted as a whole address, as the phone on this link is.
        const auto* address = reinterpret_cast<const sockaddr*>(&in6);
        return of(address, sizeof in6, address, sizeof in6);
    }
    return std::nullopt;
}

std::size_t AdmissionRoom::placesFor(std::size_t descriptors) {
    return std::clamp<std::size_t>(descriptors / 16, sourceShare, mostPlaces);
}

std::size_t AdmissionRoom::shareOf(std::size_t places) {
    return std::clamp<std::size_t>(places / 4, 1, sourceShare);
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
    if (place->second.stage >= kept) {
        keptUntil_.erase({place->second.keptUntil, ticket});
        indexKept(ticket, place->second, held.earned, false);
    }
    if (stage) {
        held.at[*stage].insert(ticket);
        place->second.stage = *stage;
        place->second.keptUntil = keptUntil;
        if (*stage >= kept) {
            keptUntil_.emplace(keptUntil, ticket);
            indexKept(ticket, place->second, held.earned, true);
        }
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

void AdmissionRoom::indexKept(Ticket ticket, const Place& place, bool earned, bool add) {
    if (earned) return;
    if (add)
        keptPlaces_.insert(keptKey(ticket, place));
    else
        keptPlaces_.erase(keptKey(ticket, place));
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

std::optional<AdmissionRoom::Ticket> AdmissionRoom::keptBelow(const Rank& rank, const Heard& heard) const {
    for (const KeptKey& key : keptPlaces_) {
        const Place& place = byTicket_.at(key.ticket);
        const Rank its{false, place.vouched, place.strikes};
        if (!rank.above(its)) return std::nullopt;
        // An answered one whose reply waits unread is about to prove itself: it keeps its place. A
        // whole hello waiting buys a worse ranked one nothing.
        if (place.stage != kept || !heard || !heard(key.ticket)) return key.ticket;
    }
    return std::nullopt;
}

std::optional<AdmissionRoom::Ticket> AdmissionRoom::settledVictim(const AdmissionSource* own, Seconds now,
                                                                   const Heard& heard, const Rank* rank) {
    expire(now);
    // Each question either finds a peer to give way or moves one more past silent and stale, so
    // this ends: a whole hello that came waits for its answer, an answer that came is kept until
    // it is read (this round).
    for (;;) {
        const auto ticket = victim(own);
        if (!ticket) return rank ? keptBelow(*rank, heard) : ticket;
        const Stage stage = byTicket_.at(*ticket).stage;
        if (stage == waiting || !heard || !heard(*ticket)) return ticket;
        if (stage == silent || stage == arriving)
            move(*ticket, waiting);
        else
            move(*ticket, kept, now + arrivalKeep);
    }
}

bool AdmissionRoom::open(Seconds now, const Rank& rank) {
    if (size() < places_) return true;
    expire(now);
    for (const auto& stage : mayGiveWay_)
        if (!stage.empty()) return true;
    if (rank.earned) return !keptPlaces_.empty();
    if (keptPlaces_.empty()) return false;
    const Place& worst = byTicket_.at(keptPlaces_.begin()->ticket);
    return rank.above({false, worst.vouched, worst.strikes});
}

std::size_t AdmissionRoom::strikes(const AdmissionSource& source) const {
    const auto it = strikes_.find(source);
    return it == strikes_.end() ? 0 : it->second.count;
}

AdmissionRoom::Rank AdmissionRoom::rankOf(const AdmissionSource& source, bool vouched) const {
    const bool mine = earned(source);
    return {mine, vouched, mine ? 0 : strikes(source)};
}

void AdmissionRoom::strike(const AdmissionSource& source) {
    if (earned(source)) return;
    auto it = strikes_.find(source);
    if (it == strikes_.end()) {
        if (strikes_.size() >= strikesKept) {
            strikes_.erase(strikeOrder_.begin()->second);
            strikeOrder_.erase(strikeOrder_.begin());
        }
        it = strikes_.emplace(source, Strikes{}).first;
    } else {
        strikeOrder_.erase({it->second.at, source});
    }
    ++it->second.count;
    it->second.at = ++struck_;
    strikeOrder_.emplace(it->second.at, source);
    // Its kept places rank by what it has wasted so far, not by what it had when they came.
    const auto holding = held_.find(source);
    if (holding == held_.end()) return;
    for (const Stage stage : {kept, arriving, heard})
        for (const Ticket ticket : holding->second.at[stage]) {
            Place& place = byTicket_.at(ticket);
            indexKept(ticket, place, holding->second.earned, false);
            place.strikes = it->second.count;
            indexKept(ticket, place, holding->second.earned, true);
        }
}

void AdmissionRoom::depart(Ticket ticket, bool proved) {
    const auto place = byTicket_.find(ticket);
    if (place == byTicket_.end()) return;
    const AdmissionSource source = place->second.source;
    move(ticket, std::nullopt);
    if (!proved) strike(source);
}

void AdmissionRoom::giveWay(Ticket ticket) {
    const auto place = byTicket_.find(ticket);
    if (place == byTicket_.end()) return;
    // Only what the peer did counts: it sent nothing in its time, or was answered and let its
    // time go by. Pushed out while kept, by a better ranked newcomer, it wasted nothing.
    const bool wasted = place->second.stage == silent || place->second.stage == stale;
    depart(ticket, !wasted);
}

std::optional<Seconds> AdmissionRoom::nextOpening() const {
    if (keptUntil_.empty()) return std::nullopt;
    return keptUntil_.begin()->first;
}

AdmissionRoom::Arrival AdmissionRoom::arrive(const AdmissionSource& source, Seconds now, const Heard& heard,
                                             bool vouched) {
    Arrival arrival;
    std::optional<Seconds> keptAtMost;
    const std::size_t holds = heldBy(source);
    const bool full = size() >= places_;
    const Rank rank = rankOf(source, vouched);
    if (full || holds >= perSource_) {
        // A source at its share holds the most too: no source holds more than its share.
        const bool own = holds >= perSource_ || holds >= most();
        const auto ticket = settledVictim(own ? &source : nullptr, now, heard, own ? nullptr : &rank);
        if (!ticket) {
            arrival.waits = !own;
            // Past its share with nothing of its own to give way: more connections at once than a
            // phone ever opens.
            if (holds >= perSource_) strike(source);
            return arrival;
        }
        // Renewing its own: the newcomer has what the place it replaces had left of its time.
        if (own) {
            const Place& replaced = byTicket_.at(*ticket);
            keptAtMost = replaced.stage == arriving ? replaced.keptUntil : now;
        }
        arrival.givesWay = *ticket;
        giveWay(*ticket);
    }
    arrival.enters = true;
    arrival.ticket = next_++;
    byTicket_.emplace(arrival.ticket, Place{source, silent, 0, vouched, rank.strikes, keptAtMost});
    const bool fresh = !held_.count(source);
    Holding& holding = held_[source];
    if (fresh) holding.earned = earned(source);
    unindex(holding);
    if (holding.count && --byCount_[holding.count] == 0) byCount_.erase(holding.count);
    holding.at[silent].insert(arrival.ticket);
    ++byCount_[++holding.count];
    index(holding);
    // Holding its whole share of a room shared out (more at once than a phone opens) counts as
    // wasting a place.
    if (holding.count >= perSource_ && perSource_ < places_) strike(source);
    return arrival;
}

std::optional<AdmissionRoom::Ticket> AdmissionRoom::yieldOne(Seconds now, const Heard& heard) {
    // Else a kept place that a newcomer of no strikes would take.
    const Rank fresh;
    const auto ticket = settledVictim(nullptr, now, heard, &fresh);
    if (ticket) giveWay(*ticket);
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

void AdmissionRoom::leave(Ticket ticket, bool proved) { depart(ticket, proved); }

void AdmissionRoom::vouched(Ticket ticket) {
    const auto place = byTicket_.find(ticket);
    if (place == byTicket_.end() || place->second.vouched) return;
    const bool keptNow = place->second.stage >= kept;
    const bool earnedNow = held_.at(place->second.source).earned;
    if (keptNow) indexKept(ticket, place->second, earnedNow, false);
    place->second.vouched = true;
    if (keptNow) indexKept(ticket, place->second, earnedNow, true);
}

bool AdmissionRoom::earned(const AdmissionSource& source) const {
    return std::find(linked_.begin(), linked_.end(), source) != linked_.end();
}

void AdmissionRoom::linked(const AdmissionSource& source) {
    // Proved: what it wasted before is forgiven.
    if (const auto it = strikes_.find(source); it != strikes_.end()) {
        strikeOrder_.erase({it->second.at, source});
        strikes_.erase(it);
    }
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
        for (const Stage stage : {kept, arriving, heard})
            for (const Ticket ticket : holding.at[stage]) indexKept(ticket, byTicket_.at(ticket), holding.earned, false);
        holding.earned = now;
        index(holding);
        for (const Stage stage : {kept, arriving, heard})
            for (const Ticket ticket : holding.at[stage]) indexKept(ticket, byTicket_.at(ticket), holding.earned, true);
    }
}

}  // namespace tandril
