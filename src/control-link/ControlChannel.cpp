#include "control-link/ControlChannel.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "control-link/ConnectionError.h"
#include "control-link/ControlLog.h"
#include "platform/common/BigEndian.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

namespace {

bool isWireValue(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::string:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return true;
        case nlohmann::json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            for (const auto& element : value)
                if (!isWireValue(element)) return false;
            return true;
        default:
            return false;
    }
}

std::optional<std::string> numericPeerHost(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return std::nullopt;
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::nullopt;
    std::string text(host);
    if (text.rfind("::ffff:", 0) == 0) text.erase(0, 7);
    return text;
}

}  // namespace

void ControlSemaphore::signal() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
}

bool ControlSemaphore::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
}

ControlChannel::ControlChannel(int fd, std::string fingerprint, ByteView secret, ControlRuntime& runtime)
    : id_(crypto::uuidString()),
      fingerprint_(std::move(fingerprint)),
      peerHost_(numericPeerHost(fd)),
      fd_(fd),
      runtime_(runtime),
      outgoing_(secret, 1),
      incoming_(secret, 0),
      lastInbound_(runtime.now()),
      writes_(std::make_unique<SerialQueue>("corvane.control.writes", runtime.clock())) {
    // A request and its reply are small; Nagle's delay with delayed acknowledgements would hold
    // them for tens of milliseconds. Fails harmlessly on sockets that are not TCP.
    const int on = 1;
    (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::shared_ptr<ControlChannel> ControlChannel::create(int fd, std::string fingerprint, ByteView secret,
                                                       ControlRuntime& runtime) {
    return std::shared_ptr<ControlChannel>(new ControlChannel(fd, std::move(fingerprint), secret, runtime));
}

ControlChannel::~ControlChannel() {
    {
        std::lock_guard lock(lock_);
        stopLocked();
    }
    writes_.reset();
    // The owner normally finishes the channel; one released without that must not leak its socket.
    if (!finished_ && fd_ >= 0) ::close(fd_);
}

void ControlChannel::send(const nlohmann::json& message) {
    if (!message.is_object() || !isWireValue(message)) {
        close();
        return;
    }
    std::string text;
    try {
        text = message.dump();
    } catch (const nlohmann::json::exception&) {
        close();
        return;
    }
    if (text.size() > ControlCipher::maxPlaintext) {
        close();
        return;
    }
    std::lock_guard lock(lock_);
    if (stopped_) return;
    if (pendingWrites_ >= maximumPendingWrites) {
        stopLocked();
        return;
    }
    ++pendingWrites_;
    writeHighWater_ = std::max(writeHighWater_, pendingWrites_);
    outbox_.emplace_back(text.begin(), text.end());
    if (!flushQueued_) {
        flushQueued_ = true;
        writes_->async([this] { flush(); });
    }
}

void ControlChannel::flush() {
    std::vector<Bytes> batch;
    {
        std::lock_guard lock(lock_);
        flushQueued_ = false;
        batch.swap(outbox_);
    }
    std::size_t written = 0;
    bool failed = false;
    try {
        {
            std::lock_guard lock(lock_);
            if (stopped_) throw ConnectionError::expired();
        }
        // Only this queue seals, so the counters follow the order of the frames on the wire.
        std::vector<Bytes> frames;
        frames.reserve(batch.size());
        for (const Bytes& plaintext : batch) {
            Bytes packet = outgoing_.seal(plaintext);
            Bytes frame(4);
            frame.reserve(packet.size() + 4);
            storeBigEndian(frame.data(), static_cast<std::uint32_t>(packet.size()));
            frame.insert(frame.end(), packet.begin(), packet.end());
            frames.push_back(std::move(frame));
        }
        writeFrames(frames, written);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) close();
    std::lock_guard lock(lock_);
    pendingWrites_ -= std::min(pendingWrites_, static_cast<int>(batch.size() - written));
}

void ControlChannel::awaitWritable() {
    // The socket's send time-out (set by the control server) bounds each wait, as it bounds a
    // blocking send; none waits until the socket can take more or is shut down.
    timeval limit{};
    socklen_t size = sizeof limit;
    int timeout = -1;
    if (::getsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, &size) == 0 && (limit.tv_sec > 0 || limit.tv_usec > 0))
        timeout = static_cast<int>(std::min<long long>(INT_MAX, static_cast<long long>(limit.tv_sec) * 1000 +
                                                                    (limit.tv_usec + 999) / 1000));
    for (;;) {
        pollfd p{fd_, POLLOUT, 0};
        const int n = ::poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR) continue;  // waits its whole time again: rare, and only longer
        if (n <= 0) throw ConnectionError::expired();
        return;  // writable, or hung up: the next send tells which
    }
}

