#include "platform/dispatch/MainQueue.h"

#include "platform/dispatch/Scheduler.h"

namespace tandril {

MainQueue::MainQueue(Clock& clock, std::string label)
    : clock_(clock),
      label_(std::move(label)),
      scheduler_(std::make_unique<detail::Scheduler>(clock)),
      owner_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() { scheduler_->close(); }

MainQueue& MainQueue::shared() {
    static MainQueue queue;
    return queue;
}

void MainQueue::async(std::function<void()> work) { scheduler_->post(std::move(work)); }

Deadline MainQueue::after(Seconds delay, std::function<void()> work, Seconds /*leeway*/) {
    return scheduler_->schedule(delay, 0, std::move(work));
}

Deadline MainQueue::every(Seconds interval, std::function<void()> work, Seconds /*leeway*/) {
    return scheduler_->schedule(interval, interval, std::move(work));
}

bool MainQueue::isCurrent() const {
    if (detail::currentQueue() == this) return true;
    std::lock_guard lock(ownerMutex_);
    return owner_ == std::this_thread::get_id();
}

std::size_t MainQueue::pump(Mode mode, std::optional<std::chrono::steady_clock::time_point> realLimit,
                            const std::function<bool()>* done) {
    {
        std::lock_guard lock(ownerMutex_);
        owner_ = std::this_thread::get_id();
    }
    detail::CurrentQueueScope scope(this);
    std::size_t count = 0;
    for (;;) {
        if (done && (*done)()) break;
        // A condition may turn true on another thread without queuing anything here, so it is
        // looked at again every few milliseconds.
        auto limit = realLimit;
        if (done && mode == Mode::run) {
            const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
            if (!limit || slice < *limit) limit = slice;
        }
        detail::Scheduler::Item item;
        const auto taken = scheduler_->take(item, mode == Mode::run, limit);
        if (taken == detail::Scheduler::Take::item) {
            item.run();
            ++count;
            continue;
        }
        if (taken == detail::Scheduler::Take::timedOut && done &&
            (!realLimit || std::chrono::steady_clock::now() < *realLimit))
            continue;
        break;
    }
    if (mode == Mode::run) scheduler_->clearStop();
    return count;
}

std::size_t MainQueue::drain() { return pump(Mode::drain, std::nullopt, nullptr); }

void MainQueue::run() { pump(Mode::run, std::nullopt, nullptr); }

namespace {
std::chrono::steady_clock::time_point realLimitAfter(Seconds seconds) {
    if (!(seconds > 0)) seconds = 0;
    if (seconds > 1e9) seconds = 1e9;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}
}  // namespace

void MainQueue::runFor(Seconds seconds) { pump(Mode::run, realLimitAfter(seconds), nullptr); }

bool MainQueue::runUntil(const std::function<bool()>& done, Seconds seconds) {
    pump(Mode::run, realLimitAfter(seconds), &done);
    return done();
}

void MainQueue::stop() { scheduler_->stop(); }

}  // namespace tandril
