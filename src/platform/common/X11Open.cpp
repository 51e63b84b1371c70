#include "platform/common/X11Open.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/common/Fd.h"

namespace tandril::x11 {
namespace {

using Clock = std::chrono::steady_clock;

std::string socketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

// The address Xlib tries first (the abstract name, with `abstract`) or second (the socket file).
std::pair<sockaddr_un, socklen_t> address(int number, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath(number);
    const std::size_t at = abstract ? 1 : 0;
    std::memcpy(address.sun_path + at, path.data(), path.size());
    return {address, socklen_t(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1))};
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(left);
}

// A connection to the server, as Xlib makes it: the abstract socket, else the file when nothing
// listens on that name. A full queue of connections not yet taken is waited out until `deadline`.
Fd connectTo(int number, Clock::time_point deadline, std::string& why) {
    for (;;) {
        int error = 0;
        for (const bool abstract : {true, false}) {
            Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (!fd) {
                why = std::string("no socket: ") + std::strerror(errno);
                return {};
            }
            const auto [to, length] = address(number, abstract);
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), length) == 0) return fd;
            error = errno;
            if (error != ENOENT && error != ECONNREFUSED) break;
        }
        if (error != EAGAIN) {
            why = "nothing listens on display :" + std::to_string(number) + " (" + std::strerror(error) + ")";
            return {};
        }
        if (millisecondsUntil(deadline) == 0) {
            why = "display :" + std::to_string(number) + " takes no new connection";
            return {};
        }
        ::poll(nullptr, 0, 20);
    }
}

// This process's sockets, by their inode ("socket:[N]").
std::set<std::string> openSockets(std::set<int>* fds = nullptr) {
    std::set<std::string> sockets;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return sockets;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (*end || end == entry->d_name || fd == own) continue;
        char target[64];
        const ssize_t length = ::readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = 0;
        if (std::strncmp(target, "socket:", 7) != 0) continue;
        sockets.insert(target);
        if (fds) fds->insert(int(fd));
    }
    ::closedir(folder);
    return sockets;
}

// Whether `fd` is connected to the server's abstract socket or its file.
bool connectedTo(int fd, int number) {
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX) return false;
    for (const bool abstract : {true, false}) {
        const auto [server, serverLength] = address(number, abstract);
        const socklen_t named = abstract ? serverLength : socklen_t(offsetof(sockaddr_un, sun_path) + std::strlen(server.sun_path));
        const socklen_t got = abstract ? length : socklen_t(offsetof(sockaddr_un, sun_path) + strnlen(peer.sun_path, sizeof peer.sun_path));
        if (got == named && std::memcmp(peer.sun_path, server.sun_path, named - offsetof(sockaddr_un, sun_path)) == 0) return true;
    }
    return false;
}

// The authorization Xlib sends to local display `number`: the entry of the authority file
// (XAUTHORITY, else ~/.Xauthority) for this host's local connections or any host, for that display
// or any; none without one.
std::pair<std::string, std::string> cookieFor(int number) {
    std::string path;
    if (const char* file = std::getenv("XAUTHORITY"); file && *file) path = file;
    else if (const char* home = std::getenv("HOME"); home && *home) path = std::string(home) + "/.Xauthority";
    Fd fd(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 1 << 20) return {};
    std::string file(std::size_t(info.st_size), '\0');
    if (::read(fd.get(), file.data(), file.size()) != ssize_t(file.size())) return {};
    char host[256] = {};
    (void)::gethostname(host, sizeof host - 1);
    const std::string display = std::to_string(number);
    std::size_t at = 0;
    const auto field = [&](std::string& out) {
        if (at + 2 > file.size()) return false;
        const std::size_t length = std::size_t(std::uint8_t(file[at])) << 8 | std::uint8_t(file[at + 1]);
        if (at + 2 + length > file.size()) return false;
        out.assign(file, at + 2, length);
        at += 2 + length;
        return true;
    };
    while (at + 2 <= file.size()) {
        const unsigned family = unsigned(std::uint8_t(file[at])) << 8 | std::uint8_t(file[at + 1]);
        at += 2;
        std::string address, entryNumber, name, data;
        if (!field(address) || !field(entryNumber) || !field(name) || !field(data)) break;
        constexpr unsigned local = 256, wild = 65535;
        const bool here = family == wild || (family == local && address == host);
        if (here && (entryNumber.empty() || entryNumber == display) && name == "MIT-MAGIC-COOKIE-1") return {name, data};
    }
    return {};
}

}  // namespace

