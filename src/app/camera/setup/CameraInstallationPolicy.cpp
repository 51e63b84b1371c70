#include "app/camera/setup/CameraInstallationPolicy.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/common/Identifiers.h"

namespace tandril::CameraInstallationPolicy {

namespace fs = std::filesystem;

std::string hostID() { return identifiers::appIdentifier(); }
std::string extensionID() { return identifiers::appIdentifier() + ".camera.extension"; }

namespace {

bool inside(const fs::path& path, const fs::path& root) {
    std::error_code error;
    const fs::path canonicalRoot = fs::canonical(root, error);
    if (error) return false;
    const fs::path canonicalPath = fs::canonical(path, error);
    if (error) return false;
    auto r = canonicalRoot.begin();
    auto p = canonicalPath.begin();
    for (; r != canonicalRoot.end(); ++r, ++p)
        if (p == canonicalPath.end() || *p != *r) return false;
    return true;
}

}  // namespace

bool trustedProgram(const fs::path& program, const fs::path& appRoot, uid_t uid) {
    struct stat info {};
    if (::lstat(program.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return false;
    if (info.st_uid != uid && info.st_uid != 0) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return inside(program, appRoot);
}

bool admits(const fs::path& appExecutable, const fs::path& extensionExecutable, const fs::path& appRoot, uid_t uid) {
    if (!trustedProgram(appExecutable, appRoot, uid)) return false;
    if (!trustedProgram(extensionExecutable, appRoot, uid)) return false;
    std::ifstream setting(extensionExecutable.parent_path() / "producer");
    std::string named;
    if (!setting || !std::getline(setting, named) || named.empty()) return false;
    std::error_code error;
    return fs::equivalent(fs::path(named), appExecutable, error) && !error;
}

}  // namespace tandril::CameraInstallationPolicy
