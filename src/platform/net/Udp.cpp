#include "platform/net/Udp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/net/Socket.h"

namespace tandril::net {

namespace {

struct AddressInfo {
    addrinfo* list = nullptr;
    ~AddressInfo() {
        if (list) freeaddrinfo(list);
    }
};

bool resolveNumeric(const std::string& host, std::uint16_t port, AddressInfo& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    return getaddrinfo(host.c_str(), service.c_str(), &hints, &out.list) == 0 && out.list;
}

}  // namespace

std::optional<UdpSocket> UdpSocket::connect(const std::string& host, std::uint16_t port) {
    if (host.empty() || port == 0) return std::nullopt;
    AddressInfo info;
    if (!resolveNumeric(host, port, info)) return std::nullopt;
    Fd fd(::socket(info.list->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
    if (!fd) return std::nullopt;
    if (::connect(fd.get(), info.list->ai_addr, info.list->ai_addrlen) != 0) return std::nullopt;
    return UdpSocket(std::move(fd));
}

bool UdpSocket::send(ByteView datagram) const {
    for (;;) {
        const ssize_t sent = ::send(fd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<std::size_t>(sent) == datagram.size();
        if (errno != EINTR) return false;
    }
}

UdpReceiver::UdpReceiver(const std::string& address, std::uint16_t port) {
    AddressInfo info;
    if (!resolveNumeric(address, port, info)) throw NetError(EINVAL, "not a numeric address: " + address, "bind");
    fd_ = Fd(::socket(info.list->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd_) throw NetError(errno, std::string("socket: ") + std::strerror(errno), "socket");
    if (::bind(fd_.get(), info.list->ai_addr, info.list->ai_addrlen) != 0)
        throw NetError(errno, std::string("bind: ") + std::strerror(errno), "bind");
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        throw NetError(errno, std::string("getsockname: ") + std::strerror(errno), "bind");
    char service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, nullptr, 0, service, sizeof service,
                    NI_NUMERICSERV) == 0) {
        port_ = static_cast<std::uint16_t>(std::atoi(service));
    }
}

std::optional<Bytes> UdpReceiver::receive(double timeout) const {
    pollfd waiting{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(timeout * 1000));
    if (ready <= 0) return std::nullopt;
    Bytes datagram(65536);
    const ssize_t got = ::recv(fd_.get(), datagram.data(), datagram.size(), 0);
    if (got < 0) return std::nullopt;
    datagram.resize(static_cast<std::size_t>(got));
    return datagram;
}

}  // namespace tandril::net
