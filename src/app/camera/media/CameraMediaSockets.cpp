#include "app/camera/media/CameraMediaSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/net/TcpPeerOwner.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/LaneAdmission.h"
#include "secure-frame/SecureWire.h"

namespace tandril {

namespace {

const char* failureText(CameraSocketFailure failure) {
    switch (failure) {
    case CameraSocketFailure::transport: return "camera socket transport failure";
    case CameraSocketFailure::timeout: return "camera socket timeout";
    case CameraSocketFailure::invalidFrame: return "camera socket invalid frame";
    }
    return "camera socket failure";
}

[[noreturn]] void fail(CameraSocketFailure failure) { throw CameraSocketError(failure); }

constexpr double longestPollSlice = 0.1;

void makeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) fail(CameraSocketFailure::transport);
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail(CameraSocketFailure::transport);
}

}  // namespace

CameraSocketError::CameraSocketError(CameraSocketFailure failure)
    : std::runtime_error(failureText(failure)), failure_(failure) {}

CameraSocketDescriptor::~CameraSocketDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

void CameraSocketDescriptor::interrupt() const {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void CameraSocketCancellation::check() const {
    std::lock_guard guard(lock_);
    if (stopped_) fail(CameraSocketFailure::transport);
}

bool CameraSocketCancellation::stopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

void CameraSocketCancellation::own(const std::shared_ptr<CameraSocketDescriptor>& descriptor) {
    std::lock_guard guard(lock_);
    if (stopped_) {
        descriptor->interrupt();
        fail(CameraSocketFailure::transport);
    }
    sockets_.push_back(descriptor);
}

void CameraSocketCancellation::cancel() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    for (const auto& socket : sockets_) socket->interrupt();
}

void CameraSocketCancellation::finish() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    for (const auto& socket : sockets_) socket->interrupt();
    sockets_.clear();
}

void cameraSockets::wait(int fd, short events, Seconds until, const CameraSocketCancellation& cancellation) {
    for (;;) {
        cancellation.check();
        const Seconds remaining = until - uptimeNow();
        if (remaining <= 0) fail(CameraSocketFailure::timeout);
        const int slice = static_cast<int>(std::ceil(std::min(remaining, longestPollSlice) * 1000.0));
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, std::max(slice, 1));
        if (ready > 0) return;  // an error or hang-up counts too: the next call reports it
        if (ready == 0) continue;
        if (errno == EINTR) continue;
        fail(CameraSocketFailure::transport);
    }
}

CameraSocketListener::CameraSocketListener(std::shared_ptr<CameraSocketCancellation> cancellation,
                                           bool loopbackOnly)
    : cancellation_(std::move(cancellation)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(CameraSocketFailure::transport);
    descriptor_ = std::make_shared<CameraSocketDescriptor>(fd);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail(CameraSocketFailure::transport);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) fail(CameraSocketFailure::transport);
    if (::listen(fd, LaneAdmission::listenBacklog) != 0) fail(CameraSocketFailure::transport);
    makeNonBlocking(fd);
    port_ = ntohs(bound.sin_port);
    if (port_ < 1024) fail(CameraSocketFailure::transport);
    cancellation_->own(descriptor_);
}

int CameraSocketListener::fd() const { return descriptor_->fd(); }

