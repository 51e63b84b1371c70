#pragma once
#include <functional>

namespace tandril::test {

// Checks `done` until it holds or `seconds` of real time pass; true when it held. For what offers
// no event to wait on: another thread's or process's progress seen only in kernel state (socket
// and pipe queues, /proc), or a file another process writes. The first checks come a fraction of a
// millisecond apart and back off to a few milliseconds, so a quick change is seen at once and a
// slow one costs little; the deadline is meant to be generous, as it only bounds a failure.
bool waitUntil(const std::function<bool()>& done, double seconds = 20);

// True while process `pid` is stopped by a signal (state T in /proc), as one stopped by SIGSTOP.
bool processStopped(int pid);

// True while thread `tid` of this process sleeps in poll() (its wait channel in /proc): it has done
// with what it read and waits for more.
bool threadSleepsInPoll(int tid);

}  // namespace tandril::test
