#include "platform/common/LoginSessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/common/MicRingName.h"

namespace tandril {

namespace {

// A file of /proc, up to `limit` bytes; empty when it cannot be read. Close-on-exec: a descriptor
// open meanwhile would reach every child started on another thread.
std::string readProcFile(const std::string& path, std::size_t limit) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; text.size() < limit && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

std::mutex displayLock;
std::string& displaySession() {
    static std::string id;
    return id;
}

// The session a process names itself: its XDG_SESSION_ID, else its logind session scope.
std::string ownSession(const std::optional<std::string>& named, const std::string& cgroup) {
    if (named && micRingDetail::plainSessionID(*named)) return *named;
    return micRingDetail::cgroupSession(cgroup);
}

}  // namespace

void adoptUserDisplaySession(std::string id) {
    if (!micRingDetail::plainSessionID(id)) id.clear();
    std::lock_guard guard(displayLock);
    displaySession() = std::move(id);
}

std::string userDisplaySession() {
    std::lock_guard guard(displayLock);
    return displaySession();
}

std::string loginSession() {
    const char* named = std::getenv("XDG_SESSION_ID");
    std::string own = ownSession(named ? std::optional<std::string>(named) : std::nullopt,
                                 readProcFile("/proc/self/cgroup", 65536));
    return own.empty() ? userDisplaySession() : own;
}

std::optional<std::string> startingEnvironment(pid_t pid, const std::string& name) {
    if (pid <= 0) return std::nullopt;
    const std::string text = readProcFile("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    const std::string prefix = name + "=";
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\0', at);
        const std::string_view entry(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
        if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

std::string processName(pid_t pid) {
    if (pid <= 0) return {};
    std::string name = readProcFile("/proc/" + std::to_string(pid) + "/comm", 256);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string processLoginSession(pid_t pid) {
    if (pid <= 0) return {};
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string own = ownSession(startingEnvironment(pid, "XDG_SESSION_ID"), readProcFile(folder + "/cgroup", 65536));
    if (!own.empty()) return own;
    // Only a process of this user belongs to this user's graphical session.
    struct stat owner{};
    if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) return {};
    return userDisplaySession();
}

bool isThisLoginSession(const std::string& theirs, UnknownSession unknown) {
    const std::string ours = loginSession();
    if (ours.empty()) return true;
    if (theirs.empty() || !micRingDetail::plainSessionID(theirs)) return unknown == UnknownSession::ours;
    return theirs == ours;
}

bool inThisLoginSession(pid_t pid, UnknownSession unknown) { return isThisLoginSession(processLoginSession(pid), unknown); }

}  // namespace tandril