int CameraSocketListener::acceptDescriptor(Seconds until) {
    for (;;) {
        cameraSockets::wait(descriptor_->fd(), POLLIN, until, *cancellation_);
        const int fd = ::accept4(descriptor_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            fail(CameraSocketFailure::transport);
        }
        // Loopback carries no credentials and every user of the computer can reach the port: only
        // this user's cable helper may take the one connection.
        if (!net::tcpPeerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        // Only ever one connection per listener.
        descriptor_->interrupt();
        return fd;
    }
}

CameraSocketListener::Admitted CameraSocketListener::admit(const PairingSecret& secret, CorvaneMode mode,
                                                         Seconds until) {
    cancellation_->check();
    std::optional<LaneAdmission::Admitted> admitted;
    {
        LaneAdmission admission(descriptor_->fd(), secret, mode);
        try {
            admitted = admission.admit(until);
        } catch (const std::exception&) {
            fail(CameraSocketFailure::transport);  // the token shut the listener down, or it failed
        }
    }
    cancellation_->check();
    // A peer with another secret or mode is one more stranger: only the window's end tells.
    if (!admitted) fail(CameraSocketFailure::timeout);
    // Only ever one connection per listener.
    descriptor_->interrupt();
    return Admitted{CameraSocketChannel(admitted->socket.release(), cancellation_), std::move(admitted->handshake)};
}

CameraSocketChannel CameraSocketListener::accept(const PairingSecret& secret, Seconds until) {
    Admitted admitted = admit(secret, CorvaneMode::camera, until);
    admitted.channel.codec_ = std::make_unique<SecureFrameCodec>(admitted.handshake, FrameDirection::androidToMac);
    return std::move(admitted.channel);
}

CameraSocketChannel::CameraSocketChannel(int fd, std::shared_ptr<CameraSocketCancellation> cancellation)
    : descriptor_(std::make_shared<CameraSocketDescriptor>(fd)), cancellation_(std::move(cancellation)) {
    makeNonBlocking(fd);
    // Linux has no per-socket SIGPIPE switch: every send below passes MSG_NOSIGNAL instead.
    cancellation_->own(descriptor_);
}

int CameraSocketChannel::fd() const { return descriptor_->fd(); }

Bytes CameraSocketChannel::read(std::size_t count, Seconds until) {
    Bytes buffer(count);
    readInto(buffer, until);
    return buffer;
}

void CameraSocketChannel::readInto(MutableByteView out, Seconds until) {
    const int fd = descriptor_->fd();
    cameraSockets::readExactly(fd, out, [&](short events) { cameraSockets::wait(fd, events, until, *cancellation_); });
    // The phone writes its records under Nagle's rule, each small one held until the last is
    // acknowledged: a delayed acknowledgement here would hold the picture sent right after a
    // status for up to 40 ms. Linux leaves quick-ack mode on its own, so it is asked again after
    // every read, which also acknowledges what was read at once.
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void CameraSocketChannel::write(ByteView bytes, Seconds until) {
    const int fd = descriptor_->fd();
    cameraSockets::writeAll(fd, bytes, [&](short events) { cameraSockets::wait(fd, events, until, *cancellation_); });
}

CameraSocketChannel CameraSocketChannel::authenticate(int fd, const PairingSecret& secret, Seconds until,
                                                      std::shared_ptr<CameraSocketCancellation> cancellation) {
    CameraSocketChannel channel(fd, cancellation);
    try {
        const Handshake handshake = channel.serverHandshake(secret, until);
        channel.codec_ = std::make_unique<SecureFrameCodec>(handshake, FrameDirection::androidToMac);
    } catch (...) {
        cancellation->cancel();
        throw;
    }
    return channel;
}

Handshake CameraSocketChannel::serverHandshake(const PairingSecret& secret, Seconds until) {
    const Bytes hello = read(SecureWire::clientHelloLength, until);
    const bool expected = std::equal(SecureWire::magic.begin(), SecureWire::magic.end(), hello.begin()) &&
                          hello[4] == SecureWire::version && hello[5] == static_cast<std::uint8_t>(CorvaneMode::camera);
    if (!expected) fail(CameraSocketFailure::invalidFrame);
    const Handshake::Nonce serverNonce = Handshake::randomNonce();
    Handshake handshake(secret, CorvaneMode::camera, ByteView(hello.data() + 6, 32),
                        ByteView(serverNonce.data(), serverNonce.size()));
    write(handshake.serverHello(), until);
    const Bytes proof = read(SecureWire::clientFinishLength, until);
    if (!handshake.verifyClientProof(proof)) fail(CameraSocketFailure::invalidFrame);
    return handshake;
}

Bytes CameraSocketChannel::receive(Seconds until) {
    try {
        const Bytes prefix = read(4, until);
        const std::uint32_t length = SecureWire::decode32(prefix);
        if (length < minimumFrameLength || length > maximumFrameLength || !codec_)
            fail(CameraSocketFailure::invalidFrame);
        Bytes frame(4 + static_cast<std::size_t>(length));
        std::copy(prefix.begin(), prefix.end(), frame.begin());
        readInto(MutableByteView(frame).subspan(4), until);
        return codec_->open(frame);
    } catch (...) {
        cancellation_->cancel();
        throw;
    }
}

}  // namespace tandril
