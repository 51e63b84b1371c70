#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/permissions/MacSetup.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "platform/url-opener/UrlOpener.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeCameraRepair.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/areas/FakeDevicePermissionReports.h"
#include "support/areas/FakeLocalRouteFacts.h"
#include "support/areas/FakeModeOperations.h"
#include "support/areas/FakeScreenAccess.h"

namespace tandril {
namespace mac_setup_test {

using P = PermissionID;
using S = PermissionState;
using Step = MacSetup::Step;
using Kind = OnboardingTrial::Kind;

// A small world around one checklist: this computer's facts (screen capture and input refused
// unless set), the roster, the rows, the cables' owners and statuses, the devices' reports and the
// mode operations its runs start with, on a test clock.
struct World {
    ManualClock clock;
    MainQueue main{clock};
    std::shared_ptr<MemoryDefaultsStore> store = std::make_shared<MemoryDefaultsStore>();
    UserDefaults defaults{"test", store};
    std::shared_ptr<notify::MemoryNotificationCenter> center = std::make_shared<notify::MemoryNotificationCenter>();
    MemoryUrlOpener opener;

    bool camera = false, localNetwork = false;
    int accessibilityPrompts = 0, browsesStarted = 0, browsesEnded = 0;
    test::FakeCameraRepair repair;
    test::FakeDeviceDirectory devices;
    test::FakeCableFacts cables;
    test::FakeLocalRouteFacts local;
    test::FakeModeOperations modes;
    test::FakeScreenAccess screen;
    test::FakeDevicePermissionReports reports;

    // Whatever the setup would open goes through the process's opener, which records it.
    World() {
        UrlOpener::setShared(&opener);
        screen.capture = screen.input = false;
        reports.own = {{P::macLocalNetwork, S::needed}};
    }
    ~World() { UrlOpener::setShared(nullptr); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    MacSetup::Services services() {
        MacSetup::Services s{main, defaults, devices, repair, cables, local, modes, screen, reports, center};
        s.promptAccessibility = [this] { ++accessibilityPrompts; };
        s.localNetworkAllowed = [this] { return localNetwork; };
        s.cameraExtension = [this] { return camera; };
        s.browseLocalNetwork = [this]() -> std::shared_ptr<void> {
            ++browsesStarted;
            return std::shared_ptr<void>(new int(0), [this](void* p) {
                ++browsesEnded;
                delete static_cast<int*>(p);
            });
        };
        return s;
    }

    // A cable's mode status: started, stopping, connected, and the error its run ended with.
    void cable(const std::string& id, bool enabled, bool stopping, bool connected,
               std::optional<std::string> error = std::nullopt) {
        auto& status = cables.statuses[id];
        status.enabled = enabled;
        status.stopping = stopping;
        status.connected = connected;
        status.error = std::move(error);
    }

    std::shared_ptr<MacSetup> make() {
        auto setup = MacSetup::create(services());
        main.drain();
        return setup;
    }

    // A physical device known by its local id, plugged in over the cables named.
    static PhysicalDevice device(std::string name, AndroidDeviceKind kind, std::string localID,
                                 std::vector<std::string> usbIDs) {
        PhysicalDevice device;
        device.id = localID;
        device.name = std::move(name);
        device.kind = kind;
        device.localID = std::move(localID);
        device.usbIDs = device.presentUSBIDs = std::move(usbIDs);
        return device;
    }
    // The only row of the menu: available, not started.
    void showRow(const std::string& id) {
        devices.rows.clear();
        devices.rows[id].available = true;
    }
    static PhysicalDevice phoneOnCable() { return device("Pixel", AndroidDeviceKind::phone, "L1", {"u1"}); }
    static PhysicalDevice tabletOnWifi() {
        return device("Tab", AndroidDeviceKind::tablet, "L2", {});
    }
};

const MacSetup::Item& itemOf(const MacSetup& setup, Step step) {
    for (const auto& item : setup.items.get())
        if (item.step == step) return item;
    throw std::runtime_error("no item");
}

TEST(MacSetupChecklist, SixItemsInOrderWithStatesAndNext) {
    World world;
    world.center->holdCompletions = true;
    world.center->settings.authorizationStatus = notify::AuthorizationStatus::denied;
    auto setup = world.make();

    std::vector<std::string> titles;
    for (const auto& item : setup->items.get()) titles.push_back(item.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Screen Recording", "Accessibility", "Camera Extension", "Local Network",
                                                "Notifications", "Pair Your Android"}));
    EXPECT_EQ(itemOf(*setup, Step::camera).action, "Install…");
    EXPECT_EQ(itemOf(*setup, Step::localNetwork).doneLabel(), "Asked");
    EXPECT_EQ(itemOf(*setup, Step::pair).unlocks(), "Wi‑Fi");
    // Before the first notification read completes the permission is unknown.
    EXPECT_EQ(setup->states->at(P::macNotifications), S::unknown);
    EXPECT_EQ(setup->states->size(), 5u);
    // Nothing done: the first required item that is not done, not the first row.
    ASSERT_TRUE(setup->next());
    EXPECT_EQ(setup->next()->step, Step::localNetwork);
    ASSERT_EQ(setup->needed().size(), 1u);
    EXPECT_EQ(setup->needed()[0].step, Step::localNetwork);

