#include "support/widgets/GuiStallMeter.h"

#include <algorithm>

namespace tandril::test {

GuiStallMeter::GuiStallMeter() {
    clock_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    });
    timer_.start();
}

double GuiStallMeter::longest() const {
    return double(longest_) / 1e9;
}

}  // namespace tandril::test
