#include "control-link/ControlCipher.h"

#include <algorithm>

#include "control-link/ConnectionError.h"
#include "platform/common/BigEndian.h"
#include "secure-frame/LinkLabels.h"

namespace tandril {

namespace {

crypto::AesGcm keyed(ByteView secret, std::uint8_t direction) {
    if (secret.size() != 32 || direction > 1) throw ConnectionError::malformed();
    Bytes info(LinkLabels::controlKeys.begin(), LinkLabels::controlKeys.end());
    info.push_back(static_cast<std::uint8_t>('0' + direction));
    crypto::SecretBytes key = crypto::hkdfSha256(secret, {}, info, 32);
    return crypto::AesGcm(key.view());
}

struct Binding {
    crypto::AesGcm::Nonce nonce{};
    std::uint8_t aad[8 + 1 + 8]{};
};

Binding bind(std::uint8_t direction, std::uint64_t counter) {
    Binding b;
    storeBigEndian(b.nonce.data() + 4, counter);
    std::copy(LinkLabels::controlMarker.begin(), LinkLabels::controlMarker.end(), b.aad);
    b.aad[8] = direction;
    storeBigEndian(b.aad + 9, counter);
    return b;
}

}  // namespace

ControlCipher::ControlCipher(ByteView secret, std::uint8_t direction)
    : cipher_(keyed(secret, direction)), direction_(direction) {}

std::uint64_t ControlCipher::counter() const {
    if (sequence_ >= counterLimit) throw ConnectionError::expired();
    return sequence_;
}

Bytes ControlCipher::seal(ByteView plaintext) {
    if (plaintext.size() > maxPlaintext) throw ConnectionError::malformed();
    const std::uint64_t count = counter();
    Binding b = bind(direction_, count);
    Bytes packet;
    packet.reserve(plaintext.size() + overhead);
    packet.insert(packet.end(), b.aad + 9, b.aad + 17);
    packet.insert(packet.end(), plaintext.begin(), plaintext.end());
    crypto::AesGcm::Tag tag = cipher_.sealInPlace(b.nonce, ByteView(b.aad, sizeof b.aad),
                                                  MutableByteView(packet.data() + 8, plaintext.size()));
    packet.insert(packet.end(), tag.begin(), tag.end());
    sequence_ += 1;
    return packet;
}

Bytes ControlCipher::open(ByteView packet) {
    const std::uint64_t count = counter();
    if (packet.size() < overhead || packet.size() > maxPacket) throw ConnectionError::authentication();
    Binding b = bind(direction_, count);
    if (!std::equal(b.aad + 9, b.aad + 17, packet.begin())) throw ConnectionError::authentication();
    const std::size_t n = packet.size() - overhead;
    crypto::AesGcm::Tag tag{};
    std::copy_n(packet.end() - 16, 16, tag.begin());
    Bytes plaintext(packet.begin() + 8, packet.begin() + 8 + static_cast<std::ptrdiff_t>(n));
    if (!cipher_.openInPlace(b.nonce, ByteView(b.aad, sizeof b.aad), plaintext, tag))
        throw crypto::CryptoError("authentication failure");
    sequence_ += 1;
    return plaintext;
}

}  // namespace tandril
