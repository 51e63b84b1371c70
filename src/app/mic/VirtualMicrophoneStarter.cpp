#include "app/mic/VirtualMicrophoneStarter.h"

#include "app/mic/PhoneMicListening.h"
#include "platform/common/MicRingName.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildProcess.h"

namespace tandril {

namespace fs = std::filesystem;

VirtualMicrophoneStarter::VirtualMicrophoneStarter(std::optional<fs::path> program) {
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

std::string VirtualMicrophoneStarter::ensureRunning(bool installed) {
    if (!entryRemoved_) {
        // Earlier versions kept the program running across logins without asking; it now lives
        // with the app only.
        std::error_code ignored;
        fs::remove(entryPath(), ignored);
        entryRemoved_ = true;
    }
    if (installed) return {};
    if (child_ && child_->running()) return {};
    child_.reset();
    process::SpawnOptions options;
    options.executable = program_.string();
    // The ring's name as this app writes it: where the app has no login session to name it by, the
    // name is the app's own, which the program could not work out for itself.
    options.environment.set["PELLION_MIC_SHM"] = micRingName();
    // The pipe the program watches: it closes when this app ends, however it ends.
    options.input = process::StandardInput::pipe;
    options.output = process::StandardOutput::null;
    try {
        child_ = process::ChildProcess::spawn(options);
    } catch (const process::ProcessError& error) {
        return std::string("the virtual microphone could not be started: ") + error.what();
    }
    return {};
}

std::optional<int> VirtualMicrophoneStarter::runningProcess() {
    if (!child_ || !child_->running()) return std::nullopt;
    return child_->pid();
}

}  // namespace tandril
