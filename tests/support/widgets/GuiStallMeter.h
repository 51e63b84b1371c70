#pragma once
#include <QElapsedTimer>
#include <QTimer>

namespace tandril::test {

// The GUI thread's longest stall while the meter lives: a timer ticks on the thread every few
// milliseconds and the widest gap between two ticks is the longest time the thread did not get
// back to its event loop. Make it on the GUI thread, run the loop, read it after.
class GuiStallMeter {
public:
    GuiStallMeter();
    // Seconds.
    double longest() const;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

}  // namespace tandril::test
