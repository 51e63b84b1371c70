// Pairing end to end over loopback: the controller behind a real control server, the device side
// playing the phone, the trust store in owner-only files in a temporary HOME.
#include <future>

#include <gtest/gtest.h>

#include "support/pairing/PairingTestHome.h"
#include "control-link/ControlServer.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/pairing/PairingDevice.h"

namespace tandril {
namespace {

using support::MacAnswer;
using support::PairingDevice;

// The Mac side as the central model wires it: the controller's peers become the server's
// allow-list and refusal sets synchronously, and its pairing hook answers the handshake.
struct Mac {
    std::shared_ptr<LocalPairingController> controller;
    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> replaced;
    bool movesStored = true;  // what the settings' move says it did

    Mac(MainQueue& main, ControlRuntime& runtime, const std::shared_ptr<UserDefaults>& defaults) {
        controller = LocalPairingController::create(std::make_shared<ProtectedConnectionStore>(), main);
        controller->networks = [] { return std::vector<std::string>{}; };
        controller->answerDefaults = defaults;
        server = std::make_unique<ControlServer>(controller->identity(), nullptr, false, false, runtime);
        controller->onPeersChanged = [this](const std::set<std::string>& allowed) { applyTrust(allowed); };
        controller->onPeerReplaced = [this](const std::string& old, const std::string& fresh) {
            replaced.emplace_back(old, fresh);
            return movesStored;
        };
        server->onPairingAuthorize = LocalPairingController::authorizer(controller);
        std::weak_ptr<LocalPairingController> weak = controller;
        server->onPairingHello = [&main, weak] {
            main.async([weak] {
                if (auto c = weak.lock()) c->pairingHelloArrived();
            });
        };
        applyTrust(controller->allowedFingerprints());
        port = server->start(0, true);
    }
    ~Mac() {
        controller->cancel();
        server->stop();
    }

    void applyTrust(const std::set<std::string>& allowed) {
        server->replaceLocalPeers(allowed);
        const auto refusals = controller->localRefusals();
        server->replaceLocalRefusals(refusals.paused, refusals.known);
    }
    std::string fingerprint() const { return controller->macFingerprint(); }
};

class PairingEndToEnd : public ::testing::Test {
protected:
    testing::PairingTestHome home;
    ManualClock clock;  // the controller's clock: invitations expire when the test says so
    MainQueue main{clock};
    SerialQueue timers{"test.pairing.timers"};
    ControlRuntime runtime{systemClock(), timers, main};
    std::shared_ptr<UserDefaults> defaults = home.defaults();

    support::PairingCode openCode(Mac& mac) {
        mac.controller->begin();
        const auto code = support::parsePairingCode(mac.controller->qrPayload.get().value_or(""));
        EXPECT_TRUE(code);
        return code.value_or(support::PairingCode{});
    }

    bool pumpUntil(const std::function<bool()>& done) { return main.runUntil(done, 8.0); }

