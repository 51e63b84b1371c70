#include "secure-frame/AdmissionLine.h"

#include <algorithm>

#include "platform/net/Socket.h"

namespace tandril {

void AdmissionLine::admit(AdmissionRoom& room, Seconds now, const std::function<void(Waiting)>& enter) {
    while (!waiting_.empty() && waiting_.front().deadline <= now) {
        net::resetOnClose(waiting_.front().socket);
        waiting_.pop_front();
    }
    while (!waiting_.empty() && room.open(now)) {
        Waiting first = std::move(waiting_.front());
        waiting_.pop_front();
        enter(std::move(first));
    }
}

bool AdmissionLine::accepting(AdmissionRoom& room, Seconds now) {
    if (outOfDescriptors_ >= 0 && now < outOfDescriptors_) return false;
    outOfDescriptors_ = -1;
    return room.open(now) || waiting_.size() < places_;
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

}  // namespace tandril
