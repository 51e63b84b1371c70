#include "app/main/launch/MenuBarReopen.h"

#include <unistd.h>

#include <cstring>
#include <string_view>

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

void say(const Fd& socket, std::string_view text) {
    net::writeAll(socket, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  uptimeNow() + peerPatience);
}
}  // namespace

MenuBarReopen::Answer MenuBarReopen::ask(const std::filesystem::path& directory, double timeout) {
    const Seconds deadline = uptimeNow() + timeout;
    try {
        const Fd socket = net::connectLocal((directory / socketName).string(), timeout);
        const std::string_view text(request);
        if (net::writeAll(socket, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), deadline) !=
            net::IoStatus::ok)
            return Answer::none;
        const auto line = readLine(socket, deadline);
        if (line == answer) return Answer::reopened;
        if (line == elsewhere) return Answer::anotherSession;
        return Answer::none;
    } catch (const net::NetError&) {
        return Answer::none;
    }
}

MenuBarReopenListener::MenuBarReopenListener(const std::filesystem::path& directory) : path_(directory / MenuBarReopen::socketName) {
    // Ours to replace: the instance lock says no other instance runs.
    ::unlink(path_.c_str());
    listener_ = net::listenLocal(path_.string());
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
