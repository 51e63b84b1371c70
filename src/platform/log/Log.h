#pragma once
#include <string>
#include <string_view>

namespace tandril {

enum class LogLevel { debug, info, notice, error, fault };

// Unified logging by subsystem and category. Lines go to standard error as
// "<time> <subsystem>[<category>] <level>: <message>"; the level below which lines are dropped comes
// from TANDRIL_LOG_LEVEL (debug, info, notice, error), default info, read once at the first line
// (reloadLogLevel() reads it again). Never pass secrets.
class Logger {
public:
    Logger(std::string subsystem, std::string category);
    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view m) const { log(LogLevel::debug, m); }
    void info(std::string_view m) const { log(LogLevel::info, m); }
    void notice(std::string_view m) const { log(LogLevel::notice, m); }
    void error(std::string_view m) const { log(LogLevel::error, m); }
    void fault(std::string_view m) const { log(LogLevel::fault, m); }
    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

// Tests can capture what is logged; pass an empty function to restore standard error. While a sink
// is set it receives every line, whatever TANDRIL_LOG_LEVEL says, and nothing goes to standard error.
using LogSink = void (*)(LogLevel, std::string_view subsystem, std::string_view category, std::string_view message);
void setLogSink(LogSink sink);
// Reads TANDRIL_LOG_LEVEL again.
void reloadLogLevel();

// Outside text (what a peer sent) for a line-oriented log: control bytes and the backslash become
// \xNN escapes, so the text can neither split a line nor forge one.
std::string logEscaped(std::string_view text);

}  // namespace tandril
