#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tandril {

// Keeps the virtual microphone running like an installed device: an XDG autostart entry starts it
// at every login, and the app starts it detached (so it outlives the app) whenever its node is
// missing.
class VirtualMicrophoneStarter {
public:
    // `program` is the TandrilMicrophone helper; by default the one beside this app's executable.
    explicit VirtualMicrophoneStarter(std::optional<std::filesystem::path> program = std::nullopt);

    const std::filesystem::path& program() const { return program_; }
    // $XDG_CONFIG_HOME/autostart/<developer prefix>.pellion.microphone.desktop
    static std::filesystem::path entryPath();

    // Called with the listener's `installed()`: when the node is missing, writes the entry and
    // starts the program. Empty when nothing was needed or it started; else the error.
    std::string ensureRunning(bool installed);

private:
    std::filesystem::path program_;
};

}  // namespace tandril
