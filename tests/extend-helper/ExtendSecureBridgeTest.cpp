#include <gtest/gtest.h>

#include "extend/helper/ExtendSecureBridge.h"
#include "secure-frame/Handshake.h"
#include "support/link/DeviceLane.h"

namespace tandril::extend {
namespace {

constexpr std::uint8_t extendMode = 2;

Bytes secret32() { return Bytes(32, 0x5A); }

TEST(ExtendSecureBridge, FramesBothWaysFromTheAdmittedHandshake) {
    test::DeviceLaneClient client(secret32(), extendMode);
    const Bytes hello = client.clientHello();
    const Handshake handshake(PairingSecret(secret32()), CorvaneMode::extend, ByteView(hello).subspan(6, 32),
                              Handshake::randomNonce());
    ASSERT_TRUE(client.acceptServerHello(handshake.serverHello()));
    ExtendSecureBridge bridge(handshake);

    auto sender = client.sender();
    auto receiver = client.receiver();
    const Bytes first = sender.seal(Bytes{0x10, 1, 0, 0, 0, 0, 0});
    EXPECT_EQ(bridge.open(first), (Bytes{0x10, 1, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(bridge.open(first)) << "a replayed sequence does not open";

    auto sealed = bridge.seal(Bytes{0x04});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 4u + 1 + 27);
    EXPECT_EQ(receiver.open(*sealed), (Bytes{0x04}));
}

}  // namespace
}  // namespace tandril::extend
