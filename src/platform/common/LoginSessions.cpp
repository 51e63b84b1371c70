#include "platform/common/LoginSessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/common/MicRingName.h"
#include "platform/common/SocketTable.h"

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

// The unix sockets process `pid` holds, by inode; none when its descriptors cannot be read.
std::set<std::uint64_t> socketsOf(pid_t pid) {
    std::set<std::uint64_t> found;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    constexpr std::string_view opening = "socket:[";
    while (const dirent* entry = ::readdir(dir)) {
        char target[64];
        const ssize_t got = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
        if (got <= 0 || static_cast<std::size_t>(got) >= sizeof target) continue;
        const std::string_view link(target, static_cast<std::size_t>(got));
        if (!link.starts_with(opening) || !link.ends_with(']')) continue;
        std::uint64_t inode = 0;
        const char* end = target + got - 1;
        if (std::from_chars(target + opening.size(), end, inode).ptr == end) found.insert(inode);
    }
    ::closedir(dir);
    return found;
}

// The connected unix sockets of this network namespace that carry an address (an accepted one
// carries its listener's), each with the socket on its other end, from the kernel's socket table;
// empty when it cannot be read whole.
std::map<std::uint64_t, std::uint64_t> namedUnixPeers() {
    std::map<std::uint64_t, std::uint64_t> peers;
    const auto sockets = connectedUnixSockets(std::chrono::seconds(1));
    if (!sockets) return peers;
    for (const auto& [inode, socket] : *sockets)
        if (!socket.name.empty() && socket.peer != 0) peers[inode] = socket.peer;
    return peers;
}

// The pid process `pid` has in its own pid namespace: the last of its NSpid; 0 when it is gone.
pid_t ownNamespacePid(pid_t pid) {
    const std::string status = readProcFile("/proc/" + std::to_string(pid) + "/status", 16384);
    if (status.empty()) return 0;
    const auto at = status.find("\nNSpid:");
    if (at == std::string::npos) return pid;  // a kernel that has no pid namespaces to show
    const auto end = status.find('\n', at + 1);
    const std::string_view line(status.data() + at + 7, (end == std::string::npos ? status.size() : end) - at - 7);
    const auto last = line.find_last_of(" \t");
    const std::string_view number = last == std::string_view::npos ? line : line.substr(last + 1);
    pid_t own = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), own).ptr != number.data() + number.size()) return 0;
    return own;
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

std::vector<pid_t> unixClientsCalled(pid_t server, pid_t ownPid) {
    std::vector<pid_t> found;
    if (server <= 0 || ownPid <= 0) return found;
    const auto held = socketsOf(server);
    if (held.empty()) return found;
    std::set<std::uint64_t> farEnds;
    for (const auto& [inode, peer] : namedUnixPeers())
        if (held.contains(inode)) farEnds.insert(peer);
    if (farEnds.empty()) return found;
    const auto connected = [&farEnds](pid_t pid) {
        const auto sockets = socketsOf(pid);
        return std::any_of(sockets.begin(), sockets.end(), [&farEnds](std::uint64_t inode) { return farEnds.contains(inode); });
    };
    // A client on the host is the process of its own pid, found without a walk of every process.
    if (ownNamespacePid(ownPid) == ownPid && connected(ownPid)) return {ownPid};
    DIR* processes = ::opendir("/proc");
    if (!processes) return found;
    while (const dirent* entry = ::readdir(processes)) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size() || pid <= 0)
            continue;
        if (pid != ownPid && ownNamespacePid(pid) == ownPid && connected(pid)) found.push_back(pid);
    }
    ::closedir(processes);
    return found;
}

bool isThisLoginSession(const std::string& theirs, UnknownSession unknown) {
    const std::string ours = loginSession();
    if (ours.empty()) return true;
    if (theirs.empty() || !micRingDetail::plainSessionID(theirs)) return unknown == UnknownSession::ours;
    return theirs == ours;
}

bool inThisLoginSession(pid_t pid, UnknownSession unknown) { return isThisLoginSession(processLoginSession(pid), unknown); }

}  // namespace tandril
