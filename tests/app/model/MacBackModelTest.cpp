// The model's side of the Mac-back beacon: a phone registers over its control link, gets its key,
// and hears the beacon once its link has gone. Everything runs inside a network namespace of the
// test's own, so no packet touches the machine's interfaces.
#include "OrchestrationFixture.h"

#include "app/beacon/MacBackWire.h"
#include "pairing/LocalPairingController.h"
#include "platform/keychain/Keychain.h"
#include "platform/net/Udp.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/Facility.h"

namespace tandril::orchestration_test {
namespace {

struct MacBackModel : OrchestrationFixture {
    test::DeviceIdentity phone = trust("Pixel");
    std::unique_ptr<support::NetworkNamespace> space;
    std::unique_ptr<support::NetworkNamespace::Entered> inside;

    void SetUp() override {
        if (const auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
        space = std::make_unique<support::NetworkNamespace>();
        ASSERT_EQ(space->run("ip link set lo up"), 0);
        inside = std::make_unique<support::NetworkNamespace::Entered>(*space);
        ASSERT_TRUE(inside->ok());
        start();
    }
    void TearDown() override { inside.reset(); }

    std::optional<test::DeviceControlChannel> linkInside(const test::DeviceIdentity& phone) {
        const auto* where = space.get();
        auto attempt = onPhone([&] {
            support::NetworkNamespace::Entered there(*where);
            return test::linkDevice(port(), phone, std::nullopt, 15);
        });
        if (attempt.outcome.verdict != test::DeviceIdentityHandshake::Verdict::accepted) return std::nullopt;
        main.runUntil([&] { return model->controlChannels().state().current.count(phone.fingerprint()) > 0; }, 15);
        main.drain();
        return std::move(attempt.channel);
    }
};

TEST_F(MacBackModel, ARegisteredPhoneGetsItsKeyAndABeaconOnceItsLinkIsGone) {
    auto channel = linkInside(phone);
    ASSERT_TRUE(channel);
    net::UdpReceiver listener("127.0.0.1", 0);

    // Registrations out of bounds are ignored without an answer.
    phoneSends(*channel, {{"type", "mac-back-listen"}, {"port", 1023}});
    phoneSends(*channel, {{"type", "mac-back-listen"}, {"port", 1.8e19}});
    phoneSends(*channel, {{"type", "mac-back-listen"}, {"port", 40000.5}});
    EXPECT_TRUE(model->macBack().book().phones().empty());

    phoneSends(*channel, {{"type", "mac-back-listen"}, {"port", listener.port()}});
    const auto keyMessage = nextOf(*channel, {"mac-back-key"});
    ASSERT_TRUE(keyMessage);
    Bytes key;
    ASSERT_TRUE(fromBase64((*keyMessage)["key"].get<std::string>(), key));
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(defaults->object("mac-back.v1"),
              Json({{phone.fingerprint(), "127.0.0.1|" + std::to_string(listener.port())}}));
    Bytes stored;
    ASSERT_EQ(FileKeychain().copy("dev.tandril.mac-back", phone.fingerprint(), stored), KeychainStatus::success);
    EXPECT_EQ(stored, key);

    // The same phone registering again gets the same key, its port written as a float this time.
    phoneSends(*channel, {{"type", "mac-back-listen"}, {"port", static_cast<double>(listener.port())}});
    const auto again = nextOf(*channel, {"mac-back-key"});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *keyMessage);

    // Linked: no beacon.
    model->macBack().announce(MacBackTrigger::wake);
    EXPECT_FALSE(listener.receive(0.5));

    onPhone([&] {
        channel->stopReading();
        return true;
    });
    main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15);
    model->macBack().announce(MacBackTrigger::wake);
    const auto beacon = listener.receive(10);
    ASSERT_TRUE(beacon);
    const auto read = MacBackWire::verify(*beacon, key);
    ASSERT_TRUE(read);
    const std::string mac = model->localRoute().state().pairing.get()->macFingerprint();
    EXPECT_EQ(toHex(ByteView(read->mac)), mac.substr(0, 32));
    EXPECT_TRUE(listener.receive(10)) << "the second copy";
    EXPECT_NE(log().find("[base-link] back wake phones=1"), std::string::npos);
    EXPECT_EQ(log().find(toBase64(key)), std::string::npos) << "the key is never logged";

    // Forgetting the phone removes it from the book and its key from the keychain.
    model->devices().forget(phone.fingerprint());
    EXPECT_TRUE(model->macBack().book().phones().empty());
    EXPECT_EQ(FileKeychain().copy("dev.tandril.mac-back", phone.fingerprint(), stored), KeychainStatus::itemNotFound);
}

}  // namespace
}  // namespace tandril::orchestration_test
