#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tandril::CameraInstallationPolicy {

// The app identifier, and the camera program's identifier beside it.
std::string hostID();
std::string extensionID();

// A program the installation may vouch for: a regular file (not a link) inside `appRoot`, owned
// by `uid` or root, and writable by nobody else (neither group nor others).
bool trustedProgram(const std::filesystem::path& program, const std::filesystem::path& appRoot, uid_t uid);

// Whether the installation may be asked for: both programs trusted, and the camera program's
// producer setting (the first line of "producer" beside it) naming this app's executable.
bool admits(const std::filesystem::path& appExecutable, const std::filesystem::path& extensionExecutable,
            const std::filesystem::path& appRoot, uid_t uid);

}  // namespace tandril::CameraInstallationPolicy
