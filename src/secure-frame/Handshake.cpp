#include "secure-frame/Handshake.h"

#include <cstring>
#include <algorithm>
#include <string>

#include "secure-frame/LinkLabels.h"
#include "secure-frame/SecureProtocolError.h"
#include "secure-frame/SecureWire.h"

namespace tandril {

namespace {
void append(Bytes& out, ByteView bytes) {
    // Grown and copied by hand: GCC 12's optimiser misjudges vector::insert after earlier growth
    // and reports an overflow that cannot happen.
    if (bytes.empty()) return;
    const auto at = out.size();
    out.resize(at + bytes.size());
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
}
}  // namespace

Handshake::Handshake(PairingSecret secret, CorvaneMode mode, ByteView clientNonce, ByteView serverNonce)
    : secret_(std::move(secret)), mode_(mode) {
    if (clientNonce.size() != 32 || serverNonce.size() != 32)
        throw SecureProtocolError("handshake nonces must each be 32 bytes");
    std::copy(clientNonce.begin(), clientNonce.end(), clientNonce_.begin());
    std::copy(serverNonce.begin(), serverNonce.end(), serverNonce_.begin());
}

Handshake::Nonce Handshake::randomNonce() {
    Nonce nonce{};
    int status = crypto::randomBytes(nonce);
    if (status != 0) throw SecureProtocolError("secure nonce generation failed: " + std::to_string(status));
    return nonce;
}

Bytes Handshake::hello(ByteView nonce) const {
    Bytes out;
    out.reserve(SecureWire::serverHelloLength);
    append(out, asBytes(SecureWire::magic));
    out.push_back(SecureWire::version);
    out.push_back(rawValue(mode_));
    append(out, nonce);
    return out;
}

Bytes Handshake::clientHello() const { return hello(clientNonce_); }

Bytes Handshake::serverHello() const {
    Bytes out = hello(serverNonce_);
    append(out, serverProof());
    return out;
}

Bytes Handshake::proofInput(std::string_view role) const {
    Bytes input;
    input.reserve(LinkLabels::laneHandshake.size() + role.size() + 65);
    append(input, asBytes(LinkLabels::laneHandshake));
    append(input, asBytes(role));
    input.push_back(rawValue(mode_));
    append(input, clientNonce_);
    append(input, serverNonce_);
    return input;
}

crypto::Digest Handshake::serverProof() const {
    return crypto::hmacSha256(secret_.bytes(), proofInput(LinkLabels::laneServerRole));
}

crypto::Digest Handshake::clientProof() const {
    return crypto::hmacSha256(secret_.bytes(), proofInput(LinkLabels::laneClientRole));
}

bool Handshake::verifyServerProof(ByteView received) const {
    if (received.size() != 32) return false;
    return crypto::hmacSha256Valid(secret_.bytes(), proofInput(LinkLabels::laneServerRole), received);
}

bool Handshake::verifyClientProof(ByteView received) const {
    if (received.size() != 32) return false;
    return crypto::hmacSha256Valid(secret_.bytes(), proofInput(LinkLabels::laneClientRole), received);
}

Handshake::Material Handshake::material(FrameDirection direction) const {
    Bytes salt;
    salt.reserve(64);
    append(salt, clientNonce_);
    append(salt, serverNonce_);
    std::string_view word =
        direction == FrameDirection::androidToMac ? LinkLabels::androidToMacWord : LinkLabels::macToAndroidWord;
    Bytes info;
    append(info, asBytes(LinkLabels::frameKeys));
    append(info, asBytes(word));
    info.push_back(rawValue(mode_));
    crypto::SecretBytes out = crypto::hkdfSha256(secret_.bytes(), salt, info, 36);
    Material material;
    material.key = crypto::SecretBytes(out.view().first(32));
    std::copy_n(out.data() + 32, 4, material.noncePrefix.begin());
    return material;
}

}  // namespace tandril
