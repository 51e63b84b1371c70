#include "UsbCameraLane.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>

#include "platform/net/TcpPeerOwner.h"

namespace tandril {
namespace {

constexpr int backlog = 2;
constexpr int acceptPollMs = 200;
constexpr Seconds tokenAllowance = 1.0;
constexpr Seconds takeSlice = 0.2;
constexpr Seconds ioSlice = 0.1;
constexpr std::uint16_t lowestPort = 1024;

[[noreturn]] void fail(CameraSocketFailure failure) { throw CameraSocketError(failure); }

void shutDown(Fd& socket) {
    if (socket) ::shutdown(socket.get(), SHUT_RDWR);
    socket.reset();
}

int pollMilliseconds(Seconds remaining) {
    return static_cast<int>(std::floor(std::min(remaining, ioSlice) * 1000)) + 1;
}

// Waits for `events` on `fd` within the deadline; true when ready, false when the slice ended.
bool ready(int fd, short events, Seconds until, const std::function<bool()>& cancelled) {
    if (cancelled && cancelled()) fail(CameraSocketFailure::transport);
    const Seconds remaining = until - uptimeNow();
    if (!(remaining > 0)) fail(CameraSocketFailure::timeout);
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, pollMilliseconds(remaining));
    if (rc < 0) {
        if (errno == EINTR) return false;
        fail(CameraSocketFailure::transport);
    }
    return rc > 0;
}

}  // namespace

UsbCameraLane::UsbCameraLane() {
    Bytes token(tokenLength);
    if (crypto::randomBytes(token) != 0 ||
        std::all_of(token.begin(), token.end(), [](std::uint8_t b) { return b == 0; }))
        fail(CameraSocketFailure::transport);
    token_ = crypto::SecretBytes(std::move(token));

    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) fail(CameraSocketFailure::transport);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(socket.get(), backlog) != 0)
        fail(CameraSocketFailure::transport);
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) fail(CameraSocketFailure::transport);
    const std::uint16_t port = ntohs(address.sin_port);
    if (port < lowestPort) fail(CameraSocketFailure::transport);
    port_ = port;
    listener_ = std::move(socket);
    try {
        thread_ = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error&) {
        fail(CameraSocketFailure::transport);
    }
}

UsbCameraLane::~UsbCameraLane() {
    close();
    if (thread_.joinable()) thread_.join();
}

void UsbCameraLane::setOnReady(std::function<void()> handler) {
    const std::lock_guard<std::mutex> hold(lock_);
    onReady_ = std::move(handler);
}

bool UsbCameraLane::isReady() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return idle_.has_value() && !closed_;
}

std::optional<Fd> UsbCameraLane::take(Seconds until) {
    std::unique_lock<std::mutex> hold(lock_);
    while (!idle_ && !closed_) {
        const Seconds remaining = until - uptimeNow();
        if (!(remaining > 0)) return std::nullopt;
        changed_.wait_for(hold, std::chrono::duration<double>(std::min(remaining, takeSlice)));
    }
    if (closed_) return std::nullopt;
    std::optional<Fd> out = std::move(idle_);
    idle_.reset();
    return out;
}

bool UsbCameraLane::route(USBMuxControlRoute& into) const {
    const std::lock_guard<std::mutex> hold(lock_);
    return into.addCamera(port_, token_.view());
}

bool UsbCameraLane::routeSound(USBMuxControlRoute& into) const {
    const std::lock_guard<std::mutex> hold(lock_);
    return into.addSound(port_, token_.view());
}

bool UsbCameraLane::routeMic(USBMuxControlRoute& into) const {
    const std::lock_guard<std::mutex> hold(lock_);
    return into.addMic(port_, token_.view());
}

void UsbCameraLane::close() {
    std::optional<Fd> waiting;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return;
        closed_ = true;
        waiting = std::move(idle_);
        idle_.reset();
        token_.clear();
        changed_.notify_all();
        // Wakes the accept thread's poll; it closes the listener itself once it sees the lane
        // closed, under this lock, so the number shut down here is never one reused meanwhile.
        if (listener_) ::shutdown(listener_.get(), SHUT_RDWR);
    }
    if (waiting) shutDown(*waiting);
}

void UsbCameraLane::acceptLoop() {
    ::pthread_setname_np(::pthread_self(), std::string(threadName).substr(0, 15).c_str());
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (closed_) break;
        }
        pollfd entry{listener_.get(), POLLIN, 0};
        if (::poll(&entry, 1, acceptPollMs) <= 0) continue;
        Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) continue;
        // Loopback carries no credentials and every user of the computer can reach the port: only
        // this user's cable helper may spend the lane's time, and another user's connection closes here.
        if (!net::tcpPeerIsThisUser(connection)) continue;
        admit(std::move(connection));
    }
    const std::lock_guard<std::mutex> hold(lock_);
    listener_.reset();
}

void UsbCameraLane::admit(Fd connection) {
    // One connection at a time: a slow one delays the next accept by at most the allowance.
    Bytes presented;
    try {
        presented = read(connection.get(), tokenLength, uptimeNow() + tokenAllowance, {});
    } catch (const CameraSocketError&) {
        presented.clear();
    }
    std::function<void()> handler;
    std::optional<Fd> replaced;
    bool admitted = false;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!closed_ && !token_.empty() && crypto::constantTimeEqual(presented, token_.view())) {
            replaced = std::move(idle_);  // the newest connection wins
            idle_ = std::move(connection);
            changed_.notify_all();
            handler = onReady_;
            admitted = true;
        }
    }
    crypto::wipe(presented);
    if (replaced) shutDown(*replaced);
    if (!admitted) {
        shutDown(connection);
        return;
    }
    if (handler) handler();
}

Bytes UsbCameraLane::read(int fd, std::size_t count, Seconds until, const std::function<bool()>& cancelled) {
    Bytes out(count);
    cameraSockets::readExactly(fd, out, [&](short events) {
        while (!ready(fd, events, until, cancelled)) {
        }
    });
    return out;
}

void UsbCameraLane::write(int fd, ByteView bytes, Seconds until, const std::function<bool()>& cancelled) {
    cameraSockets::writeAll(fd, bytes, [&](short events) {
        while (!ready(fd, events, until, cancelled)) {
        }
    });
}

}  // namespace tandril
