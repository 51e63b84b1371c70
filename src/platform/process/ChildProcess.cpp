#include "platform/process/ChildProcess.h"

#include "platform/common/Fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace tandril::process {

namespace {


[[noreturn]] void fail(const std::string& what, int code = errno) { throw ProcessError(code, what); }

// A pipe whose ends are close-on-exec and never 0, 1 or 2, so that dup2() onto the standard
// descriptors in the child always clears the flag on a distinct descriptor.
std::pair<Fd, Fd> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
    Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
    for (auto& end : ends) {
        if (end.get() <= 2) {
            const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
            if (moved < 0) fail("fcntl F_DUPFD_CLOEXEC");
            end.reset(moved);
        }
    }
    return {std::move(ends[0]), std::move(ends[1])};
}

bool validName(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

Seconds remaining(Seconds deadline) { return deadline < 0 ? -1 : std::max<Seconds>(0, deadline - uptimeNow()); }

int pollMilliseconds(Seconds deadline) {
    if (deadline < 0) return -1;
    const Seconds ms = std::ceil(remaining(deadline) * 1000.0);
    return ms >= static_cast<Seconds>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Writes to a pipe with SIGPIPE blocked on this thread, consuming a SIGPIPE the write raised, so a
// vanished reader is EPIPE even when the process keeps the default action.
bool writeNoSigpipe(int fd, ByteView bytes) {
    sigset_t pipeOnly, saved;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    bool ok = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        ok = false;
        if (errno == EPIPE && !alreadyPending) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        break;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return ok;
}

ExitStatus decode(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

std::vector<std::string> editedEnvironment(const EnvironmentEdit& edit) {
    for (const auto& [name, value] : edit.set) {
        if (!validName(name) || value.find('\0') != std::string::npos)
            throw ProcessError(EINVAL, "invalid environment variable: " + name);
    }
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        const std::string name = text.substr(0, equals);
        if (edit.unset.count(name) || edit.set.count(name)) continue;
        result.push_back(text);
    }
    for (const auto& [name, value] : edit.set) result.push_back(name + "=" + value);
    return result;
}

std::vector<std::string> LineReader::feed(ByteView bytes) {
    std::vector<std::string> lines;
    const std::size_t limit = std::max<std::size_t>(maxLine_, 1);
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto* begin = reinterpret_cast<const char*>(bytes.data()) + start;
        const std::size_t left = bytes.size() - start;
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', left));
        const std::size_t take = newline ? static_cast<std::size_t>(newline - begin) : left;
        std::size_t used = 0;
        while (used < take) {
            // A full line is cut only once more of it arrives, so a line of exactly the limit
            // stays one line whatever the chunking.
            if (pending_.size() == limit) lines.push_back(std::exchange(pending_, {}));
            const std::size_t piece = std::min(limit - pending_.size(), take - used);
            pending_.append(begin + used, piece);
            used += piece;
        }
        if (newline) {
            lines.push_back(std::exchange(pending_, {}));
            start += take + 1;
        } else {
            start += take;
        }
    }
    return lines;
}

std::optional<std::string> LineReader::finish() {
    if (pending_.empty()) return std::nullopt;
    return std::exchange(pending_, {});
}

struct ChildProcess::Impl {
    pid_t pid = -1;
    Fd input;
    Fd output;
    Fd error;
    // Closed once the child is reaped.
    std::optional<ProcessReference> reference;

    std::mutex inputMutex;

    std::mutex readMutex;
    LineReader reader;
    std::vector<std::string> lines;
    std::size_t nextLine = 0;
    bool endOfOutput = false;

    std::mutex statusMutex;
    std::optional<ExitStatus> status;

    // Reaps without blocking; the only place waitpid() is called, so a pid is never reaped twice
    // and never signalled after it may have been reused.
    std::optional<ExitStatus> poll() {
        std::lock_guard lock(statusMutex);
        if (status) return status;
        int raw = 0;
        pid_t got;
        do {
            got = ::waitpid(pid, &raw, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == pid) {
            status = decode(raw);
        } else if (got < 0) {
            status = ExitStatus{};  // already reaped elsewhere (SIGCHLD ignored): nothing to wait for
        }
        if (status) reference.reset();
        return status;
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
    if (options.executable.empty() || options.executable.front() != '/')
        throw ProcessError(EINVAL, "executable must be an absolute path: " + options.executable);
    const auto environment = editedEnvironment(options.environment);

    auto impl = std::make_unique<Impl>();
    Fd childInput, childOutput, childError;
    if (options.input == StandardInput::pipe) {
        auto [readEnd, writeEnd] = makePipe();
        childInput = std::move(readEnd);
        impl->input = std::move(writeEnd);
    }
    if (options.output != StandardOutput::null) {
        auto [readEnd, writeEnd] = makePipe();
        impl->output = std::move(readEnd);
        childOutput = std::move(writeEnd);
    }
    if (options.output == StandardOutput::pipeSeparate) {
        auto [readEnd, writeEnd] = makePipe();
        impl->error = std::move(readEnd);
        childError = std::move(writeEnd);
    }

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions)) fail("posix_spawn_file_actions_init", rc);
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actionsGuard{&actions};
    int rc = 0;
    if (childInput) {
        rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, childInput.get(), 0);
    } else {
        rc = rc ? rc : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    switch (options.output) {
    case StandardOutput::pipeMerged:
        rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, childOutput.get(), 1);
        rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, childOutput.get(), 2);
        break;
    case StandardOutput::pipeSeparate:
        rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, childOutput.get(), 1);
        rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, childError.get(), 2);
        break;
    case StandardOutput::null:
        rc = rc ? rc : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, 1, 2);
        break;
    }
    // Descriptors we inherited without close-on-exec stay out of the child too.
    rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.workingDirectory)
        rc = rc ? rc : posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
    if (rc) fail("posix_spawn_file_actions", rc);

    // The app ignores SIGPIPE and may block signals on its threads; the child starts clean.
    posix_spawnattr_t attributes;
    if (int arc = posix_spawnattr_init(&attributes)) fail("posix_spawnattr_init", arc);
    struct AttrGuard {
        posix_spawnattr_t* a;
        ~AttrGuard() { posix_spawnattr_destroy(a); }
    } attrGuard{&attributes};
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    rc = posix_spawnattr_setsigmask(&attributes, &none);
    rc = rc ? rc : posix_spawnattr_setsigdefault(&attributes, &all);
    rc = rc ? rc : posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc) fail("posix_spawnattr", rc);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.executable.c_str()));
    for (const auto& argument : options.arguments) {
        if (argument.find('\0') != std::string::npos) throw ProcessError(EINVAL, "argument holds a NUL byte");
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawn(&pid, options.executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (rc != 0) fail("cannot start " + options.executable, rc);
    impl->pid = pid;
    // The pidfd lets wait() sleep on the child's end with a deadline; without it wait() polls.
    impl->reference = ProcessReference::open(pid);
    return std::make_unique<ChildProcess>(std::move(impl));
}

ChildProcess::~ChildProcess() {
    if (!impl_) return;
    if (!impl_->poll()) terminate(2.0);
}

int ChildProcess::pid() const { return impl_->pid; }

bool ChildProcess::writeInput(ByteView bytes) {
    std::lock_guard lock(impl_->inputMutex);
    if (!impl_->input) return false;
    return writeNoSigpipe(impl_->input.get(), bytes);
}

bool ChildProcess::writeInputAndClose(ByteView bytes) {
    std::lock_guard lock(impl_->inputMutex);
    if (!impl_->input) return false;
    const bool ok = writeNoSigpipe(impl_->input.get(), bytes);
    impl_->input.reset();
    return ok;
}

void ChildProcess::closeInput() {
    std::lock_guard lock(impl_->inputMutex);
    impl_->input.reset();
}

int ChildProcess::outputFd() const { return impl_->output.get(); }

int ChildProcess::errorFd() const { return impl_->error.get(); }

std::optional<std::string> ChildProcess::readLine(Seconds deadline, bool* timedOut) {
    if (timedOut) *timedOut = false;
    auto& s = *impl_;
    std::lock_guard lock(s.readMutex);
    for (;;) {
        if (s.nextLine < s.lines.size()) {
            auto line = std::move(s.lines[s.nextLine++]);
            if (s.nextLine == s.lines.size()) {
                s.lines.clear();
                s.nextLine = 0;
            }
            return line;
        }
        if (s.endOfOutput || !s.output) return std::nullopt;

        pollfd p{s.output.get(), POLLIN, 0};
        const int timeout = pollMilliseconds(deadline);
        const int n = ::poll(&p, 1, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            s.endOfOutput = true;
            continue;
        }
        if (n == 0) {
            if (timeout != 0) continue;
            if (timedOut) *timedOut = true;
            return std::nullopt;
        }
        std::uint8_t buffer[16 * 1024];
        const ssize_t got = ::read(s.output.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            s.endOfOutput = true;
            if (auto rest = s.reader.finish()) s.lines.push_back(std::move(*rest));
            continue;
        }
        auto lines = s.reader.feed(ByteView(buffer, static_cast<std::size_t>(got)));
        for (auto& line : lines) s.lines.push_back(std::move(line));
    }
}

void ChildProcess::sendSignal(int signal) {
    // Until it is reaped (under this lock) the pid cannot be given to another process.
    std::lock_guard lock(impl_->statusMutex);
    if (impl_->status) return;
    if (impl_->reference) {
        impl_->reference->sendSignal(signal);
    } else {
        ::kill(impl_->pid, signal);
    }
}

Output ChildProcess::readOutput(std::size_t limit, Seconds deadline) {
    Output result;
    int fds[2] = {impl_->output.get(), impl_->error.get()};
    std::uint8_t buffer[16 * 1024];
    for (;;) {
        pollfd polled[2];
        nfds_t count = 0;
        for (int fd : fds)
            if (fd >= 0) polled[count++] = pollfd{fd, POLLIN, 0};
        if (count == 0) {
            result.status = Output::Status::complete;
            return result;
        }
        const int timeout = pollMilliseconds(deadline);
        const int ready = ::poll(polled, count, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return result;
        if (ready == 0) {
            if (timeout != 0) continue;
            result.status = Output::Status::timedOut;
            return result;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            const bool isOutput = polled[i].fd == fds[0];
            if (got <= 0) {
                if (got < 0 && isOutput) return result;
                (isOutput ? fds[0] : fds[1]) = -1;
                continue;
            }
            if (!isOutput) continue;
            if (result.bytes.size() + static_cast<std::size_t>(got) > limit) {
                result.status = Output::Status::tooLong;
                result.bytes.clear();
                return result;
            }
            result.bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
        }
    }
}

ExitStatus ChildProcess::terminate(Seconds grace) {
    if (auto done = impl_->poll()) return *done;
    sendSignal(SIGTERM);
    if (auto done = wait(uptimeNow() + std::max<Seconds>(grace, 0))) return *done;
    sendSignal(SIGKILL);
    return *wait(-1);
}

std::optional<ExitStatus> ChildProcess::tryWait() { return impl_->poll(); }

std::optional<ExitStatus> ChildProcess::wait(Seconds deadline) {
    for (;;) {
        if (auto done = impl_->poll()) return done;
        if (deadline >= 0 && uptimeNow() >= deadline) return std::nullopt;
        int pidfd;
        {
            std::lock_guard lock(impl_->statusMutex);
            pidfd = impl_->reference ? impl_->reference->descriptor() : -1;
        }
        if (pidfd >= 0) {
            // The descriptor is only closed once the child is reaped, and poll() holds the lock for
            // that; a stale number at worst makes this poll return early.
            pollfd p{pidfd, POLLIN, 0};
            const int timeout = deadline < 0 ? 1000 : std::min(pollMilliseconds(deadline), 1000);
            ::poll(&p, 1, timeout);
        } else {
            const Seconds step = deadline < 0 ? 0.005 : std::min<Seconds>(0.005, remaining(deadline));
            std::this_thread::sleep_for(std::chrono::duration<double>(step));
        }
    }
}

bool ChildProcess::running() { return !impl_->poll(); }

std::optional<ProcessReference> ProcessReference::open(int pid) {
    if (pid <= 0) return std::nullopt;
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);  // pidfds are close-on-exec
    if (fd < 0) return std::nullopt;
    return ProcessReference(Fd(static_cast<int>(fd)));
}

bool ProcessReference::sendSignal(int signal) const {
    return fd_ && ::syscall(SYS_pidfd_send_signal, fd_.get(), signal, nullptr, 0) == 0;
}

RunResult run(const SpawnOptions& options, std::size_t outputLimit, Seconds timeout, Seconds grace) {
    RunResult result;
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (const ProcessError&) {
        return result;
    }
    const Seconds deadline = uptimeNow() + std::max<Seconds>(timeout, 0);
    Output output = child->readOutput(outputLimit, deadline);
    switch (output.status) {
    case Output::Status::complete:
        result.exit = child->wait(deadline);
        result.outcome = result.exit ? RunResult::Outcome::finished : RunResult::Outcome::timedOut;
        break;
    case Output::Status::tooLong: result.outcome = RunResult::Outcome::outputTooLong; break;
    case Output::Status::timedOut: result.outcome = RunResult::Outcome::timedOut; break;
    case Output::Status::failed: result.outcome = RunResult::Outcome::readFailed; break;
    }
    if (result.outcome == RunResult::Outcome::finished) {
        result.output = std::move(output.bytes);
    } else {
        result.exit = child->terminate(grace);
    }
    return result;
}

}  // namespace tandril::process
