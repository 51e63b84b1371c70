#include "support/widgets/GuiStallMeter.h"

#include <algorithm>
#include <fstream>

namespace tandril::test {

namespace {
// Nanoseconds the calling thread has stood ready to run without a processor (the kernel's
// scheduler statistics: time on a processor, time waiting on a run queue, slices); 0 where the
// kernel keeps none.
std::int64_t readyWithoutAProcessor() {
    std::ifstream stats("/proc/thread-self/schedstat");
    std::int64_t running = 0, waiting = 0;
    if (!(stats >> running >> waiting)) return 0;
    return waiting;
}
}  // namespace

GuiStallMeter::GuiStallMeter() {
    clock_.start();
    lastReady_ = readyAtStart_ = readyWithoutAProcessor();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const qint64 now = clock_.nsecsElapsed();
        const std::int64_t ready = readyWithoutAProcessor();
        const qint64 gap = now - last_;
        longestWall_ = std::max(longestWall_, gap);
        const qint64 readyInGap = static_cast<qint64>(std::max<std::int64_t>(0, ready - lastReady_));
        const qint64 own = gap - readyInGap;
        longest_ = std::max(longest_, own);
        gaps_.push_back({own, readyInGap});
        last_ = now;
        lastReady_ = ready;
    });
    timer_.start();
}

double GuiStallMeter::longest() const { return double(longest_) / 1e9; }

double GuiStallMeter::longestOnTheWall() const { return double(longestWall_) / 1e9; }

double GuiStallMeter::ownElapsed() const {
    const std::int64_t ready = std::max<std::int64_t>(0, readyWithoutAProcessor() - readyAtStart_);
    return double(clock_.nsecsElapsed() - ready) / 1e9;
}

double GuiStallMeter::stalledInGapsOver(double seconds) const {
    qint64 sum = 0;
    for (const Gap& gap : gaps_)
        if (double(gap.own) / 1e9 > seconds) sum += gap.own;
    return double(sum) / 1e9;
}

double GuiStallMeter::elapsedLessReadyInGapsOver(double seconds) const {
    qint64 ready = 0;
    for (const Gap& gap : gaps_)
        if (double(gap.own) / 1e9 > seconds) ready += gap.ready;
    return double(clock_.nsecsElapsed() - ready) / 1e9;
}

}  // namespace tandril::test
