// The route-busy questions and the display arrangement a session's reports write, through the
// model with a phone on a real control channel on loopback.
#include "OrchestrationFixture.h"
#include "extend/DisplayArrangement.h"

#include <limits>

namespace tandril::orchestration_test {
namespace {

using RouteBusy = LinkedPhoneFixture;

TEST_F(RouteBusy, SelectionStaysWhileScreensSleepFilesArePendingOrASessionRuns) {
    EXPECT_FALSE(model->routeSelectionIsBusy({fp}, {"u1"}));
    EXPECT_FALSE(model->updateBlocker());

    model->sleepWake().screensDidSleep();
    EXPECT_TRUE(model->routeSelectionIsBusy({}, {})) << "any device while the screens sleep";
    model->sleepWake().screensDidWake();
    EXPECT_FALSE(model->routeSelectionIsBusy({}, {}));

    model->deviceFiles().state().selections.modify([&](auto& keys) { keys.insert(fp); });
    EXPECT_TRUE(model->routeSelectionIsBusy({fp}, {}));
    model->deviceFiles().state().selections.modify([&](auto& keys) { keys.clear(); });

    // A shown (or minimised) files browser window keeps its device; a closed one does not.
    bool shown = true;
    model->devicePermissions().state().filesWindowPresented = [&](const std::string& id) { return shown && id == fp; };
    EXPECT_TRUE(model->routeSelectionIsBusy({fp}, {}));
    shown = false;
    EXPECT_FALSE(model->routeSelectionIsBusy({fp}, {}));

    model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
    main.drain();
    ASSERT_TRUE(wifi(fp));
    EXPECT_TRUE(model->routeSelectionIsBusy({fp}, {}));
    EXPECT_EQ(model->updateBlocker(), "Mirror");
}

TEST_F(RouteBusy, TheCableFileTransferKeepsOnlyTheSelectedCable) {
    cable.selectedID = "u1";
    model->deviceFiles().state().selections.modify([&](auto& keys) { keys.insert(DeviceFilesState::usbKey); });
    EXPECT_TRUE(model->routeSelectionIsBusy({}, {"u1"}));
    EXPECT_FALSE(model->routeSelectionIsBusy({}, {"u2"}));
    // A Files transfer runs on another cable.
    model->deviceFiles().entryState().activeUSBFilesID = std::string("u2");
    EXPECT_TRUE(model->routeSelectionIsBusy({}, {"u2"}));
    EXPECT_EQ(model->updateBlocker(), "the file transfer");
    cable.statuses["u3"].stopping = true;
    EXPECT_TRUE(model->routeSelectionIsBusy({}, {"u3"}));
}

TEST_F(RouteBusy, DisplayReportsRememberTheSizeInPointsAndTheDisplaysOwner) {
    model->modeSwitch().activate(fp, BridgeMode::display, "menu", nullptr);
    main.drain();
    auto session = wifi(fp);
    ASSERT_TRUE(session && session->onFlowProfile && session->onDisplayModes);

    session->onFlowProfile("ABC1", 800, 600);
    auto sizes = DisplayArrangement::rememberedSizes(*defaults);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes.front(), (DisplayArrangement::RememberedSize{"abc1", "Pixel", {800, 600}}));
    EXPECT_EQ(defaults->string("display-id." + fp), "abc1");

    // The selected mode in pixels, divided by the zoom; a zoom below 100 counts as 100.
    for (const auto& [zoom, width, height] : {std::tuple{200, 1200.0, 540.0}, std::tuple{50, 2400.0, 1080.0}}) {
        DisplayModeInventory inventory;
        inventory.version = 5;
        inventory.deviceID = "abc1";
        inventory.zoom = zoom;
        inventory.selected = {2400, 1080, 60, "high"};
        inventory.modes = {inventory.selected};
        session->onDisplayModes(inventory);
        sizes = DisplayArrangement::rememberedSizes(*defaults);
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes.front().size, (DisplayArrangement::Size{width, height})) << zoom;
    }
}

TEST_F(RouteBusy, ACableDisplayWhoseOwnerIsUnknownRemembersTheSizeButLinksNothing) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    cable.listed = {{id, true, true}};
    const auto answer = model->reserveRoute("usb:" + id, BridgeMode::mirror, true, std::vector<std::string>{id});
    const auto reservation = std::get<DeviceSessionOwner::Reserved>(answer).reservation;
    auto session = std::make_shared<FakeSession>(BridgeMode::mirror, std::nullopt);
    ASSERT_TRUE(model->recordCableSession(id, session, reservation, nullptr));
    // The cable session code wires a new session this way before starting it.
    model->displayModes().observe(session, "usb:" + id);
    ASSERT_TRUE(session->onFlowProfile);
    session->onFlowProfile("D2", 400, 300);
    ASSERT_EQ(DisplayArrangement::rememberedSizes(*defaults).size(), 1u);
    EXPECT_EQ(DisplayArrangement::rememberedSizes(*defaults).front().name, "Android phone");
    EXPECT_FALSE(defaults->contains("display-id." + fp)) << "no owner: nothing linked";
    cable.owners[id] = fp;
    session->onFlowProfile("D2", 400, 300);
    EXPECT_EQ(defaults->string("display-id." + fp), "d2");
}

TEST_F(RouteBusy, TheFeatureUpgradeCountsACableSessionsAgeFromItsAuthentication) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    cable.listed = {{id, true, true}};
    const auto answer = model->reserveRoute("usb:" + id, BridgeMode::flow, true, std::vector<std::string>{id});
    auto session = std::make_shared<FakeSession>(BridgeMode::flow, std::nullopt);
    ASSERT_TRUE(model->recordCableSession(id, session, std::get<DeviceSessionOwner::Reserved>(answer).reservation, nullptr));
    EXPECT_EQ(model->peerCompatibility().cableSessionAge(id), std::numeric_limits<double>::infinity());
    session->reach(StartWatchdog::Milestone::authenticated);
    EXPECT_TRUE(model->peerCompatibility().state().usbAuthenticated.count(id));
    advance(2);
    EXPECT_DOUBLE_EQ(model->peerCompatibility().cableSessionAge(id), 2.0);
}

}  // namespace
}  // namespace tandril::orchestration_test
