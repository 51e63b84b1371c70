// The cable area on its own: which new cables are held while their phone may still prove itself,
// and how a device with a running session stays listed and selected, driven by the tool's reports
// on a manual clock.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/cable/CableArea.h"
#include "CableWorld.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "support/RefusingDefaults.h"
#include "trusted-store/DeviceRouteGrouping.h"

namespace tandril {
namespace cable_area_test {

const std::string idA = "0123456789abcdef0123456789abcdef";
const std::string idB = "fedcba9876543210fedcba9876543210";

USBDeviceCandidate cable(const std::string& id, bool present = true) {
    return USBDeviceCandidate{id, true, present, std::nullopt, std::nullopt};
}

struct CableAreaTest : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    std::shared_ptr<test::RefusingDefaultsStore> backing = std::make_shared<test::RefusingDefaultsStore>();
    UserDefaults defaults{"app.tandril.cable-test", backing};
    test::CableWorld rest = keyed();
    int changes = 0;
    std::shared_ptr<CableArea> area = make();

    static test::CableWorld keyed() {
        test::CableWorld world;
        world.phones.keyed = true;
        return world;
    }
    std::shared_ptr<CableArea> make() {
        auto needs = rest.needs(main, defaults, [this] { return clock.now(); });
        needs.cablesChanged = [this] { ++changes; };
        auto made = CableArea::create(std::move(needs));
        made->install();
        return made;
    }
    const std::map<std::string, double>& holds() const { return *area->state().holdUntil; }
};

TEST_F(CableAreaTest, OnlyANewUnprovenCableIsHeldWhileAKeyedPhoneIsAllowed) {
    struct Case {
        const char* name;
        bool keyedPhone;
        bool owned;
        std::vector<USBDeviceCandidate> before;
        USBDeviceCandidate now;
        bool held;
    };
    const std::vector<Case> cases = {
        {"a new cable", true, false, {}, cable(idA), true},
        {"no keyed phone allowed", false, false, {}, cable(idA), false},
        {"the cable's phone is proven", true, true, {}, cable(idA), false},
        {"present before", true, false, {cable(idA)}, cable(idA), false},
        {"absent before: new again", true, false, {cable(idA, false)}, cable(idA), true},
        {"listed but not present", true, false, {}, cable(idA, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        area = make();
        rest.run(idA);  // keeps an absent entry listed
        rest.phones.keyed = false;
        if (!c.before.empty()) area->devicesChanged(c.before);
        rest.phones.keyed = c.keyedPhone;
        rest.cables.owners.clear();
        if (c.owned) rest.cables.owners[idA] = "phone";
        area->devicesChanged({c.now});
        EXPECT_EQ(holds().contains(idA), c.held);
        EXPECT_EQ(area->pendingIDs() == std::vector<std::string>{idA}, c.held);
    }
}

TEST_F(CableAreaTest, AHoldEndsAfterItsTimeOrWhenReleased) {
    area->devicesChanged({cable(idA), cable(idB)});
    ASSERT_EQ(holds().size(), 2u);
    EXPECT_EQ(holds().at(idA), 1000 + DeviceRouteGrouping::cableHold);
    EXPECT_EQ(changes, 1);

    area->releaseHold(idB);
    EXPECT_EQ(area->pendingIDs(), std::vector<std::string>{idA});

    clock.advance(DeviceRouteGrouping::cableHold - 0.1);
    main.drain();
    EXPECT_EQ(area->pendingIDs(), std::vector<std::string>{idA});
    clock.advance(0.2);
    EXPECT_TRUE(area->pendingIDs().empty());  // past its end it no longer counts, cleared or not
    main.drain();
    EXPECT_TRUE(holds().empty());
}

TEST_F(CableAreaTest, ASelectionTheDiskRefusesHoldsForTheRunAndIsSaid) {
    area->devicesChanged({cable(idA), cable(idB)});
    std::vector<std::string> told;
    SettingSaves::setTeller([&](const std::string& sentence) { told.push_back(sentence); });
    backing->refusing = true;
    area->select(idB);
    SettingSaves::setTeller(nullptr);
    EXPECT_EQ(*area->state().selectedID, idB);
    EXPECT_EQ(told, std::vector<std::string>{SettingSaves::notSavedSentence});
}

TEST_F(CableAreaTest, ADeviceWithARunningSessionStaysListedAndSelectedUntilItEnds) {
    rest.phones.keyed = false;
    area->devicesChanged({cable(idA)});
    ASSERT_EQ(*area->state().selectedID, idA);

    rest.run(idA);
    area->devicesChanged({});
    ASSERT_EQ(area->state().devices->size(), 1u);
    EXPECT_FALSE(area->state().devices->front().present);
    EXPECT_EQ(*area->state().selectedID, idA);
    int gone = 0;
    area->awaitGone(idA, [&] { ++gone; });  // an absent entry is already gone
    EXPECT_EQ(gone, 1);

    rest.stopAll();
    area->devicesChanged({});
    EXPECT_TRUE(area->state().devices->empty());
    EXPECT_EQ(*area->state().selectedID, std::nullopt);
}

// What a base-link run depends on, gathered from the phones and the cable: the owner counts only
// while it is allowed, an unproven cable is tried only when an allowed phone speaks the base link,
// and every kind of occupation makes the cable busy.
TEST_F(CableAreaTest, BaseLinkFactsCountOnlyAllowedPhonesAndEveryOccupation) {
    struct World {
        std::set<std::string> allowed = {"phone"};
        bool owned = true;
        bool speaks = true;
        bool session = false, files = false, filesRoute = false, stopping = false;
        bool accessory = true;
    };
    struct Case {
        const char* name;
        World world;
        bool owner, ownerSpeaksBase, tryProof, busy;
    };
    const std::vector<Case> cases = {
        {"an allowed owner", {}, true, true, false, false},
        {"an owner no longer allowed", {.allowed = {}}, false, false, false, false},
        {"no owner, a speaking phone, an accessory", {.owned = false}, false, false, true, false},
        {"no owner, nobody speaks the base link", {.owned = false, .speaks = false}, false, false, false, false},
        {"no owner, not an accessory", {.owned = false, .accessory = false}, false, false, false, false},
        {"a session runs", {.session = true}, true, true, false, true},
        {"a file goes over it", {.files = true}, true, true, false, true},
        {"the cable files route is busy", {.filesRoute = true}, true, true, false, true},
        {"its session is stopping", {.stopping = true}, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const World world = c.world;
        test::CableWorld given;
        given.phones.allowedIDs = world.allowed;
        if (world.owned) given.cables.owners[idA] = "phone";
        if (world.speaks) given.phones.speakers = {"phone"};
        if (world.session) given.run(idA);
        if (world.files) given.routes.files = idA;
        if (world.stopping) given.cables.statuses[idA].stopping = true;
        auto needs = given.needs(main, defaults, [this] { return clock.now(); });
        needs.filesBusy = [&] { return world.filesRoute; };
        const auto alone = CableArea::create(std::move(needs));
        auto device = cable(idA);
        device.accessory = world.accessory;
        const auto facts = alone->baseFacts(device);
        EXPECT_EQ(facts.owner.has_value(), c.owner);
        EXPECT_EQ(facts.ownerSpeaksBase, c.ownerSpeaksBase);
        EXPECT_EQ(facts.unprovenCandidate, c.tryProof);
        EXPECT_EQ(facts.cableBusy, c.busy);
    }
}

// A phone camera over the cable keeps discovery, its sentences and the listen runs back until it
// ends: restarting discovery would first report the cable gone under the running camera.
TEST_F(CableAreaTest, ACableCameraHoldsDiscoveryItsSentencesAndTheListenRunBack) {
    bool camera = true;
    test::CableWorld given;
    given.cables.startsAnywhere = true;
    auto needs = given.needs(main, defaults, [this] { return clock.now(); });
    needs.cableCameraExists = [&] { return camera; };
    const auto alone = CableArea::create(std::move(needs));
    const std::string asleep = "Mac went to sleep. Reconnect after wake.";

    alone->sleep(false);
    alone->wake(false);
    EXPECT_EQ(*alone->state().discoveryMessage, asleep);
    alone->statusText("Cable bridge stopped.");
    EXPECT_EQ(*alone->state().discoveryMessage, asleep);
    EXPECT_FALSE(alone->listenerWanted(cable(idA)));

    camera = false;
    EXPECT_TRUE(alone->listenerWanted(cable(idA)));
    alone->statusText("Cable bridge stopped.");
    EXPECT_EQ(*alone->state().discoveryMessage, "Cable bridge stopped.");
}

// What waking says: nothing holding the cable, discovery starts again at once and speaks for itself
// (here its helper is missing from the build); else the sentence says what it waits for, and a screen
// that only slept and woke never claims the sessions must stop.
TEST_F(CableAreaTest, WakingStartsAfreshOrSaysWhatItWaitsFor) {
    const std::string restarted = "USB helper is unavailable in this build.";
    struct Case {
        const char* name;
        bool filesBusy, session, displayOnly;
        std::string said;
    } cases[] = {
        {"nothing holds the cable", false, false, false, restarted},
        {"the screen woke, nothing holds it", false, true, true, restarted},
        {"a file route and a session", true, true, false,
         "Waiting for previous Android sessions to stop. If one does not clear, stop USB on that Android and reopen "
         "Tandril."},
        {"a file route, no session", true, false, false, "Mac went to sleep. Reconnect after wake."},
        {"the screen woke under a file route", true, true, true,
         "Your Mac\u2019s screen went to sleep. Start again after it wakes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CableWorld given;
        if (c.session) given.run(idA);
        auto needs = given.needs(main, defaults, [this] { return clock.now(); });
        needs.filesBusy = [&] { return c.filesBusy; };
        const auto alone = CableArea::create(std::move(needs));
        alone->sleep(c.displayOnly);
        alone->wake(c.displayOnly);
        EXPECT_EQ(*alone->state().discoveryMessage, c.said);
        alone->shutdownDiscovery();
    }
}

TEST_F(CableAreaTest, AnEntryFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { area->select(idA); });
            other.join();
        },
        "CableArea::select.*off its main queue");
}

}  // namespace cable_area_test
}  // namespace tandril
