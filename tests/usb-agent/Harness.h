#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"
#include "usb-agent/Runtime.h"

namespace tandril::usb_agent::device_double {

// Sends one of the process's standard streams into a file for the life of the object.
class StreamCapture {
public:
    explicit StreamCapture(int fd) : fd_(fd) {
        file_ = ::memfd_create("cable-capture", MFD_CLOEXEC);
        if (fd_ == STDOUT_FILENO) std::fflush(stdout);
        saved_ = ::dup(fd_);
        ::dup2(file_, fd_);
    }
    ~StreamCapture() { restore(); }
    std::string text() {
        if (fd_ == STDOUT_FILENO) std::fflush(stdout);
        std::string out;
        char buffer[4096];
        off_t offset = 0;
        for (;;) {
            ssize_t n = ::pread(file_, buffer, sizeof buffer, offset);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        return out;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream stream(text());
        for (std::string line; std::getline(stream, line);) out.push_back(line);
        return out;
    }
    void restore() {
        if (saved_ < 0) return;
        if (fd_ == STDOUT_FILENO) std::fflush(stdout);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

private:
    int fd_;
    int file_ = -1;
    int saved_ = -1;
};

inline bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const auto& line : lines)
        if (line == wanted) return true;
    return false;
}

inline bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// A loopback TCP listener on a port of the system's choosing.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    void close_now() {
        ::close(fd_);
        fd_ = -1;
    }
    // An accepted connection, or -1 after `timeout_ms`.
    int accept(int timeout_ms = 5000) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) != 1) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

inline Bytes read_exactly(int fd, std::size_t count, int timeout_ms = 5000) {
    Bytes out;
    std::int64_t deadline = monotonic_ms() + timeout_ms;
    while (out.size() < count) {
        std::int64_t left = deadline - monotonic_ms();
        if (left <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) != 1) break;
        std::uint8_t chunk[65536];
        std::size_t want = count - out.size() < sizeof chunk ? count - out.size() : sizeof chunk;
        ssize_t n = ::recv(fd, chunk, want, 0);
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

inline bool write_all(int fd, ByteView bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The bytes of a text, for records and markers written as strings.
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes token(std::uint8_t seed) {
    Bytes out(32);
    for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + 1);
    return out;
}

inline Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    std::uint32_t state = 0x9E3779B9u ^ seed;
    for (auto& byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

}  // namespace tandril::usb_agent::device_double