void ControlChannel::writeFrames(std::vector<Bytes>& frames, std::size_t& written) {
    std::vector<iovec> parts;
    parts.reserve(frames.size());
    for (Bytes& frame : frames) parts.push_back({frame.data(), frame.size()});
    std::size_t first = 0;
    while (first < parts.size()) {
        {
            std::lock_guard lock(lock_);
            if (stopped_) throw ConnectionError::expired();
        }
        msghdr message{};
        message.msg_iov = parts.data() + first;
        message.msg_iovlen = std::min<std::size_t>(parts.size() - first, IOV_MAX);
        // Without blocking, so that each message stops counting as pending as soon as the kernel
        // holds its last byte, not when a long write of its batch ends.
        ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            awaitWritable();
            continue;
        }
        if (n <= 0) throw ConnectionError::expired();
        auto left = static_cast<std::size_t>(n);
        const std::size_t before = first;
        while (first < parts.size() && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (first > before) {
            // A message is pending until its last byte is written, not until its whole batch is.
            std::lock_guard lock(lock_);
            pendingWrites_ -= std::min(pendingWrites_, static_cast<int>(first - before));
            written += first - before;
        }
        if (left > 0) {
            parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
}

void ControlChannel::read(MutableByteView out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::recv(fd_, out.data() + got, out.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ConnectionError::expired();
        got += static_cast<std::size_t>(n);
    }
}

ControlEnvelope ControlChannel::receiveEnvelope() {
    std::uint8_t head[4];
    read(head);
    const std::uint32_t length = loadBigEndian<std::uint32_t>(head);
    if (length < ControlCipher::overhead || length > ControlCipher::maxPacket) {
        controlLog().notice("QVControl frame stage: invalid length " + std::to_string(length));
        throw ConnectionError::malformed();
    }
    Bytes packet(length);
    read(packet);
    Bytes plaintext;
    try {
        plaintext = incoming_.open(packet);
    } catch (...) {
        controlLog().notice("QVControl frame stage: decrypt");
        throw;
    }
    nlohmann::json message = nlohmann::json::parse(plaintext.begin(), plaintext.end(), nullptr, false);
    const nlohmann::json* type = nullptr;
    if (message.is_object()) {
        auto it = message.find("type");
        if (it != message.end()) type = &*it;
    }
    if (!type || !type->is_string() || type->get_ref<const std::string&>().size() > maximumMessageTypeBytes) {
        controlLog().notice("QVControl frame stage: invalid JSON or type");
        throw ConnectionError::malformed();
    }
    std::vector<std::function<void(bool)>> answered;
    {
        std::lock_guard lock(lock_);
        lastInbound_ = runtime_.now();
        lastReceivedBytes_ = plaintext.size();
        std::erase_if(awaitingAnswer_, [&](auto& waiting) {
            if (waiting.first > lastInbound_) return false;
            if (auto answer = std::exchange(*waiting.second, nullptr)) answered.push_back(std::move(answer));
            return true;
        });
    }
    for (auto& completion : answered) completion(true);
    return ControlEnvelope{std::move(message), std::move(plaintext)};
}

ControlChannel::WriteSnapshot ControlChannel::writeSnapshot() const {
    std::lock_guard lock(lock_);
    return {pendingWrites_, writeHighWater_, stopped_};
}

Seconds ControlChannel::lastInboundAt() const {
    std::lock_guard lock(lock_);
    return lastInbound_;
}

void ControlChannel::stopLocked() {
    if (stopped_) return;
    stopped_ = true;
    queued_.release();
    if (keepalive_) {
        keepalive_->cancel();
        keepalive_.reset();
    }
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void ControlChannel::close() {
    std::lock_guard lock(lock_);
    stopLocked();
}

void ControlChannel::finish() {
    close();
    writes_->sync([] {});
    std::lock_guard lock(lock_);
    if (!finished_ && fd_ >= 0) ::close(fd_);
    finished_ = true;
}

}  // namespace tandril
