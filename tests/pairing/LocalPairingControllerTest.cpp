#include "pairing/LocalPairingController.h"

#include <gtest/gtest.h>

#include <utility>

#include "control-link/IdentityWire.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "support/link/DeviceIdentity.h"
#include "support/pairing/PairingDevice.h"

namespace tandril {
namespace {

std::string fp(char c) { return std::string(64, c); }

TrustedConnectionPeer peer(char f, std::string name = "Phone", std::optional<char> key = std::nullopt,
                           std::set<std::uint8_t> modes = {1}) {
    TrustedConnectionPeer p;
    p.fingerprint = fp(f);
    p.displayName = std::move(name);
    p.modes = std::move(modes);
    if (key) p.deviceKey = fp(*key);
    return p;
}

// The controller over an in-memory "store" that applies the same merging rule, on a main queue
// whose clock the test moves.
class ControllerTest : public ::testing::Test {
protected:
    ManualClock clock;
    MainQueue main{clock};
    std::vector<TrustedConnectionPeer> stored;
    bool failApprove = false;
    bool failRevoke = false;
    std::function<void()> duringApprove;
    int approvals = 0;
    std::vector<std::set<std::string>> peersChanged;
    std::vector<std::pair<std::string, std::string>> replaced;
    bool refuseMoves = false;
    int presentations = 0;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>("test.answers", std::make_shared<MemoryDefaultsStore>());
    std::shared_ptr<LocalPairingController> controller;

    void SetUp() override { make({}); }

    void make(std::vector<TrustedConnectionPeer> peers) {
        stored = peers;
        controller = LocalPairingController::create(
            crypto::P256SigningKey::generate(), peers,
            [this](const TrustedConnectionPeer& p) {
                ++approvals;
                if (duringApprove) duringApprove();
                if (failApprove) throw std::runtime_error("keychain down");
                stored = DeviceIdentity::admitting(p, stored).peers;
            },
            [this](const std::string& f) {
                if (failRevoke) throw std::runtime_error("keychain down");
                std::erase_if(stored, [&](const auto& p) { return p.fingerprint == f; });
            },
            main);
        controller->networks = [] { return std::vector<std::string>{"192.168.7.2/24"}; };
        controller->answerDefaults = defaults;
        controller->onPeersChanged = [this](const std::set<std::string>& allowed) { peersChanged.push_back(allowed); };
        controller->onPeerReplaced = [this](const std::string& o, const std::string& n) {
            replaced.emplace_back(o, n);
            return !refuseMoves;
        };
        controller->onPresentationChanged = [this] { ++presentations; };
    }

    void advance(Seconds by) {
        clock.advance(by);
        main.drain();
    }

    // A decision as the handshake would hand it over, with a proof for the open code.
    std::shared_ptr<LocalPairingDecision> request(const std::string& device, std::uint8_t mode = 1, bool validProof = true) {
        Bytes hello{'Q', 'V', 'C', '1', 2, mode};
        hello.resize(200, 9);
        const auto context = IdentityWire::pairingContext(hello, controller->macFingerprint());
        Bytes proof(32, 0);
        if (validProof && controller->qrPayload.get()) {
            const auto code = support::parsePairingCode(*controller->qrPayload.get());
            const auto digest = IdentityWire::pairingProof(code->token, context);
            proof.assign(digest.begin(), digest.end());
        }
        return std::make_shared<LocalPairingDecision>(device, mode, proof, context);
    }

