#include "platform/crypto/Ed25519.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace tandril::crypto {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Key privateKey(const SecretBytes& seed) {
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromRaw(ByteView raw) {
    if (raw.size() != size) return std::nullopt;
    Ed25519PublicKey key;
    std::copy(raw.begin(), raw.end(), key.raw_.begin());
    return key;
}

bool Ed25519PublicKey::isValidSignature(ByteView signature, ByteView message) const {
    if (signature.size() != signatureSize) return false;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()));
    if (!key) return false;
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Ed25519SigningKey Ed25519SigningKey::generate() {
    auto seed = randomBytes(32);
    auto key = fromSeed(seed);
    wipe(seed);
    if (!key) throw CryptoError("Ed25519 key generation failed");
    return *key;
}

std::optional<Ed25519SigningKey> Ed25519SigningKey::fromSeed(ByteView seed) {
    if (seed.size() != 32) return std::nullopt;
    Ed25519SigningKey key;
    key.seed_ = SecretBytes(seed);
    if (!privateKey(key.seed_)) return std::nullopt;
    return key;
}

Ed25519PublicKey Ed25519SigningKey::publicKey() const {
    Key key = privateKey(seed_);
    std::array<std::uint8_t, Ed25519PublicKey::size> raw{};
    std::size_t length = raw.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size())
        throw CryptoError("Ed25519 public key unavailable");
    return *Ed25519PublicKey::fromRaw(raw);
}

Bytes Ed25519SigningKey::signature(ByteView message) const {
    Key key = privateKey(seed_);
    Context context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw CryptoError("Ed25519 signing failed");
    Bytes signature(Ed25519PublicKey::signatureSize);
    std::size_t length = signature.size();
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1)
        throw CryptoError("Ed25519 signing failed");
    signature.resize(length);
    return signature;
}

}  // namespace tandril::crypto
