#include "platform/common/SocketTable.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/common/Fd.h"

namespace tandril {

namespace {

constexpr std::size_t socketTableBufferSize = 32768;

// A UNIX_DIAG_NAME payload as sun_path reads: a path ends at its NUL, an abstract name (which starts
// with one) takes every byte.
std::string unixSocketName(const char* payload, std::size_t length) {
    if (length == 0 || payload[0] == '\0') return std::string(payload, length);
    return std::string(payload, strnlen(payload, length));
}

}  // namespace

// The netlink walking macros compare the message's unsigned length with the signed bytes left.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare"
#endif
bool askSocketTable(const void* request, std::size_t length, bool dump, std::chrono::milliseconds wait,
                    const std::function<SocketTableAnswer(std::span<const unsigned char>)>& answer) {
    Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
    if (!diag) return false;

    constexpr std::uint32_t sequence = 1;
    const std::size_t askLength = NLMSG_LENGTH(length);
    // Each caller's buffer of its own: two threads may read the table at once.
    const auto buffer = std::make_unique<unsigned char[]>(std::max(askLength, socketTableBufferSize));
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(askLength);
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    header.nlmsg_seq = sequence;
    std::memcpy(buffer.get(), &header, sizeof header);
    std::memcpy(NLMSG_DATA(buffer.get()), request, length);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(diag.get(), buffer.get(), askLength, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(askLength)) return false;

    const int waitMs = static_cast<int>(wait.count());
    for (;;) {
        pollfd entry{diag.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(diag.get(), buffer.get(), socketTableBufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Only the kernel (port 0) answers; anything else sent to this socket is no answer.
        if (got <= 0 || from.nl_pid != 0) return false;
        int left = static_cast<int>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.get()); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != sequence) continue;
            if (message->nlmsg_type == NLMSG_DONE) return true;
            // An error answer: for one socket asked by its ends, most often ENOENT, no such socket here.
            if (message->nlmsg_type == NLMSG_ERROR) return false;
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            const std::span<const unsigned char> body(static_cast<const unsigned char*>(NLMSG_DATA(message)),
                                                      message->nlmsg_len - NLMSG_LENGTH(0));
            switch (answer(body)) {
                case SocketTableAnswer::more: break;
                case SocketTableAnswer::enough: return true;
                case SocketTableAnswer::failed: return false;
            }
        }
    }
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

std::optional<std::map<std::uint64_t, UnixSocket>> connectedUnixSockets(std::chrono::milliseconds wait) {
    unix_diag_req request{};
    request.sdiag_family = AF_UNIX;
    request.udiag_states = 1u << TCP_ESTABLISHED;
    request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_MEMINFO;
    std::map<std::uint64_t, UnixSocket> sockets;
    const bool whole = askSocketTable(&request, sizeof request, true, wait, [&sockets](std::span<const unsigned char> body) {
        if (body.size() < sizeof(unix_diag_msg)) return SocketTableAnswer::more;
        unix_diag_msg message;
        std::memcpy(&message, body.data(), sizeof message);
        UnixSocket& socket = sockets[message.udiag_ino];
        // The attributes: each a length, a type and a payload, every one at a 4-byte boundary.
        for (auto attributes = body.subspan(sizeof message); attributes.size() >= sizeof(nlattr);) {
            nlattr attribute;
            std::memcpy(&attribute, attributes.data(), sizeof attribute);
            if (attribute.nla_len < sizeof(nlattr) || attribute.nla_len > attributes.size()) break;
            const char* payload = reinterpret_cast<const char*>(attributes.data()) + NLA_HDRLEN;
            const std::size_t length = std::size_t(attribute.nla_len) - NLA_HDRLEN;
            if (attribute.nla_type == UNIX_DIAG_NAME) {
                socket.name = unixSocketName(payload, length);
            } else if (attribute.nla_type == UNIX_DIAG_PEER && length >= sizeof(std::uint32_t)) {
                std::uint32_t peer = 0;
                std::memcpy(&peer, payload, sizeof peer);
                socket.peer = peer;
            } else if (attribute.nla_type == UNIX_DIAG_MEMINFO && length >= sizeof(std::uint32_t) * SK_MEMINFO_VARS) {
                std::uint32_t memory[SK_MEMINFO_VARS];
                std::memcpy(memory, payload, sizeof memory);
                if (memory[SK_MEMINFO_SNDBUF] > 0)
                    socket.sendBufferUsed = double(memory[SK_MEMINFO_WMEM_ALLOC]) / memory[SK_MEMINFO_SNDBUF];
            }
            attributes = attributes.subspan(std::min<std::size_t>(NLA_ALIGN(attribute.nla_len), attributes.size()));
        }
        return SocketTableAnswer::more;
    });
    if (!whole) return std::nullopt;
    return sockets;
}

}  // namespace tandril
