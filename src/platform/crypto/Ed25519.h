#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"

// Ed25519 signatures (RFC 8032), as the update check needs them: verification against a raw
// 32-byte public key, and a signing key for the tools and tests that make signed archives.
namespace tandril::crypto {

class Ed25519PublicKey {
public:
    static constexpr std::size_t size = 32;
    static constexpr std::size_t signatureSize = 64;
    // Nothing unless exactly 32 bytes.
    static std::optional<Ed25519PublicKey> fromRaw(ByteView raw);
    const std::array<std::uint8_t, size>& raw() const { return raw_; }
    // False for a signature of the wrong length or one that does not verify over `message`.
    bool isValidSignature(ByteView signature, ByteView message) const;

private:
    std::array<std::uint8_t, size> raw_{};
};

class Ed25519SigningKey {
public:
    static Ed25519SigningKey generate();
    // Nothing unless exactly 32 bytes of seed.
    static std::optional<Ed25519SigningKey> fromSeed(ByteView seed);
    const SecretBytes& seed() const { return seed_; }
    Ed25519PublicKey publicKey() const;
    Bytes signature(ByteView message) const;

private:
    SecretBytes seed_;
};

}  // namespace tandril::crypto
