#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "control-link/ControlRuntime.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/log/Log.h"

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

// Captures what the connection logger writes.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard lock(mutex());
        lines().clear();
        setLogSink(&LogCapture::sink);
    }
    ~LogCapture() { setLogSink(nullptr); }
    std::vector<std::string> snapshot() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    std::size_t count(const std::string& line) const {
        std::size_t n = 0;
        for (const auto& l : snapshot()) n += l == line;
        return n;
    }
    bool contains(const std::string& line) const { return count(line) > 0; }
    // Waits until the logger has written `line`; the deadline only bounds a failure.
    bool await(const std::string& line, double seconds = 20) const {
        std::unique_lock lock(mutex());
        return written().wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (const auto& l : lines())
                if (l == line) return true;
            return false;
        });
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& written() {
        static std::condition_variable c;
        return c;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void sink(LogLevel, std::string_view, std::string_view category, std::string_view message) {
        if (category != "connection") return;
        std::lock_guard lock(mutex());
        lines().emplace_back(message);
        written().notify_all();
    }
};

}  // namespace tandril::test
