#include "support/app/AppCopy.h"

#include <fstream>
#include <stdexcept>

#include "support/app/AppProcess.h"

namespace tandril::test {

namespace fs = std::filesystem;

AppCopy::AppCopy(const nlohmann::json& settings) {
    const fs::path original = AppProcess::binary().parent_path().parent_path();
    const fs::path contents = folder_ / "Tandril.app" / "Contents";
    executable_ = contents / "MacOS" / AppProcess::binary().filename();
    fs::create_directories(executable_.parent_path());
    std::error_code error;
    fs::create_hard_link(AppProcess::binary(), executable_, error);
    if (error) fs::copy_file(AppProcess::binary(), executable_);
    for (const auto& entry : fs::directory_iterator(original)) {
        const auto name = entry.path().filename();
        if (name == "MacOS" || name == "Info.json") continue;
        fs::create_symlink(entry.path(), contents / name);
    }
    std::ifstream in(original / "Info.json");
    auto info = nlohmann::json::parse(in, nullptr, false);
    if (!info.is_object()) throw std::runtime_error("this build's Info.json is not a settings object");
    info.update(settings);
    std::ofstream(contents / "Info.json") << info.dump(2);
}

}  // namespace tandril::test
