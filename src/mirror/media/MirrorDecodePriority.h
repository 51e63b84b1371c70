#pragma once
#include <set>

namespace tandril::mirror {

// Asks for the calling thread to be scheduled ahead of the machine's ordinary work (round-robin
// real-time scheduling at the lowest real-time level, so that sound servers and the like, higher up,
// still come first): a picture handed in on a loaded machine is then decoded at once instead of
// waiting for its turn behind busy programs. Threads the caller starts afterwards (the decoder's
// slice threads, the converter's) inherit the level. When the system refuses (no CAP_SYS_NICE and no
// RLIMIT_RTPRIO allowance, as for an ordinary desktop user), the desktop's real-time broker on the
// system bus is asked instead, at the lowest level it grants. False when that too is refused or
// there is no broker: the thread then keeps its normal scheduling and decodes as before, with one
// diagnostic line.
bool raiseDecodingThread();

// The broker's level does not pass to threads started later (it comes with SCHED_RESET_ON_FORK,
// which only a privileged thread can clear). Held around code that starts threads on a raised
// decoding thread (opening the decoder, the converter), it asks the broker for each thread that
// appeared meanwhile; at no cost otherwise.
class InheritedDecodingLevel {
public:
    InheritedDecodingLevel();
    ~InheritedDecodingLevel();
    InheritedDecodingLevel(const InheritedDecodingLevel&) = delete;
    InheritedDecodingLevel& operator=(const InheritedDecodingLevel&) = delete;

private:
    bool needed_ = false;
    std::set<int> before_;
};

}  // namespace tandril::mirror
