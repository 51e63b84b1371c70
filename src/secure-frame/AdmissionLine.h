#pragma once
#include <cstddef>
#include <deque>
#include <functional>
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

    bool empty() const { return waiting_.empty(); }
    void push(Waiting waiting) { waiting_.push_back(std::move(waiting)); }
    // Resets those whose deadline has come, then hands `enter` each first in line while the room
    // has a place for it.
    void admit(AdmissionRoom& room, Seconds now, const std::function<void(Waiting)>& enter);
    // Whether the listener is read now: the room has a place for a newcomer, or the line has room
    // (a newcomer may still push out its own host's, or wait), and descriptors are left.
    bool accepting(AdmissionRoom& room, Seconds now);
    // Accept ran out of descriptors with nothing to give back: the listener waits until a kept place
    // goes stale, or a moment.
    void outOfDescriptors(const AdmissionRoom& room, Seconds now);
    // When the loop must look again for the line's sake: its first deadline, the room's next
    // opening while someone waits or the listener is not read, the end of a descriptor shortage.
    std::optional<Seconds> wake(const AdmissionRoom& room, bool accepting) const;

private:
    std::size_t places_;
    std::deque<Waiting> waiting_;
    Seconds outOfDescriptors_ = -1;  // until then
};

}  // namespace tandril
