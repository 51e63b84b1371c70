#include <gtest/gtest.h>

#include "control-link/ConnectionError.h"
#include "control-link/IdentityServerHandshake.h"
#include "control-link/IdentityWire.h"
#include "support/link/DeviceIdentity.h"

namespace tandril {
namespace identity_server_handshake_test {

using Verdict = test::DeviceIdentityHandshake::Verdict;
using Kind = ConnectionError::Kind;

class IdentityServerHandshakeTest : public ::testing::Test {
protected:
    crypto::P256SigningKey macKey = crypto::P256SigningKey::generate();
    std::string macFingerprint = IdentityWire::fingerprint(macKey.publicKey().x963Representation());
    test::DeviceIdentity device;

    static std::optional<Kind> finishError(IdentityServerHandshake& server, ByteView finish,
                                           const IdentityServerHandshake::Authorizer& authorize) {
        try {
            server.finish(finish, authorize);
        } catch (const ConnectionError& error) {
            return error.kind();
        }
        return std::nullopt;
    }
};

TEST_F(IdentityServerHandshakeTest, AcceptedLinkGivesBothSidesTheSameSecret) {
    auto client = test::DeviceIdentityHandshake::link(device);
    IdentityServerHandshake server(client.hello(), macKey);
    EXPECT_FALSE(server.pairingContext());
    EXPECT_EQ(server.peerFingerprint(), device.fingerprint());
    EXPECT_EQ(server.mode(), 1);
    auto finish = client.acceptResponse(server.response());
    ASSERT_TRUE(finish);
    EXPECT_EQ(client.macFingerprint(), macFingerprint);
    int calls = 0;
    auto accepted = server.finish(*finish, [&](const std::string& fp, std::uint8_t mode, ByteView proof) {
        ++calls;
        EXPECT_EQ(fp, device.fingerprint());
        EXPECT_EQ(mode, 1);
        EXPECT_EQ(Bytes(proof.begin(), proof.end()), Bytes(32, 0));
        return true;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(accepted.secret == client.secret());
    EXPECT_EQ(client.verdict(accepted.acknowledgement), Verdict::accepted);
    EXPECT_EQ(finishError(server, *finish, [](auto&&...) { return true; }), Kind::reused);
}

TEST_F(IdentityServerHandshakeTest, RefusesBadHellos) {
    auto client = test::DeviceIdentityHandshake::link(device);
    auto error = [&](Bytes hello) -> std::optional<Kind> {
        try {
            IdentityServerHandshake server(hello, macKey);
        } catch (const ConnectionError& e) {
            return e.kind();
        }
        return std::nullopt;
    };
    auto with = [&](std::size_t offset, std::uint8_t value) {
        Bytes h = client.hello();
        h[offset] = value;
        return h;
    };
    EXPECT_EQ(error(Bytes(client.hello().begin(), client.hello().end() - 1)), Kind::malformed);
    EXPECT_EQ(error(with(0, 'X')), Kind::malformed);
    EXPECT_EQ(error(with(4, 3)), Kind::malformed);
    EXPECT_EQ(error(with(5, 0)), Kind::malformed);
    EXPECT_EQ(error(with(5, 4)), Kind::malformed);
    EXPECT_EQ(error(with(20, 1)), Kind::authentication);  // a link request must carry a zero proof field
    // Not a point: one coordinate byte changed (flipped, since setting it leaves it as it was when the
    // random key already held that value).
    Bytes offCurve = client.hello();
    offCurve[100] ^= 0x55;
    EXPECT_THROW(IdentityServerHandshake(offCurve, macKey), crypto::CryptoError);
}

TEST_F(IdentityServerHandshakeTest, FreshSecretsPerHandshake) {
    auto client = test::DeviceIdentityHandshake::link(device);
    IdentityServerHandshake a(client.hello(), macKey);
    IdentityServerHandshake b(client.hello(), macKey);
    EXPECT_NE(a.response(), b.response());
}

TEST_F(IdentityServerHandshakeTest, SignatureOverAnotherTranscriptIsRefusedBeforeAuthorizing) {
    auto client = test::DeviceIdentityHandshake::link(device);
    IdentityServerHandshake first(client.hello(), macKey);
    IdentityServerHandshake second(client.hello(), macKey);
    auto finishForFirst = client.acceptResponse(first.response());
    ASSERT_TRUE(finishForFirst);
    bool asked = false;
    EXPECT_EQ(finishError(second, *finishForFirst, [&](auto&&...) { return asked = true; }), Kind::authentication);
    EXPECT_FALSE(asked);
}

TEST_F(IdentityServerHandshakeTest, RefusalsCarryTheirReason) {
    // Pairing request refused without a reason set: declined.
    auto pairing = test::DeviceIdentityHandshake::pairing(device, macFingerprint, Bytes(32, 5));
    IdentityServerHandshake pairServer(pairing.hello(), macKey);
    ASSERT_TRUE(pairServer.pairingContext());
    auto pairFinish = pairing.acceptResponse(pairServer.response());
    EXPECT_EQ(finishError(pairServer, *pairFinish, [](auto&&...) { return false; }), Kind::unauthorized);
    ASSERT_TRUE(pairServer.refusalAcknowledgement);
    EXPECT_EQ(pairing.verdict(*pairServer.refusalAcknowledgement), Verdict::pairingDeclined);

    auto expired = test::DeviceIdentityHandshake::pairing(device, macFingerprint, Bytes(32, 5));
    IdentityServerHandshake expiredServer(expired.hello(), macKey);
    auto expiredFinish = expired.acceptResponse(expiredServer.response());
    EXPECT_EQ(finishError(expiredServer, *expiredFinish,
                          [&](auto&&...) {
                              expiredServer.pairingRefusal = PairingRefusal::expired;
                              return false;
                          }),
              Kind::unauthorized);
    EXPECT_EQ(expired.verdict(*expiredServer.refusalAcknowledgement), Verdict::pairingExpired);

    // Link request refused: paused gets its acknowledgement, no reason gets none.
    auto link = test::DeviceIdentityHandshake::link(device);
    IdentityServerHandshake linkServer(link.hello(), macKey);
    auto linkFinish = link.acceptResponse(linkServer.response());
    linkServer.linkRefusal = LinkRefusal::paused;
    EXPECT_EQ(finishError(linkServer, *linkFinish, [](auto&&...) { return false; }), Kind::unauthorized);
    EXPECT_EQ(link.verdict(*linkServer.refusalAcknowledgement), Verdict::paused);

    auto silent = test::DeviceIdentityHandshake::link(device);
    IdentityServerHandshake silentServer(silent.hello(), macKey);
    auto silentFinish = silent.acceptResponse(silentServer.response());
    EXPECT_EQ(finishError(silentServer, *silentFinish, [](auto&&...) { return false; }), Kind::unauthorized);
    EXPECT_FALSE(silentServer.refusalAcknowledgement);
}

}  // namespace identity_server_handshake_test
}  // namespace tandril
