#include "support/widgets/GuiStallMeter.h"

#include <time.h>

#include <algorithm>

namespace tandril::test {

namespace {
qint64 threadNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
}  // namespace

GuiStallMeter::GuiStallMeter() {
    clock_.start();
    lastOwn_ = threadNanoseconds();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
        const qint64 own = threadNanoseconds();
        longestOwn_ = std::max(longestOwn_, own - lastOwn_);
        lastOwn_ = own;
    });
    timer_.start();
}

double GuiStallMeter::longest() const {
    return double(longest_) / 1e9;
}

double GuiStallMeter::longestOwnWork() const {
    return double(longestOwn_) / 1e9;
}

}  // namespace tandril::test