    world.center->releaseCompletions();
    world.main.drain();
    EXPECT_TRUE(setup->notificationsKnown.get());
    EXPECT_EQ(setup->states->at(P::macNotifications), S::needed);

    // Both required items done: Screen Recording is next; everything done: nothing is.
    world.localNetwork = true;
    world.showRow("L1");
    world.center->settings.authorizationStatus = notify::AuthorizationStatus::provisional;
    setup->refresh();
    world.center->releaseCompletions();
    world.main.drain();
    EXPECT_EQ(setup->states->at(P::macNotifications), S::allowed);
    EXPECT_TRUE(itemOf(*setup, Step::pair).done);
    EXPECT_EQ(setup->next()->step, Step::screenRecording);
    world.screen.capture = world.screen.input = world.camera = true;
    setup->refresh();
    world.center->releaseCompletions();
    world.main.drain();
    EXPECT_FALSE(setup->next());
    EXPECT_EQ(setup->needed().size(), 1u);
    for (const auto& [id, state] : setup->states.get()) {
        EXPECT_EQ(side(id), PermissionSide::mac);
        EXPECT_EQ(state, S::allowed);
    }
}

TEST(MacSetupChecklist, CameraRowFollowsTheRepairAndPublishesOnlyChanges) {
    World world;
    world.center->holdCompletions = true;
    auto setup = world.make();
    int itemChanges = 0;
    auto watch = setup->items.observe([&](const auto&) { ++itemChanges; });
    setup->refresh();
    EXPECT_EQ(itemChanges, 0);
    world.repair.shown = {std::string("Fixing…"), true, std::nullopt};
    setup->refresh();
    EXPECT_EQ(itemChanges, 1);
    EXPECT_EQ(itemOf(*setup, Step::camera).action, "Fixing…");
    EXPECT_TRUE(itemOf(*setup, Step::camera).busy);
    setup->perform(Step::camera);
    EXPECT_EQ(world.repair.enables, 1);
    // An install that gave no camera: the item says why, and offers the install again.
    const std::string why = "Couldn\u2019t enable Tandril Camera: Tandril Camera did not appear within 20 s";
    world.repair.shown = {std::nullopt, false, why};
    setup->refresh();
    EXPECT_EQ(itemOf(*setup, Step::camera).why, why);
    EXPECT_EQ(itemOf(*setup, Step::camera).action, "Install…");
    EXPECT_FALSE(itemOf(*setup, Step::camera).busy);
}

TEST(MacSetupRequests, EachStepRecordsItselfAndActs) {
    struct Case {
        Step step;
        bool alreadyAllowed;
        std::vector<std::string> panes;
    };
    const std::vector<Case> cases{
        {Step::screenRecording, false, {}},  // this desktop has no Screen Recording page to open
        {Step::screenRecording, true, {}},
        {Step::notifications, false, {}},
        {Step::notifications, true, {}},
        {Step::accessibility, false, {}},
        {Step::pair, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(MacSetup::rawValue(c.step)) + (c.alreadyAllowed ? " allowed" : " refused"));
        World world;
        world.screen.grantedWhenAsked = c.alreadyAllowed;
        world.center->settings.authorizationStatus =
            c.alreadyAllowed ? notify::AuthorizationStatus::authorized : notify::AuthorizationStatus::denied;
        auto setup = world.make();
        const int reads = world.devices.physicalReads;
        setup->perform(c.step);
        world.main.drain();
        EXPECT_EQ(setup->asked.get(), std::set<Step>{c.step});
        EXPECT_EQ(world.opener.opened, c.panes);
        EXPECT_GT(world.devices.physicalReads, reads);  // refreshed
        EXPECT_EQ(world.accessibilityPrompts, c.step == Step::accessibility ? 1 : 0);
        if (c.alreadyAllowed && c.step == Step::notifications) {
            EXPECT_TRUE(itemOf(*setup, Step::notifications).done);
        }
        if (c.alreadyAllowed && c.step == Step::screenRecording) {
            EXPECT_TRUE(itemOf(*setup, Step::screenRecording).done);
        }
    }
}

// Continue on Notifications that no service grants: the desktop's own settings page where it has
// one, else the row says what to do; no other platform's settings address is opened.
TEST(MacSetupRequests, RefusedNotificationsOpenTheDesktopsPageOrSayWhatToDo) {
    for (const bool page : {true, false}) {
        SCOPED_TRACE(page ? "a settings page" : "no settings page");
        World world;
        world.center->settings.authorizationStatus = notify::AuthorizationStatus::denied;
        world.center->hasSettingsPage = page;
        auto setup = world.make();
        setup->perform(Step::notifications);
        world.main.drain();
        EXPECT_TRUE(world.opener.opened.empty());
        EXPECT_EQ(world.center->settingsOpened(), page ? 1 : 0);
        EXPECT_EQ(itemOf(*setup, Step::notifications).why,
                  page ? std::string("Show your Android’s notifications on this Mac.") : MacSetup::noNotificationService());
        // Granted later: the row reads as it did.
        world.center->settings.authorizationStatus = notify::AuthorizationStatus::authorized;
        setup->refresh();
        world.main.drain();
        EXPECT_EQ(itemOf(*setup, Step::notifications).why, "Show your Android’s notifications on this Mac.");
    }
}

TEST(MacSetupRequests, AndroidPermissionDoesNothingAndMacPermissionPerformsItsStep) {
    World world;
    auto setup = world.make();
    const int reads = world.devices.physicalReads;
    setup->perform(P::androidCamera);
    EXPECT_TRUE(setup->asked->empty());
    EXPECT_EQ(world.devices.physicalReads, reads);
    setup->perform(P::macAccessibility);
    EXPECT_EQ(setup->asked.get(), std::set<Step>{Step::accessibility});
    EXPECT_EQ(world.accessibilityPrompts, 1);
}

TEST(MacSetupRequests, LocalNetworkIsDoneAtOnceAndItsBrowseEndsByDeadlineOrStop) {
    World world;
    auto setup = world.make();
    EXPECT_FALSE(itemOf(*setup, Step::localNetwork).done);
    setup->perform(Step::localNetwork);
    EXPECT_TRUE(itemOf(*setup, Step::localNetwork).done);
    EXPECT_TRUE(setup->isBrowsing());
    EXPECT_EQ(world.browsesStarted, 1);

    // Stopped ten seconds in: the browse ends at once and nothing is left to fire.
    world.clock.advance(10);
    world.main.drain();
    setup->stop();
    EXPECT_FALSE(setup->isBrowsing());
    EXPECT_EQ(world.browsesEnded, 1);
    world.clock.advance(30);
    EXPECT_EQ(world.main.drain(), 0u);

    // A second request within 30 seconds ends at the first request's deadline.
    setup->perform(Step::localNetwork);
    world.clock.advance(20);
    world.main.drain();
    setup->perform(Step::localNetwork);
    EXPECT_EQ(world.browsesEnded, 2);  // the first browse gave way to the second
    world.clock.advance(10);
    world.main.drain();
    EXPECT_FALSE(setup->isBrowsing());
    EXPECT_EQ(world.browsesEnded, 3);

    // The answer stays across launches.
    World later;
    later.store = world.store;
    later.defaults.set(MacSetup::localNetworkKey, true);
    auto again = later.make();
    EXPECT_TRUE(itemOf(*again, Step::localNetwork).done);
}

TEST(MacSetupRequests, ClosingMidBrowseOrDroppingTheChecklistLeavesNoTimer) {
    World world;
    {
        auto setup = world.make();
        setup->start();
        setup->perform(Step::localNetwork);
        world.main.drain();
    }
    // The checklist is gone: its timer and deadlines went with it.
    world.clock.advance(60);
    EXPECT_EQ(world.main.drain(), 0u);
    EXPECT_EQ(world.browsesEnded, 1);
}

TEST(MacSetupRefresh, StartTwiceStopOnceLeavesNoTimer) {
    World world;
    world.center->holdCompletions = true;
    auto setup = world.make();
    setup->start();
    setup->start();
    EXPECT_TRUE(setup->isStarted());
    int reads = world.devices.physicalReads;
    world.clock.advance(1);
    world.main.drain();
    EXPECT_EQ(world.devices.physicalReads, reads + 1);  // one timer, one refresh a second
    setup->stop();
    EXPECT_FALSE(setup->isStarted());
    reads = world.devices.physicalReads;
    world.clock.advance(5);
    world.main.drain();
    EXPECT_EQ(world.devices.physicalReads, reads);
}

TEST(MacSetupDevice, CableWinsThenWifiThenTheLastOneKeptAbsent) {
    World world;
    world.devices.physicalDevices = {World::tabletOnWifi(), World::phoneOnCable()};
    world.showRow("L2");
    auto setup = world.make();
    ASSERT_TRUE(setup->device.get());
    EXPECT_EQ(setup->device.get()->name, "Pixel");
    EXPECT_EQ(setup->device.get()->usbID, "u1");
    EXPECT_EQ(setup->device.get()->connectedLabel(), "Connected by USB");
    EXPECT_TRUE(setup->cablePlugged());

    // Unplugged while the tablet is reachable: setup follows the tablet.
    world.devices.physicalDevices[1].presentUSBIDs.clear();
    setup->refresh();
    EXPECT_EQ(setup->device.get()->name, "Tab");
    EXPECT_EQ(setup->device.get()->kindName(), "Tablet");
    EXPECT_EQ(setup->device.get()->connectedLabel(), "Connected over Wi‑Fi");
    EXPECT_FALSE(setup->device.get()->usbID);

    // Nothing found: the last device stays, marked absent.
    world.devices.rows.clear();
    setup->refresh();
    ASSERT_TRUE(setup->device.get());
    EXPECT_EQ(setup->device.get()->name, "Tab");
    EXPECT_FALSE(setup->device.get()->present);
    EXPECT_FALSE(setup->cablePlugged());

    EXPECT_EQ((OnboardingDevice{"F", AndroidDeviceKind::foldable, std::nullopt, std::nullopt, true}).kindName(), "Phone");
}

TEST(MacSetupDevice, CableOwnerNamesAnUnpairedCableAndReportsAreFiltered) {
    World world;
    auto onCable = World::phoneOnCable();
    onCable.localID.reset();
    world.devices.physicalDevices = {onCable};
    auto setup = world.make();
    EXPECT_FALSE(setup->device.get()->networkID);
    EXPECT_FALSE(setup->androidReported());
    EXPECT_FALSE(setup->androidReachable());
    setup->showOnAndroid(P::androidInput);  // reaches the model with what the device has
    using Opened = test::FakeDevicePermissionReports::Opened;
    EXPECT_EQ(world.reports.opened, (std::vector<Opened>{{P::androidInput, std::nullopt, "u1"}}));

    world.cables.owners["u1"] = "L9";
    world.reports.byDevice["L9"] = {{P::androidInput, S::needed},   {P::androidCamera, S::needed},
                           {P::androidAllFiles, S::unknown}, {P::androidPostNotifications, S::allowed}};
    setup->refresh();
    EXPECT_EQ(setup->device.get()->networkID, "L9");
    const auto android = setup->androidStates();
    EXPECT_EQ(android.size(), 4u);
    EXPECT_FALSE(android.count(P::macLocalNetwork));
    EXPECT_EQ(setup->androidNeeded(), std::vector<PermissionID>{P::androidInput});
    EXPECT_EQ(MacSetup::androidEssentialCount(), 3);
    EXPECT_TRUE(setup->androidReachable());
}

TEST(MacSetupDevice, NoDeviceAsksNothing) {
    World world;
    auto setup = world.make();
    setup->showOnAndroid(P::androidInput);
    EXPECT_TRUE(world.reports.opened.empty());
    EXPECT_FALSE(setup->androidReachable());
    EXPECT_TRUE(setup->androidStates().empty());
    EXPECT_EQ(setup->prompts(true), (OnboardingPrompts{false, true}));
}

TEST(TryItRun, ResolveRules) {
    const std::string stop = OnboardingTrial::stopSentence;
    struct Case {
        bool requested;
        double since;
        bool enabled, connected;
        std::optional<std::string> error;
        OnboardingTrial expected;
    };
    const std::vector<Case> cases{
        {false, 100, false, false, std::string("boom"), OnboardingTrial::idle()},
        {true, 3, false, false, std::string(""), OnboardingTrial::starting()},
        {true, 7.999, false, false, std::nullopt, OnboardingTrial::starting()},
        {true, 8, false, false, std::nullopt, OnboardingTrial::failed(stop)},
        {true, 1, false, true, std::string("Lost the cable."), OnboardingTrial::failed("Lost the cable.")},
        {true, 100, false, true, std::nullopt, OnboardingTrial::running()},
        {true, 100, true, false, std::nullopt, OnboardingTrial::starting()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since);
        EXPECT_EQ(OnboardingTrial::resolve(c.requested, c.since, c.enabled, c.connected, c.error), c.expected);
    }
}

TEST(TryItRun, CableFirstWithGraceMeasuredOnTheQueueClock) {
    World world;
    world.devices.physicalDevices = {World::phoneOnCable()};
    world.showRow("L1");
    auto setup = world.make();
    EXPECT_TRUE(setup->start(BridgeMode::mirror));
    EXPECT_EQ(world.modes.calls, (std::vector<std::string>{"select-usb u1 Mirror", "enable-usb u1"}));
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::starting());
    world.clock.advance(7.5);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::starting());
    // A second start restarts the grace.
    EXPECT_TRUE(setup->start(BridgeMode::mirror));
    world.clock.advance(7.5);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::starting());
    world.clock.advance(0.5);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::failed(OnboardingTrial::stopSentence));

    // Stopping counts as alive; connected runs; the cable's error is shown as it is.
    world.cable("u1", false, true, false);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::starting());
    world.cable("u1", true, false, true);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::running());
    world.cable("u1", false, false, false, "The cable was unplugged.");
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::failed("The cable was unplugged."));

    setup->clearTrial();
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::idle());
    // Stopping the refresh keeps the run as it is.
    setup->stop();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::idle());
}

