#include "platform/process/ProgramKeeper.h"

#include <poll.h>

#include <algorithm>

#include "platform/process/ChildProcess.h"

namespace tandril::process {

namespace {

class KeptChild final : public ProgramKeeper::Program {
public:
    explicit KeptChild(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {}
    int pid() const override { return child_->pid(); }
    std::optional<std::string> ended() override {
        const auto status = child_->tryWait();
        if (!status) return std::nullopt;
        return status->exited ? "code " + std::to_string(status->code) : "signal " + std::to_string(status->signal);
    }

private:
    std::unique_ptr<ChildProcess> child_;
};

class KeptProcess final : public ProgramKeeper::Program {
public:
    KeptProcess(int pid, ProcessReference process) : pid_(pid), process_(std::move(process)) {}
    int pid() const override { return pid_; }
    // Its parent learns how it ended; here only that it did.
    std::optional<std::string> ended() override {
        pollfd entry{process_.descriptor(), POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0) return std::string();
        return std::nullopt;
    }

private:
    int pid_;
    ProcessReference process_;
};

}  // namespace

std::unique_ptr<ProgramKeeper::Program> keptChild(std::unique_ptr<ChildProcess> child) {
    return std::make_unique<KeptChild>(std::move(child));
}

std::unique_ptr<ProgramKeeper::Program> keptProcess(int pid) {
    auto process = ProcessReference::open(pid);
    if (!process) return nullptr;
    return std::make_unique<KeptProcess>(pid, std::move(*process));
}

ProgramKeeper::ProgramKeeper(Queue& main, std::string name, Owner owner, std::function<void(const std::string&)> log)
    : main_(main), name_(std::move(name)), owner_(std::move(owner)), log_(std::move(log)) {}

ProgramKeeper::~ProgramKeeper() = default;

void ProgramKeeper::say(const std::string& line) const {
    if (log_) log_(line);
}

std::string ProgramKeeper::ensure() {
    if (program_) {
        look();
        if (program_) return {};  // still running
    }
    if (!owner_.wanted()) return {};
    if (main_.clock().now() < nextTry_) return {};  // the pause's retry comes back here
    Start started = owner_.start();
    if (!started.program) {
        retryAfter(pause_);
        pause_ = std::min(pause_ * 2, longestPause);
        return started.error.empty() ? name_ + " could not be started" : started.error;
    }
    program_ = std::move(started.program);
    upSinceStart_ = false;
    if (started.adopted) {
        say(name_ + " running pid=" + std::to_string(program_->pid()));
    } else {
        ++starts_;
        say(name_ + " started pid=" + std::to_string(program_->pid()));
    }
    noteUp();
    looking_ = main_.every(lookEvery, [this] { look(); });
    return {};
}

void ProgramKeeper::noteUp() {
    if (!program_ || upSinceStart_ || !owner_.up()) return;
    upSinceStart_ = true;
    pause_ = firstPause;
}

void ProgramKeeper::look() {
    if (!program_) return;
    const auto ended = program_->ended();
    if (!ended) {
        noteUp();
        return;
    }
    looking_.cancel();
    say(name_ + " ended" + (ended->empty() ? std::string() : " " + *ended));
    program_.reset();
    // A program that never came up is not started again at once: it would end the same way.
    if (upSinceStart_) {
        pause_ = firstPause;
        retryAfter(0);
    } else {
        retryAfter(pause_);
        pause_ = std::min(pause_ * 2, longestPause);
    }
}

void ProgramKeeper::retryAfter(Seconds pause) {
    nextTry_ = main_.clock().now() + pause;
    retry_ = main_.after(pause, [this] {
        if (const auto error = ensure(); !error.empty()) say(error);
    });
}

std::optional<int> ProgramKeeper::runningProcess() {
    look();
    if (!program_) return std::nullopt;
    return program_->pid();
}

std::unique_ptr<ProgramKeeper::Program> ProgramKeeper::release() {
    looking_.cancel();
    return std::move(program_);
}

}  // namespace tandril::process
