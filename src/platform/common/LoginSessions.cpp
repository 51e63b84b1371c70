#include "platform/common/LoginSessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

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
// empty when it cannot be read.
std::map<std::uint64_t, std::uint64_t> namedUnixPeers() {
    std::map<std::uint64_t, std::uint64_t> peers;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return peers;
    const timeval patience{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << TCP_ESTABLISHED;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask)) {
        ::close(fd);
        return peers;
    }
    alignas(nlmsghdr) static thread_local char buffer[32768];
    for (bool done = false; !done;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            peers.clear();  // a table read in part could leave out the very socket asked about
            break;
        }
        auto left = static_cast<unsigned>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_type == NLMSG_ERROR) peers.clear();
                done = true;
                break;
            }
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
            const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            auto attributes = static_cast<unsigned>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
            bool named = false;
            std::optional<std::uint32_t> peer;
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(message) + 1);
                 RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
                if (attribute->rta_type == UNIX_DIAG_NAME && RTA_PAYLOAD(attribute) > 0) named = true;
                if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                    std::uint32_t inode = 0;
                    std::memcpy(&inode, RTA_DATA(attribute), sizeof inode);
                    peer = inode;
                }
            }
            if (named && peer && *peer != 0) peers[message->udiag_ino] = *peer;
        }
    }
    ::close(fd);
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
