#pragma once
#include <cstdint>
#include <set>

#include "platform/realtime/RealtimeBroker.h"

namespace tandril::mirror {

// How long a decoding thread may keep a processor at real-time level without a pause: the bound of
// every raised thread (half of it, the soft RLIMIT_RTTIME, and the thread is dropped to normal
// scheduling).
constexpr std::int64_t decodingRunTimeMicroseconds = realtimeRunTimeMicroseconds;

// The processors the calling thread may run on (its affinity mask, which a container or a CPU set
// may make fewer than the machine has), at least one: threads that work in parallel are counted
// against these.
int usableProcessors();

// Asks for the calling thread to be scheduled ahead of the machine's ordinary work (round-robin
// real-time scheduling at the lowest real-time level, so that sound servers and the like, higher up,
// still come first): a picture handed in on a loaded machine is then decoded at once instead of
// waiting for its turn behind busy programs. Bounded: RLIMIT_RTTIME is set first (see
// `decodingRunTimeMicroseconds`), and the process keeps fewer real-time threads than the processors
// it may use. When the system refuses (no CAP_SYS_NICE and no RLIMIT_RTPRIO allowance, as for an
// ordinary desktop user), the desktop's real-time broker on the system bus is asked instead, off
// this thread, at the lowest level it grants; the thread decodes at normal scheduling until (unless)
// it grants, and a refusal is said in one diagnostic line. True when raised here and now.
bool raiseDecodingThread();

// The same for the thread that feeds the sound output, whose pulls come every 20 ms into a sink that
// holds 100 ms: on a loaded machine at normal scheduling it comes late and the server finds the sink
// empty. Within the same budget and bound; the threads it starts are not raised.
bool raiseOutputThread();

// Called on the decoding worker between pictures: says once, in the log, that a decoding thread ran
// past its bound and was dropped to normal scheduling. True when it said so now.
bool noteRealtimeOverrun();

// The level is set with SCHED_RESET_ON_FORK, so it does not pass to threads started later by
// itself. Held around code that starts threads on a raised decoding thread (opening the decoder,
// the converter), it raises each thread that appeared meanwhile, as far as the budget of real-time
// threads allows, directly or through the broker; at no cost otherwise.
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