int localDisplayNumber(const char* name) {
    if (!name || !*name) name = std::getenv("DISPLAY");  // as Xlib reads an empty name
    if (!name) return -1;
    std::string text = name;
    if (text.starts_with("unix:")) text.erase(0, 4);
    if (!text.starts_with(":")) return -1;
    char* end = nullptr;
    const long number = std::strtol(text.c_str() + 1, &end, 10);
    if (end == text.c_str() + 1 || number < 0 || number > 65535 || (*end && *end != '.')) return -1;
    return int(number);
}

bool serverAnswers(int number, double seconds, std::string* why, Fd* kept) {
    std::string reason;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Fd fd = connectTo(number, deadline, reason);
    if (!fd) {
        if (why) *why = reason;
        return false;
    }
    // A setup of protocol 11.0 in this machine's byte order, with the cookie Xlib would send: a
    // server answers it at once, and one that refuses it (and notes the refusal) answers too.
    const auto [name, data] = cookieFor(number);
    const auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
    std::vector<unsigned char> setup(12 + padded(name.size()) + padded(data.size()), 0);
    const std::uint16_t one = 1, major = 11, nameLength = std::uint16_t(name.size()), dataLength = std::uint16_t(data.size());
    setup[0] = *reinterpret_cast<const unsigned char*>(&one) ? 'l' : 'B';
    std::memcpy(&setup[2], &major, 2);
    std::memcpy(&setup[6], &nameLength, 2);
    std::memcpy(&setup[8], &dataLength, 2);
    std::memcpy(&setup[12], name.data(), name.size());
    std::memcpy(&setup[12 + padded(name.size())], data.data(), data.size());
    if (::send(fd.get(), setup.data(), setup.size(), MSG_NOSIGNAL) != ssize_t(setup.size())) {
        if (why) *why = "display :" + std::to_string(number) + " took no setup";
        return false;
    }
    for (;;) {
        pollfd answer{fd.get(), POLLIN, 0};
        const int ready = ::poll(&answer, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {  // an answer, or the server closing the connection: no hang either way
            if (kept) *kept = std::move(fd);
            return true;
        }
        if (why) *why = "display :" + std::to_string(number) + " did not answer a connection within " + std::to_string(int(seconds)) + " s";
        return false;
    }
}

OpenWatch::OpenWatch(const char* name, double seconds) : number_(localDisplayNumber(name)) {
    if (number_ < 0) return;
    answered_ = serverAnswers(number_, seconds, &why_, &asked_);
    if (!answered_) return;
    before_ = openSockets();
    watcher_ = std::thread([this, seconds] { watch(seconds); });
}

OpenWatch::~OpenWatch() { (void)finish(); }

bool OpenWatch::finish() {
    {
        std::lock_guard hold(lock_);
        ended_ = true;
    }
    changed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    asked_.reset();
    return cut_;
}

void OpenWatch::abandon(void* display) {
    static std::mutex lock;
    static auto* kept = new std::vector<void*>;
    std::lock_guard hold(lock);
    kept->push_back(display);
}

void OpenWatch::watch(double seconds) {
    std::unique_lock hold(lock_);
    if (changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return ended_; })) return;
    // The open still waits: the connections it made end, and with them its wait. Under the lock,
    // so that an open that returned meanwhile learns of it at `finish`.
    std::set<int> fds;
    openSockets(&fds);
    for (const int fd : fds) {
        char target[64];
        const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = 0;
        if (before_.contains(target) || !connectedTo(fd, number_)) continue;
        ::shutdown(fd, SHUT_RDWR);
        cut_ = true;
    }
}

}  // namespace tandril::x11
