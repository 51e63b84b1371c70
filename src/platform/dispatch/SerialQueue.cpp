#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <thread>

#include "platform/dispatch/Scheduler.h"

namespace tandril {

namespace {

// Shared with the worker thread, so a queue destroyed from its own work can let the thread finish
// on its own.
struct Core {
    Core(std::string label, Clock& clock) : label(std::move(label)), scheduler(clock) {}
    std::string label;
    detail::Scheduler scheduler;
};

}  // namespace

struct SerialQueue::Impl {
    std::shared_ptr<Core> core;
    std::thread worker;
    std::thread::id workerId;
};

namespace {

void workerLoop(const SerialQueue* queue, const std::shared_ptr<Core>& core) {
    const auto& label = core->label;
    const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(pthread_self(), name.c_str());
    detail::CurrentQueueScope scope(queue);
    for (;;) {
        detail::Scheduler::Item item;
        if (core->scheduler.take(item, true, std::nullopt) != detail::Scheduler::Take::item) break;
        item.run();
    }
}

}  // namespace

SerialQueue::SerialQueue(std::string label, Clock& clock) : impl_(std::make_unique<Impl>()) {
    impl_->core = std::make_shared<Core>(std::move(label), clock);
    impl_->worker = std::thread([this, core = impl_->core] { workerLoop(this, core); });
    impl_->workerId = impl_->worker.get_id();
}

SerialQueue::~SerialQueue() {
    impl_->core->scheduler.close();
    if (std::this_thread::get_id() == impl_->workerId) {
        impl_->worker.detach();
    } else {
        impl_->worker.join();
    }
}

const std::string& SerialQueue::label() const { return impl_->core->label; }

Clock& SerialQueue::clock() const { return impl_->core->scheduler.clock(); }

void SerialQueue::async(std::function<void()> work) { impl_->core->scheduler.post(std::move(work)); }

Deadline SerialQueue::after(Seconds delay, std::function<void()> work, Seconds /*leeway*/) {
    return impl_->core->scheduler.schedule(delay, 0, std::move(work));
}

Deadline SerialQueue::every(Seconds interval, std::function<void()> work, Seconds /*leeway*/) {
    return impl_->core->scheduler.schedule(interval, interval, std::move(work));
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == impl_->workerId; }

void SerialQueue::sync(const std::function<void()>& work) {
    // Running inline beats the deadlock that waiting on ourselves would be.
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    const bool posted = impl_->core->scheduler.post([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    });
    if (!posted) return;
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tandril
