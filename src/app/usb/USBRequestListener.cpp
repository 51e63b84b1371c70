#include "app/usb/USBRequestListener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/usb/CableTransportRecords.h"
#include "platform/common/Fd.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {

// What the threads of one run share with the main queue.
struct USBRequestListener::Run {
    LineSplitter splitter;
    bool ended = false;                // main queue only
    std::optional<int> status;         // main queue only
    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // ends the reader once the run has finished
    void stopReader() {
        const std::uint64_t one = 1;
        if (wake) [[maybe_unused]] auto ignored = ::write(wake.get(), &one, sizeof one);
    }
};

std::vector<std::string> USBRequestListener::LineSplitter::append(ByteView chunk) {
    std::lock_guard guard(lock_);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < chunk.size()) {
        const auto* begin = chunk.data() + at;
        const auto* end = chunk.data() + chunk.size();
        const auto* newline = std::find(begin, end, std::uint8_t{'\n'});
        const std::size_t length = static_cast<std::size_t>(newline - begin);
        if (pending_.size() < cap)
            pending_.append(reinterpret_cast<const char*>(begin), std::min(cap - pending_.size(), length));
        if (newline == end) break;
        lines.push_back(decodeHelperLine(pending_));
        pending_.clear();
        at += length + 1;
    }
    return lines;
}

std::string USBRequestListener::bundledHelper() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "Contents/Helpers/cable_agent";
    return (exe.parent_path().parent_path() / "Helpers" / "cable_agent").string();
}

USBRequestListener::USBRequestListener(std::string deviceID, Kind kind, std::vector<std::string> arguments,
                                       Options options)
    : deviceID_(std::move(deviceID)),
      kind_(kind),
      arguments_(std::move(arguments)),
      executable_(std::move(options.executable)),
      main_(options.main ? *options.main : MainQueue::shared()),
      watchdog_(HelperWatchdog::create(options.watchdogTimeout)) {}

USBRequestListener::~USBRequestListener() {
    if (run_) run_->stopReader();
    watchdog_->cancel();
}

std::shared_ptr<USBRequestListener> USBRequestListener::listen(std::string deviceID, Options options) {
    std::vector<std::string> arguments{"listen", "--device-id", deviceID, "--parent-lifetime-stdin"};
    return std::make_shared<USBRequestListener>(std::move(deviceID), Kind::listen, std::move(arguments),
                                                std::move(options));
}

std::shared_ptr<USBRequestListener> USBRequestListener::base(std::string deviceID,
                                                             const std::vector<std::string>& routeArguments,
                                                             ByteView tokens, bool pairing, Options options) {
    auto arguments = CableBaseLinkPolicy::arguments(deviceID, routeArguments);
    auto listener = std::make_shared<USBRequestListener>(std::move(deviceID), pairing ? Kind::pairing : Kind::base,
                                                         std::move(arguments), std::move(options));
    listener->baseToken_ = crypto::SecretBytes(tokens);
    return listener;
}

std::optional<double> USBRequestListener::baseRanFor(double now) const {
    if (!baseConnectedAt) return std::nullopt;
    return now - *baseConnectedAt;
}

void USBRequestListener::start() {
    if (started_ || finished_ || process_) return;
    if (kind_ == Kind::listen) startListen();
    else startBase();
}

void USBRequestListener::launch(process::StandardInput input) {
    process::SpawnOptions options;
    options.executable = executable_;
    options.arguments = arguments_;
    options.input = input;
    // Standard output is never read: the tool writes only to standard error in these runs.
    options.output = process::StandardOutput::pipeSeparate;
    run_ = std::make_shared<Run>();
    keepAlive_ = shared_from_this();
    try {
        process_ = CableProcess::spawn(options);
    } catch (const process::ProcessError&) {
        keepAlive_.reset();
        run_.reset();
        throw;
    }
    started_ = true;
    watchdog_->watch(process_->pid());
    installReader();
}

void USBRequestListener::startListen() {
    // The lifetime pipe is the child's standard input; the app never writes to it, and closing it
    // tells the tool that its parent is gone. Its write end is close-on-exec from its creation.
    launch(process::StandardInput::pipe);
    lifetimeOpen_ = true;
}

void USBRequestListener::startBase() {
    try {
        launch(process::StandardInput::pipe);
    } catch (...) {
        baseToken_.clear();
        throw;
    }
    const bool written = process_->child().writeInput(baseToken_.view());
    process_->child().closeInput();
    baseToken_.clear();
    if (!written) process_->sendSignal(SIGTERM);  // its exit arrives through the exit watch
}

