#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace tandril {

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
    bool isCurrent() const override;

    // Runs everything that is ready now (queued work and due deadlines, including work they queue)
    // without waiting; returns how many items ran.
    std::size_t drain();
    // Runs until stop(); waits for work and deadlines (on a manual clock it waits only for work).
    void run();
    // Runs for at most `seconds` of real time, or until stop().
    void runFor(Seconds seconds);
    // Runs until `done()` is true or `seconds` of real time pass; returns done().
    bool runUntil(const std::function<bool()>& done, Seconds seconds);
    // Thread-safe: makes run()/runFor() return after the current item.
    void stop();

private:
    struct Timer;
    bool runOne(bool wait, std::chrono::steady_clock::time_point realLimit);
    Deadline schedule(Seconds delay, Seconds interval, std::function<void()> work);

    Clock& clock_;
    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    std::multimap<std::pair<Seconds, std::uint64_t>, std::shared_ptr<Deadline::State>> timers_;
    std::uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread::id runner_;
    std::size_t clockListener_ = 0;
};

}  // namespace tandril
