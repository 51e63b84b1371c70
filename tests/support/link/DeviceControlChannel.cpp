#include "support/link/DeviceControlChannel.h"

#include <string_view>

#include "platform/common/BigEndian.h"
#include "secure-frame/LinkLabels.h"

namespace tandril::test {

namespace {

crypto::SecretBytes directionKey(ByteView secret, char digit) {
    std::string info(LinkLabels::controlKeys);
    info.push_back(digit);
    return crypto::hkdfSha256(secret, {}, asBytes(info), 32);
}

// Spelled out here as the device has it, not taken from the Mac's header, so a Mac that drifts
// from the wire's marker fails every test that talks to this end.
constexpr std::string_view deviceControlMarker = "QVCCTRL1";

Bytes associated(std::uint8_t direction, std::uint64_t counter) {
    Bytes aad(deviceControlMarker.begin(), deviceControlMarker.end());
    aad.push_back(direction);
    aad.resize(17);
    storeBigEndian(aad.data() + 9, counter);
    return aad;
}

crypto::AesGcm::Nonce nonceFor(std::uint64_t counter) {
    crypto::AesGcm::Nonce nonce{};
    storeBigEndian(nonce.data() + 4, counter);
    return nonce;
}

Seconds deadlineIn(Seconds timeout) { return uptimeNow() + timeout; }

}  // namespace

DeviceControlChannel::DeviceControlChannel(net::Fd socket, ByteView secret)
    : socket_(std::move(socket)), sendKey_(directionKey(secret, '0')), receiveKey_(directionKey(secret, '1')) {}

Bytes DeviceControlChannel::sealNext(ByteView plaintext) {
    crypto::AesGcm cipher(sendKey_.view());
    Bytes sealed = cipher.seal(nonceFor(sendCounter_), associated(0, sendCounter_), plaintext);
    Bytes packet;
    packet.reserve(8 + sealed.size());
    packet.resize(8);
    storeBigEndian(packet.data(), sendCounter_);
    packet.insert(packet.end(), sealed.begin(), sealed.end());
    ++sendCounter_;
    return packet;
}

bool DeviceControlChannel::sendPlaintext(ByteView plaintext) {
    Bytes packet = sealNext(plaintext);
    Bytes frame(4);
    storeBigEndian(frame.data(), static_cast<std::uint32_t>(packet.size()));
    frame.insert(frame.end(), packet.begin(), packet.end());
    return sendRaw(frame);
}

bool DeviceControlChannel::sendRaw(ByteView bytes) {
    return net::writeAll(socket_, bytes, deadlineIn(5)) == net::IoStatus::ok;
}

std::optional<Bytes> DeviceControlChannel::receivePlaintext(Seconds timeout) {
    const Seconds deadline = deadlineIn(timeout);
    std::uint8_t head[4];
    if (net::readExact(socket_, head, deadline) != net::IoStatus::ok) return std::nullopt;
    const std::size_t length = loadBigEndian<std::uint32_t>(head);
    if (length < 24 || length > 65536) return std::nullopt;
    Bytes packet(length);
    if (net::readExact(socket_, packet, deadline) != net::IoStatus::ok) return std::nullopt;
    std::uint8_t expected[8];
    storeBigEndian(expected, receiveCounter_);
    if (!std::equal(expected, expected + 8, packet.begin())) return std::nullopt;
    crypto::AesGcm cipher(receiveKey_.view());
    auto plaintext = cipher.open(nonceFor(receiveCounter_), associated(1, receiveCounter_), ByteView(packet).subspan(8));
    if (plaintext) ++receiveCounter_;
    return plaintext;
}

std::optional<nlohmann::json> DeviceControlChannel::receive(Seconds timeout) {
    auto plaintext = receivePlaintext(timeout);
    if (!plaintext) return std::nullopt;
    auto message = nlohmann::json::parse(plaintext->begin(), plaintext->end(), nullptr, false);
    if (message.is_discarded()) return std::nullopt;
    return message;
}

std::optional<nlohmann::json> DeviceControlChannel::receiveType(const std::string& type, Seconds timeout) {
    const Seconds deadline = deadlineIn(timeout);
    for (;;) {
        Seconds left = deadline - uptimeNow();
        if (left <= 0) return std::nullopt;
        auto message = receive(left);
        if (!message) return std::nullopt;
        if (message->is_object() && message->value("type", "") == type) return message;
    }
}

bool DeviceControlChannel::closedByMac(Seconds timeout) {
    const Seconds deadline = deadlineIn(timeout);
    std::uint8_t buffer[4096];
    for (;;) {
        std::size_t got = 0;
        auto status = net::readSome(socket_, buffer, deadline, got);
        if (status == net::IoStatus::closed || status == net::IoStatus::failed) return true;
        if (status == net::IoStatus::timedOut) return false;
    }
}

namespace {

DeviceLinkAttempt attempt(std::uint16_t port, DeviceIdentityHandshake handshake, const std::optional<Bytes>& preamble,
                          Seconds timeout) {
    DeviceLinkAttempt result;
    net::Fd socket;
    try {
        socket = net::connectTcp("127.0.0.1", port, timeout);
    } catch (const net::NetError&) {
        return result;
    }
    const Seconds deadline = deadlineIn(timeout);
    if (preamble && net::writeAll(socket, *preamble, deadline) != net::IoStatus::ok) return result;
    result.outcome = handshake.run(socket, deadline);
    if (result.outcome.verdict == DeviceIdentityHandshake::Verdict::accepted)
        result.channel.emplace(std::move(socket), handshake.secret().view());
    return result;
}

}  // namespace

DeviceLinkAttempt linkDevice(std::uint16_t port, const DeviceIdentity& device, std::optional<Bytes> preamble,
                             Seconds timeout) {
    return attempt(port, DeviceIdentityHandshake::link(device), preamble, timeout);
}

DeviceLinkAttempt pairDevice(std::uint16_t port, const DeviceIdentity& device, const std::string& macFingerprint,
                             ByteView token, std::optional<Bytes> preamble, Seconds timeout) {
    return attempt(port, DeviceIdentityHandshake::pairing(device, macFingerprint, token), preamble, timeout);
}

}  // namespace tandril::test
