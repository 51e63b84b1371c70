#pragma once
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/common/Fd.h"
#include "platform/dispatch/Clock.h"

namespace tandril::process {

// Changes to the current environment for a child: `set` entries are added or replaced, `unset`
// names are removed. Everything else is inherited.
struct EnvironmentEdit {
    std::map<std::string, std::string> set;
    std::set<std::string> unset;
};

// The current process's environment with `edit` applied, as NAME=VALUE strings.
std::vector<std::string> editedEnvironment(const EnvironmentEdit& edit);

enum class StandardInput { pipe, null };
enum class StandardOutput { pipeMerged, pipeSeparate, null };

struct SpawnOptions {
    std::string executable;           // absolute path
    std::vector<std::string> arguments;  // not including argv[0]
    EnvironmentEdit environment;
    StandardInput input = StandardInput::pipe;
    // pipeMerged: standard output and standard error share one pipe (outputFd);
    // pipeSeparate: standard error has its own pipe (errorFd); null: both go to /dev/null.
    StandardOutput output = StandardOutput::pipeMerged;
    std::optional<std::string> workingDirectory;
};

struct ExitStatus {
    bool exited = false;  // ended by exit(); else by `signal`
    int code = 0;
    int signal = 0;
    bool success() const { return exited && code == 0; }
};

class ProcessError : public std::system_error {
public:
    ProcessError(int code, const std::string& what) : std::system_error(code, std::generic_category(), what) {}
};

// Splits a byte stream into lines (without the newline). A line longer than `maxLine` is delivered
// in pieces of `maxLine` bytes, so a child cannot grow our memory without bound.
class LineReader {
public:
    explicit LineReader(std::size_t maxLine = 64 * 1024) : maxLine_(maxLine) {}
    // Appends bytes and returns the complete lines they finish.
    std::vector<std::string> feed(ByteView bytes);
    // The unterminated remainder (at end of stream).
    std::optional<std::string> finish();

private:
    std::size_t maxLine_;
    std::string pending_;
};

// A process named by a pidfd: a signal reaches that process or nobody, never a later process that
// was given the same pid. The one place the layer opens pidfds.
class ProcessReference {
public:
    // None when the process has already ended (and was reaped) or the kernel offers no pidfds.
    static std::optional<ProcessReference> open(int pid);
    // False when the process is gone or the signal could not be sent.
    bool sendSignal(int signal) const;
    // Readable once the process has ended.
    int descriptor() const { return fd_.get(); }

private:
    explicit ProcessReference(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// What readOutput() collected.
struct Output {
    enum class Status { complete, tooLong, timedOut, failed };
    Status status = Status::failed;
    std::string bytes;  // standard output; at most the limit
};

// One child process with pipes. Destroying it terminates a child that still runs (SIGTERM, then
// SIGKILL after the grace period) and reaps it, so no zombie or descriptor outlives the owner.
class ChildProcess {
public:
    // Starts the child (posix_spawn; every other descriptor of ours stays closed in it).
    static std::unique_ptr<ChildProcess> spawn(const SpawnOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const;
    // Writes `bytes` to standard input and closes it. False when the child already closed it.
    bool writeInputAndClose(ByteView bytes);
    // Writes without closing (a lifetime pipe stays open). False on a closed pipe.
    bool writeInput(ByteView bytes);
    void closeInput();

    // Descriptors for poll loops; -1 when not piped.
    int outputFd() const;
    int errorFd() const;

    // Reads the next line of the output pipe before `deadline` (uptime seconds; negative: no
    // limit). nullopt at end of stream or on time-out; `timedOut` says which.
    std::optional<std::string> readLine(Seconds deadline, bool* timedOut = nullptr);

    // Reads standard output until it and standard error (read and dropped, when piped apart) are
    // closed, the output would grow past `limit` bytes, or `deadline` passes. Not to be mixed
    // with readLine().
    Output readOutput(std::size_t limit, Seconds deadline);

    // Reaches this child only: never a process that reuses its pid after it was reaped.
    void sendSignal(int signal);
    // SIGTERM, then SIGKILL if it still runs after `grace` seconds; returns its exit status. The one
    // escalation of the program: every caller that ends a child uses it.
    ExitStatus terminate(Seconds grace = 2.0);
    // Non-blocking: the exit status once the child has ended.
    std::optional<ExitStatus> tryWait();
    // Waits until `deadline` (negative: no limit) for the child to end.
    std::optional<ExitStatus> wait(Seconds deadline = -1);
    bool running();

    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Runs a tool to its end: spawns it, collects its standard output (see readOutput) and waits for
// its exit, all within `timeout` seconds; past that, or when the output grows too long, the tool is
// ended with terminate(`grace`).
struct RunResult {
    enum class Outcome { finished, launchFailed, outputTooLong, timedOut, readFailed };
    Outcome outcome = Outcome::launchFailed;
    std::string output;              // complete when finished
    std::optional<ExitStatus> exit;  // how it ended, once it was started
};
RunResult run(const SpawnOptions& options, std::size_t outputLimit, Seconds timeout, Seconds grace);

}  // namespace tandril::process
