#include "support/dbus/PrivateBus.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"

namespace tandril::test {

PrivateBus::PrivateBus() : PrivateBus(std::map<std::string, std::string>{}) {}

PrivateBus::PrivateBus(const std::map<std::string, std::string>& environment) {
    process::SpawnOptions options;
    options.environment.set = environment;
    // Only the address comes back through the pipe. What the daemon and the services it starts
    // write later (a line for each activation) goes nowhere: a pipe nobody reads fills up over a
    // long test program, and the daemon, blocked writing to it, answers no client any more.
    options.executable = "/bin/sh";
    options.arguments = {"-c", "exec /usr/bin/dbus-daemon --session --nofork --nopidfile --print-address=3 "
                               "'--address=unix:path=" + (folder_ / "bus").string() + "' 3>&1 >/dev/null 2>&1"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    daemon_ = process::ChildProcess::spawn(options);
    const auto line = daemon_->readLine(uptimeNow() + 20);
    if (!line || line->empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = *line;
}

PrivateBus::~PrivateBus() = default;

}  // namespace tandril::test

namespace tandril::test {

std::vector<int> threadsNamed(const std::string& name) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

long voluntarySwitches(int thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

}  // namespace tandril::test
