#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace tandril {

// The bound on what one reader thread hands on to another queue: at most `messages` jobs holding
// at most `bytes` wait there at once. handOn() waits on the reader's thread while the budget is
// spent, so the reader stops reading and its socket pushes back on the peer until the queue has
// caught up; one job always passes however large (the budget bounds the wait, not a message).
// Once released nothing waits any more. release() takes no lock, so an owner may call it under
// its own.
class HandOnBudget {
public:
    HandOnBudget(int messages, std::size_t bytes);

    // The reader's thread. The job always runs on `queue`, also after release(); the budget's
    // count may outlive this object through the jobs still queued.
    void handOn(Queue& queue, std::size_t bytes, std::function<void()> job);
    // Any thread: wakes a waiting handOn() and lets every later one pass at once.
    void release();

    struct Snapshot {
        int queued = 0;
        std::size_t bytes = 0;
        int highWater = 0;
    };
    Snapshot snapshot() const;

private:
    // Jobs in the top bits, their bytes below, the released flag on top: one word, so that a
    // waiter's check and its wait see the same state.
    struct State {
        std::atomic<std::uint64_t> word{0};
        std::atomic<int> highWater{0};
    };
    static constexpr int byteBits = 40;
    static constexpr std::uint64_t released = std::uint64_t{1} << 63;
    static constexpr std::uint64_t oneJob = std::uint64_t{1} << byteBits;
    static constexpr std::uint64_t byteMask = oneJob - 1;

    int messages_;
    std::size_t bytes_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tandril
