#include "mirror/MirrorStatusLine.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "mirror/MirrorDisplayAwake.h"
#include "mirror/MirrorStatusWords.h"
#include "platform/common/Identifiers.h"

namespace tandril::mirror {

namespace {

std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(std::string_view)>& testOutput() {
    static std::function<void(std::string_view)> output;
    return output;
}

constexpr std::array<std::string_view, 24> loggedEvents{
    "handshake-start",
    "failed stage=handshake reason=timeout",
    "failed stage=handshake reason=invalid-hello",
    "failed stage=handshake reason=send",
    "failed stage=handshake reason=proof",
    "failed stage=handshake reason=setup",
    "authenticated route=cable",
    "authenticated route=wifi",
    "failed stage=listener",
    "failed stage=listener-port",
    "failed stage=secret-input",
    "disconnected",
    "close-request version=1",
    "stopped cleanup=complete",
    "stop-control-ready version=1",
    "stop-legacy version=1",
    "liveness-enabled version=1",
    "parent-exited version=1",
    "peer-lost reason=timeout",
    "peer-ended reason=stopped cleanup=complete",
    "peer-ended reason=left cleanup=complete",
    "peer-ended reason=failed cleanup=complete",
    "audio codec=aac",
    "audio codec=opus",
};

void writeLocked(const std::string& line) {
    std::lock_guard guard(outputMutex());
    if (auto& output = testOutput()) {
        output(std::string_view(line).substr(0, line.size() - 1));
        return;
    }
    // Unbuffered: each line leaves the process with this one write.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

const Logger& mirrorLog() {
    static const Logger logger(identifiers::developer(".corvane"), "mirror");
    return logger;
}

void mirrorWriteLine(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    writeLocked(text);
}

void mirrorRecord(std::string_view event) {
    std::string line;
    line.reserve(status::tag.size() + event.size() + 2);
    line.append(status::tag).push_back(' ');
    line.append(event).push_back('\n');
    writeLocked(line);
    MirrorDisplayAwake::shared().record(event);
    for (auto logged : loggedEvents) {
        // A counted event carries how many came since it was last said.
        if (event.starts_with(logged) && (event.size() == logged.size() || event.substr(logged.size()).starts_with(" ("))) {
            mirrorLog().notice("Tandril Mirror diagnostic " + std::string(event));
            break;
        }
    }
}

void setMirrorLineOutput(std::function<void(std::string_view)> output) {
    std::lock_guard guard(outputMutex());
    testOutput() = std::move(output);
}

Deadline mirrorStartAliveLine(Queue& queue, std::function<bool()> windowOnScreen) {
    mirrorRecord(status::alive);
    return queue.every(
        status::aliveInterval,
        [windowOnScreen = std::move(windowOnScreen)] {
            mirrorRecord(status::alive);
            MirrorDisplayAwake::shared().update(windowOnScreen && windowOnScreen());
        },
        status::aliveLeeway);
}

MirrorStartupAlive::MirrorStartupAlive() {
    mirrorRecord(status::alive);
    thread_ = std::thread([this] {
        std::unique_lock hold(lock_);
        while (!wake_.wait_for(hold, std::chrono::duration<double>(status::aliveInterval), [this] { return stopped_; }))
            mirrorRecord(status::alive);
    });
}

MirrorStartupAlive::~MirrorStartupAlive() { stop(); }

void MirrorStartupAlive::stop() {
    {
        std::lock_guard hold(lock_);
        stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tandril::mirror
