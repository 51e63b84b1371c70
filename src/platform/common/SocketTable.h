#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace tandril {

// What the reader of the kernel's socket table makes of one answer.
enum class SocketTableAnswer {
    more,    // keep reading
    enough,  // the caller has what it asked for
    failed,  // the answer cannot be used: the read fails
};

// Sends `request` (the body of a sock_diag message, e.g. an inet_diag_req_v2; `dump` asks for every
// matching socket) to the kernel's socket table and hands the body of each socket it answers with to
// `answer`, on the calling thread, until the kernel is done or `answer` says enough. Waits at most
// `wait` for each part of the answer. True when the kernel said it is done or `answer` said enough;
// false when the table cannot be asked, the kernel answers with an error, an answer is late, or
// `answer` fails it.
bool askSocketTable(const void* request, std::size_t length, bool dump, std::chrono::milliseconds wait,
                    const std::function<SocketTableAnswer(std::span<const unsigned char>)>& answer);

struct UnixSocket {
    // Its address as sun_path holds it: a path, or for an abstract one a NUL and the name after it;
    // empty when it has none. A socket accepted by a listener carries the listener's.
    std::string name;
    std::uint64_t peer = 0;      // the inode of the socket on its other end; 0 when the kernel names none
    double sendBufferUsed = 0;  // its share of its send buffer, sent and not yet read
};

// Every connected stream socket of this network namespace's Unix domain, by inode; nothing when the
// table cannot be read whole (a table read in part could leave out the very socket asked about).
std::optional<std::map<std::uint64_t, UnixSocket>> connectedUnixSockets(std::chrono::milliseconds wait);

}  // namespace tandril
