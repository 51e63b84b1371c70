#pragma once
#include <cstddef>
#include <deque>
#include <optional>

#include "platform/common/Fd.h"
#include "platform/dispatch/Clock.h"
#include "secure-frame/AdmissionRoom.h"

namespace tandril {

// Newcomers accepted while their listener's room had no place for them, unread, in the order they
// came: each enters the room when a place may give way to it, first come first, or is reset at its
// deadline. Accepting them (rather than leaving them in the listener's queue) lets a newcomer whose
// own source holds places in the room push out its own at once, so a host that floods from one
// address cannot queue ahead of the phone. At most `places` wait; beyond that the listener's queue
// keeps the order.
class AdmissionLine {
public:
    struct Waiting {
        Fd socket;
        AdmissionSource source;
        Seconds deadline = 0;
    };

    explicit AdmissionLine(std::size_t places) : places_(places) {}

    bool full() const { return waiting_.size() >= places_; }
    bool empty() const { return waiting_.empty(); }
    void push(Waiting waiting) { waiting_.push_back(std::move(waiting)); }
    // The first in line, taken out of it.
    Waiting pop();
    // Resets those whose deadline has come (the oldest first).
    void expire(Seconds now);
    // When the first in line meets its deadline.
    std::optional<Seconds> nextDeadline() const;

private:
    std::size_t places_;
    std::deque<Waiting> waiting_;
};

}  // namespace tandril
