#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace tandril {

namespace detail {
class Scheduler;
}

// The run loop that owns model state. Tools and tests drive it themselves (run, runFor, drain);
// GUI programs later pump it from their toolkit loop. async() is safe from any thread.
class MainQueue final : public Queue {
public:
    explicit MainQueue(Clock& clock = systemClock(), std::string label = "main");
    ~MainQueue() override;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // The process's main queue (on the system clock).
    static MainQueue& shared();

    const std::string& label() const override { return label_; }
    Clock& clock() const override { return clock_; }
    void async(std::function<void()> work) override;
    Deadline after(Seconds delay, std::function<void()> work, Seconds leeway = 0) override;
    Deadline every(Seconds interval, std::function<void()> work, Seconds leeway = 0) override;
    // True on the thread that drives this queue: the one that last ran it, at first its creator.
    bool isCurrent() const override;

    // Runs everything that is ready now (queued work and due deadlines, including work they queue)
    // without waiting; returns how many items ran.
    std::size_t drain();
    // Runs until stop(); waits for work and deadlines (on a manual clock it waits only for work).
    void run();
    // Runs for at most `seconds` of real time, or until stop().
    void runFor(Seconds seconds);
    // Runs until `done()` is true or `seconds` of real time pass; returns done(). `done` is checked
    // after every item and every few milliseconds, so it may watch state set on other threads.
    bool runUntil(const std::function<bool()>& done, Seconds seconds);
    // Thread-safe: makes run()/runFor() return after the current item.
    void stop();

private:
    enum class Mode { drain, run };
    std::size_t pump(Mode mode, std::optional<std::chrono::steady_clock::time_point> realLimit,
                     const std::function<bool()>* done);

    Clock& clock_;
    std::string label_;
    std::unique_ptr<detail::Scheduler> scheduler_;
    mutable std::mutex ownerMutex_;
    std::thread::id owner_;
};

}  // namespace tandril
