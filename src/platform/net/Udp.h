#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/common/Fd.h"

namespace tandril::net {

// A UDP socket connected to one numeric IPv4 or IPv6 address (close-on-exec). Sends never block
// for long and never raise SIGPIPE; errors are reported, not thrown.
class UdpSocket {
public:
    // None when the host is not a numeric address or the socket cannot be made.
    static std::optional<UdpSocket> connect(const std::string& host, std::uint16_t port);
    // True when the datagram was handed to the kernel whole.
    bool send(ByteView datagram) const;

private:
    explicit UdpSocket(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// A UDP socket bound to a local address (port 0 lets the system choose), for receivers.
class UdpReceiver {
public:
    // Throws NetError.
    UdpReceiver(const std::string& address, std::uint16_t port);
    std::uint16_t port() const { return port_; }
    // The next datagram within `timeout` seconds of real time, none on time-out.
    std::optional<Bytes> receive(double timeout) const;

private:
    Fd fd_;
    std::uint16_t port_ = 0;
};

}  // namespace tandril::net
