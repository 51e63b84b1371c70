#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tandril::test {

// An IPv4 TCP connection from local port `local` to remote port `remote`, as the kernel's socket
// table shows it; none when the table has no such entry.
struct TcpEntry {
    bool established = false;
    unsigned long unsent = 0;  // sent but not yet acknowledged by the other end
    unsigned long unread = 0;  // received but not yet read by the application
};

inline std::optional<TcpEntry> tcpEntry(std::uint16_t local, std::uint16_t remote) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    std::optional<TcpEntry> found;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues;
        auto port = [](const std::string& address) {
            return std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16);
        };
        if (port(localAddress) != local || port(remoteAddress) != remote) continue;
        const auto colon = queues.find(':');
        found = TcpEntry{state == "01", std::stoul(queues.substr(0, colon), nullptr, 16),
                         std::stoul(queues.substr(colon + 1), nullptr, 16)};
        if (found->established) break;  // over an older closed one with the same ports
    }
    return found;
}

// How many IPv4 TCP connections this computer's side on local port `port` still holds (a listener's
// accepted ones and those waiting in its queue): none once it has taken and closed them all. A
// connection the program closed is no longer counted while the kernel finishes it: one closed
// before its peer's request came (its peer closing too) stays in TIME_WAIT for a minute.
inline std::size_t connectionsOn(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    std::size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state;
        fields >> slot >> localAddress >> remoteAddress >> state;
        const auto colon = localAddress.rfind(':');
        // Established, a handshake half done, or closed by the peer alone: the program still holds these.
        const bool held = state == "01" || state == "03" || state == "08";
        if (held && std::stoul(localAddress.substr(colon + 1), nullptr, 16) == port) ++count;
    }
    return count;
}

// The IPv4 address ("127.0.0.1", "0.0.0.0") an IPv4 TCP listener on `port` is bound to; none when
// nothing listens there.
inline std::optional<std::string> listeningAddress(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state;
        fields >> slot >> localAddress >> remoteAddress >> state;
        const auto colon = localAddress.rfind(':');
        if (state != "0A" || std::stoul(localAddress.substr(colon + 1), nullptr, 16) != port) continue;
        // The address is the kernel's 32-bit word in hexadecimal, least significant byte first.
        const unsigned long word = std::stoul(localAddress.substr(0, colon), nullptr, 16);
        return std::to_string(word & 0xff) + "." + std::to_string((word >> 8) & 0xff) + "." +
               std::to_string((word >> 16) & 0xff) + "." + std::to_string((word >> 24) & 0xff);
    }
    return std::nullopt;
}

}  // namespace tandril::test
