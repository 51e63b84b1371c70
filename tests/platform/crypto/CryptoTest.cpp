#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace tandril::crypto {
namespace {

Bytes hex(std::string_view text) {
    Bytes out;
    if (!fromHex(text, out)) ADD_FAILURE() << "bad hex in test vector: " << text;
    return out;
}

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Bytes range(std::uint8_t first, std::uint8_t last) {
    Bytes out;
    for (int b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

template <std::size_t N>
std::string hexOf(const std::array<std::uint8_t, N>& bytes) { return toHex(bytes); }

// ---- SHA-256 ----

TEST(Sha256, PublishedDigestsOneShotAndIncremental) {
    EXPECT_EQ(hexOf(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexOf(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 hash;
    for (char c : message) hash.update(asBytes(std::string_view(&c, 1)));
    EXPECT_EQ(hexOf(hash.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // After finish the object starts a fresh message.
    hash.update(asBytes("abc"));
    EXPECT_EQ(hash.finish(), sha256(asBytes("abc")));
}

// ---- HMAC-SHA-256 (RFC 4231) ----

struct HmacCase {
    const char* name;
    Bytes key;
    Bytes data;
    const char* mac;  // possibly truncated, as in the RFC's test case 5
};

TEST(HmacSha256, Rfc4231TestCases) {
    const std::vector<HmacCase> cases = {
        {"1", repeat(0x0b, 20), Bytes(asBytes("Hi There").begin(), asBytes("Hi There").end()),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", Bytes{'J', 'e', 'f', 'e'},
         [] { auto v = asBytes("what do ya want for nothing?"); return Bytes(v.begin(), v.end()); }(),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeat(0xaa, 20), repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", range(0x01, 0x19), repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5", repeat(0x0c, 20),
         [] { auto v = asBytes("Test With Truncation"); return Bytes(v.begin(), v.end()); }(),
         "a3b6167473100ee06e0c796c2955552b"},
        {"6", repeat(0xaa, 131),
         [] { auto v = asBytes("Test Using Larger Than Block-Size Key - Hash Key First"); return Bytes(v.begin(), v.end()); }(),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeat(0xaa, 131),
         [] {
             auto v = asBytes("This is a test using a larger than block-size key and a larger than block-size data. "
                              "The key needs to be hashed before being used by the HMAC algorithm.");
             return Bytes(v.begin(), v.end());
         }(),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("RFC 4231 case ") + c.name);
        Digest mac = hmacSha256(c.key, c.data);
        std::string expected = c.mac;
        EXPECT_EQ(toHex(mac).substr(0, expected.size()), expected);
        if (expected.size() == 64) {
            EXPECT_TRUE(hmacSha256Valid(c.key, c.data, mac));
        }
    }
}

TEST(HmacSha256, ValidationRefusesWrongMacsAndLengths) {
    Bytes key = repeat(0x0b, 20);
    auto data = asBytes("Hi There");
    Digest mac = hmacSha256(key, data);
    EXPECT_TRUE(hmacSha256Valid(key, data, mac));

    Bytes flipped(mac.begin(), mac.end());
    flipped[31] ^= 0x01;
    EXPECT_FALSE(hmacSha256Valid(key, data, flipped));
    EXPECT_FALSE(hmacSha256Valid(key, data, ByteView(mac).first(16)));  // a truncated MAC is not accepted
    Bytes longer(mac.begin(), mac.end());
    longer.push_back(0);
    EXPECT_FALSE(hmacSha256Valid(key, data, longer));
    EXPECT_FALSE(hmacSha256Valid(key, data, {}));
    EXPECT_FALSE(hmacSha256Valid(key, asBytes("Hi there"), mac));
    // An empty key is a valid HMAC key.
    EXPECT_TRUE(hmacSha256Valid({}, data, hmacSha256({}, data)));
}

// ---- HKDF-SHA-256 (RFC 5869) ----

TEST(HkdfSha256, Rfc5869TestCases) {
    struct Case {
        const char* name;
        Bytes ikm, salt, info;
        std::size_t length;
        const char* okm;
    };
    const std::vector<Case> cases = {
        {"1", repeat(0x0b, 22), range(0x00, 0x0c), range(0xf0, 0xf9), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"2", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
         "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"3", repeat(0x0b, 22), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("RFC 5869 case ") + c.name);
        SecretBytes okm = hkdfSha256(c.ikm, c.salt, c.info, c.length);
        EXPECT_EQ(toHex(okm.view()), c.okm);
    }
}

TEST(HkdfSha256, LengthLimits) {
    Bytes ikm = repeat(0x0b, 22);
    EXPECT_EQ(hkdfSha256(ikm, {}, {}, 255 * 32).size(), 255u * 32u);
    EXPECT_EQ(hkdfSha256(ikm, {}, {}, 1).size(), 1u);
    EXPECT_THROW(hkdfSha256(ikm, {}, {}, 255 * 32 + 1), CryptoError);
    EXPECT_THROW(hkdfSha256(ikm, {}, {}, 0), CryptoError);
    // An empty input key is allowed (value: HMAC(HMAC(0^32, ""), 0x01)).
    EXPECT_EQ(toHex(hkdfSha256({}, {}, {}, 32).view()), "eb70f01dede9afafa449eee1b1286504e1f62388b3f7dd4f956697b0e828fe18");
    // A shorter output is a prefix of a longer one.
    auto shortOkm = hkdfSha256(ikm, asBytes("s"), asBytes("i"), 16);
    auto longOkm = hkdfSha256(ikm, asBytes("s"), asBytes("i"), 64);
    EXPECT_TRUE(constantTimeEqual(shortOkm.view(), longOkm.view().first(16)));
}

// ---- AES-256-GCM (the published GCM test cases for AES-256) ----

TEST(AesGcm, PublishedVectors) {
    struct Case {
        const char* name;
        const char* key;
        const char* iv;
        const char* aad;
        const char* plaintext;
        const char* ciphertext;
        const char* tag;
    };
    const std::vector<Case> cases = {
        {"13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
         "b16aedf5aa0de657ba637b39",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
         "c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("GCM test case ") + c.name);
        AesGcm gcm(hex(c.key));
        AesGcm::Nonce nonce{};
        Bytes iv = hex(c.iv);
        std::copy(iv.begin(), iv.end(), nonce.begin());
        Bytes aad = hex(c.aad);
        Bytes sealed = gcm.seal(nonce, aad, hex(c.plaintext));
        EXPECT_EQ(toHex(sealed), std::string(c.ciphertext) + c.tag);

        auto opened = gcm.open(nonce, aad, sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(toHex(*opened), c.plaintext);
    }
}

class AesGcmTamper : public ::testing::Test {
protected:
    Bytes key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    AesGcm::Nonce nonce = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};
    Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    Bytes plaintext = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72");
};

TEST_F(AesGcmTamper, RefusesAnyChangeAndWipesTheBuffer) {
    AesGcm gcm(key);
    Bytes data = plaintext;
    AesGcm::Tag tag = gcm.sealInPlace(nonce, aad, data);
    const Bytes ciphertext = data;

    {
        SCOPED_TRACE("tag");
        Bytes buffer = ciphertext;
        AesGcm::Tag bad = tag;
        bad[0] ^= 0x80;
        EXPECT_FALSE(gcm.openInPlace(nonce, aad, buffer, bad));
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
    }
    {
        SCOPED_TRACE("associated data");
        Bytes buffer = ciphertext;
        Bytes badAad = aad;
        badAad.back() ^= 0x01;
        EXPECT_FALSE(gcm.openInPlace(nonce, badAad, buffer, tag));
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
        EXPECT_FALSE(gcm.open(nonce, {}, ciphertext).has_value());
    }
    {
        SCOPED_TRACE("ciphertext");
        Bytes buffer = ciphertext;
        buffer[5] ^= 0x04;
        EXPECT_FALSE(gcm.openInPlace(nonce, aad, buffer, tag));
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
    }
    {
        SCOPED_TRACE("nonce");
        Bytes buffer = ciphertext;
        AesGcm::Nonce other = nonce;
        other[11] ^= 0x01;
        EXPECT_FALSE(gcm.openInPlace(other, aad, buffer, tag));
    }
    {
        SCOPED_TRACE("short input");
        EXPECT_FALSE(gcm.open(nonce, aad, Bytes(15, 0)).has_value());
    }
    // After refusals the same context still opens the genuine frame.
    Bytes buffer = ciphertext;
    ASSERT_TRUE(gcm.openInPlace(nonce, aad, buffer, tag));
    EXPECT_EQ(buffer, plaintext);
}

TEST(AesGcm, ReusedContextMatchesFreshContextsAcrossManyFrames) {
    Bytes key = randomBytes(32);
    AesGcm reused(key);
    for (std::uint32_t counter = 0; counter < 50; ++counter) {
        AesGcm::Nonce nonce{};
        nonce[8] = static_cast<std::uint8_t>(counter >> 24);
        nonce[11] = static_cast<std::uint8_t>(counter);
        Bytes frame = randomBytes(counter * 37);
        Bytes aad = randomBytes(counter % 5);
        Bytes sealed = reused.seal(nonce, aad, frame);
        AesGcm fresh(key);
        EXPECT_EQ(sealed, fresh.seal(nonce, aad, frame));
        auto opened = reused.open(nonce, aad, sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, frame);
    }
}

TEST(AesGcm, RefusesKeysOfTheWrongSize) {
    EXPECT_THROW(AesGcm(Bytes(16, 1)), CryptoError);
    EXPECT_THROW(AesGcm(Bytes(33, 1)), CryptoError);
    EXPECT_THROW(AesGcm(Bytes{}), CryptoError);
    AesGcm moved(Bytes(32, 1));
    AesGcm target = std::move(moved);
    EXPECT_EQ(target.seal({}, {}, {}).size(), AesGcm::tagSize);
}

// ---- P-256 ----

// RFC 6979 A.2.5.
const char* rfc6979Private = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char* rfc6979Public =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

TEST(P256Signing, Rfc6979VerificationVectors) {
    auto publicKey = P256PublicKey::fromX963(hex(rfc6979Public));
    ASSERT_TRUE(publicKey.has_value());
    // SEQUENCE { INTEGER r, INTEGER s }, with the leading zero that a high first bit needs.
    Bytes sample = hex(
        "3046"
        "022100efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
        "022100f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    Bytes test = hex(
        "3045"
        "022100f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
        "0220019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
    EXPECT_TRUE(publicKey->isValidSignature(sample, asBytes("sample")));
    EXPECT_TRUE(publicKey->isValidSignature(test, asBytes("test")));
    EXPECT_FALSE(publicKey->isValidSignature(sample, asBytes("test")));
    EXPECT_FALSE(publicKey->isValidSignature(test, asBytes("sample")));

    Bytes flipped = sample;
    flipped[20] ^= 0x01;
    EXPECT_FALSE(publicKey->isValidSignature(flipped, asBytes("sample")));
    EXPECT_FALSE(publicKey->isValidSignature({}, asBytes("sample")));
    EXPECT_FALSE(publicKey->isValidSignature(Bytes(sample.begin(), sample.end() - 1), asBytes("sample")));
    Bytes trailing = sample;
    trailing.push_back(0);
    EXPECT_FALSE(publicKey->isValidSignature(trailing, asBytes("sample")));
    EXPECT_FALSE(publicKey->isValidSignature(hex("3006020100020100"), asBytes("sample")));
}

TEST(P256Signing, RawImportDerivesThePublicPointAndSigns) {
    auto key = P256SigningKey::fromRaw(hex(rfc6979Private));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(toHex(key->publicKey().x963Representation()), rfc6979Public);
    EXPECT_EQ(toHex(key->rawRepresentation().view()), rfc6979Private);

    Bytes signature = key->signature(asBytes("sample"));
    EXPECT_EQ(signature[0], 0x30);
    EXPECT_TRUE(key->publicKey().isValidSignature(signature, asBytes("sample")));
    EXPECT_FALSE(key->publicKey().isValidSignature(signature, asBytes("sample!")));
}

TEST(P256Signing, GeneratedKeysRoundTrip) {
    auto key = P256SigningKey::generate();
    SecretBytes raw = key.rawRepresentation();
    ASSERT_EQ(raw.size(), 32u);
    auto restored = P256SigningKey::fromRaw(raw.view());
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->publicKey(), key.publicKey());

    Bytes x963 = key.publicKey().x963Representation();
    ASSERT_EQ(x963.size(), 65u);
    EXPECT_EQ(x963[0], 0x04);
    auto imported = P256PublicKey::fromX963(x963);
    ASSERT_TRUE(imported.has_value());
    EXPECT_TRUE(imported->isValidSignature(restored->signature(asBytes("hello")), asBytes("hello")));

    P256SigningKey copy = key;
    EXPECT_EQ(copy.publicKey(), key.publicKey());
    EXPECT_FALSE(P256SigningKey::generate().publicKey() == key.publicKey());
}

TEST(P256Keys, RefuseOutOfRangeScalarsAndBadPoints) {
    const char* order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
    const char* orderMinusOne = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
    EXPECT_FALSE(P256SigningKey::fromRaw(Bytes(32, 0)).has_value());
    EXPECT_FALSE(P256SigningKey::fromRaw(hex(order)).has_value());
    EXPECT_FALSE(P256SigningKey::fromRaw(Bytes(32, 0xff)).has_value());
    EXPECT_FALSE(P256SigningKey::fromRaw(Bytes(31, 1)).has_value());
    EXPECT_FALSE(P256SigningKey::fromRaw(Bytes(33, 1)).has_value());
    EXPECT_FALSE(P256KeyAgreementKey::fromRaw(hex(order)).has_value());
    EXPECT_TRUE(P256SigningKey::fromRaw(hex(orderMinusOne)).has_value());
    Bytes one(32, 0);
    one[31] = 1;
    auto unit = P256SigningKey::fromRaw(one);
    ASSERT_TRUE(unit.has_value());
    // 1·G is the generator.
    EXPECT_EQ(toHex(unit->publicKey().x963Representation()),
              "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
              "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");

    Bytes point = hex(rfc6979Public);
    EXPECT_TRUE(P256PublicKey::fromX963(point).has_value());
    Bytes offCurve = point;
    offCurve[64] ^= 0x01;
    EXPECT_FALSE(P256PublicKey::fromX963(offCurve).has_value());
    Bytes compressed = point;
    compressed[0] = 0x02;
    EXPECT_FALSE(P256PublicKey::fromX963(compressed).has_value());
    EXPECT_FALSE(P256PublicKey::fromX963(Bytes(point.begin(), point.end() - 1)).has_value());
    Bytes zeros(65, 0);
    zeros[0] = 0x04;
    EXPECT_FALSE(P256PublicKey::fromX963(zeros).has_value());
    EXPECT_FALSE(P256PublicKey::fromX963({}).has_value());
}

TEST(P256KeyAgreement, PublishedSharedSecrets) {
    struct Case {
        const char* name;
        const char* privateKey;
        const char* ownPublic;
        const char* peerPublic;
        const char* shared;
    };
    const std::vector<Case> cases = {
        {"NIST CAVS ECC CDH P-256 #0", "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534",
         "04ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b230"
         "28af61281fd35e2fa7002523acc85a429cb06ee6648325389f59edfce1405141",
         "04700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287"
         "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac",
         "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"},
        {"RFC 5903 8.1", "c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433",
         "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
         "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3",
         "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63"
         "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab",
         "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = P256KeyAgreementKey::fromRaw(hex(c.privateKey));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(toHex(key->publicKey().x963Representation()), c.ownPublic);
        auto peer = P256PublicKey::fromX963(hex(c.peerPublic));
        ASSERT_TRUE(peer.has_value());
        EXPECT_EQ(toHex(key->sharedSecret(*peer).view()), c.shared);
    }
}

TEST(P256KeyAgreement, GeneratedPairsAgree) {
    auto alice = P256KeyAgreementKey::generate();
    auto bob = P256KeyAgreementKey::generate();
    SecretBytes ab = alice.sharedSecret(bob.publicKey());
    SecretBytes ba = bob.sharedSecret(alice.publicKey());
    EXPECT_EQ(ab.size(), 32u);
    EXPECT_TRUE(ab == ba);
    auto restored = P256KeyAgreementKey::fromRaw(alice.rawRepresentation().view());
    ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(restored->sharedSecret(bob.publicKey()) == ab);
}

// ---- Randomness and small utilities ----

TEST(Random, BytesUuidsAndStatus) {
    Bytes a(64), b(64);
    EXPECT_EQ(randomBytes(MutableByteView(a)), 0);
    EXPECT_EQ(randomBytes(MutableByteView(b)), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(randomBytes(MutableByteView{}), 0);
    EXPECT_EQ(randomBytes(std::size_t{0}).size(), 0u);
    EXPECT_EQ(randomBytes(std::size_t{100}).size(), 100u);

    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string uuid = uuidString();
        EXPECT_TRUE(std::regex_match(uuid, shape)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Utilities, ConstantTimeEqualWipeAndSecretBytes) {
    EXPECT_TRUE(constantTimeEqual(asBytes("abc"), asBytes("abc")));
    EXPECT_FALSE(constantTimeEqual(asBytes("abc"), asBytes("abd")));
    EXPECT_FALSE(constantTimeEqual(asBytes("abc"), asBytes("abcd")));
    EXPECT_TRUE(constantTimeEqual({}, {}));

    Bytes buffer = {1, 2, 3};
    wipe(buffer);
    EXPECT_EQ(buffer, (Bytes{0, 0, 0}));
    wipe({});

    SecretBytes secret(Bytes{9, 9});
    SecretBytes copy = secret;
    EXPECT_TRUE(copy == secret);
    SecretBytes moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(moved == secret);
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace tandril::crypto
