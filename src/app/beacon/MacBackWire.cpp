#include "app/beacon/MacBackWire.h"


#include "platform/crypto/Crypto.h"

namespace tandril {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Bytes> MacBackWire::packet(std::string_view macFingerprint, ByteView key, std::uint64_t millis) {
    if (key.size() != keyLength) return std::nullopt;
    const std::string_view prefix = macFingerprint.substr(0, 32);
    if (prefix.size() != 32) return std::nullopt;
    Bytes body(magic.begin(), magic.end());
    for (std::size_t i = 0; i < prefix.size(); i += 2) {
        const int high = hexValue(prefix[i]);
        const int low = hexValue(prefix[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        body.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(millis >> shift));
    const auto mac = crypto::hmacSha256(key, body);
    body.insert(body.end(), mac.begin(), mac.end());
    return body;
}

nlohmann::json MacBackWire::keyMessage(ByteView key) {
    return {{"type", keyType}, {"version", 1}, {"key", toBase64(key)}};
}

std::optional<MacBackWire::Beacon> MacBackWire::verify(ByteView packet, ByteView key) {
    if (packet.size() != length || key.size() != keyLength) return std::nullopt;
    if (!std::equal(magic.begin(), magic.end(), packet.begin())) return std::nullopt;
    if (!crypto::hmacSha256Valid(key, packet.first(32), packet.subspan(32))) return std::nullopt;
    Beacon beacon{};
    std::copy(packet.begin() + 8, packet.begin() + 24, beacon.mac.begin());
    for (std::size_t i = 24; i < 32; ++i) beacon.millis = (beacon.millis << 8) | packet[i];
    return beacon;
}

}  // namespace tandril
