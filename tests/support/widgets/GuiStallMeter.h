#pragma once
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <vector>

namespace tandril::test {

// The GUI thread's longest stall while the meter lives: a timer ticks on the thread every few
// milliseconds, and the widest gap between two ticks is the longest time the thread did not get
// back to its event loop. What the thread did in that time counts (its work and its waits); the
// time it stood ready while other programs had the processors does not, as that is the machine's
// load, not the code's. Make it on the GUI thread, run the loop, read it after.
class GuiStallMeter {
public:
    GuiStallMeter();
    // Seconds: the thread's own stall, and the gap as a clock on the wall saw it.
    double longest() const;
    double longestOnTheWall() const;
    // Seconds of the thread's own time since the meter was made (what the wall clock saw, less the
    // time it stood ready without a processor), and the part of it spent in stalls longer than
    // `seconds`: the share of its time the thread gave to long pieces of work.
    double ownElapsed() const;
    double stalledInGapsOver(double seconds) const;
    // Seconds since the meter was made less only the time the thread stood ready within stalls
    // longer than `seconds`: what its long pieces of work lost to others is left out, but not the
    // time it stood ready for a tick while it had nothing else to do. Where the thread waits on
    // another thread of the same program (a stand-in peer) on a single processor, its own ticks
    // stand ready while the other works, and that wait is still time the thread left to the rest.
    double elapsedLessReadyInGapsOver(double seconds) const;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::int64_t lastReady_ = 0;
    qint64 longest_ = 0;
    qint64 longestWall_ = 0;
    std::int64_t readyAtStart_ = 0;
    struct Gap {
        qint64 own;    // the part of a gap between two ticks the thread ran or waited
        qint64 ready;  // and the part it stood ready without a processor
    };
    std::vector<Gap> gaps_;
};

// Seconds the GUI thread may be away from its event loop before a person would notice: 0.1. The
// race checker's build runs every thread several times slower and stops them all now and then for
// its own bookkeeping, so under it the bound is five times as long.
constexpr double unnoticedStall() {
#if defined(__SANITIZE_THREAD__)
    return 0.5;
#else
    return 0.1;
#endif
}

}  // namespace tandril::test
