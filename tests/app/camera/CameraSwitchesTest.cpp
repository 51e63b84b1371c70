#include <gtest/gtest.h>

#include <memory>

#include "app/camera/CameraSwitches.h"
#include "platform/defaults/UserDefaults.h"
#include "support/FullDiskDefaults.h"

namespace tandril {
namespace {

using Json = nlohmann::json;

struct CameraSwitchesTest : ::testing::Test {
    std::shared_ptr<DefaultsStore> store = std::make_shared<MemoryDefaultsStore>();
    UserDefaults defaults{"app.tandril.pellion", store};

    static Json report(std::optional<Json> on) {
        Json message = {{"type", "device-permissions"}, {"version", 1}, {"permissions", Json::object()}};
        if (on) message["cameraOn"] = *on;
        return message;
    }
    Json stored() const { return defaults.object(CameraSwitches::byDeviceKey).value_or(Json()); }
    Json storedUnsynced() const { return defaults.object(CameraSwitches::unsyncedKey).value_or(Json()); }
};

TEST_F(CameraSwitchesTest, FirstLoadTurnsEveryRememberedSwitchOffOnce) {
    defaults.setObject(CameraSwitches::byDeviceKey, {{"A", true}, {"B", false}});
    auto switches = CameraSwitches::load(defaults, {"C"});
    EXPECT_EQ(switches.persisted, (std::map<std::string, bool>{{"A", false}, {"B", false}, {"C", false}}));
    EXPECT_EQ(stored(), (Json{{"A", false}, {"B", false}, {"C", false}}));
    EXPECT_EQ(defaults.boolValue(CameraSwitches::migratedKey), true);

    defaults.setObject(CameraSwitches::byDeviceKey, {{"A", true}});
    defaults.setObject(CameraSwitches::unsyncedKey, Json::array({"A", "gone"}));
    switches = CameraSwitches::load(defaults);
    EXPECT_TRUE(switches.isOn("A"));
    EXPECT_EQ(switches.unsynced, std::set<std::string>{"A"});  // keys without an entry are dropped

    defaults.setObject(CameraSwitches::byDeviceKey, {{"A", true}, {"B", 1}});
    EXPECT_TRUE(CameraSwitches::load(defaults).persisted.empty());
}

TEST_F(CameraSwitchesTest, RegisterPairedAddsOffEntriesAndWritesOnlyWhenNew) {
    CameraSwitches switches({{"A", true}}, {});
    switches.registerPaired({"A"}, &defaults);
    EXPECT_FALSE(defaults.contains(CameraSwitches::byDeviceKey));
    switches.registerPaired({"A", "B"}, &defaults);
    EXPECT_EQ(stored(), (Json{{"A", true}, {"B", false}}));
}

TEST_F(CameraSwitchesTest, ChangeWhileAwayIsToldOnTheFirstReport) {
    CameraSwitches switches;
    EXPECT_EQ(switches.set("A", true, &defaults), (CameraSwitchEffect{true, true, false}));
    EXPECT_EQ(switches.unsynced, std::set<std::string>{"A"});
    EXPECT_EQ(storedUnsynced(), Json::array({"A"}));
    // The phone still says off: this computer's value wins and is sent back.
    EXPECT_EQ(switches.receivePermissions(report(false), "A", "ch1", &defaults), (CameraSwitchEffect{true, false, false}));
    EXPECT_TRUE(switches.unsynced.empty());
    EXPECT_EQ(switches.pending.at("A"), true);
    EXPECT_TRUE(switches.speaksSwitch("ch1"));
    EXPECT_EQ(switches.receivePermissions(report(true), "A", "ch1", &defaults), CameraSwitchEffect::none());
    EXPECT_TRUE(switches.pending.empty());
    EXPECT_EQ(switches.receivePermissions(report(true), "A", "ch1", &defaults), CameraSwitchEffect::none());
}

TEST_F(CameraSwitchesTest, PendingValueHoldsUntilThePhoneConfirmsIt) {
    CameraSwitches switches({{"A", true}}, {});
    switches.receivePermissions(report(true), "A", "ch1", &defaults);
    EXPECT_EQ(switches.set("A", false, &defaults), (CameraSwitchEffect{false, true, true}));
    EXPECT_EQ(switches.pending.at("A"), false);
    // A report from before the phone applied the change changes nothing.
    EXPECT_EQ(switches.receivePermissions(report(true), "A", "ch1", &defaults), CameraSwitchEffect::none());
    EXPECT_FALSE(switches.isOn("A"));
    EXPECT_EQ(switches.receivePermissions(report(false), "A", "ch1", &defaults), CameraSwitchEffect::none());
    EXPECT_TRUE(switches.pending.empty());
    EXPECT_EQ(switches.set("A", false, &defaults), CameraSwitchEffect::none());
}

TEST(CameraSwitchesOnAFullDisk, ASwitchTheDiskRefusedStaysAsStoredAndIsNeitherSentNorKept) {
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    ASSERT_TRUE(full.defaults->set(CameraSwitches::migratedKey, true));
    CameraSwitches switches;
    switches.registerPaired({"A", "B"}, full.defaults.get());
    (void)switches.receivePermissions(CameraSwitchesTest::report(false), "A", "ch1", full.defaults.get());
    const auto before = switches;
    ASSERT_TRUE(full.fill());

    // One phone on a channel, one away: neither change is shown, sent or kept to tell later.
    EXPECT_EQ(switches.set("A", true, full.defaults.get()), CameraSwitchEffect::none());
    EXPECT_EQ(switches.set("B", true, full.defaults.get()), CameraSwitchEffect::none());
    EXPECT_EQ(switches, before);
    EXPECT_EQ(full.told.size(), 2u);
    EXPECT_EQ(CameraSwitches::load(*full.defaults).persisted, (std::map<std::string, bool>{{"A", false}, {"B", false}}));
    // A move the disk refused leaves the switch under its old key, for the next move.
    EXPECT_FALSE(switches.move("A", "C", full.defaults.get()));
    EXPECT_EQ(switches, before);

    // Room again: the same change is stored and goes to the phone.
    full.disk.free();
    EXPECT_EQ(switches.set("A", true, full.defaults.get()), (CameraSwitchEffect{true, true, false}));
    EXPECT_TRUE(CameraSwitches::load(*full.defaults).isOn("A"));
    EXPECT_EQ(full.told.size(), 2u);
}

TEST(CameraSwitchesOnAFullDisk, ASwitchIsStoredWholeOrNotAtAllOnADiskThatTakesOnlyRewrites) {
    // The disk takes a rewrite of the settings file at its size but not one that grows it: turning
    // on a phone that is away changes the switch (no longer) and the list of changes to tell (longer).
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    ASSERT_TRUE(full.defaults->set(CameraSwitches::migratedKey, true));
    CameraSwitches switches;
    switches.registerPaired({"B"}, full.defaults.get());
    ASSERT_TRUE(full.fillLeavingRoomForRewrites());

    EXPECT_EQ(switches.set("B", true, full.defaults.get()), CameraSwitchEffect::none());
    EXPECT_FALSE(switches.isOn("B"));
    EXPECT_TRUE(full.toldOnce());
    // What the next start reads is what the menu shows.
    const auto next = CameraSwitches::load(*full.defaults);
    EXPECT_EQ(next.isOn("B"), switches.isOn("B"));
    EXPECT_EQ(next.unsynced, switches.unsynced);
}

TEST_F(CameraSwitchesTest, ThePhonesValueWinsOnANewChannel) {
    CameraSwitches switches({{"A", true}}, {});
    EXPECT_EQ(switches.receivePermissions(report(false), "A", "ch1", &defaults),
              (CameraSwitchEffect{std::nullopt, true, true}));
    EXPECT_FALSE(switches.isOn("A"));
    EXPECT_EQ(stored(), (Json{{"A", false}}));
    EXPECT_EQ(switches.receivePermissions(report(true), "B", "ch2", &defaults),
              (CameraSwitchEffect{std::nullopt, true, false}));
    // A device without an entry that reports off gets its entry, with no effect.
    EXPECT_EQ(switches.receivePermissions(report(false), "C", "ch3", &defaults), CameraSwitchEffect::none());
    EXPECT_EQ(switches.persisted.count("C"), 1u);
}

TEST_F(CameraSwitchesTest, OnlyABooleanReportCounts) {
    CameraSwitches switches({{"A", true}}, {});
    for (const auto& on : {std::optional<Json>(), std::optional<Json>(1), std::optional<Json>("true")}) {
        EXPECT_EQ(switches.receivePermissions(report(on), "A", "ch1", &defaults), CameraSwitchEffect::none());
        EXPECT_FALSE(switches.speaksSwitch("ch1"));
    }
    EXPECT_TRUE(switches.isOn("A"));
}

TEST_F(CameraSwitchesTest, LosingTheLastCapableChannelKeepsTheChangeToTell) {
    CameraSwitches switches({{"A", false}}, {});
    switches.receivePermissions(report(false), "A", "ch1", &defaults);
    switches.receivePermissions(report(false), "A", "ch2", &defaults);
    switches.set("A", true, &defaults);
    switches.disconnected("A", "ch1", &defaults);
    EXPECT_EQ(switches.pending.at("A"), true);
    EXPECT_TRUE(switches.unsynced.empty());
    switches.disconnected("A", "ch2", &defaults);
    EXPECT_TRUE(switches.pending.empty());
    EXPECT_EQ(storedUnsynced(), Json::array({"A"}));
}

// A phone paired again takes its switch to the new key, unless the new key's switch says more
// than the off a new pairing is given at first.
TEST_F(CameraSwitchesTest, AMovedSwitchReplacesOnlyTheFirstOffOfTheNewKey) {
    struct Case {
        const char* what;
        std::optional<bool> target;
        bool targetUnsynced = false;
        bool targetReported = false;
        bool expected = true;
        bool moved = true;  // the switch under the old key
    };
    const std::vector<Case> cases{
        {"no switch yet", std::nullopt},
        {"the first off", false},
        {"on of its own", true},
        {"on of its own, the old key's off", true, false, false, true, false},
        {"an off made here while away", false, true, false, false},
        {"an off the phone reported", false, false, true, false},
    };
    for (const auto& c : cases) {
        CameraSwitches switches({{"A", c.moved}}, {});
        if (c.target) switches.persisted["B"] = *c.target;
        if (c.targetUnsynced) switches.unsynced.insert("B");
        if (c.targetReported) switches.receivePermissions(report(false), "B", "ch1", nullptr);
        EXPECT_TRUE(switches.move("A", "B", &defaults)) << c.what;
        EXPECT_EQ(switches.isOn("B"), c.expected) << c.what;
        EXPECT_FALSE(switches.persisted.count("A")) << c.what;
        EXPECT_EQ(stored(), (Json{{"B", c.expected}})) << c.what;
    }
}

TEST_F(CameraSwitchesTest, ForgetMoveAndPrune) {
    CameraSwitches switches({{"A", true}, {"B", true}, {"C", true}}, {"A"});
    switches.move("A", "B", &defaults);  // the target keeps its own value
    EXPECT_EQ(switches.persisted, (std::map<std::string, bool>{{"B", true}, {"C", true}}));
    EXPECT_EQ(switches.unsynced, std::set<std::string>{"B"});
    EXPECT_TRUE(switches.move("gone", "D", &defaults));
    EXPECT_EQ(switches.persisted.count("D"), 0u);

    defaults.remove(CameraSwitches::byDeviceKey);
    switches.prune({"B", "C"}, &defaults);
    EXPECT_FALSE(defaults.contains(CameraSwitches::byDeviceKey));  // nothing dropped, nothing written
    switches.prune({"C"}, &defaults);
    EXPECT_EQ(stored(), (Json{{"C", true}}));
    EXPECT_TRUE(switches.unsynced.empty());

    switches.receivePermissions(report(true), "C", "ch1", &defaults);
    switches.forget("C", &defaults);
    EXPECT_TRUE(switches.persisted.empty());
    EXPECT_FALSE(switches.speaksSwitch("ch1"));
}

TEST(CameraRules, WireReadinessRosterAndMenuState) {
    EXPECT_EQ(CameraSwitchWire::message(true), (Json{{"type", "camera-switch"}, {"version", 1}, {"on", true}}));
    EXPECT_EQ(CameraReadinessRules::from(true, true), CameraReadiness::automatic);
    EXPECT_EQ(CameraReadinessRules::from(true, false), CameraReadiness::needsTap);
    EXPECT_EQ(CameraReadinessRules::from(false, true), CameraReadiness::needsTap);
    EXPECT_LT(CameraReadinessRules::tier(CameraReadiness::automatic), CameraReadinessRules::tier(CameraReadiness::unknown));
    EXPECT_LT(CameraReadinessRules::tier(CameraReadiness::unknown), CameraReadinessRules::tier(CameraReadiness::needsTap));
    EXPECT_EQ(rawValue(CameraReadiness::automatic), "auto");
    EXPECT_EQ(cameraReadinessFromRaw("needsTap"), CameraReadiness::needsTap);
    EXPECT_EQ(cameraReadinessFromRaw("Auto"), std::nullopt);

    EXPECT_TRUE(CameraRosterPolicy::listed(true, true, false, true));
    EXPECT_FALSE(CameraRosterPolicy::listed(true, true, false, false));
    EXPECT_FALSE(CameraRosterPolicy::listed(false, true, true, true));

    EXPECT_EQ(CameraPhoneStates::of(false, true, CameraReadiness::automatic), CameraPhoneState::off);
    EXPECT_EQ(CameraPhoneStates::of(true, false, CameraReadiness::automatic), CameraPhoneState::offline);
    EXPECT_EQ(CameraPhoneStates::of(true, true, CameraReadiness::needsTap), CameraPhoneState::needsTap);
    EXPECT_EQ(CameraPhoneStates::of(true, true, CameraReadiness::unknown), CameraPhoneState::ready);
    EXPECT_EQ(CameraPhoneStates::offDetail("Pixel"), "Camera is off for Pixel.");
}

}  // namespace
}  // namespace tandril
