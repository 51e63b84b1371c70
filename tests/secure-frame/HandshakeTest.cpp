#include <gtest/gtest.h>

#include <thread>

#include "platform/common/BigEndian.h"
#include "platform/net/Socket.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/SecureFrameCodec.h"
#include "secure-frame/SecureProtocolError.h"
#include "secure-frame/SecureWire.h"
#include "support/link/DeviceLane.h"

namespace tandril {
namespace {

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const SecureProtocolError& error) {
        return error.what();
    }
    return "";
}

Handshake makeHandshake(CorvaneMode mode = CorvaneMode::mirror, std::uint8_t secretByte = 7) {
    return Handshake(PairingSecret(filled(32, secretByte)), mode, filled(32, 1), filled(32, 2));
}

TEST(LaneVocabulary, BigEndianShorthands) {
    EXPECT_EQ(SecureWire::decode32(Bytes{0, 0, 1, 0}), 256u);
    EXPECT_EQ(SecureWire::decode32(Bytes{1, 0}), 256u);  // fewer bytes fold in as they come
    EXPECT_EQ(SecureWire::decode32(Bytes{9, 0, 0, 1, 0}), 256u);  // the first is shifted out
    auto be = SecureWire::be32(256);
    EXPECT_EQ(Bytes(be.begin(), be.end()), (Bytes{0, 0, 1, 0}));
    auto be64 = SecureWire::be64(1);
    EXPECT_EQ(Bytes(be64.begin(), be64.end()), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(SecureWire::decode64(Bytes{1, 2, 3, 4, 5, 6, 7, 8}), 0x0102030405060708ULL);
}

TEST(LaneVocabulary, RawValuesMapBothWays) {
    for (std::uint8_t raw = 1; raw <= 6; ++raw) EXPECT_EQ(rawValue(*corvaneModeFromRaw(raw)), raw);
    EXPECT_FALSE(corvaneModeFromRaw(0));
    EXPECT_FALSE(corvaneModeFromRaw(7));
    EXPECT_FALSE(corvaneModeFromRaw(255));
    EXPECT_EQ(frameDirectionFromRaw(0), FrameDirection::androidToMac);
    EXPECT_EQ(frameDirectionFromRaw(1), FrameDirection::macToAndroid);
    EXPECT_FALSE(frameDirectionFromRaw(2));
}

TEST(PairingSecretTest, RefusesWrongLengths) {
    for (std::size_t n : {0u, 31u, 33u})
        EXPECT_EQ(errorText([&] { PairingSecret secret(filled(n, 1)); }), "pairing secret must be exactly 32 bytes");
    EXPECT_EQ(PairingSecret(filled(32, 1)).bytes().size(), 32u);
    EXPECT_FALSE(PairingSecret::random() == PairingSecret::random());
}

TEST(HandshakeTest, RefusesWrongNonceLengths) {
    EXPECT_EQ(errorText([] { Handshake h(PairingSecret(filled(32, 1)), CorvaneMode::mirror, filled(31, 1), filled(32, 2)); }),
              "handshake nonces must each be 32 bytes");
    EXPECT_EQ(errorText([] { Handshake h(PairingSecret(filled(32, 1)), CorvaneMode::mirror, filled(32, 1), filled(33, 2)); }),
              "handshake nonces must each be 32 bytes");
    EXPECT_NE(Handshake::randomNonce(), Handshake::randomNonce());
}

TEST(HandshakeTest, HelloLayout) {
    Handshake h = makeHandshake(CorvaneMode::camera);
    Bytes client = h.clientHello();
    ASSERT_EQ(client.size(), 38u);
    EXPECT_EQ(asString(ByteView(client).first(4)), "QVS1");
    EXPECT_EQ(client[4], 1);
    EXPECT_EQ(client[5], 5);
    EXPECT_EQ(Bytes(client.begin() + 6, client.end()), filled(32, 1));
    Bytes server = h.serverHello();
    ASSERT_EQ(server.size(), 70u);
    EXPECT_EQ(Bytes(server.begin() + 6, server.begin() + 38), filled(32, 2));
    auto proof = h.serverProof();
    EXPECT_EQ(Bytes(server.begin() + 38, server.end()), Bytes(proof.begin(), proof.end()));
}

TEST(HandshakeTest, ProofsVerifyOnlyForTheirRoleAndFacts) {
    Handshake h = makeHandshake();
    auto client = h.clientProof();
    auto server = h.serverProof();
    EXPECT_TRUE(h.verifyClientProof(client));
    EXPECT_TRUE(h.verifyServerProof(server));
    EXPECT_FALSE(h.verifyClientProof(server));  // a reflected server proof
    EXPECT_FALSE(h.verifyServerProof(client));
    for (std::size_t n : {0u, 31u, 33u}) EXPECT_FALSE(h.verifyClientProof(filled(n, 0)));

    Handshake otherSecret = makeHandshake(CorvaneMode::mirror, 8);
    Handshake otherMode = makeHandshake(CorvaneMode::extend);
    Handshake swapped(PairingSecret(filled(32, 7)), CorvaneMode::mirror, filled(32, 2), filled(32, 1));
    for (const Handshake* other : {&otherSecret, &otherMode, &swapped}) {
        auto proof = other->clientProof();
        EXPECT_FALSE(h.verifyClientProof(proof));
    }
    // Another mode also gives other frame keys.
    EXPECT_FALSE(h.material(FrameDirection::macToAndroid).key == otherMode.material(FrameDirection::macToAndroid).key);
    EXPECT_FALSE(h.material(FrameDirection::macToAndroid).key == h.material(FrameDirection::androidToMac).key);
}

TEST(HandshakeTest, MatchesTheDevicesIndependentProof) {
    test::DeviceLaneClient device(filled(32, 7), 3);
    Bytes hello = device.clientHello();
    Handshake server(PairingSecret(filled(32, 7)), CorvaneMode::flow, ByteView(hello).subspan(6), filled(32, 9));
    auto finish = device.acceptServerHello(server.serverHello());
    ASSERT_TRUE(finish);
    EXPECT_TRUE(server.verifyClientProof(*finish));
}

// The Mac's side of a lane, as every lane runs it, against the device over a real socket pair.
TEST(SecureLaneTest, FramesFlowBothWaysOverASocket) {
    auto [mac, device] = net::socketPair();
    PairingSecret secret = PairingSecret::random();
    Bytes secretBytes(secret.bytes().begin(), secret.bytes().end());

    std::vector<Bytes> deviceReceived;
    std::thread deviceSide([&, fd = std::move(device)]() mutable {
        test::DeviceLaneClient client(secretBytes, 1);
        ASSERT_TRUE(client.run(fd, uptimeNow() + 5));
        auto sender = client.sender();
        auto receiver = client.receiver();
        for (int i = 0; i < 3; ++i) {
            Bytes frame = sender.seal(asBytes("device " + std::to_string(i)));
            ASSERT_EQ(net::writeAll(fd, frame, uptimeNow() + 5), net::IoStatus::ok);
        }
        for (int i = 0; i < 3; ++i) {
            Bytes head(4);
            ASSERT_EQ(net::readExact(fd, head, uptimeNow() + 5), net::IoStatus::ok);
            Bytes rest(loadBigEndian<std::uint32_t>(head.data()));
            ASSERT_EQ(net::readExact(fd, rest, uptimeNow() + 5), net::IoStatus::ok);
            head.insert(head.end(), rest.begin(), rest.end());
            auto plaintext = receiver.open(head);
            ASSERT_TRUE(plaintext);
            deviceReceived.push_back(*plaintext);
        }
    });

    Bytes hello(38);
    ASSERT_EQ(net::readExact(mac, hello, uptimeNow() + 5), net::IoStatus::ok);
    ASSERT_EQ(asString(ByteView(hello).first(4)), "QVS1");
    ASSERT_EQ(hello[4], 1);
    ASSERT_EQ(hello[5], 1);
    Handshake handshake(secret, CorvaneMode::mirror, ByteView(hello).subspan(6), Handshake::randomNonce());
    ASSERT_EQ(net::writeAll(mac, handshake.serverHello(), uptimeNow() + 5), net::IoStatus::ok);
    Bytes finish(32);
    ASSERT_EQ(net::readExact(mac, finish, uptimeNow() + 5), net::IoStatus::ok);
    ASSERT_TRUE(handshake.verifyClientProof(finish));
    SecureFrameCodec sending(handshake, FrameDirection::macToAndroid);
    SecureFrameCodec receiving(handshake, FrameDirection::androidToMac);

    for (int i = 0; i < 3; ++i) {
        Bytes frame(4);
        ASSERT_EQ(net::readExact(mac, frame, uptimeNow() + 5), net::IoStatus::ok);
        std::uint32_t length = loadBigEndian<std::uint32_t>(frame.data());
        ASSERT_GE(length, 27u);
        frame.resize(4 + length);
        ASSERT_EQ(net::readExact(mac, MutableByteView(frame).subspan(4), uptimeNow() + 5), net::IoStatus::ok);
        EXPECT_EQ(asString(receiving.open(frame)), "device " + std::to_string(i));
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(net::writeAll(mac, sending.seal(asBytes("mac " + std::to_string(i))), uptimeNow() + 5), net::IoStatus::ok);
    deviceSide.join();
    ASSERT_EQ(deviceReceived.size(), 3u);
    EXPECT_EQ(asString(deviceReceived[2]), "mac 2");
}

TEST(SecureLaneTest, DeviceRefusesAServerThatDoesNotHoldTheSecret) {
    test::DeviceLaneClient device(filled(32, 7), 1);
    Bytes hello = device.clientHello();
    Handshake wrong(PairingSecret(filled(32, 8)), CorvaneMode::mirror, ByteView(hello).subspan(6), filled(32, 9));
    EXPECT_FALSE(device.acceptServerHello(wrong.serverHello()));
    Handshake otherMode(PairingSecret(filled(32, 7)), CorvaneMode::extend, ByteView(hello).subspan(6), filled(32, 9));
    EXPECT_FALSE(device.acceptServerHello(otherMode.serverHello()));
}

}  // namespace
}  // namespace tandril
