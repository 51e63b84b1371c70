#include "control-link/ControlServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "control-link/ConnectionError.h"
#include "control-link/ControlLog.h"
#include "platform/common/DescriptorLimit.h"
#include "platform/net/Socket.h"

namespace tandril {

namespace {

thread_local const ControlServer* currentServer = nullptr;

[[noreturn]] void preconditionFailed(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

}  // namespace

ControlServer::ControlServer(crypto::P256SigningKey identity, std::shared_ptr<USBControlRouteBinding> usbBinding,
                             bool fullLink, bool cablePairing, ControlRuntime& runtime, std::uint16_t preferredPort)
    : identity_(std::move(identity)),
      usbBinding_(std::move(usbBinding)),
      fullLink_(fullLink),
      cablePairing_(cablePairing),
      runtime_(runtime),
      preferredPort_(preferredPort) {
    if (fullLink_ && !usbBinding_) preconditionFailed("only a cable listener is a base link");
    if (cablePairing_ && !fullLink_) preconditionFailed("only a base link pairs over the cable");
}

ControlServer::~ControlServer() {
    if (currentServer == this) preconditionFailed("a control server must not be destroyed from its own callbacks");
    stop();
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(threadsLock_);
        threadsDone_.wait(lock, [this] { return running_.empty(); });
        ended.swap(ended_);
    }
    for (auto& thread : ended) thread.join();
}

void ControlServer::spawn(std::function<void()> work) {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(threadsLock_);
        ended.swap(ended_);
    }
    // These have finished their work; joining only waits for their exit.
    for (auto& thread : ended) thread.join();

    std::lock_guard lock(threadsLock_);
    const std::uint64_t id = nextThread_++;
    // Made under the lock, so the thread's last step (moving itself to `ended_`) finds its entry.
    std::thread thread([this, id, work = std::move(work)] {
        currentServer = this;
        work();
        currentServer = nullptr;
        std::lock_guard lock(threadsLock_);
        auto node = running_.extract(id);
        if (!node.empty()) ended_.push_back(std::move(node.mapped()));
        threadsDone_.notify_all();
    });
    running_.emplace(id, std::move(thread));
}

std::uint16_t ControlServer::start(std::uint16_t preferredPort, bool loopbackOnly) {
    std::lock_guard lock(lock_);
    if (listener_ >= 0) throw ConnectionError::reused();
    net::Fd socket;
    try {
        socket = net::listenTcp((usbBinding_ || loopbackOnly) ? net::BindAddress::loopback : net::BindAddress::anyIPv4,
                                preferredPort, listenBacklog);
    } catch (const net::NetError& error) {
        if (preferredPort != 0 && (error.operation() == "bind" || error.operation() == "listen"))
            controlLog().notice("QVControl preferred " + error.operation() + " failed errno: " +
                                std::to_string(error.code().value()));
        throw ConnectionError::malformed();
    }
    std::uint16_t port = 0;
    try {
        port = net::localPort(socket);
    } catch (const net::NetError&) {
        throw ConnectionError::malformed();
    }
    // A socket pair rather than a pipe: the wake byte is sent with MSG_NOSIGNAL, so a loop that has
    // already gone can never turn a stop into SIGPIPE.
    int wake[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake) != 0) throw ConnectionError::malformed();
    const int fd = socket.release();
    listener_ = fd;
    generation_ += 1;
    acceptWake_ = wake[1];
    const std::uint64_t epoch = generation_;
    try {
        // The room is sized by the descriptor limit as it is now, whenever the loop's thread begins.
        spawn([this, fd, wakeRead = wake[0], epoch, descriptors = descriptorLimit()] {
            handshakeLoop(fd, wakeRead, epoch, descriptors);
        });
    } catch (const std::system_error&) {
        listener_ = -1;
        acceptWake_ = -1;
        ::close(wake[0]);
        ::close(wake[1]);
        ::close(fd);
        throw ConnectionError::malformed();
    }
    return port;
}

std::uint16_t ControlServer::startWithFallback(bool loopbackOnly) {
    if (preferredPort_ != 0) {
        try {
            return start(preferredPort_, loopbackOnly);
        } catch (const ConnectionError& error) {
            if (error.kind() != ConnectionError::Kind::malformed) throw;
        }
    }
    return start(0, loopbackOnly);
}

void ControlServer::stop() {
    if (usbBinding_) usbBinding_->invalidate();
    std::vector<ChannelPtr> snapshot;
    int wake = -1;
    {
        std::lock_guard lock(lock_);
        int remembered = listener_;
        listener_ = -1;
        generation_ += 1;
        registry_.clear();
        registryDeadline_ = 0;
        localRegistry_.clear();
        for (auto& [id, channel] : channels_) snapshot.push_back(channel);
        for (int fd : pending_) ::shutdown(fd, SHUT_RDWR);
        // Shut down under the lock: the accept loop closes this socket only after taking the lock.
        if (remembered >= 0) ::shutdown(remembered, SHUT_RDWR);
        wake = acceptWake_;
        acceptWake_ = -1;
    }
    if (wake >= 0) {
        std::uint8_t byte = 1;
        (void)::send(wake, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(wake);
    }
    for (auto& channel : snapshot) channel->close();
}

std::optional<std::uint32_t> ControlServer::boundIPv4Address() const {
    std::lock_guard lock(lock_);
    if (listener_ < 0) return std::nullopt;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return std::nullopt;
    return ntohl(bound.sin_addr.s_addr);
}

std::uint64_t ControlServer::generation() const {
    std::lock_guard lock(lock_);
    return generation_;
}

std::vector<ControlServer::ChannelPtr> ControlServer::admittedChannels() const {
    std::lock_guard lock(lock_);
    std::vector<ChannelPtr> out;
    for (const auto& [id, channel] : channels_) out.push_back(channel);
    return out;
}

std::size_t ControlServer::pendingConnections() const {
    std::lock_guard lock(lock_);
    return pending_.size() + handshaking_.load();
}

}  // namespace tandril
