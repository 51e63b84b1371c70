// The phone's link over the cable on its own, beside a real cable area and a real pairing
// controller: what a base-link run's end leaves a waiting camera, the session requests the listen
// runs hear, and how a change of the allowed phones reaches the cable's routes and declines.
#include <gtest/gtest.h>

#include <thread>

#include "app/cable/CableArea.h"
#include "app/cable/CableBaseLink.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "CableWorld.h"
#include "control-link/ControlRuntime.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/areas/FakeCableCameraLanes.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeChannelIntake.h"

namespace tandril {
namespace cable_base_link_test {

using Decline = CableBaseLinkPolicy::Decline;
const std::string idA = "0123456789abcdef0123456789abcdef";
const std::string idB = "fedcba9876543210fedcba9876543210";

TrustedConnectionPeer phone(const std::string& fingerprint) {
    TrustedConnectionPeer peer;
    peer.fingerprint = fingerprint;
    peer.displayName = "Pixel " + fingerprint;
    peer.modes = {1};
    return peer;
}

struct CableBaseLinkTest : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    SerialQueue timers{"test.cable-base.timers", clock};
    ControlRuntime runtime{clock, timers, main};
    UserDefaults defaults{"app.tandril.cable-base-test", std::make_shared<MemoryDefaultsStore>()};
    std::shared_ptr<LocalPairingController> pairing = LocalPairingController::create(
        crypto::P256SigningKey::generate(), {phone("phone-a")}, [](const TrustedConnectionPeer&) {},
        [](const std::string&) {}, main);
    test::CableWorld rest;
    int& reconciles = rest.actions.reconciles;  // the listener runs asked to follow the devices, by the area or the link
    std::shared_ptr<CableArea> area = makeArea();
    test::FakeCableFacts cables;
    test::FakeChannelDirectory channels;
    test::FakeChannelIntake intake;
    test::FakeCableCameraLanes camera;
    bool& cameraExists = camera.exists;
    bool admit = true;
    std::vector<std::string>& cameraRuns = camera.waitingRuns;
    std::vector<std::string> requests;
    std::shared_ptr<CableBaseLink> link = makeLink();

