#include "app/main/launch/MenuBarReopen.h"

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/main/launch/MenuBarInstance.h"
#include "platform/common/LoginSessions.h"
#include "platform/net/Socket.h"

namespace tandril {

namespace {
constexpr double peerPatience = 0.25;

// Reads until `expected` (or anything longer) arrived, the peer ended or `deadline` passed.
bool readsExactly(const Fd& socket, std::string_view expected, Seconds deadline) {
    std::string got;
    std::uint8_t buffer[32];
    while (got.size() < expected.size()) {
        std::size_t count = 0;
        if (net::readSome(socket, MutableByteView(buffer, sizeof buffer), deadline, count) != net::IoStatus::ok) return false;
        got.append(reinterpret_cast<const char*>(buffer), count);
    }
    return got == expected;
}

// One line (up to its line feed), or nothing once the peer ended or `deadline` passed.
std::optional<std::string> readLine(const Fd& socket, Seconds deadline) {
    std::string got;
    std::uint8_t buffer[32];
    while (got.find('\n') == std::string::npos && got.size() < 64) {
        std::size_t count = 0;
        if (net::readSome(socket, MutableByteView(buffer, sizeof buffer), deadline, count) != net::IoStatus::ok)
            return std::nullopt;
        got.append(reinterpret_cast<const char*>(buffer), count);
    }
    return got;
}

// The socket as bind and connect name it. A socket's name holds at most 107 bytes; a folder deep
// enough that the whole path does not fit is reached through this process's descriptor of it, so
// the socket stays beside the lock wherever the data folder is.
struct Reach {
    Fd folder;
    std::string name;
};
Reach reach(const std::filesystem::path& directory) {
    std::string full = (directory / MenuBarReopen::socketName).string();
    if (full.size() < sizeof(sockaddr_un::sun_path)) return {Fd(), std::move(full)};
    Fd folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throw net::NetError(errno, "open " + directory.string());
    std::string name = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + MenuBarReopen::socketName;
    return {std::move(folder), std::move(name)};
}

// How long a launch that found the lock held tries to reach a socket that is not there yet: the
// running instance makes it right after taking the lock, so only that instant is bridged.
constexpr double listenerPatience = 2;

void say(const Fd& socket, std::string_view text) {
    net::writeAll(socket, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  uptimeNow() + peerPatience);
}
}  // namespace

MenuBarReopen::Answer MenuBarReopen::ask(const std::filesystem::path& directory, double timeout) {
    const Seconds deadline = uptimeNow() + timeout;
    const Seconds patience = uptimeNow() + std::min(timeout, listenerPatience);
    try {
        const Reach socketPath = reach(directory);
        Fd socket;
        for (;;) {
            try {
                socket = net::connectLocal(socketPath.name, std::max(0.0, deadline - uptimeNow()));
                break;
            } catch (const net::NetError& error) {
                const int code = error.code().value();
                if ((code != ENOENT && code != ECONNREFUSED) || uptimeNow() >= patience) throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string_view text(request);
        if (net::writeAll(socket, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), deadline) !=
            net::IoStatus::ok)
            return Answer::none;
        // The running instance answers once its menu can be shown; the connection ends with it.
        const auto line = readLine(socket, deadline);
        if (line == answer) return Answer::reopened;
        if (line == elsewhere) return Answer::anotherSession;
        return Answer::none;
    } catch (const net::NetError&) {
        return Answer::none;
    }
}

MenuBarReopen::Claim MenuBarReopen::claim(const std::filesystem::path& directory, double patience) {
    const Seconds deadline = uptimeNow() + patience;
    const auto socket = directory / socketName;
    for (;;) {
        try {
            return {std::make_unique<MenuBarInstance>(directory), Answer::none};
        } catch (const MenuBarInstance::Error& error) {
            if (error.failure() != MenuBarInstance::Failure::alreadyRunning) throw;
        }
        const double left = deadline - uptimeNow();
        if (left <= 0) return {};
        if (const Answer answer = ask(directory, left); answer != Answer::none) return {nullptr, answer};
        // Nobody answers: the holder is on its way out. Its socket went before the lock goes; one
        // that shows again belongs to a launch that took the lock first, and is asked.
        AppDiagnostics::record("app", "the running instance does not answer: this launch waits for it to quit");
        for (;;) {
            try {
                return {std::make_unique<MenuBarInstance>(directory), Answer::none};
            } catch (const MenuBarInstance::Error& error) {
                if (error.failure() != MenuBarInstance::Failure::alreadyRunning) throw;
            }
            if (uptimeNow() >= deadline) return {};
            std::error_code missing;
            if (std::filesystem::symlink_status(socket, missing).type() == std::filesystem::file_type::socket) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

MenuBarReopenListener::MenuBarReopenListener(const std::filesystem::path& directory) : path_(directory / MenuBarReopen::socketName) {
    // Ours to replace: the instance lock says no other instance runs.
    ::unlink(path_.c_str());
    listener_ = net::listenLocal(reach(directory).name);
}

MenuBarReopenListener::~MenuBarReopenListener() {
    if (listener_) ::unlink(path_.c_str());
}

int MenuBarReopenListener::takeRequests() {
    int taken = 0;
    for (;;) {
        std::optional<Fd> peer;
        try {
            peer = net::acceptConnection(listener_, uptimeNow());
        } catch (const net::NetError&) {
            break;
        }
        if (!peer) break;
        if (net::peerUser(*peer) != static_cast<unsigned>(::geteuid())) continue;
        if (!readsExactly(*peer, MenuBarReopen::request, uptimeNow() + peerPatience)) continue;
        const auto process = net::peerProcess(*peer);
        if (process && !inThisLoginSession(*process)) {
            say(*peer, MenuBarReopen::elsewhere);
            continue;
        }
        say(*peer, MenuBarReopen::answer);
        ++taken;
    }
    return taken;
}

}  // namespace tandril
