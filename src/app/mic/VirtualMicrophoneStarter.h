#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tandril {

namespace process {
class ChildProcess;
}

// Runs the virtual microphone while the app runs: the app starts it as its child whenever its node
// is missing, and it ends with the app. Ending the starter ends it; should the app end any other
// way, the program sees the pipe on its standard input close and ends by itself. Nothing starts it
// at login: an autostart entry an earlier version wrote is removed.
class VirtualMicrophoneStarter {
public:
    // `program` is the TandrilMicrophone helper; by default the one beside this app's executable.
    explicit VirtualMicrophoneStarter(std::optional<std::filesystem::path> program = std::nullopt);
    ~VirtualMicrophoneStarter();
    VirtualMicrophoneStarter(const VirtualMicrophoneStarter&) = delete;
    VirtualMicrophoneStarter& operator=(const VirtualMicrophoneStarter&) = delete;

    const std::filesystem::path& program() const { return program_; }
    // $XDG_CONFIG_HOME/autostart/<developer prefix>.pellion.microphone.desktop, the entry earlier
    // versions wrote.
    static std::filesystem::path entryPath();

    // Called with the listener's `installed()`: when the node is missing and the program this
    // starter started is not running, starts it. Empty when nothing was needed or it started;
    // else the error.
    std::string ensureRunning(bool installed);
    // The program this starter runs; nothing when none runs.
    std::optional<int> runningProcess();

private:
    std::filesystem::path program_;
    std::unique_ptr<process::ChildProcess> child_;
    bool entryRemoved_ = false;
};

}  // namespace tandril
