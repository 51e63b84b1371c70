#include "app/mic/VirtualMicrophoneStarter.h"

#include <cstring>
#include <sstream>

#include "app/camera/setup/CameraExtensionHost.h"
#include "app/mic/PhoneMicListening.h"
#include "platform/common/AtomicFile.h"
#include "platform/paths/Paths.h"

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
    if (program_.string().find_first_of("\n\r") != std::string::npos)
        return "the virtual microphone's path cannot be named in an autostart entry";
    const fs::path entry = entryPath();
    std::error_code error;
    fs::create_directories(entry.parent_path(), error);
    if (error) return "the autostart folder could not be made: " + error.message();
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Tandril Microphone\n"
         << "Exec=" << cameraHost::execValue(program_) << "\n"
         << "NoDisplay=true\n"
         << "Terminal=false\n";
    if (const int failed = files::replaceFile(entry, entry.string() + ".new", text.str()); failed != 0)
        return "the autostart entry could not be written: " + std::string(std::strerror(failed));
    return cameraHost::spawnDetached(program_);
}

}  // namespace tandril
