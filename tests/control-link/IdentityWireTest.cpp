#include <gtest/gtest.h>

#include "control-link/ConnectionError.h"
#include "control-link/IdentityWire.h"
#include "support/link/DeviceIdentity.h"

namespace tandril {
namespace {

bool malformed(const std::function<void()>& body) {
    try {
        body();
    } catch (const ConnectionError& error) {
        return error.kind() == ConnectionError::Kind::malformed;
    }
    return false;
}

TEST(IdentityWireTest, Fingerprints) {
    test::DeviceIdentity device;
    std::string fingerprint = IdentityWire::fingerprint(device.publicKey());
    EXPECT_EQ(fingerprint, device.fingerprint());
    ASSERT_EQ(fingerprint.size(), 64u);
    auto digest = IdentityWire::fingerprintBytes(fingerprint);
    EXPECT_EQ(toHex(digest), fingerprint);

    std::string upper = fingerprint;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != fingerprint) {
        EXPECT_TRUE(malformed([&] { IdentityWire::fingerprintBytes(upper); }));
    }
    EXPECT_TRUE(malformed([&] { IdentityWire::fingerprintBytes(fingerprint.substr(1)); }));
    EXPECT_TRUE(malformed([&] { IdentityWire::fingerprintBytes(fingerprint + "0"); }));
    EXPECT_TRUE(malformed([&] { IdentityWire::fingerprintBytes(std::string(64, 'g')); }));
}

TEST(IdentityWireTest, SignatureField) {
    struct Case {
        Bytes field;
        bool accepted;
    };
    auto field = [](std::size_t declared, std::size_t actual) {
        Bytes out(2 + actual, 0x30);
        out[0] = static_cast<std::uint8_t>(declared >> 8);
        out[1] = static_cast<std::uint8_t>(declared & 0xff);
        return out;
    };
    const Case cases[] = {
        {field(8, 8), true},    {field(72, 72), true},   {field(7, 7), false}, {field(73, 73), false},
        {field(256, 256), false}, {field(8, 9), false},  {Bytes{0}, false},    {field(70, 69), false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(IdentityWire::signature(c.field).size(), c.field.size() - 2);
        } else {
            EXPECT_TRUE(malformed([&] { IdentityWire::signature(c.field); })) << c.field.size();
        }
    }
    Bytes encoded = IdentityWire::encodeSignature(Bytes(70, 0x30));
    ASSERT_EQ(encoded.size(), 72u);
    EXPECT_EQ(encoded[0], 0x00);
    EXPECT_EQ(encoded[1], 0x46);
}

TEST(IdentityWireTest, PairingContext) {
    test::DeviceIdentity device;
    test::DeviceIdentity mac;
    auto handshake = test::DeviceIdentityHandshake::pairing(device, mac.fingerprint(), Bytes(32, 9));
    Bytes hello = handshake.hello();
    Bytes context = IdentityWire::pairingContext(hello, mac.fingerprint());
    EXPECT_EQ(context.size(), IdentityWire::pairingDomain().size() + 200);
    EXPECT_EQ(context, test::DeviceIdentityHandshake::pairingContext(hello, mac.fingerprint()));
    Bytes proof(hello.begin() + 6, hello.begin() + 38);
    EXPECT_EQ(std::search(context.begin(), context.end(), proof.begin(), proof.end()), context.end());
    auto expected = IdentityWire::pairingProof(Bytes(32, 9), context);
    EXPECT_EQ(Bytes(expected.begin(), expected.end()), proof);

    auto variant = [&](std::size_t offset, std::uint8_t value) {
        Bytes h = hello;
        h[offset] = value;
        return h;
    };
    for (const Bytes& bad : {variant(4, 1), variant(5, 0), variant(5, 4), variant(0, 'X'), Bytes(hello.begin(), hello.end() - 1)})
        EXPECT_TRUE(malformed([&] { IdentityWire::pairingContext(bad, mac.fingerprint()); }));
    EXPECT_TRUE(malformed([&] { IdentityWire::pairingContext(hello, "not a fingerprint"); }));
}

}  // namespace
}  // namespace tandril
