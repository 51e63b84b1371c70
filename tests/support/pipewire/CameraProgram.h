#pragma once
#include <filesystem>
#include <string>

#include "support/TempHome.h"

namespace tandril::test {

// The built camera program under a temporary folder of its own, with a producer setting naming
// `producer`: a hard link keeps /proc/PID/exe, and so the setting beside it, in that folder.
class CameraProgram {
public:
    explicit CameraProgram(const std::string& producer);
    std::filesystem::path program() const { return folder_ / "CameraExtension"; }
    // The camera program as the build places it.
    static std::filesystem::path built();

private:
    TempFolder folder_{"tandril-camera-program"};
};

}  // namespace tandril::test
