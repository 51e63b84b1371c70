#include "support/app/AppProcess.h"

#include <signal.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "platform/dispatch/Clock.h"
#include "platform/paths/Paths.h"
#include "support/TempHome.h"
#include "support/ThreadStacks.h"

namespace tandril::test {

namespace fs = std::filesystem;

fs::path AppProcess::binary() { return fs::path(TANDRIL_BUILD_DIR) / "Tandril.app/Contents/MacOS/Tandril"; }

std::unique_ptr<AppProcess> AppProcess::start(std::vector<std::string> arguments,
                                              std::map<std::string, std::string> environment,
                                              const fs::path& executable) {
    process::SpawnOptions options;
    options.executable = executable.string();
    options.arguments = std::move(arguments);
    options.environment.set = std::move(environment);
    if (!options.environment.set.count("DISPLAY")) {
        options.environment.set["QT_QPA_PLATFORM"] = "offscreen";
        options.environment.unset.insert("DISPLAY");
        options.environment.unset.insert("WAYLAND_DISPLAY");
    }
    // Nor the machine's own desktop session, which picks the app's display backends. Started as a
    // systemd-managed GNOME login starts its programs: its session manager keeps the login's
    // XDG_SESSION_ID, XDG_SEAT and XDG_VTNR out of them.
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_SESSION_ID", "XDG_SEAT", "XDG_VTNR"})
        if (!options.environment.set.count(name)) options.environment.unset.insert(name);
    // Never the machine's own session bus: a test that wants one gives its private bus.
    if (!options.environment.set.count("DBUS_SESSION_BUS_ADDRESS"))
        options.environment.set["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tandril-test-bus";
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    return std::unique_ptr<AppProcess>(new AppProcess(process::ChildProcess::spawn(options)));
}

AppProcess::~AppProcess() {
    if (child_ && child_->running()) child_->terminate(10);
}

namespace {

std::set<std::string> socketInodes(int pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const auto target = fs::read_symlink(entry.path(), linkError).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

}  // namespace

std::vector<std::uint16_t> AppProcess::listeningPorts() const { return listeningPortsOf(child_->pid()); }

std::vector<std::uint16_t> AppProcess::listeningPortsOf(int pid) {
    const auto inodes = socketInodes(pid);
    std::vector<std::uint16_t> ports;
    // The app's own view of the network: it may run in a network namespace other than the test's.
    const std::string net = "/proc/" + std::to_string(pid) + "/net/";
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in(net + table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
            if (state != "0A" || !inodes.count(inode)) continue;
            const auto colon = local.rfind(':');
            ports.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
        }
    }
    return ports;
}

std::optional<std::uint16_t> AppProcess::listeningPort(double seconds) {
    std::optional<std::uint16_t> port;
    eventually(
        [&] {
            const auto ports = listeningPorts();
            if (!ports.empty()) port = ports.front();
            return port.has_value() || !child_->running();
        },
        seconds);
    return port;
}

fs::path AppProcess::logFile() { return paths::logs() / "Tandril" / "Tandril.log"; }

std::string AppProcess::logText() { return readFile(logFile()); }

bool AppProcess::waitForLog(const std::string& text, double seconds) {
    return eventually([&] { return logText().find(text) != std::string::npos; }, seconds);
}

std::size_t AppProcess::logCount(const std::string& text) {
    const auto log = logText();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

bool AppProcess::waitForLogAfter(const std::string& text, std::size_t before, double seconds) {
    return eventually([&] { return logCount(text) > before; }, seconds);
}

std::size_t AppProcess::openDescriptors() const {
    std::size_t count = 0;
    std::error_code error;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child_->pid()) + "/fd", error))
        ++count;
    return count;
}

std::optional<process::ExitStatus> AppProcess::terminate(double seconds) {
    child_->sendSignal(SIGTERM);
    auto status = wait(seconds);
    // A quit that never ends says where each of the app's threads stood.
    if (!status)
        std::cerr << "test: the app did not end within " << seconds << " s of SIGTERM; its threads:\n"
                  << threadStacks(child_->pid()) << std::flush;
    return status;
}

std::optional<process::ExitStatus> AppProcess::wait(double seconds) { return child_->wait(uptimeNow() + seconds); }

}  // namespace tandril::test
