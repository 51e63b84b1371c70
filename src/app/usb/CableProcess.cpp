#include "app/usb/CableProcess.h"

#include <csignal>

namespace tandril {

std::shared_ptr<CableProcess> CableProcess::spawn(const process::SpawnOptions& options) {
    return std::make_shared<CableProcess>(process::ChildProcess::spawn(options));
}

CableProcess::~CableProcess() {
    {
        std::lock_guard guard(timerLock_);
        killTimer_.cancel();
    }
    if (child_->running()) child_->sendSignal(SIGKILL);
    if (waiter_.joinable()) waiter_.join();
    for (auto& reader : readers_)
        if (reader.joinable()) reader.join();
}

void CableProcess::adoptThread(std::thread thread) { readers_.push_back(std::move(thread)); }

void CableProcess::watchExit(std::function<void(process::ExitStatus)> onExit) {
    if (waiter_.joinable()) return;
    process::ChildProcess* child = child_.get();
    waiter_ = std::thread([child, onExit = std::move(onExit)] {
        auto status = child->wait(-1).value_or(process::ExitStatus{});
        if (onExit) onExit(status);
    });
}

void CableProcess::keepKillTimer(Deadline timer) {
    std::lock_guard guard(timerLock_);
    killTimer_ = std::move(timer);
}

int statusNumber(const process::ExitStatus& status) { return status.exited ? status.code : status.signal; }

void terminateOwnedTransportProcess(const std::shared_ptr<CableProcess>& process, Queue& main) {
    if (!process || !process->running()) return;
    process->sendSignal(SIGTERM);
    std::weak_ptr<CableProcess> weak = process;
    process->keepKillTimer(main.after(2.0, [weak] {
        if (auto held = weak.lock(); held && held->running()) held->sendSignal(SIGKILL);
    }));
}

}  // namespace tandril
