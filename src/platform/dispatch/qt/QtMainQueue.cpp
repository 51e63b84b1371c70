#include "platform/dispatch/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Scheduler.h"

namespace tandril {

namespace {

const QEvent::Type wakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives on the GUI thread; every wake event and timer shot drains the queue there.
class Pump final : public QObject {
public:
    explicit Pump(std::function<void()> drain) : drain_(std::move(drain)) {}
    bool event(QEvent* event) override {
        if (event->type() == wakeEvent) {
            drain_();
            return true;
        }
        return QObject::event(event);
    }

private:
    std::function<void()> drain_;
};

}  // namespace

QtMainQueue::QtMainQueue(std::string label)
    : label_(std::move(label)),
      scheduler_(std::make_unique<detail::Scheduler>(systemClock())),
      owner_(std::this_thread::get_id()) {
    pump_ = std::make_unique<Pump>([this] { drain(); });
    timer_ = new QTimer(pump_.get());
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, pump_.get(), [this] { drain(); });
}

QtMainQueue::~QtMainQueue() {
    scheduler_->close();
    timer_->stop();
    pump_.reset();
}

Clock& QtMainQueue::clock() const { return scheduler_->clock(); }

void QtMainQueue::async(std::function<void()> work) {
    if (scheduler_->post(std::move(work))) wake();
}

Deadline QtMainQueue::after(Seconds delay, std::function<void()> work, Seconds /*leeway*/) {
    if (!(delay > 0)) delay = 0;
    auto deadline = scheduler_->schedule(delay, 0, std::move(work));
    noteDue(clock().now() + delay);
    return deadline;
}

Deadline QtMainQueue::every(Seconds interval, std::function<void()> work, Seconds /*leeway*/) {
    if (!(interval > 0)) interval = 0.001;
    // Each run notes the next due time, so the Qt timer is re-armed for it.
    auto deadline = scheduler_->schedule(interval, interval, [this, interval, work = std::move(work)] {
        work();
        noteDue(clock().now() + interval);
    });
    noteDue(clock().now() + interval);
    return deadline;
}

bool QtMainQueue::isCurrent() const {
    if (detail::currentQueue() == this) return true;
    return owner_ == std::this_thread::get_id();
}

void QtMainQueue::wake() {
    if (wakePending_.exchange(true)) return;
    QCoreApplication::postEvent(pump_.get(), new QEvent(wakeEvent));
}

void QtMainQueue::noteDue(Seconds at) {
    {
        std::lock_guard lock(dueMutex_);
        due_.insert(at);
    }
    // The timer belongs to the GUI thread; other threads only wake it, and the drain re-arms.
    if (std::this_thread::get_id() == owner_) {
        armTimer();
    } else {
        wakePending_ = true;
        QCoreApplication::postEvent(pump_.get(), new QEvent(wakeEvent));
    }
}

void QtMainQueue::armTimer(std::optional<Seconds> ranUpTo) {
    Seconds next;
    {
        std::lock_guard lock(dueMutex_);
        const Seconds now = clock().now();
        // Only times the last drain has certainly passed are done with.
        if (ranUpTo) due_.erase(due_.begin(), due_.upper_bound(*ranUpTo));
        if (due_.empty()) {
            timer_->stop();
            return;
        }
        next = *due_.begin() - now;
    }
    // Round up, so the shot never comes before the deadline is due.
    const int ms = static_cast<int>(std::min(std::ceil(next * 1000.0), 2.0e9));
    timer_->start(std::max(ms, 0));
}

std::size_t QtMainQueue::drain() {
    wakePending_ = false;
    const Seconds started = clock().now();
    detail::CurrentQueueScope scope(this);
    std::size_t count = 0;
    detail::Scheduler::Item item;
    // A bounded batch keeps the toolkit's own events (input, painting) flowing under a flood.
    while (count < 512 && scheduler_->take(item, false, std::nullopt) == detail::Scheduler::Take::item) {
        item.run();
        item = {};
        ++count;
    }
    if (count == 512) wake();
    armTimer(started);
    return count;
}

}  // namespace tandril
