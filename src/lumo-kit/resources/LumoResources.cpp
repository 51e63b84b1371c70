#include "lumo-kit/resources/LumoResources.h"

#include <system_error>

namespace tandril::lumo {

namespace fs = std::filesystem;

namespace {

struct AppFolders {
    fs::path bundle;
    fs::path resources;
};

AppFolders appFolders(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
        const fs::path app = folder.parent_path().parent_path();
        return {app, app / "Contents" / "Resources"};
    }
    return {folder, folder};
}

bool opens(const fs::path& bundle) {
    std::error_code ec;
    return fs::is_directory(bundle, ec);
}

}  // namespace

fs::path LumoResources::executablePath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

std::vector<fs::path> LumoResources::candidateFolders(const fs::path& executable) {
    std::vector<fs::path> folders;
    if (executable.empty()) return folders;
    const AppFolders app = appFolders(executable);
    const fs::path exeFolder = executable.parent_path();
    folders.push_back(app.resources);
    folders.push_back(app.bundle);
    folders.push_back(exeFolder);
    folders.push_back(exeFolder.parent_path() / "Resources");
    folders.push_back(app.bundle);
    return folders;
}

std::optional<fs::path> LumoResources::search(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        fs::path candidate = folder / bundleName;
        if (opens(candidate)) return candidate;
    }
    return std::nullopt;
}

fs::path LumoResources::resolveBundle(const fs::path& executable) {
    const AppFolders app = appFolders(executable);
    fs::path inResources = app.resources / bundleName;
    if (opens(inResources)) return inResources;
    return app.bundle / bundleName;
}

const fs::path& LumoResources::bundle() {
    static const fs::path path = resolveBundle(executablePath());
    return path;
}

const std::optional<fs::path>& LumoResources::foundBundle() {
    static const std::optional<fs::path> path = search(candidateFolders(executablePath()));
    return path;
}

}  // namespace tandril::lumo
