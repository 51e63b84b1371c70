#include "app/mic/VirtualMicrophoneStarter.h"

#include <algorithm>

#include "app/mic/PhoneMicListening.h"
#include "platform/common/MicRingName.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildProcess.h"

namespace tandril {

namespace fs = std::filesystem;

VirtualMicrophoneStarter::VirtualMicrophoneStarter(Queue& main, std::optional<fs::path> program,
                                                   std::function<void(const std::string&)> log)
    : log_(std::move(log)),
      keeper_(main, "virtual microphone",
              {[this] { return connected_.value_or(false) && !installed_.value_or(false); },
               [this] { return installed_.value_or(false); }, [this] { return start(); }},
              log_) {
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
    return keeper_.ensure();
}

process::ProgramKeeper::Start VirtualMicrophoneStarter::start() {
    process::SpawnOptions options;
    options.executable = program_.string();
    // The ring's name as this app writes it, so that the program reads the ring the app writes.
    options.environment.set["PELLION_MIC_SHM"] = micRingName();
    // The pipe the program watches: it closes when this app ends, however it ends.
    options.input = process::StandardInput::pipe;
    options.output = process::StandardOutput::null;
    try {
        return {process::keptChild(process::ChildProcess::spawn(options)), false, {}};
    } catch (const process::ProcessError& error) {
        return {nullptr, false, std::string("the virtual microphone could not be started: ") + error.what()};
    }
}

std::optional<int> VirtualMicrophoneStarter::runningProcess() { return keeper_.runningProcess(); }

}  // namespace tandril
