#include "platform/log/Log.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/common/Identifiers.h"

namespace tandril {

namespace {

std::atomic<LogSink> sink{nullptr};
// Serialises sink calls, so a capturing test sees whole messages in order.
std::mutex sinkMutex;

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "info";
}

LogLevel levelFromEnvironment() {
    const char* value = std::getenv("TANDRIL_LOG_LEVEL");
    if (!value) return LogLevel::info;
    std::string_view text(value);
    if (text == "debug") return LogLevel::debug;
    if (text == "info") return LogLevel::info;
    if (text == "notice") return LogLevel::notice;
    if (text == "error") return LogLevel::error;
    if (text == "fault") return LogLevel::fault;
    return LogLevel::info;
}

// Read once, at the first line: getenv on every line would cost a scan of the environment each
// time and race with any thread that changes the environment.
constexpr int unread = -1;
std::atomic<int> cachedThreshold{unread};

LogLevel threshold() {
    int level = cachedThreshold.load(std::memory_order_relaxed);
    if (level == unread) {
        level = static_cast<int>(levelFromEnvironment());
        cachedThreshold.store(level, std::memory_order_relaxed);
    }
    return static_cast<LogLevel>(level);
}

// Control characters are escaped so that text from a peer cannot start a forged line.
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            out += "\\x";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0f]);
        } else {
            out.push_back(c);
        }
    }
}

std::string timestamp() {
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return buffer;
}

// "<time> <subsystem>[<category>] <level>: <message>" and its newline.
std::string lineOf(LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message) {
    std::string line = timestamp();
    line.push_back(' ');
    appendEscaped(line, subsystem);
    line.push_back('[');
    appendEscaped(line, category);
    line += "] ";
    line += levelName(level);
    line += ": ";
    appendEscaped(line, message);
    line.push_back('\n');
    return line;
}

void writeAll(const char* data, std::size_t left) {
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// The log never holds up the thread that logs for long, whoever reads standard error: a reader
// that falls behind (a full pipe, a stopped terminal) costs lines, not time, as a system log drops
// lines under pressure. Otherwise a listener that logs each stranger's failed handshake would
// serve strangers only as fast as the log is read, and keep the phone waiting with them. A line
// that finds no room waits up to `patience` for it, unless one found none less than `holdOff`
// ago: then it is dropped at once, so a reader that stays behind costs at most one wait a second.
// The next line through says how many were lost.
constexpr int patienceMs = 100;
constexpr std::chrono::seconds holdOff{1};
std::mutex writeMutex;
std::uint64_t dropped = 0;  // since the last line through; under writeMutex
std::optional<std::chrono::steady_clock::time_point> lastFull;  // a line last found no room; under writeMutex

bool roomWithin(int milliseconds) {
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    int ready;
    do ready = ::poll(&out, 1, milliseconds);
    while (ready < 0 && errno == EINTR);
    return ready != 0;  // an error is left to the write, which fails as it would have
}

// One write(2) per line keeps lines from different threads and processes whole.
void writeLine(const std::string& line) {
    std::lock_guard lock(writeMutex);
    if (!roomWithin(0)) {
        const auto now = std::chrono::steady_clock::now();
        const bool waitedLately = lastFull && now - *lastFull < holdOff;
        lastFull = now;
        if (waitedLately || !roomWithin(patienceMs)) {
            ++dropped;
            return;
        }
    }
    if (dropped > 0) {
        const std::string note = lineOf(LogLevel::notice, identifiers::developer(".log"), "log",
                                        std::to_string(dropped) + " lines were dropped while standard error was not read");
        writeAll(note.data(), note.size());
        dropped = 0;
    }
    writeAll(line.data(), line.size());
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, std::string_view message) const {
    if (LogSink current = sink.load(std::memory_order_acquire)) {
        std::lock_guard lock(sinkMutex);
        current(level, subsystem_, category_, message);
        return;
    }
    if (static_cast<int>(level) < static_cast<int>(threshold())) return;
    writeLine(lineOf(level, subsystem_, category_, message));
}

void setLogSink(LogSink newSink) { sink.store(newSink, std::memory_order_release); }

void reloadLogLevel() { cachedThreshold.store(static_cast<int>(levelFromEnvironment()), std::memory_order_relaxed); }

std::string logEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace tandril
