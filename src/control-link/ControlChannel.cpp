#include "control-link/ControlChannel.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "control-link/ConnectionError.h"
#include "control-link/ControlLog.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/SecureWire.h"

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
      fd_(fd),
      runtime_(runtime),
      outgoing_(secret, 1),
      incoming_(secret, 0),
      lastInbound_(runtime.now()),
      writes_(std::make_unique<SerialQueue>("corvane.control.writes", runtime.clock())) {}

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
    writes_->async([this, bytes = Bytes(text.begin(), text.end())] { writeJob(bytes); });
}

void ControlChannel::writeJob(const Bytes& plaintext) {
    bool failed = false;
    try {
        Bytes packet;
        {
            std::lock_guard lock(lock_);
            if (stopped_) throw ConnectionError::expired();
            packet = outgoing_.seal(plaintext);
        }
        Bytes frame;
        frame.reserve(packet.size() + 4);
        auto length = SecureWire::be32(static_cast<std::uint32_t>(packet.size()));
        frame.insert(frame.end(), length.begin(), length.end());
        frame.insert(frame.end(), packet.begin(), packet.end());
        write(frame);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) close();
    std::lock_guard lock(lock_);
    if (pendingWrites_ > 0) --pendingWrites_;
}

void ControlChannel::write(ByteView bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        {
            std::lock_guard lock(lock_);
            if (stopped_) throw ConnectionError::expired();
        }
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ConnectionError::expired();
        sent += static_cast<std::size_t>(n);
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
    const std::uint32_t length = SecureWire::decode32(head);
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
    {
        std::lock_guard lock(lock_);
        lastInbound_ = runtime_.now();
    }
    return ControlEnvelope{std::move(message), std::move(plaintext)};
}

std::optional<std::string> ControlChannel::peerHost() const {
    {
        std::lock_guard lock(lock_);
        if (finished_) return std::nullopt;  // the number may belong to someone else by now
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    char host[1025];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::nullopt;
    std::string text(host);
    if (text.rfind("::ffff:", 0) == 0) text.erase(0, 7);
    return text;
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
