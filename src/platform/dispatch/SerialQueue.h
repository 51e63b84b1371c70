#pragma once
#include <memory>

#include "platform/dispatch/Queue.h"

namespace tandril {

// A labelled queue with its own worker thread (reverse-DNS label, shown as the thread's name where
// it fits). The destructor finishes the work already queued, cancels pending deadlines and joins.
// Work must not let an exception escape (it would end the process); sync() hands its work's
// exception back to the caller.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label, Clock& clock = systemClock());
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const override;
    Clock& clock() const override;
    void async(std::function<void()> work) override;
    Deadline after(Seconds delay, std::function<void()> work, Seconds leeway = 0) override;
    Deadline every(Seconds interval, std::function<void()> work, Seconds leeway = 0) override;
    bool isCurrent() const override;

    // Runs `work` on the queue and waits for it. Must not be called from the queue itself.
    void sync(const std::function<void()>& work);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril
