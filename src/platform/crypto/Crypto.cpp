#include "platform/crypto/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/crypto/Uuid.h"

namespace tandril::crypto {

namespace {

// OpenSSL's length parameters are int; larger buffers go through in slices of this size.
constexpr std::size_t maxSlice = std::size_t{1} << 30;
constexpr const char* curveName = "prime256v1";
constexpr std::size_t scalarSize = 32;
constexpr std::size_t x963Size = 65;

struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct MacCtxFree { void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };
struct BnClearFree { void operator()(BIGNUM* p) const { BN_clear_free(p); } };
struct BnCtxFree { void operator()(BN_CTX* p) const { BN_CTX_free(p); } };
struct GroupFree { void operator()(EC_GROUP* p) const { EC_GROUP_free(p); } };
struct PointFree { void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); } };
struct ParamBldFree { void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); } };
struct ParamFree { void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); } };

using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;

// Fetched algorithms are immutable and thread-safe once fetched; fetch each once per process.
const EVP_MD* sha256Md() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!md) throw CryptoError("SHA-256 is unavailable");
    return md;
}

EVP_MAC* hmacMac() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) throw CryptoError("HMAC is unavailable");
    return mac;
}

EVP_KDF* hkdfKdf() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) throw CryptoError("HKDF is unavailable");
    return kdf;
}

const EVP_CIPHER* aes256Gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) throw CryptoError("AES-256-GCM is unavailable");
    return cipher;
}

const EC_GROUP* p256Group() {
    static EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (!group) throw CryptoError("P-256 is unavailable");
    return group;
}

// A pointer OpenSSL accepts for an empty input (some calls refuse nullptr even with length 0).
const unsigned char* nonNull(ByteView bytes) {
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

Pkey upRef(EVP_PKEY* key) {
    if (EVP_PKEY_up_ref(key) != 1) throw CryptoError("could not share a key");
    return Pkey(key);
}

// The uncompressed public point of a key, read from the key itself.
Bytes publicPointOf(EVP_PKEY* key) {
    Bytes out(x963Size);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) != 1 ||
        length != x963Size || out[0] != 0x04) {
        throw CryptoError("could not export a P-256 public key");
    }
    return out;
}

SecretBytes privateScalarOf(EVP_PKEY* key) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
        throw CryptoError("could not export a P-256 private key");
    }
    Bn scalar(raw);
    SecretBytes out;
    out.resize(scalarSize);
    if (BN_bn2binpad(scalar.get(), out.mutableView().data(), static_cast<int>(scalarSize)) != static_cast<int>(scalarSize)) {
        throw CryptoError("could not export a P-256 private key");
    }
    return out;
}

Pkey generateP256() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) throw CryptoError("could not generate a P-256 key");
    return Pkey(key);
}

Pkey fromParams(OSSL_PARAM_BLD* builder, int selection) {
    Params params(OSSL_PARAM_BLD_to_param(builder));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) return nullptr;
    return Pkey(key);
}

// A key pair from the 32-byte scalar; the public point is computed here because OpenSSL does not
// derive it on import. nullptr when the scalar is not in [1, n-1].
Pkey p256FromScalar(ByteView raw) {
    if (raw.size() != scalarSize) return nullptr;
    const EC_GROUP* group = p256Group();
    Bn scalar(BN_secure_new());
    BnCtx bnCtx(BN_CTX_secure_new());
    if (!scalar || !bnCtx) throw CryptoError("out of memory");
    if (!BN_bin2bn(raw.data(), static_cast<int>(raw.size()), scalar.get())) throw CryptoError("out of memory");
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group)) >= 0) return nullptr;

    Point point(EC_POINT_new(group));
    if (!point || EC_POINT_mul(group, point.get(), scalar.get(), nullptr, nullptr, bnCtx.get()) != 1) {
        throw CryptoError("could not derive a P-256 public key");
    }
    unsigned char encoded[x963Size];
    if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof encoded, bnCtx.get()) !=
        x963Size) {
        throw CryptoError("could not derive a P-256 public key");
    }

    ParamBld builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded) != 1) {
        throw CryptoError("out of memory");
    }
    Pkey key = fromParams(builder.get(), EVP_PKEY_KEYPAIR);
    if (!key) throw CryptoError("could not import a P-256 private key");
    return key;
}

}  // namespace

// ---- Utilities ----

void wipe(MutableByteView bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- SHA-256 ----

Digest sha256(ByteView data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

struct Sha256::Impl {
    MdCtx ctx;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx.reset(EVP_MD_CTX_new());
    if (!impl_->ctx || EVP_DigestInit_ex2(impl_->ctx.get(), sha256Md(), nullptr) != 1) {
        throw CryptoError("could not start SHA-256");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView data) {
    while (!data.empty()) {
        auto slice = std::min(data.size(), maxSlice);
        if (EVP_DigestUpdate(impl_->ctx.get(), data.data(), slice) != 1) throw CryptoError("SHA-256 failed");
        data = data.subspan(slice);
    }
}

Digest Sha256::finish() {
    Digest out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &length) != 1 || length != out.size()) {
        throw CryptoError("SHA-256 failed");
    }
    // Ready for another message, as after construction.
    if (EVP_DigestInit_ex2(impl_->ctx.get(), sha256Md(), nullptr) != 1) throw CryptoError("could not restart SHA-256");
    return out;
}

// ---- HMAC-SHA-256 ----

Digest hmacSha256(ByteView key, ByteView data) {
    MacCtx ctx(EVP_MAC_CTX_new(hmacMac()));
    if (!ctx) throw CryptoError("out of memory");
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx.get(), nonNull(key), key.size(), params) != 1) throw CryptoError("could not start HMAC-SHA-256");
    while (!data.empty()) {
        auto slice = std::min(data.size(), maxSlice);
        if (EVP_MAC_update(ctx.get(), data.data(), slice) != 1) throw CryptoError("HMAC-SHA-256 failed");
        data = data.subspan(slice);
    }
    Digest out{};
    std::size_t length = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size()) {
        throw CryptoError("HMAC-SHA-256 failed");
    }
    return out;
}

bool hmacSha256Valid(ByteView key, ByteView data, ByteView mac) {
    Digest expected = hmacSha256(key, data);
    bool valid = mac.size() == expected.size() && CRYPTO_memcmp(expected.data(), mac.data(), expected.size()) == 0;
    wipe(expected);
    return valid;
}

// ---- HKDF-SHA-256 ----

SecretBytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length) {
    if (length == 0 || length > 255 * 32) throw CryptoError("HKDF-SHA-256 output length must be 1 to 8160 bytes");
    KdfCtx ctx(EVP_KDF_CTX_new(hkdfKdf()));
    if (!ctx) throw CryptoError("out of memory");
    char digestName[] = "SHA256";
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(nonNull(inputKey)),
                                                    inputKey.size());
    // An absent salt is HashLen zero bytes, which is what OpenSSL uses when none is given.
    if (!salt.empty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()),
                                                        salt.size());
    }
    if (!info.empty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(info.data()),
                                                        info.size());
    }
    params[n] = OSSL_PARAM_construct_end();
    SecretBytes out;
    out.resize(length);
    if (EVP_KDF_derive(ctx.get(), out.mutableView().data(), length, params) != 1) {
        throw CryptoError("HKDF-SHA-256 failed");
    }
    return out;
}

// ---- AES-256-GCM ----

struct AesGcm::Impl {
    CipherCtx encrypt;
    CipherCtx decrypt;
};

AesGcm::AesGcm(ByteView key) {
    if (key.size() != keySize) throw CryptoError("AES-256-GCM key must be exactly 32 bytes");
    auto impl = std::make_unique<Impl>();
    impl->encrypt.reset(EVP_CIPHER_CTX_new());
    impl->decrypt.reset(EVP_CIPHER_CTX_new());
    if (!impl->encrypt || !impl->decrypt) throw CryptoError("out of memory");
    // The key schedule is computed here once; each frame only sets its nonce.
    if (EVP_EncryptInit_ex2(impl->encrypt.get(), aes256Gcm(), key.data(), nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(impl->decrypt.get(), aes256Gcm(), key.data(), nullptr, nullptr) != 1) {
        throw CryptoError("could not key AES-256-GCM");
    }
    impl_ = std::move(impl);
}

AesGcm::~AesGcm() = default;
AesGcm::AesGcm(AesGcm&&) noexcept = default;
AesGcm& AesGcm::operator=(AesGcm&&) noexcept = default;

AesGcm::Tag AesGcm::sealInPlace(const Nonce& nonce, ByteView associatedData, MutableByteView data) {
    if (!impl_) throw CryptoError("AES-256-GCM context was moved from");
    EVP_CIPHER_CTX* ctx = impl_->encrypt.get();
    int outLength = 0;
    if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) throw CryptoError("AES-256-GCM failed");
    for (ByteView aad = associatedData; !aad.empty();) {
        auto slice = std::min(aad.size(), maxSlice);
        if (EVP_EncryptUpdate(ctx, nullptr, &outLength, aad.data(), static_cast<int>(slice)) != 1) {
            throw CryptoError("AES-256-GCM failed");
        }
        aad = aad.subspan(slice);
    }
    for (MutableByteView rest = data; !rest.empty();) {
        auto slice = std::min(rest.size(), maxSlice);
        if (EVP_EncryptUpdate(ctx, rest.data(), &outLength, rest.data(), static_cast<int>(slice)) != 1) {
            throw CryptoError("AES-256-GCM failed");
        }
        rest = rest.subspan(slice);
    }
    unsigned char tail[16];
    if (EVP_EncryptFinal_ex(ctx, tail, &outLength) != 1) throw CryptoError("AES-256-GCM failed");
    Tag tag{};
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
        throw CryptoError("AES-256-GCM failed");
    }
    return tag;
}

bool AesGcm::openInPlace(const Nonce& nonce, ByteView associatedData, MutableByteView data, const Tag& tag) {
    if (!impl_) throw CryptoError("AES-256-GCM context was moved from");
    EVP_CIPHER_CTX* ctx = impl_->decrypt.get();
    int outLength = 0;
    bool ok = EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1;
    for (ByteView aad = associatedData; ok && !aad.empty();) {
        auto slice = std::min(aad.size(), maxSlice);
        ok = EVP_DecryptUpdate(ctx, nullptr, &outLength, aad.data(), static_cast<int>(slice)) == 1;
        aad = aad.subspan(slice);
    }
    for (MutableByteView rest = data; ok && !rest.empty();) {
        auto slice = std::min(rest.size(), maxSlice);
        ok = EVP_DecryptUpdate(ctx, rest.data(), &outLength, rest.data(), static_cast<int>(slice)) == 1;
        rest = rest.subspan(slice);
    }
    Tag expected = tag;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()), expected.data()) == 1;
    unsigned char tail[16];
    ok = ok && EVP_DecryptFinal_ex(ctx, tail, &outLength) == 1;
    // Unauthenticated plaintext never reaches the caller.
    if (!ok) wipe(data);
    return ok;
}

Bytes AesGcm::seal(const Nonce& nonce, ByteView associatedData, ByteView plaintext) {
    Bytes out(plaintext.size() + tagSize);
    std::copy(plaintext.begin(), plaintext.end(), out.begin());
    Tag tag = sealInPlace(nonce, associatedData, MutableByteView(out.data(), plaintext.size()));
    std::copy(tag.begin(), tag.end(), out.begin() + static_cast<std::ptrdiff_t>(plaintext.size()));
    return out;
}

std::optional<Bytes> AesGcm::open(const Nonce& nonce, ByteView associatedData, ByteView ciphertextAndTag) {
    if (ciphertextAndTag.size() < tagSize) return std::nullopt;
    std::size_t bodySize = ciphertextAndTag.size() - tagSize;
    Bytes out(ciphertextAndTag.begin(), ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(bodySize));
    Tag tag{};
    std::copy(ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(bodySize), ciphertextAndTag.end(), tag.begin());
    if (!openInPlace(nonce, associatedData, out, tag)) return std::nullopt;
    return out;
}

// ---- P-256 public keys ----

struct P256PublicKey::Impl {
    Pkey key;
    Bytes x963;
};

P256PublicKey::P256PublicKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
P256PublicKey::P256PublicKey(const P256PublicKey& other)
    : impl_(std::make_unique<Impl>(Impl{upRef(other.impl_->key.get()), other.impl_->x963})) {}
P256PublicKey& P256PublicKey::operator=(const P256PublicKey& other) {
    if (this != &other) impl_ = std::make_unique<Impl>(Impl{upRef(other.impl_->key.get()), other.impl_->x963});
    return *this;
}
P256PublicKey::P256PublicKey(P256PublicKey&&) noexcept = default;
P256PublicKey& P256PublicKey::operator=(P256PublicKey&&) noexcept = default;
P256PublicKey::~P256PublicKey() = default;

std::optional<P256PublicKey> P256PublicKey::fromX963(ByteView bytes) {
    if (bytes.size() != x963Size || bytes[0] != 0x04) return std::nullopt;
    // Checked here rather than trusting the import path: a point off the curve (or the point at
    // infinity) would open the door to invalid-curve attacks on key agreement.
    const EC_GROUP* group = p256Group();
    BnCtx bnCtx(BN_CTX_new());
    Point point(EC_POINT_new(group));
    if (!bnCtx || !point) throw CryptoError("out of memory");
    if (EC_POINT_oct2point(group, point.get(), bytes.data(), bytes.size(), bnCtx.get()) != 1 ||
        EC_POINT_is_at_infinity(group, point.get()) || EC_POINT_is_on_curve(group, point.get(), bnCtx.get()) != 1) {
        return std::nullopt;
    }
    ParamBld builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes.data(), bytes.size()) != 1) {
        throw CryptoError("out of memory");
    }
    Pkey key = fromParams(builder.get(), EVP_PKEY_PUBLIC_KEY);
    if (!key) return std::nullopt;
    return P256PublicKey(std::make_unique<Impl>(Impl{std::move(key), Bytes(bytes.begin(), bytes.end())}));
}

Bytes P256PublicKey::x963Representation() const { return impl_->x963; }

bool P256PublicKey::isValidSignature(ByteView derSignature, ByteView data) const {
    if (derSignature.empty()) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) throw CryptoError("out of memory");
    if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, impl_->key.get(), nullptr) != 1) {
        throw CryptoError("could not start ECDSA verification");
    }
    // Malformed DER simply fails to verify; OpenSSL also refuses non-canonical encodings.
    return EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(), nonNull(data), data.size()) == 1;
}

namespace {
P256PublicKey publicKeyOf(EVP_PKEY* key) {
    // A public-only key, so holders of the public half never carry the private scalar.
    auto imported = P256PublicKey::fromX963(publicPointOf(key));
    if (!imported) throw CryptoError("could not export a P-256 public key");
    return std::move(*imported);
}
}  // namespace

// ---- P-256 signing keys ----

struct P256SigningKey::Impl {
    explicit Impl(Pkey k) : key(std::move(k)) {}
    Pkey key;
    // Deriving the public point costs about as much as a signature; keys never change, so it is
    // worked out once per key object.
    mutable std::mutex publicMutex;
    mutable std::optional<P256PublicKey> publicKey;
};

P256SigningKey::P256SigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
P256SigningKey::P256SigningKey(const P256SigningKey& other)
    : impl_(std::make_unique<Impl>(upRef(other.impl_->key.get()))) {}
P256SigningKey& P256SigningKey::operator=(const P256SigningKey& other) {
    if (this != &other) impl_ = std::make_unique<Impl>(upRef(other.impl_->key.get()));
    return *this;
}
P256SigningKey::P256SigningKey(P256SigningKey&&) noexcept = default;
P256SigningKey& P256SigningKey::operator=(P256SigningKey&&) noexcept = default;
P256SigningKey::~P256SigningKey() = default;

P256SigningKey P256SigningKey::generate() { return P256SigningKey(std::make_unique<Impl>(generateP256())); }

std::optional<P256SigningKey> P256SigningKey::fromRaw(ByteView raw) {
    Pkey key = p256FromScalar(raw);
    if (!key) return std::nullopt;
    return P256SigningKey(std::make_unique<Impl>(std::move(key)));
}

SecretBytes P256SigningKey::rawRepresentation() const { return privateScalarOf(impl_->key.get()); }

P256PublicKey P256SigningKey::publicKey() const {
    std::lock_guard lock(impl_->publicMutex);
    if (!impl_->publicKey) impl_->publicKey = publicKeyOf(impl_->key.get());
    return *impl_->publicKey;
}

Bytes P256SigningKey::signature(ByteView data) const {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) throw CryptoError("out of memory");
    if (EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, impl_->key.get(), nullptr) != 1) {
        throw CryptoError("could not start ECDSA signing");
    }
    std::size_t length = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &length, nonNull(data), data.size()) != 1) throw CryptoError("ECDSA signing failed");
    Bytes out(length);
    if (EVP_DigestSign(ctx.get(), out.data(), &length, nonNull(data), data.size()) != 1) throw CryptoError("ECDSA signing failed");
    out.resize(length);
    return out;
}

// ---- P-256 key agreement ----

struct P256KeyAgreementKey::Impl {
    explicit Impl(Pkey k) : key(std::move(k)) {}
    Pkey key;
    // Deriving the public point costs about as much as a signature; keys never change, so it is
    // worked out once per key object.
    mutable std::mutex publicMutex;
    mutable std::optional<P256PublicKey> publicKey;
};

P256KeyAgreementKey::P256KeyAgreementKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
P256KeyAgreementKey::P256KeyAgreementKey(const P256KeyAgreementKey& other)
    : impl_(std::make_unique<Impl>(upRef(other.impl_->key.get()))) {}
P256KeyAgreementKey& P256KeyAgreementKey::operator=(const P256KeyAgreementKey& other) {
    if (this != &other) impl_ = std::make_unique<Impl>(upRef(other.impl_->key.get()));
    return *this;
}
P256KeyAgreementKey::P256KeyAgreementKey(P256KeyAgreementKey&&) noexcept = default;
P256KeyAgreementKey& P256KeyAgreementKey::operator=(P256KeyAgreementKey&&) noexcept = default;
P256KeyAgreementKey::~P256KeyAgreementKey() = default;

P256KeyAgreementKey P256KeyAgreementKey::generate() {
    return P256KeyAgreementKey(std::make_unique<Impl>(generateP256()));
}

std::optional<P256KeyAgreementKey> P256KeyAgreementKey::fromRaw(ByteView raw) {
    Pkey key = p256FromScalar(raw);
    if (!key) return std::nullopt;
    return P256KeyAgreementKey(std::make_unique<Impl>(std::move(key)));
}

SecretBytes P256KeyAgreementKey::rawRepresentation() const { return privateScalarOf(impl_->key.get()); }

P256PublicKey P256KeyAgreementKey::publicKey() const {
    std::lock_guard lock(impl_->publicMutex);
    if (!impl_->publicKey) impl_->publicKey = publicKeyOf(impl_->key.get());
    return *impl_->publicKey;
}

SecretBytes P256KeyAgreementKey::sharedSecret(const P256PublicKey& peer) const {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->key.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.impl().key.get(), 1) != 1) {
        throw CryptoError("P-256 key agreement failed");
    }
    std::size_t length = 0;
    if (EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length != scalarSize) {
        throw CryptoError("P-256 key agreement failed");
    }
    SecretBytes out;
    out.resize(length);
    if (EVP_PKEY_derive(ctx.get(), out.mutableView().data(), &length) != 1 || length != scalarSize) {
        throw CryptoError("P-256 key agreement failed");
    }
    return out;
}

// ---- Randomness ----

int randomBytes(MutableByteView out) {
    while (!out.empty()) {
        auto slice = std::min(out.size(), maxSlice);
        if (RAND_bytes(out.data(), static_cast<int>(slice)) != 1) return -1;
        out = out.subspan(slice);
    }
    return 0;
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    if (randomBytes(MutableByteView(out)) != 0) throw CryptoError("the secure random generator failed");
    return out;
}

std::string uuidString() { return Uuid::random().upper(); }

}  // namespace tandril::crypto
