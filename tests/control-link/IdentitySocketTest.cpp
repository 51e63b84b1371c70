#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "control-link/ConnectionError.h"
#include "control-link/IdentitySocket.h"
#include "control-link/IdentityWire.h"
#include "platform/net/Socket.h"
#include "support/link/DeviceIdentity.h"
#include "support/link/SignalInterrupter.h"

namespace tandril {
namespace identity_socket_test {

using Verdict = test::DeviceIdentityHandshake::Verdict;
using Kind = ConnectionError::Kind;

struct MacRun {
    std::optional<IdentitySocket::Result> result;
    std::optional<Kind> error;
};

class IdentitySocketTest : public ::testing::Test {
protected:
    ManualClock clock{500.0};
    crypto::P256SigningKey macKey = crypto::P256SigningKey::generate();
    std::string macFingerprint = IdentityWire::fingerprint(macKey.publicKey().x963Representation());
    test::DeviceIdentity device;
    std::pair<net::Fd, net::Fd> sockets = net::socketPair();
    net::Fd& mac = sockets.first;
    net::Fd& phone = sockets.second;

    std::future<MacRun> startMac(IdentitySocket::Hooks hooks) {
        return std::async(std::launch::async, [this, hooks = std::move(hooks)] {
            MacRun run;
            try {
                run.result = IdentitySocket::authenticate(mac.get(), macKey, false, hooks, clock);
            } catch (const ConnectionError& error) {
                run.error = error.kind();
            }
            return run;
        });
    }

