#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/process/ProgramKeeper.h"

namespace tandril {

// Keeps the virtual microphone running while the app runs: the app starts it as its child whenever
// a sound server answers and its node is missing, reaps it when it ends (it ends with its sound
// server) and starts it again, at once after a run whose node was listed, else after a pause that
// doubles, so a program that cannot come up is not started in a loop (`process::ProgramKeeper`).
// Ending the starter ends it; should the app end any other way, the program sees the pipe on its
// standard input close and ends by itself. Nothing starts it at login: an autostart entry an earlier version wrote is removed.
// Main queue only.
class VirtualMicrophoneStarter {
public:
    // How often a running child is looked at: an ended one is reaped within this time.
    static constexpr Seconds reapEvery = process::ProgramKeeper::lookEvery;

    // `program` is the TandrilMicrophone helper; by default the one beside this app's executable.
    // `log` gets one line for each start, end, failure, and each loss and return of the node and
    // of the sound server.
    explicit VirtualMicrophoneStarter(Queue& main, std::optional<std::filesystem::path> program = std::nullopt,
                                      std::function<void(const std::string&)> log = {});
    ~VirtualMicrophoneStarter();
    VirtualMicrophoneStarter(const VirtualMicrophoneStarter&) = delete;
    VirtualMicrophoneStarter& operator=(const VirtualMicrophoneStarter&) = delete;

    const std::filesystem::path& program() const { return program_; }
    // $XDG_CONFIG_HOME/autostart/<developer prefix>.pellion.microphone.desktop, the entry earlier
    // versions wrote.
    static std::filesystem::path entryPath();

    // Called with the graph's facts on every change: whether the node is listed, whether a sound
    // server answers, and how many connections to one the app has made so far (a new one means the
    // server came back, however briefly it was gone). Starts the program when the node is missing,
    // a server answers, the program this starter started is not running and no pause is under
    // way. Empty when nothing was needed or it started; else the error.
    std::string ensureRunning(bool installed, bool connected = true, int connections = 0);
    // The program this starter runs; nothing when none runs.
    std::optional<int> runningProcess();
    // Programs started so far.
    int starts() const { return keeper_.starts(); }

private:
    void say(const std::string& line) const;
    process::ProgramKeeper::Start start();

    std::filesystem::path program_;
    std::function<void(const std::string&)> log_;
    bool entryRemoved_ = false;
    // The facts of the last call.
    std::optional<bool> installed_;
    std::optional<bool> connected_;
    int connections_ = 0;
    process::ProgramKeeper keeper_;
};

}  // namespace tandril
