#include "secure-frame/AdmissionRoom.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tandril {

AdmissionSource AdmissionSource::of(const sockaddr* address, socklen_t length) {
    AdmissionSource source;
    if (!address) return source;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        source.bytes[0] = 4;
        std::memcpy(source.bytes.data() + 1, &in->sin_addr, 4);
    } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            source.bytes[0] = 4;
            std::memcpy(source.bytes.data() + 1, in6->sin6_addr.s6_addr + 12, 4);
        } else {
            source.bytes[0] = 6;
            std::memcpy(source.bytes.data() + 1, in6->sin6_addr.s6_addr, 8);
        }
    }
    return source;
}

std::size_t AdmissionRoom::heldBy(const AdmissionSource& source) const {
    const auto it = held_.find(source);
    return it == held_.end() ? 0 : it->second;
}

std::optional<std::size_t> AdmissionRoom::victim(const AdmissionSource* newcomer, std::size_t newcomerHolds) const {
    std::size_t most = 0;
    for (const auto& [source, count] : held_) most = std::max(most, count);
    if (most == 0) return std::nullopt;
    if (newcomer && newcomerHolds >= most) {
        // The newcomer's source already holds as many places as any: it gives way itself, and only
        // a peer of its own that has sent nothing worth keeping.
        for (std::size_t i = 0; i < order_.size(); ++i)
            if (order_[i].source == *newcomer && !order_[i].progressed) return i;
        return std::nullopt;
    }
    // A source holding more than the newcomer's gives way: its oldest peer that has made no
    // progress, else its oldest.
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        if (held_.at(order_[i].source) != most) continue;
        if (!order_[i].progressed) return i;
        if (!oldest) oldest = i;
    }
    return oldest;
}

void AdmissionRoom::removeAt(std::size_t index) {
    const auto it = held_.find(order_[index].source);
    if (it != held_.end() && --it->second == 0) held_.erase(it);
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(index));
}

AdmissionRoom::Arrival AdmissionRoom::arrive(const AdmissionSource& source) {
    Arrival arrival;
    if (order_.size() >= places_) {
        const std::size_t holds = heldBy(source);
        const auto index = victim(&source, holds);
        if (!index) return arrival;
        arrival.givesWay = order_[*index].ticket;
        removeAt(*index);
    }
    arrival.enters = true;
    arrival.ticket = next_++;
    order_.push_back(Place{arrival.ticket, source, false});
    ++held_[source];
    return arrival;
}

std::optional<AdmissionRoom::Ticket> AdmissionRoom::yieldOne() {
    const auto index = victim(nullptr, 0);
    if (!index) return std::nullopt;
    const Ticket ticket = order_[*index].ticket;
    removeAt(*index);
    return ticket;
}

void AdmissionRoom::progressed(Ticket ticket) {
    for (auto& place : order_)
        if (place.ticket == ticket) place.progressed = true;
}

void AdmissionRoom::leave(Ticket ticket) {
    for (std::size_t i = 0; i < order_.size(); ++i)
        if (order_[i].ticket == ticket) return removeAt(i);
}

}  // namespace tandril