    static IdentitySocket::Hooks linkHooks(bool admit, std::optional<LinkRefusal> reason = std::nullopt) {
        IdentitySocket::Hooks hooks;
        hooks.authorize = [admit](auto&&...) { return admit; };
        hooks.refusalReason = [reason](const std::string&) { return reason; };
        return hooks;
    }
};

TEST_F(IdentitySocketTest, AcceptedLinkYieldsSecretFingerprintAndMode) {
    auto macRun = startMac(linkHooks(true));
    auto handshake = test::DeviceIdentityHandshake::link(device);
    auto outcome = handshake.run(phone, uptimeNow() + 5);
    MacRun run = macRun.get();
    ASSERT_TRUE(run.result);
    EXPECT_EQ(outcome.verdict, Verdict::accepted);
    EXPECT_TRUE(run.result->secret == handshake.secret());
    EXPECT_EQ(run.result->fingerprint, device.fingerprint());
    EXPECT_EQ(run.result->mode, 1);
}

// What the listener notes of an accepted link (where it came from) is in place before the phone
// reads that it is linked, so a phone that connects again at once finds it noted; a refused link
// is noted nowhere.
TEST_F(IdentitySocketTest, AnAcceptedLinkIsNotedBeforeThePhoneHearsOfIt) {
    for (const bool admit : {true, false}) {
        SCOPED_TRACE(admit ? "admitted" : "refused");
        auto pair = net::socketPair();
        int noted = 0;
        bool phoneHeard = false;
        std::promise<void> phoneDone;
        auto phoneDoneLater = phoneDone.get_future();
        auto hooks = linkHooks(admit, LinkRefusal::paused);
        // The phone cannot have its acknowledgement yet: none waits on its socket, and it does not
        // finish while this waits for it a while.
        hooks.onAccepted = [&] {
            ++noted;
            int waiting = 0;
            ::ioctl(pair.second.get(), FIONREAD, &waiting);
            phoneHeard = waiting > 0 ||
                         phoneDoneLater.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
        };
        auto macRun = std::async(std::launch::async, [&] {
            try {
                IdentitySocket::authenticate(pair.first.get(), macKey, false, hooks, clock);
            } catch (const ConnectionError&) {
            }
        });
        auto handshake = test::DeviceIdentityHandshake::link(device);
        const auto outcome = handshake.run(pair.second, uptimeNow() + 5);
        phoneDone.set_value();
        macRun.get();
        EXPECT_EQ(outcome.verdict, admit ? Verdict::accepted : Verdict::paused);
        EXPECT_EQ(noted, admit ? 1 : 0);
        EXPECT_FALSE(phoneHeard) << "the phone had its acknowledgement before the link was noted";
    }
}

TEST_F(IdentitySocketTest, ASilentDeviceExpiresAtTheDeadline) {
    auto macRun = startMac(linkHooks(true));
    auto handshake = test::DeviceIdentityHandshake::link(device);
    ASSERT_EQ(net::writeAll(phone, ByteView(handshake.hello()).first(199), uptimeNow() + 5), net::IoStatus::ok);
    // Advance only once the Mac waits: it fixes its deadline before it reads, so the clock must not
    // move while its thread is still starting.
    ASSERT_TRUE(clock.awaitWaiters(1));
    clock.advance(9.5);
    EXPECT_EQ(macRun.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    clock.advance(0.6);
    EXPECT_EQ(macRun.get().error, Kind::expired);
}

TEST_F(IdentitySocketTest, SignalsWhileWaitingAreNotATimeOut) {
    test::SignalInterrupter signals;
    std::promise<pthread_t> thread;
    std::future<pthread_t> macThread = thread.get_future();
    auto macRun = std::async(std::launch::async, [&] {
        thread.set_value(::pthread_self());
        MacRun run;
        try {
            run.result = IdentitySocket::authenticate(mac.get(), macKey, false, linkHooks(true), clock);
        } catch (const ConnectionError& error) {
            run.error = error.kind();
        }
        return run;
    });
    const pthread_t waiting = macThread.get();
    ASSERT_TRUE(clock.awaitWaiters(1));
    signals.interrupt(waiting);
    auto handshake = test::DeviceIdentityHandshake::link(device);
    EXPECT_EQ(handshake.run(phone, uptimeNow() + 5).verdict, Verdict::accepted);
    MacRun run = macRun.get();
    EXPECT_FALSE(run.error);
    EXPECT_TRUE(run.result);
}

TEST_F(IdentitySocketTest, DeviceThatHangsUpAfterTheResponse) {
    auto macRun = startMac(linkHooks(true));
    auto handshake = test::DeviceIdentityHandshake::link(device);
    ASSERT_EQ(net::writeAll(phone, handshake.hello(), uptimeNow() + 5), net::IoStatus::ok);
    Bytes response(164);
    ASSERT_EQ(net::readExact(phone, response, uptimeNow() + 5), net::IoStatus::ok);
    phone.reset();
    EXPECT_EQ(macRun.get().error, Kind::malformed);
}

TEST_F(IdentitySocketTest, FinishLengthOutOfRangeIsRefusedWithoutReadingOn) {
    for (std::uint8_t length : {std::uint8_t{7}, std::uint8_t{0x49}}) {
        auto pair = net::socketPair();
        auto macRun = std::async(std::launch::async, [&] {
            try {
                IdentitySocket::authenticate(pair.first.get(), macKey, false, linkHooks(true), clock);
            } catch (const ConnectionError& error) {
                return std::optional<Kind>(error.kind());
            }
            return std::optional<Kind>();
        });
        auto handshake = test::DeviceIdentityHandshake::link(device);
        ASSERT_EQ(net::writeAll(pair.second, handshake.hello(), uptimeNow() + 5), net::IoStatus::ok);
        Bytes response(164);
        ASSERT_EQ(net::readExact(pair.second, response, uptimeNow() + 5), net::IoStatus::ok);
        Bytes rest(response[163]);
        ASSERT_EQ(net::readExact(pair.second, rest, uptimeNow() + 5), net::IoStatus::ok);
        Bytes finish = {0x00, length};
        finish.resize(2 + 80, 0x30);  // more bytes than any signature: none may be read
        ASSERT_EQ(net::writeAll(pair.second, finish, uptimeNow() + 5), net::IoStatus::ok);
        EXPECT_EQ(macRun.get(), Kind::malformed);
        Bytes leftover(80);
        EXPECT_EQ(net::readExact(pair.first, leftover, uptimeNow() + 1), net::IoStatus::ok);
    }
}

TEST_F(IdentitySocketTest, PairingWithoutAnAuthoriserIsDeclined) {
    auto macRun = startMac(linkHooks(true));
    auto handshake = test::DeviceIdentityHandshake::pairing(device, macFingerprint, Bytes(32, 1));
    auto outcome = handshake.run(phone, uptimeNow() + 5);
    EXPECT_EQ(outcome.verdict, Verdict::pairingDeclined);
    EXPECT_EQ(macRun.get().error, Kind::unauthorized);
}

TEST_F(IdentitySocketTest, ALongPairingDecisionStillGetsItsAcknowledgement) {
    IdentitySocket::Hooks hooks;
    bool sawPeerOpen = false;
    hooks.authorizePairing = [&](IdentityServerHandshake& handshake) {
        sawPeerOpen = handshake.peerClosed && !handshake.peerClosed();
        clock.advance(100);  // the user takes 100 s; the deadline moved to 120 s when this began
        return true;
    };
    auto macRun = startMac(hooks);
    auto handshake = test::DeviceIdentityHandshake::pairing(device, macFingerprint, Bytes(32, 1));
    auto outcome = handshake.run(phone, uptimeNow() + 5);
    EXPECT_EQ(outcome.verdict, Verdict::accepted);
    EXPECT_TRUE(macRun.get().result);
    EXPECT_TRUE(sawPeerOpen);
}

TEST_F(IdentitySocketTest, RefusedLinksGetTheirReasonOrNothing) {
    {
        auto macRun = startMac(linkHooks(false, LinkRefusal::paused));
        auto handshake = test::DeviceIdentityHandshake::link(device);
        EXPECT_EQ(handshake.run(phone, uptimeNow() + 5).verdict, Verdict::paused);
        EXPECT_EQ(macRun.get().error, Kind::unauthorized);
    }
    auto pair = net::socketPair();
    auto macRun = std::async(std::launch::async, [&] {
        try {
            IdentitySocket::authenticate(pair.first.get(), macKey, false, linkHooks(false), clock);
        } catch (const ConnectionError& error) {
            return std::optional<Kind>(error.kind());
        }
        return std::optional<Kind>();
    });
    auto handshake = test::DeviceIdentityHandshake::link(device);
    std::thread closer([&] {
        EXPECT_EQ(macRun.get(), Kind::unauthorized);
        pair.first.reset();  // the caller closes after a refusal
    });
    auto outcome = handshake.run(pair.second, uptimeNow() + 5);
    closer.join();
    EXPECT_TRUE(outcome.responseValid);
    EXPECT_FALSE(outcome.verdict);  // the Mac wrote nothing after the response
}

TEST_F(IdentitySocketTest, PeerClosedTest) {
    EXPECT_FALSE(IdentitySocket::peerHasClosed(mac.get()));
    ASSERT_EQ(net::writeAll(phone, Bytes{1}, uptimeNow() + 1), net::IoStatus::ok);
    EXPECT_FALSE(IdentitySocket::peerHasClosed(mac.get()));  // pending data is not a hang-up
    // The look leaves it for the handshake's next read.
    Bytes pending(1);
    ASSERT_EQ(net::readExact(mac.get(), pending, uptimeNow() + 1), net::IoStatus::ok);
    EXPECT_EQ(pending, Bytes{1});
    phone.reset();
    EXPECT_TRUE(IdentitySocket::peerHasClosed(mac.get()));
}

}  // namespace identity_socket_test
}  // namespace tandril
