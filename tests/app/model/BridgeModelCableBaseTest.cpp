// The model's base-link decisions that need no tool run: the end of a run and the declines and
// notes it leaves, the events that clear declines, and which pairing invitations go over a cable;
// and the settings upkeep with this machine's id.
#include <gtest/gtest.h>

#include <fstream>

#include "ModelFixture.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/MachineID.h"
#include "trusted-store/RememberedDeviceAssociations.h"

namespace tandril::model_test {
namespace bridge_model_cable_base_test {

using Decline = CableBaseLinkPolicy::Decline;
const std::string idA = "0123456789abcdef0123456789abcdef";
const std::string idB = "fedcba9876543210fedcba9876543210";

struct CableBase : ModelFixture {
    // A base-link run that ended on its own after `ran` seconds connected (none: never connected).
    std::shared_ptr<USBRequestListener> ended(std::optional<double> ran, bool declined, std::optional<Decline> reason) {
        auto run = USBRequestListener::listen(idA);
        if (ran) run->baseConnectedAt = uptimeNow() - *ran;
        run->baseDeclined = declined;
        run->baseDeclineReason = reason;
        return run;
    }
    std::optional<Decline> note(const std::string& id) {
        const auto found = model->cableArea().state().linkNotes->find(id);
        if (found == model->cableArea().state().linkNotes->end()) return std::nullopt;
        return found->second;
    }
};

TEST_F(CableBase, ARunsEndDecidesBetweenStartingAgainAndListeningAndKeepsTheReasonAsANote) {
    start();
    struct Case {
        std::optional<double> ran;
        bool declined;
        std::optional<Decline> reason;
        std::string line;
        bool listens;
        std::optional<Decline> note;
    };
    const std::vector<Case> cases{
        {25.3, false, std::nullopt, "ended ran=25s declined=false reason=none next=startAgain", false, std::nullopt},
        {19.9, false, std::nullopt, "ended ran=19s declined=false reason=none next=listenUntilEvent", true, std::nullopt},
        {std::nullopt, false, std::nullopt, "ended ran=never declined=false reason=none next=listenUntilEvent", true,
         std::nullopt},
        {300, true, Decline::linkOff, "ended ran=300s declined=true reason=link-off next=listenUntilEvent", true,
         Decline::linkOff},
        // A Wi-Fi decline has no sentence: it clears the note left by the case before.
        {2, true, Decline::wifi, "ended ran=2s declined=true reason=wifi next=listenUntilEvent", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        model->cableArea().state().baseDeclined.clear();
        model->cableBaseLink().exited(idA, ended(c.ran, c.declined, c.reason));
        EXPECT_NE(log().find("[cable-link] " + c.line), std::string::npos);
        EXPECT_EQ(model->cableArea().state().baseDeclined.contains(idA), c.listens);
        EXPECT_EQ(note(idA), c.note);
    }

    // The phone asking for the base link clears both.
    model->cableBaseLink().exited(idA, ended(1, true, Decline::blocked));
    model->cableArea().baseReady(idA);
    EXPECT_FALSE(model->cableArea().state().baseDeclined.contains(idA));
    EXPECT_EQ(note(idA), std::nullopt);
}

TEST_F(CableBase, NotesPublishOnlyChangesAndTheMenuGetsTheFirstByID) {
    start();
    int published = 0;
    auto watch = model->cableArea().state().linkNotes.observe([&](const auto&) { ++published; });
    model->cableArea().linkNote(idB, Decline::usbMode);
    model->cableArea().linkNote(idB, Decline::usbMode);
    model->cableArea().linkNote(idA, std::nullopt);  // nothing to clear
    EXPECT_EQ(published, 1);
    EXPECT_EQ(model->cableArea().linkNote(std::set<std::string>{idA, idB}), Decline::usbMode);
    model->cableArea().linkNote(idA, Decline::notReady);
    EXPECT_EQ(model->cableArea().linkNote(std::set<std::string>{idA, idB}), Decline::notReady);
    EXPECT_EQ(model->cableArea().linkNote(std::set<std::string>{"ffffffffffffffffffffffffffffffff"}), std::nullopt);
}

TEST_F(CableBase, APhoneLeavingClearsTheDeclinesOfItsCablesOrOfCablesWithoutOwner) {
    const auto phone = trust("Pixel 8");
    const auto other = trust("Pixel 9");
    // idA is proven to belong to `other`; idB has no known owner.
    RememberedDeviceAssociations(defaults).rememberUSBProof(idA, other.fingerprint(), {other.fingerprint()});
    start();
    main.drain();
    ASSERT_EQ(model->cableOwner(idA), other.fingerprint());

    model->cableArea().state().devices = {USBDeviceCandidate{idA, true, true, std::nullopt, std::nullopt},
                              USBDeviceCandidate{idB, true, true, std::nullopt, std::nullopt}};
    model->cableArea().state().baseDeclined = {idA, idB};
    model->removeConnection(phone.fingerprint());  // owns no cable: it may be on the unowned one
    EXPECT_EQ(model->cableArea().state().baseDeclined, std::set<std::string>{idA});
    model->cableArea().state().baseDeclined = {idA, idB};
    model->removeConnection(other.fingerprint());  // its own cable gets another chance
    EXPECT_EQ(model->cableArea().state().baseDeclined, std::set<std::string>{idB});
}

// A phone paired afresh that proves itself on the cable an earlier pairing had proven takes that
// pairing's place: the earlier one is no longer trusted.
TEST_F(CableBase, AFreshPairingProvenOnTheEarlierOnesCableReplacesIt) {
    const auto earlier = trust("Pixel 8");
    const auto fresh = trust("Pixel 8");
    RememberedDeviceAssociations(defaults).rememberUSBProof(idA, earlier.fingerprint(), {earlier.fingerprint()});
    start();
    main.drain();
    model->cableBaseLink().rememberProof(idA, fresh.fingerprint());
    main.drain();
    EXPECT_EQ(model->cableOwner(idA), fresh.fingerprint());
    const auto& pairing = model->localRoute().state().pairing.get();
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->allowedFingerprints(), std::set<std::string>{fresh.fingerprint()});
}

TEST_F(CableBase, OnlyAnInvitationTheToolCanCarryIsOfferedOverTheCable) {
    start();
    model->cableArea().state().pairingOffered = {idA};
    model->cableArea().invitationChanged(std::string(512, 'q'));
    EXPECT_EQ(model->cableArea().state().pairingInvitation, std::string(512, 'q'));
    EXPECT_TRUE(model->cableArea().state().pairingOffered.empty());  // a new invitation goes to every cable again

    for (const auto& unusable : {std::string(513, 'q'), std::string("tandril://pair?n=\u00e9")}) {
        model->cableArea().invitationChanged(std::string(512, 'q'));
        model->cableArea().state().pairingOffered = {idA};
        model->cableArea().invitationChanged(unusable);
        EXPECT_EQ(model->cableArea().state().pairingInvitation, std::nullopt);
        EXPECT_TRUE(model->cableArea().state().pairingOffered.empty());
    }
    EXPECT_NE(log().find("[cable-link] pairing invitation not offered over the cable"), std::string::npos);
}

TEST(MachineID, OnlyAWellFormedIDCounts) {
    test::TempFolder folder("machine-id");
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
        {"0123456789ABCDEF0123456789ABCDEF\n", std::nullopt},
        {"uninitialized\n", std::nullopt},  // a first boot before the id was committed
        {"0123456789abcdef\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [content, expected] : cases) {
        std::ofstream(folder / "machine-id", std::ios::trunc) << content;
        EXPECT_EQ(readMachineID(folder / "machine-id"), expected) << content;
    }
    EXPECT_EQ(readMachineID(folder / "absent"), std::nullopt);
    EXPECT_EQ(&machineID(), &machineID());  // read once, kept
}

TEST_F(CableBase, PruningKeepsTheAccountIdentityOfAKeptPhone) {
    const auto phone = trust("Pixel 8");
    const std::string account(64, 'c'), stale(64, 'd');
    RememberedDeviceAssociations(defaults).rememberAccountLink(phone.fingerprint(), account, {phone.fingerprint()},
                                                               {account});
    defaults->set("device-mode." + account, 1);
    defaults->set("device-mode." + stale, 1);
    start();
    main.drain();
    EXPECT_TRUE(defaults->contains("device-mode." + account));
    EXPECT_FALSE(defaults->contains("device-mode." + stale));
    EXPECT_NE(log().find("[pairing] cleared settings of 1 device(s) no longer trusted"), std::string::npos);
}

TEST_F(CableBase, ChatReportsOfASendFailureOrAVersionChangeAreLogged) {
    start();
    const auto entry = [](const std::string& event, const std::string& package) {
        return Json{{"event", event}, {"package", package}, {"versionCode", 3}, {"api", 34}, {"model", "Pixel 8"}};
    };
    model->peerCompatibility().receiveChatCompat({{"type", "flow-chat-compat"},
                              {"version", 1},
                              {"records",
                               {entry("cannot-send", "com.chat"), entry("version-changed", "com.other"),
                                entry("result", "com.quiet")}}});
    const auto written = log();
    EXPECT_NE(written.find("[flow-chat] cannot-send app=com.chat version=3\n"), std::string::npos);
    EXPECT_NE(written.find("[flow-chat] version-changed app=com.other version=3\n"), std::string::npos);
    EXPECT_EQ(written.find("app=com.quiet"), std::string::npos);
}

}  // namespace bridge_model_cable_base_test
}  // namespace tandril::model_test
