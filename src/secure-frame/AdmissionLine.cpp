#include "secure-frame/AdmissionLine.h"

#include <algorithm>

#include "platform/net/Socket.h"

namespace tandril {

void AdmissionLine::admit(AdmissionRoom& room, Seconds now, const std::function<void(Waiting)>& enter) {
    while (!waiting_.empty() && waiting_.front().deadline <= now) {
        net::resetOnClose(waiting_.front().socket);
        waiting_.pop_front();
    }
    // Best ranked first: when the first finds no place, nobody behind it would. Each is handed on
    // once a call: one the room sends back to the line waits for the next.
    for (std::size_t left = waiting_.size(); left > 0 && !waiting_.empty() && room.open(now, waiting_.front().rank()); --left) {
        Waiting first = std::move(waiting_.front());
        waiting_.pop_front();
        enter(std::move(first));
    }
}

bool AdmissionLine::descriptorsLeft(Seconds now) {
    if (outOfDescriptors_ >= 0 && now < outOfDescriptors_) return false;
    outOfDescriptors_ = -1;
    return true;
}

void AdmissionLine::entered(Seconds now) {
    entered_.push_back(now);
    if (entered_.size() > std::max(places_, paceOver) + 1) entered_.pop_front();
}

bool AdmissionLine::readOn(int listener, Seconds now, bool phoneKnown) {
    if (!descriptorsLeft(now)) return false;
    const auto queue = net::listenQueue(listener);
    if (!queue) return false;
    const double pace = entered_.size() < 2 ? 0.0
                                            : static_cast<double>(entered_.size() - 1) / std::max(now - entered_.front(), 1e-3);
    // Those in this line go into the room before anyone in the listener's queue.
    const auto ahead = static_cast<double>(queue->waiting + waiting_.size());
    return queue->waiting * 2 > queue->bound || ahead > pace * (phoneKnown ? orderedWait : unknownPhoneWait);
}

bool AdmissionLine::accepting(AdmissionRoom& room, Seconds now, const AdmissionRoom::Rank& best) {
    return descriptorsLeft(now) && (room.open(now, best) || waiting_.size() < places_);
}

std::optional<AdmissionLine::Waiting> AdmissionLine::join(Waiting waiting, const Spoke& spoke) {
    // Earned newcomers keep their own order ahead of every stranger, the vouched theirs ahead of
    // the rest; within each, fewer strikes ahead of more.
    const auto rank = [](const Waiting& w) { return w.earned ? 0 : w.vouched ? 1 : 2; };
    const auto key = [](const Waiting& w) { return w.rank().key(); };
    const auto behind = [&](const Waiting& of) {
        return std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return key(w) > key(of); });
    };
    if (waiting_.size() < places_) {
        const auto at = behind(waiting);
        waiting_.insert(at, std::move(waiting));
        return std::nullopt;
    }
    // The newest of those ranked below it gives way.
    if (key(waiting_.back()) > key(waiting)) {
        Waiting out = std::move(waiting_.back());
        waiting_.pop_back();
        const auto at = behind(waiting);
        waiting_.insert(at, std::move(waiting));
        return out;
    }
    // Of its own rank, an earned or vouched newcomer finds none to give way.
    if (rank(waiting) < 2) return waiting;
    // Once bytes were seen they stay seen: a line of hellos is asked nothing again.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (key(*it) != key(waiting)) continue;
        if (it->spoke) continue;
        if (spoke && spoke(it->socket)) {
            it->spoke = true;
            continue;
        }
        Waiting out = std::move(*it);
        waiting_.erase(it);
        const auto at = behind(waiting);
        waiting_.insert(at, std::move(waiting));
        return out;
    }
    return waiting;
}

bool AdmissionLine::waits(int fd) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [fd](const Waiting& w) { return w.socket.get() == fd; });
}

bool AdmissionLine::vouch(int fd) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(), [fd](const Waiting& w) { return w.socket.get() == fd; });
    if (it == waiting_.end()) return false;
    if (it->earned || it->vouched) return true;
    Waiting moved = std::move(*it);
    waiting_.erase(it);
    moved.vouched = moved.spoke = true;
    const auto at = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.rank().key() > moved.rank().key(); });
    waiting_.insert(at, std::move(moved));
    return true;
}

void AdmissionLine::outOfDescriptors(const AdmissionRoom& room, Seconds now) {
    outOfDescriptors_ = room.nextOpening().value_or(now + 0.05);
}

std::optional<Seconds> AdmissionLine::wake(const AdmissionRoom& room, bool accepting) const {
    std::optional<Seconds> at;
    auto by = [&at](Seconds when) { at = at ? std::min(*at, when) : when; };
    if (!waiting_.empty()) by(waiting_.front().deadline);
    if (!accepting && outOfDescriptors_ >= 0) by(outOfDescriptors_);
    if (!accepting || !waiting_.empty())
        if (const auto opening = room.nextOpening()) by(*opening);
    return at;
}

std::optional<Seconds> AdmissionLine::wake(const AdmissionRoom& room, bool accepting, Seconds now) const {
    auto at = wake(room, accepting);
    if (!accepting && (outOfDescriptors_ < 0 || now >= outOfDescriptors_)) at = std::min(at.value_or(now + queueLook), now + queueLook);
    return at;
}

}  // namespace tandril
