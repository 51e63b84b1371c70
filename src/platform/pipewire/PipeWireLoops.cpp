#include "PipeWireLoops.h"

#include <pipewire/loop.h>

#include <chrono>
#include <thread>

namespace tandril::pipewire {

namespace {
// A call queued to the loop's thread comes back as the invoke's asynchronous answer; one run here on
// the caller returns this value instead.
constexpr int ranOnTheCaller = 1;

int probe(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return ranOnTheCaller; }
}  // namespace

bool awaitLoopThread(pw_loop* loop, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (pw_loop_invoke(loop, probe, 0, nullptr, 0, false, nullptr) == ranOnTheCaller) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tandril::pipewire
