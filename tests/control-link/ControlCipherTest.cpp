#include <gtest/gtest.h>

#include "control-link/ConnectionError.h"
#include "control-link/ControlCipher.h"
#include "platform/crypto/Crypto.h"
#include "support/link/DeviceControlChannel.h"

namespace tandril {
namespace control_cipher_test {

using Kind = ConnectionError::Kind;

template <typename F>
std::optional<Kind> connectionErrorOf(F&& body) {
    try {
        body();
    } catch (const ConnectionError& error) {
        return error.kind();
    }
    return std::nullopt;
}

const Bytes secret(32, 0x33);

TEST(ControlCipherTest, RefusesBadSecretsAndDirections) {
    EXPECT_EQ(connectionErrorOf([] { ControlCipher c(Bytes(31, 1), 1); }), Kind::malformed);
    EXPECT_EQ(connectionErrorOf([] { ControlCipher c(Bytes(33, 1), 0); }), Kind::malformed);
    EXPECT_EQ(connectionErrorOf([] { ControlCipher c(secret, 2); }), Kind::malformed);
}

TEST(ControlCipherTest, PacketLayoutAndCounters) {
    ControlCipher mac(secret, 1);
    Bytes empty = mac.seal({});
    ASSERT_EQ(empty.size(), 24u);
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 8), Bytes(8, 0));
    Bytes second = mac.seal(asBytes("{}"));
    EXPECT_EQ(second[7], 1);
    EXPECT_EQ(mac.seal(Bytes(65'512, 'a')).size(), 65'536u);
    EXPECT_EQ(connectionErrorOf([&] { mac.seal(Bytes(65'513, 'a')); }), Kind::malformed);

    ControlCipher deviceSide(secret, 1);  // the device's receiving cipher of the Mac's flow
    EXPECT_EQ(deviceSide.open(empty), Bytes{});
    EXPECT_EQ(asString(deviceSide.open(second)), "{}");
}

TEST(ControlCipherTest, RefusesReplaysReflectionsAndBadSizes) {
    ControlCipher sender(secret, 1);
    Bytes packet = sender.seal(asBytes("{\"type\":\"ping\"}"));
    ControlCipher receiver(secret, 1);
    receiver.open(packet);
    EXPECT_EQ(connectionErrorOf([&] { receiver.open(packet); }), Kind::authentication);  // replay

    ControlCipher reflected(secret, 0);  // a packet sent back to its sender never opens
    EXPECT_THROW(reflected.open(packet), crypto::CryptoError);
    EXPECT_EQ(reflected.sequence(), 0u);

    ControlCipher fresh(secret, 0);
    EXPECT_EQ(connectionErrorOf([&] { fresh.open(Bytes(23, 0)); }), Kind::authentication);
    EXPECT_EQ(connectionErrorOf([&] { fresh.open(Bytes(65'537, 0)); }), Kind::authentication);
}

TEST(ControlCipherTest, OpensWhatTheDeviceSeals) {
    auto [a, b] = net::socketPair();
    test::DeviceControlChannel device(std::move(a), secret);
    ControlCipher mac(secret, 0);
    EXPECT_EQ(asString(mac.open(device.sealNext(asBytes("first")))), "first");
    EXPECT_EQ(asString(mac.open(device.sealNext(asBytes("second")))), "second");
}

TEST(ControlCipherTest, CountersEndAtTheirLimit) {
    ControlCipher sender(secret, 1);
    sender.setSequenceForTesting(ControlCipher::counterLimit - 1);
    EXPECT_NO_THROW(sender.seal(asBytes("last")));
    EXPECT_EQ(connectionErrorOf([&] { sender.seal(asBytes("one more")); }), Kind::expired);
    ControlCipher receiver(secret, 1);
    receiver.setSequenceForTesting(ControlCipher::counterLimit);
    EXPECT_EQ(connectionErrorOf([&] { receiver.open(Bytes(24, 0)); }), Kind::expired);
}

}  // namespace control_cipher_test
}  // namespace tandril