    std::shared_ptr<LocalPairingDecision> pendingFrom(char device) {
        auto decision = request(fp(device));
        controller->receive(decision);
        EXPECT_EQ(controller->candidateFingerprint.get(), fp(device));
        return decision;
    }
};

TEST_F(ControllerTest, BeginShowsACodeWithNetworksThatRemindsAndExpires) {
    controller->begin();
    ASSERT_TRUE(controller->qrPayload.get());
    EXPECT_NE(controller->qrPayload.get()->find("&net=192.168.7.2/24"), std::string::npos);
    const auto first = *controller->qrPayload.get();
    advance(10);
    controller->begin();  // the first code and its timers are gone
    EXPECT_NE(*controller->qrPayload.get(), first);
    advance(6);
    EXPECT_FALSE(controller->status.get());
    advance(9.5);
    EXPECT_EQ(controller->status.get(), std::string(LocalPairingController::unreachedHint));
    advance(110);
    EXPECT_FALSE(controller->hasInvitation());
    EXPECT_FALSE(controller->qrPayload.get());
    EXPECT_EQ(controller->error.get(), std::string("Pairing code expired, and no phone reached this Mac. Put both on the same "
                                                   "Wi\u2011Fi, then create a new code."));
    EXPECT_EQ(controller->status.get(), std::string(LocalPairingController::unreachedHint));
}

TEST_F(ControllerTest, ReminderHoldsBackWhenAPhoneArrivedOrAnErrorShows) {
    controller->begin();
    controller->pairingHelloArrived();
    EXPECT_TRUE(controller->phoneReached());
    advance(16);
    EXPECT_FALSE(controller->status.get());
    advance(105);
    EXPECT_EQ(controller->error.get(), std::string("Pairing code expired. Create a new code to try again."));

    controller->pairingHelloArrived();  // nothing open: not even noted
    controller->begin();
    EXPECT_FALSE(controller->phoneReached());
    const auto decision = pendingFrom('a');
    advance(16);
    EXPECT_FALSE(controller->status.get());
    controller->begin();  // a waiting decision is refused as expired
    EXPECT_FALSE(decision->isPending());
    EXPECT_EQ(decision->refusal(), PairingRefusal::expired);
}

TEST_F(ControllerTest, CancelAndDenyAlwaysSayWhatHappened) {
    controller->cancel();
    EXPECT_EQ(controller->status.get(), std::string("Pairing cancelled."));
    EXPECT_EQ(presentations, 1);
    controller->deny();
    EXPECT_EQ(controller->status.get(), std::string("Connection declined. Create a new code to try again."));
    controller->begin();
    const auto decision = pendingFrom('a');
    controller->deny();
    EXPECT_EQ(decision->refusal(), PairingRefusal::declined);
    EXPECT_FALSE(controller->candidateFingerprint.get());
}

TEST_F(ControllerTest, DerivedValues) {
    auto paused = peer('b');
    paused.paused = true;
    make({peer('a'), paused, peer('c', "Phone", std::nullopt, {2, 3})});
    EXPECT_EQ(controller->allowedFingerprints(), std::set<std::string>{fp('a')});
    controller->forget(fp('a'));
    EXPECT_TRUE(controller->allowedFingerprints().empty());
    EXPECT_EQ(LocalPairingController::shortFingerprint("0123456789abcdef" + std::string(48, '0')), "0123 4567 89ab cdef");
    EXPECT_EQ(LocalPairingController::shortFingerprint(""), "");
    EXPECT_EQ(LocalPairingController::shortFingerprint("abcdef"), "abcd ef");
    EXPECT_TRUE(IdentityWire::isFingerprint(controller->macFingerprint()));
}

TEST_F(ControllerTest, ApprovalIsStoredAndAnnouncedBeforeTheHandshakeHearsIt) {
    controller->begin();
    const auto decision = pendingFrom('a');
    bool pendingWhenAnnounced = false;
    controller->onPeersChanged = [&](const std::set<std::string>& allowed) {
        pendingWhenAnnounced = decision->isPending() && allowed.count(fp('a')) && stored.size() == 1;
    };
    controller->approve();
    EXPECT_TRUE(pendingWhenAnnounced);
    EXPECT_FALSE(decision->isPending());
    EXPECT_TRUE(decision->wait(0));
    EXPECT_EQ(controller->status.get(), std::string("Android paired locally."));
    EXPECT_FALSE(controller->error.get());
    EXPECT_FALSE(controller->qrPayload.get());
    EXPECT_FALSE(controller->candidateFingerprint.get());
    ASSERT_EQ(controller->peers->size(), 1u);
    EXPECT_EQ(controller->peers->front().displayName, "Android \u00B7 " + LocalPairingController::shortFingerprint(fp('a')));
    EXPECT_EQ(controller->peers->front().modes, std::set<std::uint8_t>{1});
    EXPECT_EQ(controller->allowedFingerprints(), std::set<std::string>{fp('a')});
}

TEST_F(ControllerTest, ApproveWithNothingWaitingOrTooLateChangesNothing) {
    controller->approve();
    EXPECT_EQ(presentations, 0);
    controller->begin();
    const auto decision = pendingFrom('a');
    clock.advance(121);  // the expiry timer has not run yet
    const int before = presentations;
    controller->approve();
    EXPECT_EQ(approvals, 0);
    EXPECT_EQ(decision->refusal(), PairingRefusal::expired);
    EXPECT_EQ(presentations, before + 1);  // only the expiry's notice
}

TEST_F(ControllerTest, FailedStoreRefusesTheHandshakeWithFailed) {
    controller->begin();
    const auto decision = pendingFrom('a');
    failApprove = true;
    controller->approve();
    EXPECT_EQ(decision->refusal(), PairingRefusal::failed);
    EXPECT_EQ(controller->error.get(), std::string("Could not save trust securely. The phone was not paired. Try again."));
    EXPECT_TRUE(controller->peers->empty());
    EXPECT_FALSE(controller->hasInvitation());
}

TEST_F(ControllerTest, PhoneLeavingDuringTheStoreUndoesTheApproval) {
    controller->begin();
    auto decision = pendingFrom('a');
    duringApprove = [&] { decision->finish(false, PairingRefusal::declined, true); };
    controller->approve();
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(controller->peers->empty());
    EXPECT_TRUE(controller->denied().count(fp('a')));
    EXPECT_EQ(controller->error.get(), std::string("Pairing expired before it could finish. Create a new code."));

    // Leaving while the approved phone is announced to the listener undoes it the same way.
    const auto leavingDuringTheStore = std::exchange(duringApprove, nullptr);
    controller->begin();
    decision = pendingFrom('c');
    controller->onPeersChanged = [&](const std::set<std::string>& allowed) {
        if (allowed.count(fp('c'))) decision->finish(false, PairingRefusal::declined, true);
    };
    controller->approve();
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(controller->peers->empty());
    EXPECT_TRUE(controller->denied().count(fp('c')));
    EXPECT_NE(controller->status.get(), std::optional<std::string>("Android paired locally."));
    EXPECT_EQ(controller->error.get(), std::string("Pairing expired before it could finish. Create a new code."));
    controller->onPeersChanged = nullptr;
    duringApprove = leavingDuringTheStore;

    controller->begin();
    decision = pendingFrom('b');
    failRevoke = true;
    controller->approve();
    EXPECT_EQ(controller->error.get(), std::string("Pairing expired. Access is blocked, but trust removal could not be saved. "
                                                   "Retry Forget before restarting the app."));
    EXPECT_EQ(controller->peers->size(), 1u);  // listed, blocked
    EXPECT_FALSE(controller->allowedFingerprints().count(fp('b')));
}

TEST_F(ControllerTest, ReceiveTakesOnlyOneValidRequestForTheOpenCode) {
    controller->begin();
    const auto mode2 = request(fp('a'), 2);
    controller->receive(mode2);
    EXPECT_EQ(mode2->refusal(), PairingRefusal::expired);
    const auto wrong = request(fp('a'), 1, false);
    controller->receive(wrong);
    EXPECT_EQ(wrong->refusal(), PairingRefusal::expired);
    const auto first = request(fp('a'));
    const auto second = request(fp('b'));
    controller->receive(first);  // the code was still usable
    controller->receive(second);
    EXPECT_TRUE(first->isPending());
    EXPECT_FALSE(second->isPending());
    EXPECT_EQ(second->refusal(), PairingRefusal::expired);
    EXPECT_TRUE(controller->phoneReached());
    EXPECT_FALSE(controller->qrPayload.get());

    controller->cancel();
    controller->begin();
    const auto late = request(fp('c'));
    clock.advance(120);
    controller->receive(late);
    EXPECT_EQ(late->refusal(), PairingRefusal::expired);
    EXPECT_FALSE(controller->hasInvitation());
}

TEST_F(ControllerTest, CablePairingAdmitsOnlyTheExpectedPhone) {
    EXPECT_FALSE(controller->beginUSB(std::string(64, 'A'), "Pixel", std::nullopt));
    EXPECT_FALSE(controller->beginUSB(std::string(63, 'a'), "Pixel", std::nullopt));
    std::vector<std::pair<std::string, bool>> ended;
    controller->onUSBPairingEnded = [&](const std::string& f, bool ok) { ended.emplace_back(f, ok); };
    const auto qr = controller->beginUSB(fp('a'), "Pixel", std::string("Old Pixel"));
    ASSERT_TRUE(qr);
    EXPECT_EQ(controller->qrPayload.get(), qr);
    EXPECT_EQ(controller->usbDeviceName.get(), std::string("Pixel"));
    EXPECT_EQ(controller->usbReplacing.get(), std::string("Old Pixel"));
    EXPECT_FALSE(controller->beginUSB(fp('b'), "Other", std::nullopt));
    controller->cablePairingHello("Renamed");
    EXPECT_EQ(controller->usbDeviceName.get(), std::string("Pixel"));

    const auto other = request(fp('b'));
    controller->receive(other);
    EXPECT_EQ(other->refusal(), PairingRefusal::expired);
    pendingFrom('a');
    controller->approve();
    EXPECT_EQ(ended, (std::vector<std::pair<std::string, bool>>{{fp('a'), true}}));
    EXPECT_FALSE(controller->usbDeviceName.get());
}

TEST_F(ControllerTest, CableHelloNamesTheDeviceAndClearsTheHint) {
    controller->cablePairingHello("Pixel");
    EXPECT_FALSE(controller->usbDeviceName.get());
    controller->begin();
    advance(15);
    ASSERT_EQ(controller->status.get(), std::string(LocalPairingController::unreachedHint));
    controller->cablePairingHello("Pixel");
    EXPECT_EQ(controller->usbDeviceName.get(), std::string("Pixel"));
    EXPECT_FALSE(controller->status.get());
}

TEST_F(ControllerTest, DeviceReportsUpdateThePeerAndRetireEarlierPairings) {
    auto pausedPeer = peer('p');
    pausedPeer.paused = true;
    make({peer('e', "Earlier", '9'), peer('a'), pausedPeer});
    controller->updateDevice(fp('p'), "New name", std::nullopt, std::nullopt);
    EXPECT_EQ(approvals, 0);

    controller->updateDevice(fp('a'), std::string(5, ' ') + std::string(100, 'x'), std::string(64, 'K'), std::string(" \u200B "));
    EXPECT_EQ(controller->peers->at(1).displayName, std::string(75, 'x'));
    EXPECT_FALSE(controller->peers->at(1).deviceKey);  // a malformed key is ignored
    EXPECT_FALSE(controller->peers->at(1).ownName);

    const int before = presentations;
    controller->updateDevice(fp('a'), "\u0007\u200E  ", std::nullopt, std::nullopt);  // changes nothing
    EXPECT_EQ(approvals, 1);
    EXPECT_EQ(presentations, before);

    controller->updateDevice(fp('a'), "Pixel", fp('9'), std::string("Anna"));
    EXPECT_EQ(replaced, (std::vector<std::pair<std::string, std::string>>{{fp('e'), fp('a')}}));
    EXPECT_TRUE(controller->denied().count(fp('e')));
    ASSERT_EQ(controller->peers->size(), 2u);
    EXPECT_EQ(controller->peers->at(0).deviceKey, fp('9'));
    EXPECT_EQ(controller->status.get(), std::string("Replaced the earlier pairing of this device."));
    controller->updateDevice(fp('a'), "Pixel", fp('8'), std::nullopt);  // a second key never replaces the first
    EXPECT_EQ(controller->peers->at(0).deviceKey, fp('9'));
    EXPECT_EQ(controller->peers->at(0).ownName, std::optional<std::string>("Anna"));
    EXPECT_EQ(LocalPairingController::cleanName(std::string(100, 'y')), std::string(80, 'y'));
}

TEST_F(ControllerTest, CableSuccessionRetiresEarlierPairingsEvenWithoutChanges) {
    make({peer('a', "A"), peer('b', "B"), peer('c', "C")});
    failRevoke = true;
    controller->replaceEarlier(fp('c'), {{fp('a'), fp('c')}});
    EXPECT_EQ(controller->error.get(),
              std::string("An earlier pairing of this device is blocked, but its removal could not be saved. Forget it in Settings."));
    EXPECT_EQ(controller->peers->size(), 3u);
    EXPECT_FALSE(controller->allowedFingerprints().count(fp('a')));
    EXPECT_FALSE(controller->status.get());

    failRevoke = false;
    make({peer('a', "A"), peer('b', "B"), peer('c', "C")});
    controller->updateDevice(fp('c'), "C", std::nullopt, std::nullopt, {{fp('b'), fp('c')}});
    EXPECT_EQ(controller->status.get(), std::string("Replaced the earlier pairing of this device."));
    EXPECT_EQ(controller->peers->size(), 2u);
    EXPECT_EQ(approvals, 0);
}

TEST_F(ControllerTest, FailingNameStoreBlocksThePhone) {
    make({peer('a')});
    failApprove = true;
    controller->updateName(fp('a'), "Pixel");
    EXPECT_TRUE(controller->denied().count(fp('a')));
    EXPECT_EQ(controller->peers->front().displayName, "Phone");
    EXPECT_EQ(controller->error.get(),
              std::string("Could not save this phone's name securely. Access is blocked; forget and pair it again."));
    EXPECT_TRUE(peersChanged.back().empty());
}

TEST_F(ControllerTest, SameDeviceQuestionIsAskedOnceAcrossRestarts) {
    auto older = peer('o', "Galaxy");
    auto fresh = peer('n', "galaxy");
    auto third = peer('t', "GALAXY");
    make({older, third, fresh});
    controller->considerSameDevice(fp('n'), {}, "Galaxy");
    ASSERT_TRUE(controller->sameDeviceQuestion.get());
    EXPECT_EQ(controller->sameDeviceQuestion.get()->old, fp('t'));
    controller->considerSameDevice(fp('o'), {}, "Galaxy");  // one question at a time
    EXPECT_EQ(controller->sameDeviceQuestion.get()->fresh, fp('n'));
    controller->answerSameDevice(false);
    EXPECT_EQ(controller->peers->size(), 3u);
    EXPECT_FALSE(controller->status.get());
    controller->considerSameDevice(fp('n'), {}, "Galaxy");
    EXPECT_FALSE(controller->sameDeviceQuestion.get());

    make({older, third, fresh});  // a new controller over the same defaults
    controller->considerSameDevice(fp('n'), {}, "Galaxy");
    EXPECT_FALSE(controller->sameDeviceQuestion.get());
    controller->considerSameDevice(fp('t'), {fp('n')}, "Galaxy");
    ASSERT_TRUE(controller->sameDeviceQuestion.get());
    controller->answerSameDevice(true);
    EXPECT_EQ(replaced, (std::vector<std::pair<std::string, std::string>>{{fp('o'), fp('t')}}));
    EXPECT_EQ(controller->status.get(), std::string("Replaced earlier pairing of Galaxy."));
    EXPECT_EQ(controller->peers->size(), 2u);
    EXPECT_EQ(defaults->object(LocalPairingController::answeredKey), (nlohmann::json{fp('n'), fp('t')}));
}

TEST_F(ControllerTest, SameAnswerWithFailingKeychainBlocksTheEarlierPairing) {
    make({peer('o', "Galaxy"), peer('n', "Galaxy")});
    controller->considerSameDevice(fp('n'), {}, "Galaxy");
    failRevoke = true;
    controller->answerSameDevice(true);
    EXPECT_EQ(controller->error.get(),
              std::string("An earlier pairing is blocked, but its removal could not be saved. Forget it in Settings."));
    EXPECT_EQ(controller->peers->size(), 2u);
    EXPECT_EQ(peersChanged.back(), std::set<std::string>{fp('n')});
}

TEST_F(ControllerTest, AReplacedPairingWhoseSettingsCouldNotMoveStaysStoredAndBlocked) {
    // The same-device answer and a cable succession: the earlier pairing is blocked at once, but
    // its removal waits for its settings, which nothing may prune meanwhile.
    make({peer('o', "Galaxy"), peer('n', "Galaxy"), peer('a'), peer('c')});
    refuseMoves = true;
    controller->considerSameDevice(fp('n'), {}, "Galaxy");
    ASSERT_TRUE(controller->sameDeviceQuestion.get());
    controller->answerSameDevice(true);
    controller->replaceEarlier(fp('c'), {{fp('a'), fp('c')}});
    EXPECT_EQ(replaced, (std::vector<std::pair<std::string, std::string>>{{fp('o'), fp('n')}, {fp('a'), fp('c')}}));
    EXPECT_EQ(stored.size(), 4u);
    EXPECT_EQ(controller->unsettled(), (std::set<std::string>{fp('o'), fp('a')}));
    EXPECT_EQ(controller->allowedFingerprints(), (std::set<std::string>{fp('n'), fp('c')}));

    // Once a move is stored the earlier pairing goes, and is no longer kept from pruning.
    refuseMoves = false;
    controller->replaceEarlier(fp('c'), {{fp('a'), fp('c')}});
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(controller->unsettled(), std::set<std::string>{fp('o')});
}

TEST_F(ControllerTest, ForgetBlocksAtOnceAndWithdrawsAnOpenCode) {
    make({peer('a'), peer('b')});
    controller->begin();
    controller->forget(fp('a'));
    EXPECT_FALSE(controller->hasInvitation());
    EXPECT_EQ(controller->status.get(), std::string("Local pairing removed."));
    EXPECT_EQ(peersChanged.back(), std::set<std::string>{fp('b')});
    EXPECT_EQ(controller->peers->size(), 1u);
    failRevoke = true;
    controller->forget(fp('b'));
    EXPECT_EQ(controller->error.get(),
              std::string("Access is blocked now, but removal could not be saved. Retry Forget before restarting the app."));
    EXPECT_EQ(controller->peers->size(), 1u);
    EXPECT_TRUE(controller->allowedFingerprints().empty());
}

TEST_F(ControllerTest, PauseIsStoredFirstAndBlocksWhenItCannotBe) {
    make({peer('a'), peer('c', "Phone", std::nullopt, {2})});
    controller->setPaused(fp('c'), true);
    EXPECT_EQ(presentations, 0);
    controller->setPaused(fp('a'), true);
    EXPECT_EQ(stored.front().paused, std::optional<bool>(true));
    EXPECT_TRUE(peersChanged.back().empty());
    controller->setPaused(fp('a'), false);
    EXPECT_EQ(peersChanged.back(), std::set<std::string>{fp('a')});
    failApprove = true;
    controller->setPaused(fp('a'), true);
    EXPECT_EQ(controller->error.get(),
              std::string("Could not save connection preference securely. Access is blocked; forget and pair again."));
    EXPECT_TRUE(controller->denied().count(fp('a')));
    const int before = presentations;
    controller->setPaused(fp('a'), false);
    EXPECT_EQ(presentations, before);
}

TEST_F(ControllerTest, CreatingFromAStoreKeepsItsMergesAndRefusesOnTheMainThread) {
    auto store = std::make_shared<ProtectedConnectionStore>(std::string("6B29FC40-CA47-1067-B31D-00DD010662DA"));
    AppKeychain::useStoresForTesting(std::make_shared<MemoryKeychain>(), std::make_shared<MemoryKeychain>());
    (void)store->approve(peer('a', "A", '9'));
    const std::string list = "[{\"fingerprint\":\"" + fp('a') + "\",\"displayName\":\"A\",\"modes\":[1],\"deviceKey\":\"" + fp('9') +
                             "\"},{\"fingerprint\":\"" + fp('b') + "\",\"displayName\":\"B\",\"modes\":[1],\"deviceKey\":\"" + fp('9') + "\"}]";
    ASSERT_EQ(AppKeychain::write({store->service(), "peers", false, std::nullopt}, asBytes(list)).status, errSecSuccess);
    auto made = LocalPairingController::create(store, main);
    EXPECT_EQ(made->collapsedOnLoad(), (std::vector<DeviceIdentity::Replacement>{{fp('a'), fp('b')}}));
    ASSERT_EQ(made->peers->size(), 1u);
    EXPECT_EQ(made->macFingerprint(), IdentityWire::fingerprint(store->identity().publicKey().x963Representation()));

    // Waiting for the user on the main queue would block it: refused at once.
    made->begin();
    const auto code = support::parsePairingCode(*made->qrPayload.get());
    const test::DeviceIdentity device;
    auto hello = test::DeviceIdentityHandshake::pairing(device, made->macFingerprint(), code->token);
    IdentityServerHandshake handshake(hello.hello(), made->identity());
    EXPECT_FALSE(made->authorize(handshake));
    EXPECT_EQ(handshake.pairingRefusal, PairingRefusal::declined);
    EXPECT_TRUE(made->hasInvitation());

    // The server's hook holds the controller weakly: once it is gone, pairing is declined.
    auto hook = LocalPairingController::authorizer(made);
    made.reset();
    IdentityServerHandshake later(hello.hello(), crypto::P256SigningKey::generate());
    EXPECT_FALSE(hook(later));
    EXPECT_EQ(later.pairingRefusal, PairingRefusal::declined);
    AppKeychain::useStoresForTesting(nullptr, nullptr);
}

}  // namespace
}  // namespace tandril
