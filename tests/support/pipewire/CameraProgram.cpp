#include "support/pipewire/CameraProgram.h"

#include <fstream>

namespace tandril::test {

namespace fs = std::filesystem;

fs::path CameraProgram::built() {
    return fs::path(TANDRIL_BUILD_DIR) /
           "Tandril.app/Contents/Library/SystemExtensions/app.tandril.pellion.camera.extension.systemextension/"
           "Contents/MacOS/CameraExtension";
}

CameraProgram::CameraProgram(const std::string& producer) {
    std::error_code error;
    fs::create_hard_link(built(), program(), error);
    if (error) fs::copy_file(built(), program());
    std::ofstream(folder_ / "producer") << producer << "\n";
}

}  // namespace tandril::test