void USBRequestListener::installReader() {
    std::weak_ptr<USBRequestListener> weak = weak_from_this();
    auto run = run_;
    auto watchdog = watchdog_;
    Queue& main = main_;
    const Kind kind = kind_;
    const int errorFd = process_->child().errorFd();
    process_->adoptThread(std::thread([weak, run, watchdog, &main, kind, errorFd] {
        std::uint8_t chunk[4096];
        while (true) {
            pollfd fds[2] = {{errorFd, POLLIN, 0}, {run->wake.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || fds[1].revents != 0 || (fds[0].revents & POLLNVAL)) return;
            const ssize_t got = ::read(errorFd, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                main.async([weak, run] {
                    auto self = weak.lock();
                    if (!self || self->run_ != run) return;
                    run->ended = true;
                    self->finishIfDone();
                });
                return;
            }
            std::vector<USBSessionRequest> requests;
            bool ready_ = false, connected = false, declined = false;
            std::optional<CableBaseLinkPolicy::Decline> reason;
            for (auto& line : run->splitter.append(ByteView(chunk, static_cast<std::size_t>(got)))) {
                if (watchdog->receive(line, "QVUSB")) continue;
                if (kind == Kind::listen) {
                    if (auto request = SessionRequestPolicy::usbRequestDetail(line)) requests.push_back(*request);
                    if (CableBaseLinkPolicy::ready(line)) ready_ = true;
                } else {
                    if (CableBaseLinkPolicy::connected(line)) connected = true;
                    if (CableBaseLinkPolicy::declined(line)) declined = true;
                    if (!reason) reason = CableBaseLinkPolicy::Decline::parse(line);
                }
            }
            if (requests.empty() && !ready_ && !connected && !declined && !reason) continue;
            const double at = uptimeNow();
            main.async([weak, run, requests, ready_, connected, declined, reason, at] {
                auto self = weak.lock();
                if (!self || self->run_ != run) return;
                if (ready_) {
                    if (auto callback = std::exchange(self->onBaseReady, nullptr)) callback();
                }
                for (const auto& request : requests) self->deliver(request);
                if (connected && !self->baseConnectedAt) self->baseConnectedAt = at;
                if (declined) self->baseDeclined = true;
                if (reason) self->baseDeclineReason = reason;
            });
        }
    }));
    process_->watchExit([weak, run, watchdog, &main](process::ExitStatus status) {
        watchdog->cancel();
        const int number = statusNumber(status);
        main.async([weak, run, number] {
            auto self = weak.lock();
            if (!self || self->run_ != run) return;
            run->status = number;
            self->finishIfDone();
            // A stream that something else still holds open must not hold the finish back.
            std::weak_ptr<USBRequestListener> again = self;
            self->exitGrace_ = self->main_.after(1.0, [again, run] {
                auto listener = again.lock();
                if (!listener || listener->run_ != run) return;
                run->ended = true;
                listener->finishIfDone();
            });
        });
    });
}

void USBRequestListener::deliver(const USBSessionRequest& request) {
    if (auto callback = std::exchange(onRequest, nullptr)) callback(request);
}

void USBRequestListener::finishIfDone() {
    if (run_ && run_->ended && run_->status) exited(*run_->status, true);
}

void USBRequestListener::exited(int status, bool onItsOwn) {
    closeLifetime();
    const bool first = !finished_;
    finished_ = true;
    if (run_) run_->stopReader();
    auto self = shared_from_this();  // the callbacks below may drop the owner's reference
    if (first) {
        if (auto callback = std::exchange(onFinished, nullptr)) callback();
        if (onItsOwn) {
            if (auto callback = onExit) callback(status);
        }
    }
    onExit = nullptr;
    auto completions = std::exchange(stopCompletions_, {});
    for (auto& completion : completions) completion();
    killTimer_.cancel();
    keepAlive_.reset();
}

void USBRequestListener::closeLifetime() {
    if (lifetimeOpen_ && process_) process_->child().closeInput();
    lifetimeOpen_ = false;
}

void USBRequestListener::stop(std::function<void()> completion) {
    if (completion) stopCompletions_.push_back(std::move(completion));
    onRequest = nullptr;
    onExit = nullptr;
    onBaseReady = nullptr;
    closeLifetime();
    if (started_ && !finished_ && process_ && process_->running()) {
        process_->sendSignal(SIGTERM);
        std::weak_ptr<USBRequestListener> weak = weak_from_this();
        killTimer_ = main_.after(killAfter, [weak] {
            auto self = weak.lock();
            if (self && !self->finished_ && self->process_ && self->process_->running())
                self->process_->sendSignal(SIGKILL);
        });
        return;
    }
    exited(0, false);
}

}  // namespace tandril
