#include "app/mic/VirtualMicrophoneStarter.h"

#include "app/camera/setup/CameraExtensionHost.h"
#include "app/mic/PhoneMicListening.h"
#include "platform/paths/Paths.h"
#include "platform/process/DetachedProcess.h"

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

fs::path VirtualMicrophoneStarter::entryPath() {
    return paths::configHome() / "autostart" / (PhoneMicListening::deviceUID() + ".desktop");
}

std::string VirtualMicrophoneStarter::ensureRunning(bool installed) {
    if (installed) return {};
    const std::string written =
        cameraHost::writeAutostartEntry(entryPath(), program_, "Tandril Microphone", "the virtual microphone");
    if (!written.empty()) return written;
    return process::spawnDetached(program_.string(), "the virtual microphone");
}

}  // namespace tandril
