#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/dispatch/Queue.h"

class QObject;
class QTimer;

namespace tandril {

namespace detail {
class Scheduler;
}

// The main queue of a Qt program: work and deadlines run inside Qt's own event loop, on the thread
// that created the queue (the GUI thread), one item at a time and in order. async() and after()
// are safe from any thread; a post wakes the loop with one coalesced event.
class QtMainQueue final : public Queue {
public:
    // Needs a QCoreApplication (or QApplication) to exist; runs on the system clock.
    explicit QtMainQueue(std::string label = "main");
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    const std::string& label() const override { return label_; }
    Clock& clock() const override;
    void async(std::function<void()> work) override;
    Deadline after(Seconds delay, std::function<void()> work, Seconds leeway = 0) override;
    Deadline every(Seconds interval, std::function<void()> work, Seconds leeway = 0) override;
    bool isCurrent() const override;

    // Runs what is ready now; the event loop calls it, tests may too. Returns how many items ran.
    std::size_t drain();

private:
    void wake();
    void noteDue(Seconds at);
    void armTimer(std::optional<Seconds> ranUpTo = std::nullopt);

    std::string label_;
    std::unique_ptr<detail::Scheduler> scheduler_;
    std::unique_ptr<QObject> pump_;
    QTimer* timer_ = nullptr;  // owned by pump_
    std::thread::id owner_;
    std::atomic<bool> wakePending_{false};
    std::mutex dueMutex_;
    std::multiset<Seconds> due_;
};

}  // namespace tandril
