#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/common/Bytes.h"

// The one home of the cryptographic library. Nothing outside this folder includes OpenSSL.
namespace tandril::crypto {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Digest = std::array<std::uint8_t, 32>;

// Overwrites memory in a way the optimiser keeps.
void wipe(MutableByteView bytes);
// Compares in time that depends only on the lengths.
bool constantTimeEqual(ByteView a, ByteView b);

// Bytes that are wiped when released.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    explicit SecretBytes(Bytes&& bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) { clear(); bytes_ = other.bytes_; }
        return *this;
    }
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) { clear(); bytes_ = std::move(other.bytes_); other.bytes_.clear(); }
        return *this;
    }
    ~SecretBytes() { clear(); }
    void clear() { wipe(bytes_); bytes_.clear(); }
    ByteView view() const { return bytes_; }
    MutableByteView mutableView() { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    // Never leaves a copy behind: a shrink wipes the bytes it drops, and a growth past the
    // capacity moves the secret into a new buffer itself and wipes the old one (a plain vector
    // would free it unwiped).
    void resize(std::size_t size) {
        if (size < bytes_.size()) {
            wipe(MutableByteView(bytes_).subspan(size));
        } else if (size > bytes_.capacity()) {
            Bytes grown;
            grown.reserve(size);
            grown.assign(bytes_.begin(), bytes_.end());
            clear();
            bytes_ = std::move(grown);
        }
        bytes_.resize(size);
    }
    bool operator==(const SecretBytes& other) const { return constantTimeEqual(bytes_, other.bytes_); }

private:
    Bytes bytes_;
};

Digest sha256(ByteView data);
// Incremental SHA-256 for large inputs (files, streams).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(ByteView data);
    Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Digest hmacSha256(ByteView key, ByteView data);
// Recomputes the MAC and compares it in constant time; a MAC of the wrong length is invalid.
bool hmacSha256Valid(ByteView key, ByteView data, ByteView mac);

// HKDF-SHA-256 (extract then expand); `length` at most 255 * 32. Throws CryptoError otherwise.
SecretBytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. Keyed once; each seal or open reuses the
// expanded key, so per-frame cost is the cipher work only. Not safe for concurrent use.
class AesGcm {
public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    using Nonce = std::array<std::uint8_t, nonceSize>;
    using Tag = std::array<std::uint8_t, tagSize>;

    // Throws CryptoError unless the key is exactly 32 bytes.
    explicit AesGcm(ByteView key);
    ~AesGcm();
    AesGcm(AesGcm&&) noexcept;
    AesGcm& operator=(AesGcm&&) noexcept;

    // Encrypts `data` in place and returns the tag.
    Tag sealInPlace(const Nonce& nonce, ByteView associatedData, MutableByteView data);
    // Decrypts `data` in place; false (and `data` wiped) when the tag does not verify.
    bool openInPlace(const Nonce& nonce, ByteView associatedData, MutableByteView data, const Tag& tag);

    // Convenience forms: ciphertext followed by the tag.
    Bytes seal(const Nonce& nonce, ByteView associatedData, ByteView plaintext);
    std::optional<Bytes> open(const Nonce& nonce, ByteView associatedData, ByteView ciphertextAndTag);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class P256PublicKey {
public:
    // 65-byte uncompressed X9.63 form (0x04 || X || Y); nullopt when not a point on the curve.
    static std::optional<P256PublicKey> fromX963(ByteView bytes);
    Bytes x963Representation() const;
    // ECDSA with SHA-256 over `data`, DER-encoded signature.
    bool isValidSignature(ByteView derSignature, ByteView data) const;

    P256PublicKey(const P256PublicKey&);
    P256PublicKey& operator=(const P256PublicKey&);
    P256PublicKey(P256PublicKey&&) noexcept;
    P256PublicKey& operator=(P256PublicKey&&) noexcept;
    ~P256PublicKey();
    bool operator==(const P256PublicKey& other) const { return x963Representation() == other.x963Representation(); }

    struct Impl;
    explicit P256PublicKey(std::unique_ptr<Impl> impl);
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class P256SigningKey {
public:
    static P256SigningKey generate();
    // The 32-byte big-endian private scalar; nullopt when out of range.
    static std::optional<P256SigningKey> fromRaw(ByteView raw);
    SecretBytes rawRepresentation() const;
    P256PublicKey publicKey() const;
    // ECDSA with SHA-256 over `data`, DER-encoded.
    Bytes signature(ByteView data) const;

    P256SigningKey(const P256SigningKey&);
    P256SigningKey& operator=(const P256SigningKey&);
    P256SigningKey(P256SigningKey&&) noexcept;
    P256SigningKey& operator=(P256SigningKey&&) noexcept;
    ~P256SigningKey();

    struct Impl;
    explicit P256SigningKey(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

class P256KeyAgreementKey {
public:
    static P256KeyAgreementKey generate();
    static std::optional<P256KeyAgreementKey> fromRaw(ByteView raw);
    SecretBytes rawRepresentation() const;
    P256PublicKey publicKey() const;
    // The 32-byte ECDH shared secret (the x coordinate). Throws CryptoError on failure.
    SecretBytes sharedSecret(const P256PublicKey& peer) const;

    P256KeyAgreementKey(const P256KeyAgreementKey&);
    P256KeyAgreementKey& operator=(const P256KeyAgreementKey&);
    P256KeyAgreementKey(P256KeyAgreementKey&&) noexcept;
    P256KeyAgreementKey& operator=(P256KeyAgreementKey&&) noexcept;
    ~P256KeyAgreementKey();

    struct Impl;
    explicit P256KeyAgreementKey(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Fills `out` from the system's secure generator. Returns 0 on success, a non-zero status code
// otherwise (shaped like the platform's: -1 for a generator failure).
int randomBytes(MutableByteView out);
// Throws CryptoError when the generator fails.
Bytes randomBytes(std::size_t count);

// A fresh random UUID (version 4) in upper-case canonical form, as the platform prints one: the
// text of Uuid::random().upper() (platform/crypto/Uuid.h).
std::string uuidString();

}  // namespace tandril::crypto
