#include "platform/dispatch/HandOnBudget.h"

#include <algorithm>

namespace tandril {

HandOnBudget::HandOnBudget(int messages, std::size_t bytes)
    : messages_(std::max(messages, 1)), bytes_(std::min<std::size_t>(bytes, byteMask)) {}

void HandOnBudget::handOn(Queue& queue, std::size_t bytes, std::function<void()> job) {
    const std::uint64_t held = std::min<std::uint64_t>(bytes, bytes_);
    std::uint64_t word = state_->word.load();
    for (;;) {
        const auto jobs = static_cast<int>((word & ~released) >> byteBits);
        const std::uint64_t queuedBytes = word & byteMask;
        const bool fits = (word & released) || jobs == 0 || (jobs < messages_ && queuedBytes + held <= bytes_);
        if (!fits) {
            state_->word.wait(word);
            word = state_->word.load();
            continue;
        }
        if (state_->word.compare_exchange_weak(word, word + oneJob + held)) {
            int seen = state_->highWater.load();
            while (jobs + 1 > seen && !state_->highWater.compare_exchange_weak(seen, jobs + 1)) {
            }
            break;
        }
    }
    queue.async([state = state_, held, job = std::move(job)] {
        job();
        state->word.fetch_sub(oneJob + held);
        state->word.notify_all();
    });
}

void HandOnBudget::release() {
    state_->word.fetch_or(released);
    state_->word.notify_all();
}

HandOnBudget::Snapshot HandOnBudget::snapshot() const {
    const std::uint64_t word = state_->word.load();
    return {static_cast<int>((word & ~released) >> byteBits), static_cast<std::size_t>(word & byteMask),
            state_->highWater.load()};
}

}  // namespace tandril
