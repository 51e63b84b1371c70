#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/Log.h"

namespace tandril::test {

// Captures the messages one log category writes ("connection" unless told), for the object's life.
class LogCapture {
public:
    explicit LogCapture(std::string category = "connection") {
        std::lock_guard lock(mutex());
        lines().clear();
        levels().clear();
        captured() = std::move(category);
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
    // The messages written at `level` or above: at info, what goes to standard error by default.
    std::vector<std::string> atLeast(LogLevel level) const {
        std::lock_guard lock(mutex());
        std::vector<std::string> out;
        for (std::size_t i = 0; i < lines().size(); ++i)
            if (levels()[i] >= level) out.push_back(lines()[i]);
        return out;
    }
    // Whether some message holds `part`.
    bool mentions(const std::string& part) const {
        for (const auto& l : snapshot())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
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
    static std::string& captured() {
        static std::string c;
        return c;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static std::vector<LogLevel>& levels() {
        static std::vector<LogLevel> l;
        return l;
    }
    static void sink(LogLevel level, std::string_view, std::string_view category, std::string_view message) {
        std::lock_guard lock(mutex());
        if (category != captured()) return;
        lines().emplace_back(message);
        levels().push_back(level);
        written().notify_all();
    }
};

}  // namespace tandril::test
