#include "app/camera/setup/CameraExtensionHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/camera/setup/CameraInstallationPolicy.h"
#include "platform/common/AtomicFile.h"
#include "platform/common/LoginSessions.h"
#include "platform/dispatch/Clock.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/DetachedProcess.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {

std::optional<long long> wholeNumber(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

constexpr std::string_view versionKey = "X-Tandril-Version=";

}  // namespace

long long cameraHost::bootTime() {
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        if (line.rfind("btime ", 0) == 0) return wholeNumber(line.substr(6)).value_or(0);
    }
    return 0;
}

std::string cameraHost::execValue(const fs::path& program) {
    std::string out = "\"";
    // Inside a quoted argument '"', '`', '$' and '\\' take a backslash; the entry's string escapes
    // then double every backslash once more. '%' starts a field code and is doubled.
    for (const char c : program.string()) {
        if (c == '\\') {
            out += "\\\\\\\\";
        } else if (c == '"' || c == '`' || c == '$') {
            out += "\\\\";
            out += c;
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string cameraHost::writeAutostartEntry(const fs::path& entry, const fs::path& program, const std::string& name,
                                            const std::string& what, const std::string& extraLines) {
    if (program.string().find_first_of("\n\r") != std::string::npos)
        return what + "'s path cannot be named in an autostart entry";
    std::error_code error;
    fs::create_directories(entry.parent_path(), error);
    if (error) return "the autostart folder could not be made: " + error.message();
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << name << "\n"
         << "Exec=" << execValue(program) << "\n"
         << "NoDisplay=true\n"
         << "Terminal=false\n"
         << extraLines;
    const int failed = files::replaceFile(entry, text.str());
    if (failed != 0) return "the autostart entry could not be written: " + std::string(std::strerror(failed));
    return {};
}

LinuxCameraExtensionHost::LinuxCameraExtensionHost(std::optional<fs::path> appRoot)
    : appRoot_(appRoot ? *appRoot : runningAppRoot()) {}

fs::path LinuxCameraExtensionHost::runningAppRoot() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path().parent_path().parent_path();
}

fs::path LinuxCameraExtensionHost::executable() const {
    return appRoot_ / "Contents/Library/SystemExtensions" /
           (CameraInstallationPolicy::extensionID() + ".systemextension") / "Contents/MacOS/CameraExtension";
}

bool LinuxCameraExtensionHost::bundled() const {
    struct stat info {};
    return ::stat(executable().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

long long LinuxCameraExtensionHost::bundledVersion() const {
    std::ifstream file(executable().parent_path() / "version");
    std::string line;
    if (!file || !std::getline(file, line)) return 0;
    return wholeNumber(line).value_or(0);
}

fs::path LinuxCameraExtensionHost::entryPath() {
    return paths::configHome() / "autostart" / (CameraInstallationPolicy::extensionID() + ".desktop");
}

std::optional<long long> LinuxCameraExtensionHost::entryVersion() const {
    const auto text = entryText();
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(versionKey, 0) == 0) return wholeNumber(line.substr(versionKey.size()));
    }
    return std::nullopt;
}

std::string LinuxCameraExtensionHost::writeEntry(long long version) {
    return cameraHost::writeAutostartEntry(entryPath(), executable(), "Tandril Camera", "the camera program",
                                           std::string(versionKey) + std::to_string(version) + "\n");
}

std::optional<std::string> LinuxCameraExtensionHost::entryText() const {
    // A pipe or a folder in the entry's place reads as no entry at once, never waited on.
    return files::readSmallFile(entryPath(), 1u << 20);
}

bool LinuxCameraExtensionHost::installed() const {
    if (!bundled()) return false;
    const auto text = entryText();
    if (!text) return false;
    std::istringstream lines(*text);
    const std::string exec = "Exec=" + cameraHost::execValue(executable());
    std::string line;
    while (std::getline(lines, line))
        if (line == exec) return true;
    return false;
}

std::string LinuxCameraExtensionHost::restoreEntry(const std::optional<std::string>& text) {
    const fs::path entry = entryPath();
    if (!text) {
        std::error_code error;
        fs::remove(entry, error);
        return error ? "the autostart entry could not be removed: " + error.message() : std::string();
    }
    const int failed = files::replaceFile(entry, *text);
    return failed ? "the autostart entry could not be written: " + std::string(std::strerror(failed)) : std::string();
}

std::string LinuxCameraExtensionHost::startDetached() {
    int pid = 0;
    started_.reset();
    const std::string error = process::spawnDetached(executable().string(), "the camera program", &pid);
    if (error.empty() && pid > 0) started_ = pid;
    return error;
}

namespace {

// Whether `pid` runs a camera program (`program` itself, when given) and belongs to this user. An
// ended process has no program; one whose file was replaced since it started still counts.
bool cameraProgramOfOurs(int pid, const fs::path* program = nullptr) {
    std::error_code error;
    std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    if (error) return false;
    constexpr std::string_view replaced = " (deleted)";
    if (exe.size() > replaced.size() && exe.ends_with(replaced)) exe.resize(exe.size() - replaced.size());
    if (program ? fs::path(exe) != *program : fs::path(exe).filename() != "CameraExtension") return false;
    struct stat info {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::getuid();
}

}  // namespace

std::optional<int> LinuxCameraExtensionHost::runningProgram() const {
    // The carried program only: another app tree's, or a test's, is not this app's to keep; nor is
    // one another login of this user runs (each login keeps its own), or one whose login cannot be
    // told while this app's can.
    std::error_code ignored;
    const fs::path program = fs::weakly_canonical(executable(), ignored);
    if (started_ && cameraProgramOfOurs(*started_, &program)) return started_;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        int pid = 0;
        std::from_chars(name.data(), name.data() + name.size(), pid);
        if (pid > 0 && cameraProgramOfOurs(pid, &program) && inThisLoginSession(pid, UnknownSession::notOurs)) return pid;
    }
    return std::nullopt;
}

bool LinuxCameraExtensionHost::stop(int pid) {
    // The pid comes from the PipeWire graph: signal it only when it runs a camera program of ours.
    if (!cameraProgramOfOurs(pid)) return false;
    const auto process = process::ProcessReference::open(pid);
    if (!process) return true;  // already gone
    if (!process->sendSignal(SIGTERM)) return true;
    const Seconds deadline = uptimeNow() + stopGrace;
    for (;;) {
        const Seconds left = deadline - uptimeNow();
        if (left <= 0) return false;
        pollfd entry{process->descriptor(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left * 1000) + 1);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool LinuxCameraExtensionHost::trusted() const {
    return CameraInstallationPolicy::admits(appRoot_ / "Contents/MacOS/Tandril", executable(), appRoot_, ::getuid());
}

}  // namespace tandril
