#include "app/files/FileSocketChannel.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "secure-frame/SecureWire.h"

namespace tandril {

namespace {

FileTransferFailure failure(const char* text) { return FileTransferFailure(4, text); }

}  // namespace

FileSocketIO::FileSocketIO(int fd, int timeoutSeconds) : fd_(fd), timeout_(timeoutSeconds) {
    if (fd < 0 || timeoutSeconds < 1 || timeoutSeconds > 300) throw failure("Invalid socket configuration");
    // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL instead.
    timeval tv{};
    tv.tv_sec = timeoutSeconds;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        throw failure("Socket configuration failed");
}

Seconds FileSocketIO::deadline() const { return uptimeNow() + timeout_; }

void FileSocketIO::readInto(MutableByteView into) {
    if (into.empty()) return;
    switch (net::readExact(fd_, into, deadline())) {
        case net::IoStatus::ok:
            return;
        case net::IoStatus::timedOut:
            throw failure("Connection operation timed out");
        case net::IoStatus::closed:
        case net::IoStatus::failed:
            break;
    }
    throw failure("Connection read interrupted");
}

void FileSocketIO::writeAll(ByteView bytes) {
    if (bytes.empty()) return;
    switch (net::writeAll(fd_, bytes, deadline())) {
        case net::IoStatus::ok:
            return;
        case net::IoStatus::timedOut:
            throw failure("Connection operation timed out");
        case net::IoStatus::closed:
        case net::IoStatus::failed:
            break;
    }
    throw failure("Connection write interrupted");
}

bool FileSocketIO::completeFrameAvailable() {
    std::uint8_t length[4];
    ssize_t n = ::recv(fd_.get(), length, sizeof length, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (n <= 0) throw failure("Connection closed before commit");
    if (n < 4) return false;
    const std::uint32_t frame = SecureWire::decode32(ByteView(length, 4));
    if (frame < FileSocketChannel::minFrame || frame > FileSocketChannel::maxFrame) throw FileTransferFailure();
    Bytes peek(frame + 4);
    n = ::recv(fd_.get(), peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (n <= 0) throw failure("Connection closed before commit");
    return static_cast<std::size_t>(n) == peek.size();
}

void FileSocketIO::setPhaseTimeout(int seconds) {
    if (seconds < 1 || seconds > 300) throw FileTransferFailure();
    timeout_ = seconds;
}

void FileSocketIO::interrupt() noexcept { ::shutdown(fd_.get(), SHUT_RDWR); }

FileSocketChannel::FileSocketChannel(std::shared_ptr<FileSocketIO> io, const Handshake& handshake)
    : io_(std::move(io)), tx_(handshake, FrameDirection::macToAndroid), rx_(handshake, FrameDirection::androidToMac) {}

std::unique_ptr<FileSocketChannel> FileSocketChannel::admitted(int fd, const Handshake& handshake, int timeoutSeconds) {
    auto io = std::make_shared<FileSocketIO>(fd, timeoutSeconds);
    return std::unique_ptr<FileSocketChannel>(new FileSocketChannel(io, handshake));
}

void FileSocketChannel::send(const FilePacket& packet) {
    try {
        txFrame_.resize(SecureFrameCodec::headLength + FileWire::maxPacket + SecureFrameCodec::tagLength);
        const std::size_t n = packet.encodeInto(MutableByteView(txFrame_).subspan(SecureFrameCodec::headLength, FileWire::maxPacket));
        const MutableByteView frame(txFrame_.data(), SecureFrameCodec::headLength + n + SecureFrameCodec::tagLength);
        tx_.sealInPlace(frame);
        io_->writeAll(frame);
    } catch (...) {
        interrupt();
        throw;
    }
}

FilePacket FileSocketChannel::receive() {
    try {
        rxFrame_.resize(4 + maxFrame);
        io_->readInto(MutableByteView(rxFrame_.data(), 4));
        const std::uint32_t length = SecureWire::decode32(ByteView(rxFrame_.data(), 4));
        if (length < minFrame || length > maxFrame) throw FileTransferFailure();
        io_->readInto(MutableByteView(rxFrame_.data() + 4, length));
        return FilePacket::decode(rx_.openInPlace(MutableByteView(rxFrame_.data(), 4 + length)));
    } catch (...) {
        interrupt();
        throw;
    }
}

std::optional<FilePacket> FileSocketChannel::receiveIfAvailable() {
    try {
        if (!io_->completeFrameAvailable()) return std::nullopt;
    } catch (...) {
        interrupt();
        throw;
    }
    return receive();
}

void FileSocketChannel::setPhaseTimeout(int seconds) { io_->setPhaseTimeout(seconds); }

void FileSocketChannel::interrupt() noexcept { io_->interrupt(); }

}  // namespace tandril
