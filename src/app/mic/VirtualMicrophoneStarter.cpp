#include "app/mic/VirtualMicrophoneStarter.h"

#include <algorithm>

#include "app/mic/PhoneMicListening.h"
#include "platform/common/MicRingName.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildProcess.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {

std::string describe(const process::ExitStatus& status) {
    return status.exited ? "code " + std::to_string(status.code) : "signal " + std::to_string(status.signal);
}

}  // namespace

VirtualMicrophoneStarter::VirtualMicrophoneStarter(Queue& main, std::optional<fs::path> program,
                                                   std::function<void(const std::string&)> log)
    : main_(main), log_(std::move(log)) {
    if (program) {
        program_ = *program;
    } else {
        std::error_code error;
        const fs::path self = fs::read_symlink("/proc/self/exe", error);
        program_ = self.parent_path().parent_path() / "Helpers/TandrilMicrophone";
    }
}

// The child is ended (SIGTERM, then SIGKILL after its grace) and reaped with its owner.
VirtualMicrophoneStarter::~VirtualMicrophoneStarter() = default;

fs::path VirtualMicrophoneStarter::entryPath() {
    return paths::configHome() / "autostart" / (PhoneMicListening::deviceUID() + ".desktop");
}

void VirtualMicrophoneStarter::say(const std::string& line) const {
    if (log_) log_(line);
}

std::string VirtualMicrophoneStarter::ensureRunning(bool installed, bool connected, int connections) {
    if (!entryRemoved_) {
        // Earlier versions kept the program running across logins without asking; it now lives
        // with the app only.
        std::error_code ignored;
        fs::remove(entryPath(), ignored);
        entryRemoved_ = true;
    }
    // The facts are read when this runs, which may be after the server has gone and come back.
    if (connected_ && *connected_ && !connected) say("sound server gone");
    if ((connected_ && !*connected_ && connected) || (connections_ > 0 && connections > connections_))
        say("sound server back");
    connections_ = std::max(connections_, connections);
    if (installed_ && *installed_ != installed) say(installed ? "virtual microphone listed" : "virtual microphone gone");
    connected_ = connected;
    installed_ = installed;
    if (installed && child_) {
        listedSinceStart_ = true;
        pause_ = firstPause;
    }
    if (installed || !connected) return {};
    if (child_) {
        reap();
        if (child_) return {};  // still running: its node is yet to come
    }
    const Seconds now = main_.clock().now();
    if (now < nextTry_) return {};  // the pause's retry comes back here
    process::SpawnOptions options;
    options.executable = program_.string();
    // The ring's name as this app writes it, so that the program reads the ring the app writes.
    options.environment.set["PELLION_MIC_SHM"] = micRingName();
    // The pipe the program watches: it closes when this app ends, however it ends.
    options.input = process::StandardInput::pipe;
    options.output = process::StandardOutput::null;
    try {
        child_ = process::ChildProcess::spawn(options);
    } catch (const process::ProcessError& error) {
        retryAfter(pause_);
        pause_ = std::min(pause_ * 2, longestPause);
        return std::string("the virtual microphone could not be started: ") + error.what();
    }
    ++starts_;
    listedSinceStart_ = false;
    say("virtual microphone started pid=" + std::to_string(child_->pid()));
    reaping_ = main_.every(reapEvery, [this] { reap(); });
    return {};
}

void VirtualMicrophoneStarter::reap() {
    if (!child_) return;
    const auto ended = child_->tryWait();
    if (!ended) return;
    reaping_.cancel();
    say("virtual microphone ended " + describe(*ended));
    child_.reset();
    // A program whose node never came up is not started again at once: it would end the same way.
    if (listedSinceStart_) {
        pause_ = firstPause;
        retryAfter(0);
    } else {
        retryAfter(pause_);
        pause_ = std::min(pause_ * 2, longestPause);
    }
}

void VirtualMicrophoneStarter::retryAfter(Seconds pause) {
    nextTry_ = main_.clock().now() + pause;
    retry_ = main_.after(pause, [this] {
        if (installed_ && connected_)
            if (const auto error = ensureRunning(*installed_, *connected_, connections_); !error.empty()) say(error);
    });
}

std::optional<int> VirtualMicrophoneStarter::runningProcess() {
    if (!child_ || !child_->running()) return std::nullopt;
    return child_->pid();
}

}  // namespace tandril
