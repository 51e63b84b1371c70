#pragma once
#include <QElapsedTimer>
#include <QTimer>

namespace tandril::test {

// The GUI thread's longest stall while the meter lives: a timer ticks on the thread every few
// milliseconds and the widest gap between two ticks is the longest time the thread did not get
// back to its event loop. The same gap counted in the thread's own CPU time is the longest stretch
// of its own work, which a loaded machine that keeps the thread waiting for a core does not widen.
// Make it on the GUI thread, run the loop, read it after.
class GuiStallMeter {
public:
    GuiStallMeter();
    // Seconds of wall time.
    double longest() const;
    // Seconds of the thread's CPU time.
    double longestOwnWork() const;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 lastOwn_ = 0;
    qint64 longestOwn_ = 0;
};

}  // namespace tandril::test
