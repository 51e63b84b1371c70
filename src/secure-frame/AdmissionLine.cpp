#include "secure-frame/AdmissionLine.h"

#include "platform/net/Socket.h"

namespace tandril {

AdmissionLine::Waiting AdmissionLine::pop() {
    Waiting first = std::move(waiting_.front());
    waiting_.pop_front();
    return first;
}

void AdmissionLine::expire(Seconds now) {
    while (!waiting_.empty() && waiting_.front().deadline <= now) {
        net::resetOnClose(waiting_.front().socket);
        waiting_.pop_front();
    }
}

std::optional<Seconds> AdmissionLine::nextDeadline() const {
    if (waiting_.empty()) return std::nullopt;
    return waiting_.front().deadline;
}

}  // namespace tandril