// A run that ran and that the person then closed has ended: it never reads as one that stopped
// before it started, on either route, and it starts again like any run.
TEST(TryItRun, ARunThatRanAndWasStoppedHasEndedNotFailed) {
    World world;
    world.devices.physicalDevices = {World::phoneOnCable()};
    world.showRow("L1");
    auto setup = world.make();
    EXPECT_TRUE(setup->start(BridgeMode::mirror));
    world.cable("u1", true, false, true);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::running());
    world.clock.advance(60);
    world.cable("u1", false, false, false);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::ended());
    world.clock.advance(5);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::ended());
    world.cable("u1", true, false, false);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::starting());

    // Over Wi-Fi likewise.
    world.cables.startBlockedIDs = {"u1"};
    EXPECT_TRUE(setup->start(BridgeMode::mirror));
    world.devices.rows["L1"].enabled = true;
    world.devices.rows["L1"].connected = true;
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::running());
    world.devices.rows["L1"].enabled = false;
    world.devices.rows["L1"].connected = false;
    world.clock.advance(30);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::ended());
}

TEST(TryItRun, BusyCableGoesToWifiOrFailsNamingTheDevice) {
    World world;
    world.devices.physicalDevices = {World::phoneOnCable()};
    world.cables.startBlockedIDs = {"u1"};
    world.showRow("L1");
    auto setup = world.make();
    EXPECT_TRUE(setup->start(BridgeMode::display));
    EXPECT_EQ(world.modes.calls, (std::vector<std::string>{"select L1 External Display", "enable L1"}));
    world.devices.rows["L1"].enabled = true;
    world.clock.advance(20);
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::starting());
    // The row disappears: the run fails once the grace has passed.
    world.devices.rows.clear();
    setup->refresh();
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::failed(OnboardingTrial::stopSentence));

    world.modes.calls.clear();
    world.devices.physicalDevices = {World::phoneOnCable()};  // still on the cable, no Wi-Fi row
    world.devices.rows.clear();
    setup->refresh();
    EXPECT_FALSE(setup->start(BridgeMode::mirror));
    EXPECT_TRUE(world.modes.calls.empty());
    EXPECT_EQ(setup->trial.get(),
              OnboardingTrial::failed("Pixel is busy with another session. Stop it from the system tray, then try again."));
}

TEST(TryItRun, MissingDeviceSentencesAndPrompts) {
    World world;
    auto setup = world.make();
    EXPECT_FALSE(setup->start(BridgeMode::mirror));
    EXPECT_EQ(setup->trial.get(),
              OnboardingTrial::failed("Your Android isn’t connected. Plug it back in, then try again."));

    world.devices.physicalDevices = {World::phoneOnCable()};
    setup->refresh();
    EXPECT_EQ(setup->prompts(false), (OnboardingPrompts{true, false}));
    EXPECT_EQ(setup->prompts(true), (OnboardingPrompts{true, true}));
    world.devices.physicalDevices.clear();
    setup->refresh();
    EXPECT_FALSE(setup->start(BridgeMode::mirror));
    EXPECT_EQ(setup->trial.get(),
              OnboardingTrial::failed(std::string("Pixel") + " isn’t connected. Plug it back in, then try again."));
    EXPECT_EQ(setup->prompts(true), (OnboardingPrompts{false, true}));  // no longer present
}

}  // namespace mac_setup_test
}  // namespace tandril
