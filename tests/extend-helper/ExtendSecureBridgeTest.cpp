#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "extend/helper/ExtendSecureBridge.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"
#include "support/link/DeviceLane.h"

namespace tandril::extend {
namespace {

constexpr std::uint8_t extendMode = 2;

Bytes secret32() { return Bytes(32, 0x5A); }

// Bytes waiting on `fd` within a short time; the socket stays usable.
std::size_t pending(const net::Fd& fd) {
    std::array<std::uint8_t, 256> buffer{};
    std::size_t got = 0;
    if (net::readSome(fd, buffer, uptimeNow() + 0.2, got) != net::IoStatus::ok) return 0;
    return got;
}

TEST(ExtendSecureBridge, HandshakeThenFramesBothWays) {
    auto [mac, device] = net::socketPair();
    test::DeviceLaneClient client(secret32(), extendMode);
    bool deviceOk = false;
    std::thread peer([&, &device = device] { deviceOk = client.run(device, uptimeNow() + 5); });
    auto bridge = ExtendSecureBridge::authenticate(mac.get(), secret32(), 3);
    peer.join();
    ASSERT_TRUE(bridge);
    ASSERT_TRUE(deviceOk);

    auto sender = client.sender();
    auto receiver = client.receiver();
    const Bytes first = sender.seal(Bytes{0x10, 1, 0, 0, 0, 0, 0});
    EXPECT_EQ(bridge->open(first), (Bytes{0x10, 1, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(bridge->open(first)) << "a replayed sequence does not open";

    auto sealed = bridge->seal(Bytes{0x04});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 4u + 1 + 27);
    EXPECT_EQ(receiver.open(*sealed), (Bytes{0x04}));
}

TEST(ExtendSecureBridge, RefusalsAndWhatTheyLeaveOnTheSocket) {
    // A secret of the wrong length: nothing is read.
    for (std::size_t length : {31u, 33u}) {
        auto [mac, device] = net::socketPair();
        test::DeviceLaneClient client(secret32(), extendMode);
        ASSERT_EQ(net::writeAll(device, client.clientHello(), uptimeNow() + 2), net::IoStatus::ok);
        EXPECT_FALSE(ExtendSecureBridge::authenticate(mac.get(), Bytes(length, 1), 1));
        EXPECT_EQ(pending(mac), 38u) << length;
    }
    // Another mode or version: nothing is written back.
    for (auto edit : {std::pair<std::size_t, std::uint8_t>{5, 1}, std::pair<std::size_t, std::uint8_t>{4, 2}}) {
        auto [mac, device] = net::socketPair();
        test::DeviceLaneClient client(secret32(), extendMode);
        Bytes hello = client.clientHello();
        hello[edit.first] = edit.second;
        ASSERT_EQ(net::writeAll(device, hello, uptimeNow() + 2), net::IoStatus::ok);
        EXPECT_FALSE(ExtendSecureBridge::authenticate(mac.get(), secret32(), 1));
        EXPECT_EQ(pending(device), 0u) << edit.first;
    }
    // A wrong proof fails after the server hello went out.
    {
        auto [mac, device] = net::socketPair();
        test::DeviceLaneClient client(secret32(), extendMode);
        ASSERT_EQ(net::writeAll(device, client.clientHello(), uptimeNow() + 2), net::IoStatus::ok);
        ASSERT_EQ(net::writeAll(device, Bytes(32, 0), uptimeNow() + 2), net::IoStatus::ok);
        EXPECT_FALSE(ExtendSecureBridge::authenticate(mac.get(), secret32(), 1));
        EXPECT_EQ(pending(device), 70u);
    }
    // A device that sends 20 bytes and stops: the read's time limit ends the handshake.
    {
        auto [mac, device] = net::socketPair();
        ASSERT_EQ(net::writeAll(device, Bytes(20, 'Q'), uptimeNow() + 2), net::IoStatus::ok);
        const Seconds start = uptimeNow();
        EXPECT_FALSE(ExtendSecureBridge::authenticate(mac.get(), secret32(), 0.3));
        EXPECT_GE(uptimeNow() - start, 0.25);
    }
}

}  // namespace
}  // namespace tandril::extend