    std::shared_ptr<CableArea> makeArea() {
        auto needs = rest.needs(main, defaults, [this] { return clock.now(); });
        auto made = CableArea::create(std::move(needs));
        made->install();
        return made;
    }
    std::shared_ptr<CableBaseLink> makeLink() {
        CableBaseLink::Services services{main, runtime, cables, channels, intake, camera};
        services.pairing = [this] { return pairing; };
        services.admitRequest = [this](const std::optional<std::string>&, std::optional<int>) { return admit; };
        services.receiveRequest = [this](const std::string& id, AndroidSessionMode mode,
                                         const std::optional<std::string>& tap) {
            requests.push_back(id + " " + std::string(wire(mode)) + " " + tap.value_or("-"));
        };
        services.reconcileListeners = [this] { ++reconciles; };
        auto made = CableBaseLink::create(std::move(services), area);
        made->install();
        return made;
    }
    std::shared_ptr<USBRequestListener> ended(std::optional<double> ran, bool declined) {
        auto run = USBRequestListener::listen(idA);
        if (ran) run->baseConnectedAt = uptimeNow() - *ran;
        run->baseDeclined = declined;
        return run;
    }
    CableState& state() { return area->state(); }
};

TEST_F(CableBaseLinkTest, ARunThatDeclinedOrEndedTooSoonLetsAWaitingCameraTakeARunOfItsOwn) {
    struct Case {
        const char* name;
        std::optional<double> ran;
        bool declined;
        bool cameraExists;
        bool ownRun;
    };
    const std::vector<Case> cases = {
        {"settled and ended: the link starts again", 600, false, false, false},
        {"declined by the phone", 600, true, false, true},
        {"ended too soon", 2, false, false, true},
        {"never connected", std::nullopt, false, false, true},
        {"declined while a cable camera runs", 600, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cameraRuns.clear();
        cameraExists = c.cameraExists;
        link->exited(idA, ended(c.ran, c.declined));
        EXPECT_EQ(cameraRuns == std::vector<std::string>{idA}, c.ownRun);
        // The area keeps the run's rule: a run that listens until an event is a declined cable.
        EXPECT_EQ(state().baseDeclined.contains(idA), !(c.ran && *c.ran >= 20 && !c.declined));
        state().baseDeclined.clear();
    }
}

// A phone that answers on the base link takes back its decline: the cable's note goes and it is
// no longer held as declined.
TEST_F(CableBaseLinkTest, APhoneReadyOnTheBaseLinkClearsItsCablesDeclineAndNote) {
    area->linkNote(idA, Decline::linkOff);
    area->linkNote(idB, Decline::linkOff);
    state().baseDeclined = {idA, idB};
    ASSERT_TRUE(state().listeners);
    state().listeners->baseReady(idA);
    EXPECT_FALSE(area->linkOff(idA));
    EXPECT_EQ(state().baseDeclined, std::set<std::string>{idB});
    EXPECT_TRUE(area->linkOff(idB));
}

// A cable whose phone shows up changed (here, back in accessory mode) is no longer held as
// declined and gets its chance again; a cable listed as it was keeps its decline.
TEST_F(CableBaseLinkTest, OnlyACableListedAsItWasKeepsItsDecline) {
    USBDeviceCandidate a{idA, false, true, 7, "Pixel 8"};
    const USBDeviceCandidate b{idB, false, true, 9, "Pixel 7"};
    area->devicesChanged({a, b});
    state().baseDeclined = {idA, idB};
    a.accessory = true;
    area->devicesChanged({a, b});
    EXPECT_EQ(state().baseDeclined, std::set<std::string>{idB});
}

TEST_F(CableBaseLinkTest, AListenRunsRequestIsReceivedOnlyOnceAdmitted) {
    ASSERT_TRUE(state().listeners);
    const auto& onRequest = state().listeners->onRequest;
    onRequest(idA, USBSessionRequest{AndroidSessionMode::mirror, std::string("0a0b0c0d"), 12});
    admit = false;
    onRequest(idB, USBSessionRequest{AndroidSessionMode::flow, std::string("0a0b0c0e"), 13});
    admit = true;
    onRequest(idB, USBSessionRequest{AndroidSessionMode::externalDisplay, std::nullopt, std::nullopt});
    EXPECT_EQ(requests, (std::vector<std::string>{idA + " mirror 0a0b0c0d", idB + " " +
                                                      std::string(wire(AndroidSessionMode::externalDisplay)) + " -"}));
}

// A phone newly allowed may answer where none could before: the control routes' unpaired marks
// go and a cable whose phone had the link off is asked again. A phone that only changes its name,
// or one that leaves, clears nothing.
TEST_F(CableBaseLinkTest, AllowedPhonesThatGrowClearTheUnpairedMarksAndAskLinkOffCablesAgain) {
    area->devicesChanged({USBDeviceCandidate{idA, true, true, std::nullopt, std::nullopt},
                          USBDeviceCandidate{idB, true, true, std::nullopt, std::nullopt}});
    area->linkNote(idA, Decline::linkOff);
    link->pairingChanged(pairing);
    EXPECT_EQ(state().lastAllowed, (std::set<std::string>{"phone-a"}));

    const auto mark = [&] {
        state().controlUnpaired = {idB};
        state().baseDeclined = {idA, idB};
    };
    struct Step {
        const char* name;
        std::vector<TrustedConnectionPeer> peers;
        bool changed;  // the allowed phones changed
        bool cleared;
    };
    auto renamed = phone("phone-a");
    renamed.displayName = "Renamed";
    const std::vector<Step> steps = {
        {"renamed only", {renamed}, false, false},
        {"a second phone allowed", {renamed, phone("phone-b")}, true, true},
        {"a phone leaves", {phone("phone-b")}, true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        mark();
        const int before = reconciles;
        pairing->peers.set(step.peers);
        EXPECT_EQ(state().controlUnpaired.empty(), step.cleared);
        // Any change of the allowed phones asks the link-off cable again; the other stays declined.
        const std::set<std::string> declined =
            step.changed ? std::set<std::string>{idB} : std::set<std::string>{idA, idB};
        EXPECT_EQ(state().baseDeclined, declined);
        EXPECT_EQ(reconciles > before, step.changed);
    }
}

TEST_F(CableBaseLinkTest, TheInvitationIsFollowedOnlyWhileThePairingControllerIsThere) {
    std::vector<std::string> notes;  // the cable link's diagnostics
    AppDiagnostics::setObserver([&](const std::string& category, const std::string& message) {
        if (category == "cable-link") notes.push_back(message);
    });
    const std::vector<std::string> notOffered = {
        "pairing invitation not offered over the cable: over 512 bytes or not ASCII"};
    link->pairingChanged(pairing);
    pairing->qrPayload.set(std::string("invite-1"));
    EXPECT_EQ(state().pairingInvitation, std::optional<std::string>("invite-1"));
    pairing->qrPayload.set(std::nullopt);
    EXPECT_EQ(state().pairingInvitation, std::nullopt);
    EXPECT_TRUE(notes.empty());  // an invitation that ends is no refusal
    // One the cable tool cannot carry is never offered, and the log says why.
    pairing->qrPayload.set(std::string(600, 'x'));
    EXPECT_EQ(state().pairingInvitation, std::nullopt);
    EXPECT_EQ(notes, notOffered);
    AppDiagnostics::setObserver(nullptr);

    pairing->qrPayload.set(std::string("invite-2"));
    link->pairingChanged(nullptr);
    EXPECT_TRUE(state().lastAllowed.empty());
    pairing->qrPayload.set(std::string("invite-3"));
    EXPECT_EQ(state().pairingInvitation, std::optional<std::string>("invite-2"));
}

TEST_F(CableBaseLinkTest, AnEntryFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { link->pairingChanged(nullptr); });
            other.join();
        },
        "CableBaseLink::pairingChanged.*off its main queue");
}

}  // namespace cable_base_link_test
}  // namespace tandril
