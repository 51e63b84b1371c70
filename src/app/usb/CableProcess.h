#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/process/ChildProcess.h"

namespace tandril {

// One cable tool process the app started, with the notice of its end on a thread of its own.
// Destroying it kills a child that still runs and waits for that thread, so neither a child nor
// a thread outlives the object.
class CableProcess {
public:
    // Throws process::ProcessError when the tool cannot be started.
    static std::shared_ptr<CableProcess> spawn(const process::SpawnOptions& options);
    ~CableProcess();
    CableProcess(const CableProcess&) = delete;
    CableProcess& operator=(const CableProcess&) = delete;

    // Starts the exit watch once; `onExit` runs on the watch's thread when the child has ended.
    void watchExit(std::function<void(process::ExitStatus)> onExit);

    process::ChildProcess& child() { return *child_; }
    int pid() const { return child_->pid(); }
    bool running() { return child_->running(); }
    void sendSignal(int signal) { child_->sendSignal(signal); }
    std::optional<process::ExitStatus> exitStatus() { return child_->tryWait(); }

    // A thread that reads this process's pipes; joined (before the pipes close) when the object goes.
    void adoptThread(std::thread thread);

    // The delayed kill of terminateOwnedTransportProcess lives with the process it ends.
    void keepKillTimer(Deadline timer);

    explicit CableProcess(std::unique_ptr<process::ChildProcess> child) : child_(std::move(child)) {}

private:
    std::unique_ptr<process::ChildProcess> child_;
    std::thread waiter_;
    std::vector<std::thread> readers_;
    std::mutex timerLock_;
    Deadline killTimer_;
};

// The exit code of a tool, or the number of the signal that ended it.
int statusNumber(const process::ExitStatus& status);

// Ends a tool the app started: SIGTERM now, SIGKILL two seconds later on `main` if it still runs.
// Never blocks; a process that already ended is left alone.
void terminateOwnedTransportProcess(const std::shared_ptr<CableProcess>& process, Queue& main);

}  // namespace tandril
