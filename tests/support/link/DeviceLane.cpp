#include "support/link/DeviceLane.h"

#include <algorithm>
#include <cstring>

#include "platform/common/BigEndian.h"
#include "secure-frame/LinkLabels.h"

namespace tandril::test {

DeviceFrameCodec::DeviceFrameCodec(ByteView secret, std::uint8_t mode, ByteView clientNonce, ByteView serverNonce,
                                   std::uint8_t direction)
    : mode_(mode), direction_(direction) {
    Bytes salt(clientNonce.begin(), clientNonce.end());
    salt.insert(salt.end(), serverNonce.begin(), serverNonce.end());
    std::string info(LinkLabels::frameKeys);
    info += direction == 0 ? LinkLabels::androidToMacWord : LinkLabels::macToAndroidWord;
    info.push_back(static_cast<char>(mode));
    crypto::SecretBytes material = crypto::hkdfSha256(secret, salt, asBytes(info), 36);
    key_ = crypto::SecretBytes(material.view().first(32));
    std::copy_n(material.data() + 32, 4, prefix_.begin());
}

Bytes DeviceFrameCodec::sealRaw(ByteView plaintext, std::uint64_t sequence, std::uint8_t version, std::uint8_t mode,
                                std::uint8_t direction) {
    std::uint8_t header[11];
    header[0] = version;
    header[1] = mode;
    header[2] = direction;
    storeBigEndian(header + 3, sequence);
    crypto::AesGcm::Nonce nonce{};
    std::copy(prefix_.begin(), prefix_.end(), nonce.begin());
    storeBigEndian(nonce.data() + 4, sequence);
    crypto::AesGcm cipher(key_.view());
    Bytes sealed = cipher.seal(nonce, ByteView(header, 11), plaintext);
    Bytes frame;
    frame.reserve(4 + 11 + sealed.size());
    frame.resize(4);
    storeBigEndian(frame.data(), static_cast<std::uint32_t>(11 + sealed.size()));
    frame.insert(frame.end(), header, header + 11);
    frame.insert(frame.end(), sealed.begin(), sealed.end());
    return frame;
}

Bytes DeviceFrameCodec::seal(ByteView plaintext) { return sealRaw(plaintext, sequence_++, 1, mode_, direction_); }

std::optional<Bytes> DeviceFrameCodec::open(ByteView frame) {
    if (frame.size() < 31) return std::nullopt;
    if (loadBigEndian<std::uint32_t>(frame.data()) != frame.size() - 4) return std::nullopt;
    if (frame[4] != 1 || frame[5] != mode_ || frame[6] != direction_) return std::nullopt;
    const std::uint64_t sequence = loadBigEndian<std::uint64_t>(frame.data() + 7);
    if (sequence != sequence_) return std::nullopt;
    crypto::AesGcm::Nonce nonce{};
    std::copy(prefix_.begin(), prefix_.end(), nonce.begin());
    storeBigEndian(nonce.data() + 4, sequence);
    crypto::AesGcm cipher(key_.view());
    auto plaintext = cipher.open(nonce, frame.subspan(4, 11), frame.subspan(15));
    if (plaintext) ++sequence_;
    return plaintext;
}

crypto::Digest DeviceLaneClient::proof(ByteView secret, std::string_view role, std::uint8_t mode, ByteView clientNonce,
                                       ByteView serverNonce) {
    std::string input(LinkLabels::laneHandshake);
    input += role;
    input.push_back(static_cast<char>(mode));
    Bytes data(input.begin(), input.end());
    data.insert(data.end(), clientNonce.begin(), clientNonce.end());
    data.insert(data.end(), serverNonce.begin(), serverNonce.end());
    return crypto::hmacSha256(secret, data);
}

DeviceLaneClient::DeviceLaneClient(ByteView secret, std::uint8_t mode) : secret_(secret), mode_(mode) {
    Bytes nonce = crypto::randomBytes(32);
    std::copy(nonce.begin(), nonce.end(), clientNonce_.begin());
}

Bytes DeviceLaneClient::clientHello() const {
    Bytes hello;
    hello.reserve(6 + clientNonce_.size());
    hello.insert(hello.end(), {'Q', 'V', 'S', '1', 1, mode_});
    hello.insert(hello.end(), clientNonce_.begin(), clientNonce_.end());
    return hello;
}

std::optional<Bytes> DeviceLaneClient::acceptServerHello(ByteView serverHello) {
    if (serverHello.size() != 70) return std::nullopt;
    const std::uint8_t expected[6] = {'Q', 'V', 'S', '1', 1, mode_};
    if (!std::equal(expected, expected + 6, serverHello.begin())) return std::nullopt;
    std::copy_n(serverHello.begin() + 6, 32, serverNonce_.begin());
    crypto::Digest serverProof = proof(secret_.view(), LinkLabels::laneServerRole, mode_, clientNonce_, serverNonce_);
    if (!crypto::constantTimeEqual(serverProof, serverHello.subspan(38, 32))) return std::nullopt;
    crypto::Digest finish = proof(secret_.view(), LinkLabels::laneClientRole, mode_, clientNonce_, serverNonce_);
    return Bytes(finish.begin(), finish.end());
}

DeviceFrameCodec DeviceLaneClient::sender() const {
    return DeviceFrameCodec(secret_.view(), mode_, clientNonce_, serverNonce_, 0);
}

DeviceFrameCodec DeviceLaneClient::receiver() const {
    return DeviceFrameCodec(secret_.view(), mode_, clientNonce_, serverNonce_, 1);
}

bool DeviceLaneClient::run(const net::Fd& socket, Seconds deadline) {
    if (net::writeAll(socket, clientHello(), deadline) != net::IoStatus::ok) return false;
    Bytes serverHello(70);
    if (net::readExact(socket, serverHello, deadline) != net::IoStatus::ok) return false;
    auto finish = acceptServerHello(serverHello);
    if (!finish) return false;
    return net::writeAll(socket, *finish, deadline) == net::IoStatus::ok;
}

}  // namespace tandril::test
