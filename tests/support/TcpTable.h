#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tandril::test {

// An IPv4 TCP connection from local port `local` to remote port `remote`, as the kernel's socket
// table shows it; none when the table has no such entry.
struct TcpEntry {
    bool established = false;
    unsigned long unsent = 0;  // sent but not yet acknowledged by the other end
    unsigned long unread = 0;  // received but not yet read by the application (a listener: the connections in its queue)
    unsigned long inode = 0;   // 0 while no program holds it: a listener's connection not yet accepted, or one closed
};

// One line of the kernel's table of IPv4 TCP sockets.
struct TcpRow {
    std::string localAddress;  // the kernel's 32-bit word in hexadecimal, least significant byte first
    unsigned long localPort = 0;
    unsigned long remotePort = 0;
    std::string state;  // "01" established, "0A" listening, ...
    TcpEntry entry;
};

// The table as one read of /proc/net/tcp gives it. The kernel writes the table a page at a time
// and finds its place again at each read by how far into its hash bucket it was: a socket that
// leaves ahead of that place between two reads moves the rest up, and the read passes over one of
// them. So a socket absent from one read may still be there while sockets beside it come and go
// (other programs' included); the lookups below read again before taking it as gone.
inline std::vector<TcpRow> tcpTable() {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    std::vector<TcpRow> rows;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto colon = localAddress.rfind(':');
        const auto queueColon = queues.find(':');
        if (colon == std::string::npos || queueColon == std::string::npos || remoteAddress.rfind(':') == std::string::npos)
            continue;
        TcpRow row;
        row.localAddress = localAddress.substr(0, colon);
        row.localPort = std::stoul(localAddress.substr(colon + 1), nullptr, 16);
        row.remotePort = std::stoul(remoteAddress.substr(remoteAddress.rfind(':') + 1), nullptr, 16);
        row.state = state;
        row.entry = TcpEntry{state == "01", std::stoul(queues.substr(0, queueColon), nullptr, 16),
                             std::stoul(queues.substr(queueColon + 1), nullptr, 16), inode.empty() ? 0 : std::stoul(inode)};
        rows.push_back(std::move(row));
    }
    return rows;
}

// How many reads of the table find a socket before it is taken as absent.
constexpr int tcpTableReads = 3;

inline std::optional<TcpEntry> tcpEntry(std::uint16_t local, std::uint16_t remote) {
    for (int read = 0; read < tcpTableReads; ++read) {
        std::optional<TcpEntry> found;
        for (const TcpRow& row : tcpTable()) {
            if (row.localPort != local || row.remotePort != remote) continue;
            found = row.entry;
            if (found->established) break;  // over an older closed one with the same ports
        }
        if (found) return found;
    }
    return std::nullopt;
}

// How many IPv4 TCP connections this computer's side on local port `port` still holds (a listener's
// accepted ones and those waiting in its queue): none once it has taken and closed them all. A
// connection the program closed is no longer counted while the kernel finishes it: one closed
// before its peer's request came (its peer closing too) stays in TIME_WAIT for a minute. A read
// that passes over one counts too few, never too many: the most of several reads is taken.
inline std::size_t connectionsOn(std::uint16_t port) {
    std::size_t most = 0;
    for (int read = 0; read < tcpTableReads; ++read) {
        std::size_t count = 0;
        for (const TcpRow& row : tcpTable()) {
            // Established, a handshake half done, or closed by the peer alone: the program still holds these.
            const bool held = row.state == "01" || row.state == "03" || row.state == "08";
            if (held && row.localPort == port) ++count;
        }
        most = std::max(most, count);
    }
    return most;
}

// The IPv4 address ("127.0.0.1", "0.0.0.0") an IPv4 TCP listener on `port` is bound to; none when
// nothing listens there.
inline std::optional<std::string> listeningAddress(std::uint16_t port) {
    for (int read = 0; read < tcpTableReads; ++read) {
        for (const TcpRow& row : tcpTable()) {
            if (row.state != "0A" || row.localPort != port) continue;
            const unsigned long word = std::stoul(row.localAddress, nullptr, 16);
            return std::to_string(word & 0xff) + "." + std::to_string((word >> 8) & 0xff) + "." +
                   std::to_string((word >> 16) & 0xff) + "." + std::to_string((word >> 24) & 0xff);
        }
    }
    return std::nullopt;
}

}  // namespace tandril::test
