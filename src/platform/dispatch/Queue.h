#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

namespace tandril {

class Queue;

// A scheduled one-shot or repeating deadline. Destroying the handle cancels it, so a callback can
// never outlive the object that scheduled it; cancel() is safe from any thread and idempotent.
// Once cancel() returns the work never starts again, even if it was already due (a run already
// under way on the queue's own thread still finishes).
class [[nodiscard]] Deadline {
public:
    Deadline() = default;
    Deadline(Deadline&&) noexcept = default;
    Deadline& operator=(Deadline&&) noexcept;
    ~Deadline();
    void cancel();
    bool isScheduled() const;

    struct State;
    explicit Deadline(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Something work can be handed to: the main queue or a serial queue. Work runs one item at a time,
// in the order it was submitted; deadlines fire in order of their due time (ties in order of
// scheduling), measured on the queue's clock.
class Queue {
public:
    virtual ~Queue() = default;
    virtual const std::string& label() const = 0;
    virtual Clock& clock() const = 0;
    // Thread-safe.
    virtual void async(std::function<void()> work) = 0;
    // Runs `work` once, `delay` seconds from now; `leeway` is how late it may run.
    virtual Deadline after(Seconds delay, std::function<void()> work, Seconds leeway = 0) = 0;
    // Runs `work` every `interval` seconds, first after one interval. On a manual clock every
    // elapsed interval fires; on the system clock missed intervals collapse into one.
    virtual Deadline every(Seconds interval, std::function<void()> work, Seconds leeway = 0) = 0;
    // True when called from work running on this queue.
    virtual bool isCurrent() const = 0;
};

}  // namespace tandril
