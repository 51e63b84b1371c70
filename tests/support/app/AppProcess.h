#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "support/Wait.h"

// The real app binary as a child process in the test's HOME (the TempHome of the calling test),
// with what a test needs to watch it: the port its control listener bound, the lines of its
// diagnostic log, its exit.
namespace tandril::test {

class AppProcess {
public:
    static std::filesystem::path binary();

    // Starts the app with `arguments`; `environment` adds to (and overrides) the test's own. Without
    // a DISPLAY in `environment` it runs on Qt's offscreen platform. `executable` is another copy of
    // the app, in a bundle whose helpers the test chose.
    static std::unique_ptr<AppProcess> start(std::vector<std::string> arguments = {},
                                             std::map<std::string, std::string> environment = {},
                                             const std::filesystem::path& executable = binary());
    ~AppProcess();

    int pid() const { return child_->pid(); }
    process::ChildProcess& child() { return *child_; }

    // The TCP port the app listens on, found through /proc once the listener exists (in the app's
    // network namespace, which a test may have chosen for it).
    std::optional<std::uint16_t> listeningPort(double seconds = 30);
    // Every TCP port the process listens on now; of any process of this user.
    std::vector<std::uint16_t> listeningPorts() const;
    static std::vector<std::uint16_t> listeningPortsOf(int pid);

    // The diagnostic log of the test's HOME.
    static std::filesystem::path logFile();
    static std::string logText();
    // Waits until the log holds `text`.
    static bool waitForLog(const std::string& text, double seconds = 30);
    // How many times the log holds `text`, and a wait until it holds it more than `before` times:
    // for a line each opening or launch logs again in the same log.
    static std::size_t logCount(const std::string& text);
    static bool waitForLogAfter(const std::string& text, std::size_t before, double seconds = 30);
    // Descriptors the process holds open now, and its thread count.
    std::size_t openDescriptors() const;

    // SIGTERM and the exit status within `seconds`.
    std::optional<process::ExitStatus> terminate(double seconds = 30);
    std::optional<process::ExitStatus> wait(double seconds = 30);

private:
    explicit AppProcess(std::unique_ptr<process::ChildProcess> child) : child_(std::move(child)) {}
    std::unique_ptr<process::ChildProcess> child_;
};

// The shared wait, with the longer deadline a starting app needs.
inline bool eventually(const std::function<bool()>& done, double seconds = 30) { return waitUntil(done, seconds); }

}  // namespace tandril::test