    // Pairs `device` with a fresh code and lets `answer` decide for the user once it is asked.
    MacAnswer pairAndAnswer(Mac& mac, PairingDevice& device, const std::function<void()>& answer) {
        const auto code = openCode(mac);
        auto outcome = std::async(std::launch::async, [&] { return device.pair(mac.port, code).answer; });
        EXPECT_TRUE(pumpUntil([&] { return mac.controller->candidateFingerprint.get() == device.fingerprint(); }));
        answer();
        return outcome.get();
    }
};

TEST_F(PairingEndToEnd, ApprovedPhoneIsTrustedAfterARestartUntilPausedOrForgotten) {
    PairingDevice phone;
    std::string macFingerprint;
    {
        Mac mac(main, runtime, defaults);
        macFingerprint = mac.fingerprint();
        EXPECT_EQ(pairAndAnswer(mac, phone, [&] { mac.controller->approve(); }), MacAnswer::accepted);
        EXPECT_EQ(mac.controller->status.get(), std::string("Android paired locally."));
        EXPECT_TRUE(mac.controller->phoneReached());
    }

    home.reopenKeychains();  // as after a restart: new objects over the same files
    Mac mac(main, runtime, defaults);
    EXPECT_EQ(mac.fingerprint(), macFingerprint);
    ASSERT_EQ(mac.controller->peers->size(), 1u);
    auto linked = phone.link(mac.port, macFingerprint);
    ASSERT_EQ(linked.answer, MacAnswer::accepted) << support::describe(linked.answer);
    EXPECT_EQ(linked.secret.size(), 32u);

    mac.controller->setPaused(phone.fingerprint(), true);
    // The admitted channel is closed at once.
    Bytes byte(1);
    std::size_t got = 0;
    EXPECT_EQ(net::readSome(linked.socket, byte, uptimeNow() + 5, got), net::IoStatus::closed);
    EXPECT_EQ(phone.link(mac.port, macFingerprint).answer, MacAnswer::paused);
    mac.controller->setPaused(phone.fingerprint(), false);
    EXPECT_EQ(phone.link(mac.port, macFingerprint).answer, MacAnswer::accepted);
    mac.controller->forget(phone.fingerprint());
    EXPECT_EQ(phone.link(mac.port, macFingerprint).answer, MacAnswer::unknownPeer);

    home.reopenKeychains();
    Mac afterForget(main, runtime, defaults);
    EXPECT_TRUE(afterForget.controller->peers->empty());
    EXPECT_EQ(phone.link(afterForget.port, macFingerprint).answer, MacAnswer::unknownPeer);
}

TEST_F(PairingEndToEnd, UsedExpiredAndWronglyProvenCodesAreRefused) {
    Mac mac(main, runtime, defaults);
    PairingDevice first, second;
    const auto code = openCode(mac);
    auto pairing = std::async(std::launch::async, [&] { return first.pair(mac.port, code).answer; });
    ASSERT_TRUE(pumpUntil([&] { return mac.controller->candidateFingerprint.get().has_value(); }));
    // A second phone with the same code while the first waits for the user.
    auto reuse = std::async(std::launch::async, [&] { return second.pair(mac.port, code).answer; });
    EXPECT_TRUE(pumpUntil([&] { return reuse.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(reuse.get(), MacAnswer::expired);
    mac.controller->approve();
    EXPECT_EQ(pairing.get(), MacAnswer::accepted);
    auto again = std::async(std::launch::async, [&] { return second.pair(mac.port, code).answer; });
    EXPECT_TRUE(pumpUntil([&] { return again.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(again.get(), MacAnswer::expired);

    const auto stale = openCode(mac);
    clock.advance(120);
    main.drain();
    EXPECT_EQ(mac.controller->error.get(), std::string("Pairing code expired, and no phone reached this Mac. Put both on the same "
                                                       "Wi\u2011Fi, then create a new code."));
    auto late = std::async(std::launch::async, [&] { return second.pair(mac.port, stale).answer; });
    EXPECT_TRUE(pumpUntil([&] { return late.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(late.get(), MacAnswer::expired);

    const auto fresh = openCode(mac);
    auto forged = std::async(std::launch::async, [&] { return second.pair(mac.port, fresh, 1, Bytes(32, 0x5a)).answer; });
    EXPECT_TRUE(pumpUntil([&] { return forged.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(forged.get(), MacAnswer::expired);
    EXPECT_TRUE(mac.controller->hasInvitation());  // a wrong proof does not use the code up
    EXPECT_EQ(mac.controller->allowedFingerprints(), std::set<std::string>{first.fingerprint()});

    // Linking is only for trusted phones; pairing through the link hello is impossible.
    PairingDevice stranger;
    EXPECT_EQ(stranger.link(mac.port, mac.fingerprint()).answer, MacAnswer::unknownPeer);
    EXPECT_EQ(first.link(mac.port, mac.fingerprint()).answer, MacAnswer::accepted);
    EXPECT_EQ(mac.controller->peers->size(), 1u);
}

TEST_F(PairingEndToEnd, DeclinedFailedAndTimedOutPairingsTellThePhoneWhy) {
    Mac mac(main, runtime, defaults);
    PairingDevice phone;
    EXPECT_EQ(pairAndAnswer(mac, phone, [&] { mac.controller->deny(); }), MacAnswer::declined);

    home.protectedKeychain->setFailure(KeychainStatus::ioError);
    EXPECT_EQ(pairAndAnswer(mac, phone, [&] { mac.controller->approve(); }), MacAnswer::failed);
    EXPECT_EQ(mac.controller->error.get(), std::string("Could not save trust securely. The phone was not paired. Try again."));
    home.protectedKeychain->setFailure(std::nullopt);

    mac.controller->authorizationWait = 0.5;
    EXPECT_EQ(pairAndAnswer(mac, phone, [] {}), MacAnswer::expired);
    EXPECT_TRUE(pumpUntil([&] { return mac.controller->error.get().has_value(); }));
    EXPECT_EQ(mac.controller->error.get(), std::string("Pairing timed out. Create a new code and try again."));
    EXPECT_FALSE(mac.controller->qrPayload.get());
    EXPECT_TRUE(mac.controller->peers->empty());
}

TEST_F(PairingEndToEnd, PhoneHangingUpWithdrawsTheCode) {
    Mac mac(main, runtime, defaults);
    PairingDevice phone;
    const auto code = openCode(mac);
    auto hangUp = std::async(std::launch::async, [&] { phone.pairAndHangUp(mac.port, code, 0.3); });
    EXPECT_TRUE(pumpUntil([&] { return mac.controller->status.get().has_value(); }));
    EXPECT_EQ(mac.controller->status.get(), std::string("Pairing was cancelled on the Android. Show the code again to retry."));
    EXPECT_FALSE(mac.controller->qrPayload.get());
    EXPECT_FALSE(mac.controller->candidateFingerprint.get());
    hangUp.get();
}

TEST_F(PairingEndToEnd, NewPairingOfTheSameDeviceRetiresTheEarlierOne) {
    Mac mac(main, runtime, defaults);
    PairingDevice before, after;
    const std::string deviceKey(64, '7');
    ASSERT_EQ(pairAndAnswer(mac, before, [&] { mac.controller->approve(); }), MacAnswer::accepted);
    mac.controller->updateDevice(before.fingerprint(), "Pixel 8", deviceKey, std::string("Anna"));
    ASSERT_EQ(pairAndAnswer(mac, after, [&] { mac.controller->approve(); }), MacAnswer::accepted);
    mac.controller->updateDevice(after.fingerprint(), "Pixel 8", deviceKey, std::nullopt);

    EXPECT_EQ(mac.replaced, (std::vector<std::pair<std::string, std::string>>{{before.fingerprint(), after.fingerprint()}}));
    ASSERT_EQ(mac.controller->peers->size(), 1u);
    EXPECT_EQ(before.link(mac.port, mac.fingerprint()).answer, MacAnswer::unknownPeer);
    EXPECT_EQ(after.link(mac.port, mac.fingerprint()).answer, MacAnswer::accepted);

    home.reopenKeychains();
    ProtectedConnectionStore reopened;
    const auto stored = reopened.peers();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().fingerprint, after.fingerprint());
    EXPECT_EQ(stored.front().deviceKey, deviceKey);
    // Its settings moved, so the earlier pairing is gone from the disk too, not only from reads.
    EXPECT_TRUE(reopened.loadPeers().collapsed.empty());
}

TEST_F(PairingEndToEnd, AnEarlierPairingWhoseSettingsDidNotMoveStaysOnDiskUntilAStartMovesThem) {
    PairingDevice before, after;
    const std::string deviceKey(64, '7');
    {
        Mac mac(main, runtime, defaults);
        mac.movesStored = false;
        ASSERT_EQ(pairAndAnswer(mac, before, [&] { mac.controller->approve(); }), MacAnswer::accepted);
        mac.controller->updateDevice(before.fingerprint(), "Pixel 8", deviceKey, std::nullopt);
        ASSERT_EQ(pairAndAnswer(mac, after, [&] { mac.controller->approve(); }), MacAnswer::accepted);
        mac.controller->updateDevice(after.fingerprint(), "Pixel 8", deviceKey, std::nullopt);
        EXPECT_EQ(mac.controller->unsettled(), std::set<std::string>{before.fingerprint()});
        EXPECT_EQ(before.link(mac.port, mac.fingerprint()).answer, MacAnswer::unknownPeer);
    }
    const std::vector<DeviceIdentity::Replacement> merge{{before.fingerprint(), after.fingerprint()}};

    // A start whose move fails again keeps it stored and out of any pruning.
    home.reopenKeychains();
    {
        Mac mac(main, runtime, defaults);
        EXPECT_EQ(mac.controller->collapsedOnLoad(), merge);
        mac.controller->settleCollapsed({});
        EXPECT_EQ(mac.controller->unsettled(), std::set<std::string>{before.fingerprint()});
        EXPECT_EQ(ProtectedConnectionStore().loadPeers().collapsed, merge);
        EXPECT_EQ(before.link(mac.port, mac.fingerprint()).answer, MacAnswer::unknownPeer);
    }

    // The next start moves them: the earlier pairing leaves the disk and nothing is held back.
    home.reopenKeychains();
    Mac mac(main, runtime, defaults);
    EXPECT_EQ(mac.controller->collapsedOnLoad(), merge);
    mac.controller->settleCollapsed({before.fingerprint()});
    EXPECT_TRUE(mac.controller->unsettled().empty());
    home.reopenKeychains();
    ProtectedConnectionStore reopened;
    EXPECT_TRUE(reopened.loadPeers().collapsed.empty());
    ASSERT_EQ(reopened.peers().size(), 1u);
    EXPECT_EQ(reopened.peers().front().fingerprint, after.fingerprint());
}

}  // namespace
}  // namespace tandril
