#include "app/diagnostics/AppDiagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>

#include "platform/common/AtomicFile.h"
#include "platform/common/Identifiers.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/paths/Paths.h"

namespace tandril::AppDiagnostics {

namespace fs = std::filesystem;

namespace {

SerialQueue& queue() {
    // Never destroyed: records may still come from other threads while the process ends.
    static SerialQueue* instance = new SerialQueue(identifiers::developer(".corvane.diagnostics"));
    return *instance;
}

std::mutex observerMutex;
Observer& observer() {
    static Observer* instance = new Observer;
    return *instance;
}

constexpr const char* logName = "Tandril.log";
constexpr const char* rotatedLogName = "Tandril.1.log";

// `folder` is the log folder of the moment the line was recorded: the worker never reads the
// environment, which a caller may change once its lines are recorded.
void appendLine(const fs::path& folder, const std::string& text) {
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path path = folder / logName;
    const fs::path rotated = folder / rotatedLogName;
    const auto size = fs::file_size(path, error);
    if (!error && size > rotateAbove) {
        fs::remove(rotated, error);
        fs::rename(path, rotated, error);
    }
    // A pipe or a folder in the log's place loses the line rather than hold the worker, and with it
    // every flush and the quit.
    const files::Fd fd = files::openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd.valid()) (void)files::writeAll(fd.get(), text);
}

}  // namespace

fs::path directory() { return paths::logs() / "Tandril"; }
fs::path file() { return directory() / logName; }
fs::path rotatedFile() { return directory() / rotatedLogName; }

std::string line(std::int64_t unixSeconds, const std::string& category, const std::string& message) {
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(stamp) + " [" + category + "] " + message + "\n";
}

void record(const std::string& category, const std::string& message) {
    {
        std::lock_guard lock(observerMutex);
        if (observer()) observer()(category, message);
    }
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    queue().async([folder = directory(), text = line(seconds, category, message)] { appendLine(folder, text); });
}

void setObserver(Observer next) {
    std::lock_guard lock(observerMutex);
    observer() = std::move(next);
}

void flush() {
    queue().sync([] {});
}

}  // namespace tandril::AppDiagnostics
