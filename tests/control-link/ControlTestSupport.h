#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "control-link/ControlRuntime.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/LogCapture.h"

namespace tandril::test {

// A control runtime on a manual clock: timers fire when the test advances it, and raw payloads wait
// on a main queue the test drains.
struct ManualControlRuntime {
    ManualClock clock{10'000.0};
    SerialQueue timers{"test.control.timers", clock};
    MainQueue main{clock, "test.main"};
    ControlRuntime runtime{clock, timers, main};

    // Moves time and lets the timer queue run what became due.
    void advance(Seconds by) {
        clock.advance(by);
        timers.sync([] {});
    }
};

}  // namespace tandril::test
