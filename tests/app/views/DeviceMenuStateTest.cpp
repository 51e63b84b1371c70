#include "app/views/DeviceMenuState.h"
#include "app/views/DesktopLimits.h"

#include "support/widgets/FakeMenuSource.h"

#include <gtest/gtest.h>

#include <map>

namespace tandril {
namespace {

using test::FakeMenuSource;
using test::phone;
using test::row;

using Entry = DeviceMenuState::DeviceEntry;

TEST(DeviceMenuState, PanelHeight) {
    struct Case {
        std::optional<double> screen;
        double withDevices, empty;
    };
    for (const Case& c : {Case{1000.0, 800, 360}, Case{600.0, 552, 360}, Case{320.0, 300, 300}, Case{std::nullopt, 800, 360}}) {
        EXPECT_DOUBLE_EQ(DeviceMenuState::fittedPanelHeight(false, c.screen), c.withDevices);
        EXPECT_DOUBLE_EQ(DeviceMenuState::fittedPanelHeight(true, c.screen), c.empty);
    }
    FakeMenuSource source;
    DeviceMenuState menu(source);
    EXPECT_TRUE(menu.isEmpty());
    source.cables = {{"C1", "Pixel", true}};  // a cable alone makes the menu not empty
    EXPECT_FALSE(menu.isEmpty());
    source.cables.clear();
    source.rows = {row("L1", "Pixel")};
    EXPECT_FALSE(menu.isEmpty());
}

TEST(DeviceMenuState, OneEntryPerDeviceWithItsStandingRowAndCable) {
    FakeMenuSource source;
    source.rows = {row("A1", "Pixel"), row("L1", "Pixel", true), row("L2", "Tab")};
    source.physical = {phone("account:1", "Phone 10", "L1", "A1", {"C2", "C1"}), phone("local:2", "Phone 9", "L2", std::nullopt),
                       phone("usb:C9", "phone 10", std::nullopt, std::nullopt, {"C9"})};
    DeviceMenuState menu(source);
    auto list = menu.entries();
    ASSERT_EQ(list.size(), 3u);
    // Numeric and case-insensitive; equal names keep the model's order.
    EXPECT_EQ(list[0].name, "Phone 9");
    EXPECT_EQ(list[1].id, "account:1");
    EXPECT_EQ(list[2].id, "usb:C9");
    EXPECT_EQ(list[1].networkID, "L1");  // the available row, as none is enabled
    EXPECT_EQ(list[1].usbID, "C2");      // the first cable
    EXPECT_EQ(list[0].networkID, "L2");  // offline, but the first row all the same
    EXPECT_FALSE(list[2].networkID);

    source.rows[0].enabled = true;
    source.enabledCables = {"C1"};
    list = menu.entries();
    EXPECT_EQ(list[1].networkID, "A1");
    EXPECT_EQ(list[1].usbID, "C1");
    source.enabledCables.clear();
    menu.setSelectedID("usb:C1");
    EXPECT_EQ(source.calls, (std::vector<std::string>{"select C1"}));
    EXPECT_EQ(menu.entries()[1].usbID, "C1");  // the selected cable
    EXPECT_EQ(menu.selectedEntry()->id, "account:1");
    // Its network row is the row that stands for it (the enabled one), not its pairing's own.
    ASSERT_TRUE(menu.networkDevice() && menu.localDevice());
    EXPECT_EQ(menu.networkDevice()->id, "A1");
    EXPECT_EQ(menu.localDevice()->id, "L1");
}

TEST(DeviceMenuState, SelectionByClickKeysAndCableOwner) {
    FakeMenuSource source;
    source.rows = {row("L1", "A"), row("L2", "B")};
    source.physical = {phone("local:1", "A", "L1", std::nullopt, {"C1", "C3"}), phone("local:2", "B", "L2", std::nullopt)};
    DeviceMenuState menu(source);
    EXPECT_FALSE(menu.selectedEntry());
    EXPECT_TRUE(menu.isUSB());  // nothing selected reads as no network row

    menu.moveSelection(+1);  // nothing selected: from index 0 to the second
    EXPECT_EQ(menu.selectedID(), "L2");
    menu.setPage("display");
    menu.moveSelection(+1);  // the last again, and back home
    EXPECT_EQ(menu.selectedID(), "L2");
    EXPECT_EQ(menu.page(), "home");
    EXPECT_FALSE(menu.mayRestoreInitialUSB());

    source.sessions["usb:C3"] = "usb:C3";  // a session on the other cable wins over the standing one
    menu.moveSelection(-1);
    EXPECT_EQ(menu.selectedID(), "usb:C3");
    EXPECT_EQ(source.calls.back(), "select C3");

    // A cable no entry lists still belongs to the device proven to own it.
    source.owners["C7"] = "L2";
    menu.setSelectedID("usb:C7");
    EXPECT_EQ(menu.selectedEntry()->id, "local:2");
    menu.setSelectedID("usb:");
    EXPECT_EQ(menu.usbSelectionID(), "");
}

TEST(DeviceMenuState, ReconcileFollowsCablesAndIgnoresStaleSnapshots) {
    FakeMenuSource source;
    source.rows = {row("L1", "A", true)};
    source.physical = {phone("local:1", "A", "L1", std::nullopt, {"C1"})};
    source.cables = {{"C1", "A", false}};
    DeviceMenuState menu(source);
    menu.setSelectedID("L1");
    source.calls.clear();

    // Plugging the cable in moves the selection to it.
    source.cables[0].present = true;
    const auto stale = menu.routeSelectionSnapshot();
    menu.reconcileRouteSelection(stale);
    EXPECT_EQ(menu.selectedID(), "usb:C1");
    EXPECT_EQ(source.calls, (std::vector<std::string>{"select C1"}));

    // A snapshot taken before the selection moved changes and calls nothing.
    source.calls.clear();
    menu.reconcileRouteSelection(stale);
    EXPECT_EQ(menu.selectedID(), "usb:C1");
    EXPECT_TRUE(source.calls.empty());

    // The same route again: the model is told only when its chosen cable differs.
    menu.reconcileRouteSelection(menu.routeSelectionSnapshot());
    EXPECT_TRUE(source.calls.empty());
    source.chosenCable = "C9";
    menu.reconcileRouteSelection(menu.routeSelectionSnapshot());
    EXPECT_EQ(source.calls, (std::vector<std::string>{"select C1"}));

    // Unplugged: back to the network route.
    source.cables[0].present = false;
    menu.reconcileRouteSelection(menu.routeSelectionSnapshot());
    EXPECT_EQ(menu.selectedID(), "L1");
}

TEST(DeviceMenuState, FirstReconcileRestoresTheChosenCable) {
    FakeMenuSource source;
    source.physical = {phone("usb:C1", "A", std::nullopt, std::nullopt, {"C1"})};
    source.cables = {{"C1", "A", true}};
    source.chosenCable = "C1";
    DeviceMenuState menu(source);
    EXPECT_TRUE(menu.mayRestoreInitialUSB());
    menu.reconcileRouteSelection(menu.routeSelectionSnapshot());
    EXPECT_EQ(menu.selectedID(), "usb:C1");
    EXPECT_FALSE(menu.mayRestoreInitialUSB());
}

TEST(DeviceMenuState, SummaryAndForget) {
    EXPECT_EQ(DeviceMenuState::summary(0, 0), "No devices");
    EXPECT_EQ(DeviceMenuState::summary(2, 0), "2 devices");
    EXPECT_EQ(DeviceMenuState::summary(1, 1), "1 device \u00B7 1 active");
    EXPECT_EQ(DeviceMenuState::summary(3, 1), "3 devices \u00B7 1 active");

    FakeMenuSource source;
    source.rows = {row("L1", "Ana's phone")};
    DeviceMenuState menu(source);
    EXPECT_EQ(menu.forgetTitle(), "Forget Device?");
    menu.setSelectedID("L1");
    menu.setPage("display");
    menu.askToForget(source.rows[0]);
    EXPECT_EQ(menu.forgetTitle(), "Forget Ana's phone?");
    menu.cancelForget();  // dismissed: still paired
    EXPECT_FALSE(menu.forgetCandidate());
    EXPECT_TRUE(source.calls.empty());
    menu.askToForget(source.rows[0]);
    menu.confirmForget();
    EXPECT_EQ(source.calls, (std::vector<std::string>{"forget L1"}));
    EXPECT_EQ(menu.selectedID(), "offline-usb-files");
    EXPECT_EQ(menu.page(), "home");
    EXPECT_FALSE(menu.forgetCandidate());
    // What the person left unselected stays so: the cable chosen at the start is not brought back.
    source.physical = {phone("usb:C1", "A", std::nullopt, std::nullopt, {"C1"})};
    source.cables = {{"C1", "A", true}};
    source.chosenCable = "C1";
    menu.reconcileRouteSelection(menu.routeSelectionSnapshot());
    EXPECT_EQ(menu.selectedID(), "offline-usb-files");
}

TEST(DeviceMenuFacts, NothingSelected) {
    FakeMenuSource source;
    DeviceMenuState menu(source);
    EXPECT_FALSE(menu.device());
    EXPECT_FALSE(menu.localDevice());
    EXPECT_FALSE(menu.networkDevice());
    EXPECT_EQ(menu.title(), "Select Android USB device");
    EXPECT_FALSE(menu.active());
    EXPECT_FALSE(menu.mirrorAvailable());
    EXPECT_EQ(menu.usbState().message, "Looking for USB devices");
    EXPECT_EQ(menu.phoneName(), "your Android");
    menu.setSelectedID("usb:C5");  // a cable that left the list and belongs to no entry
    EXPECT_EQ(menu.title(), "Select Android USB device");
    source.cables = {{"C5", "Galaxy Tab", true}};
    EXPECT_EQ(menu.title(), "Galaxy Tab");
}

// The detail names a device as its entry does, whether chosen by its paired row or by its cable,
// over the row's own name and the cable's.
TEST(DeviceMenuFacts, TheTitleIsTheEntrysName) {
    FakeMenuSource source;
    source.rows = {row("L1", "Pixel 8")};
    source.cables = {{"C1", "SM-G990", true}};
    source.physical = {phone("local:1", "Ana’s Pixel", "L1", std::nullopt, {"C1"})};
    DeviceMenuState menu(source);
    for (const char* id : {"L1", "usb:C1"}) {
        menu.setSelectedID(id);
        EXPECT_EQ(menu.title(), "Ana’s Pixel") << id;
    }
}

TEST(DeviceMenuFacts, EntryStateFirstRuleWins) {
    FakeMenuSource source;
    auto offline = row("L1", "Ana");
    source.rows = {offline};
    const auto entryOf = [&](std::vector<std::string> usb) {
        source.physical = {phone("local:1", "Ana", "L1", std::nullopt, std::move(usb))};
        DeviceMenuState menu(source);
        return menu.state(menu.entries().at(0));
    };
    using S = DeviceMenuState::EntryState;
    DeviceMenuState probe(source);

    // Offline without a cable; paused reads "Disconnected".
    EXPECT_EQ(entryOf({}), (S{"Offline", false, false, false}));
    source.rows[0].connectionPaused = true;
    EXPECT_EQ(entryOf({}), (S{"Disconnected", false, false, false}));
    // With a cable identity the offline rule is skipped: the cable's not-ready note shows as working.
    source.noted = {"C1"};
    EXPECT_EQ(entryOf({"C1"}), (S{*CableBaseLinkPolicy::Decline(CableBaseLinkPolicy::Decline::notReady).sentence("Ana"), false,
                                   false, true}));
    source.noted.clear();
    // A cable error; an empty one is no error.
    source.statuses["C1"].error = "";
    EXPECT_NE(entryOf({"C1"}).problem, true);
    source.statuses["C1"].error = "USB accessory mode failed";
    EXPECT_EQ(entryOf({"C1"}), (S{"USB accessory mode failed", false, true, false}));
    // A problem outcome on the second cable route wins over the error; one that is no problem is skipped.
    SessionOutcome fine{"L1", "usb:C1", 1, SessionEnd(SessionCause::stoppedOnMac), std::nullopt};
    SessionOutcome failed{"L1", "usb:C2", 9, SessionEnd(SessionCause::macHelperCrashed), std::nullopt};
    source.outcomes = {{"usb:C1", fine}, {"usb:C2", failed}};
    EXPECT_EQ(entryOf({"C1", "C2"}), (S{failed.sentence("Tandril", "Ana"), false, true, false}));
    // A resume line before the outcome.
    source.resumes.insert_or_assign("L1", DeviceMenuResume{"L1", "Reconnecting to Ana…", std::nullopt, true});
    EXPECT_EQ(entryOf({"C1", "C2"}), (S{"Reconnecting to Ana…", false, false, true}));
    // The network row's mode, then the cable's: stopping wins over connected.
    source.rows[0].enabled = true;
    source.rows[0].mode = BridgeMode::flow;
    EXPECT_EQ(entryOf({"C1"}), (S{"Duzu", true, false, true}));
    source.statuses["C1"] = DeviceMenuCableStatus{BridgeMode::mirror, true, true, true, "", {}};
    EXPECT_EQ(entryOf({"C1"}), (S{"Mirror", true, false, true}));
    source.statuses["C1"].stopping = false;
    EXPECT_EQ(entryOf({"C1"}), (S{"Mirror", true, false, false}));
    DeviceMenuState menu(source);
    EXPECT_EQ(menu.activeCount(), 1u);
}

TEST(DeviceMenuFacts, CabledCauseMicAndModeTitle) {
    FakeMenuSource source;
    source.rows = {row("L1", "Ana")};
    source.physical = {phone("local:1", "Ana", "L1", std::nullopt, {"C1"})};
    source.cables = {{"C1", "Ana", true}};
    DeviceMenuState menu(source);
    const auto entry = menu.entries().at(0);
    EXPECT_EQ(menu.cabledCause(entry), SessionCause::linkNotReconnecting);  // cable in, Wi‑Fi down, nothing recorded
    source.causes.insert_or_assign("L1", MacLinkCause::waiting());
    EXPECT_FALSE(menu.cabledCause(entry));
    source.rows[0].available = true;
    source.causes.clear();
    EXPECT_FALSE(menu.cabledCause(entry));  // the network row is up

    EXPECT_FALSE(menu.phoneMicOn(entry));
    source.micLinks = {"L1"};
    EXPECT_TRUE(menu.phoneMicOn(entry));
    source.micLinks.clear();
    source.micCables = {"C1"};
    EXPECT_TRUE(menu.phoneMicOn(entry));
    EXPECT_EQ(DeviceMenuState::modeTitle(99), "Tandril");
    EXPECT_EQ(DeviceMenuState::modeTitle(2), "External Display");
}

TEST(DeviceMenuDetail, SubtitleByIdentities) {
    FakeMenuSource source;
    source.rows = {row("L1", "Ana")};
    source.physical = {phone("local:1", "Ana", "L1", std::nullopt, {"C1"})};
    DeviceMenuState menu(source);
    menu.setSelectedID("L1");
    EXPECT_EQ(menu.detailSubtitle(), "Paired");
    source.cables = {{"C1", "Ana", true}};
    EXPECT_EQ(menu.detailSubtitle(), "Paired \u00B7 USB");
    source.rows[0].available = true;
    EXPECT_EQ(menu.detailSubtitle(), "Paired \u00B7 USB and Wi\u2011Fi");
    source.cableCarried = {"L1"};  // the link runs over the cable: not Wi‑Fi
    EXPECT_EQ(menu.detailSubtitle(), "Paired \u00B7 USB");
    source.cableCarried.clear();
    source.cables.clear();
    EXPECT_EQ(menu.detailSubtitle(), "Paired \u00B7 Wi\u2011Fi");
    source.physical[0].usbIDs.clear();
    source.physical[0].awaitingCableProof = true;
    EXPECT_EQ(menu.detailSubtitle(), "Paired \u00B7 Checking cable");
    source.physical[0].awaitingCableProof = false;
    source.rows[0].earlierPairingOf = "L0";
    EXPECT_EQ(menu.detailSubtitle(), "Earlier pairing? \u00B7 Forget it in Device Settings");

    menu.setSelectedID("offline-usb-files");
    EXPECT_EQ(menu.detailSubtitle(), "Choose a connected cable device");
    source.cables = {{"C5", "Tab", false}};
    menu.setSelectedID("usb:C5");
    EXPECT_EQ(menu.detailSubtitle(), "USB \u00B7 Disconnected");
    source.cables[0].present = true;
    EXPECT_EQ(menu.detailSubtitle(), "USB \u00B7 Not paired");

    // The cable's error shows unless it is stopping or empty.
    source.statuses["C5"] = DeviceMenuCableStatus{BridgeMode::mirror, true, true, false, "Stopping", "Cable failed"};
    EXPECT_FALSE(menu.statusError());
    source.statuses["C5"].stopping = false;
    EXPECT_EQ(menu.statusError(), "Cable failed");
    EXPECT_EQ(menu.statusText(), "Stopping");
    source.statuses["C5"].error = "";
    EXPECT_FALSE(menu.statusError());
}

TEST(DeviceMenuDetail, ActionsFollowTheRowsKnown) {
    FakeMenuSource source;
    source.physical = {phone("usb:C1", "Cable phone", std::nullopt, std::nullopt, {"C1"})};
    source.cables = {{"C1", "Cable phone", true}};
    DeviceMenuState menu(source);
    menu.setSelectedID("usb:C1");
    using A = DeviceMenuState::DeviceAction;
    ASSERT_EQ(menu.deviceActions().size(), 1u);  // known only by its cable
    EXPECT_EQ(menu.deviceActions()[0].title, "Device Settings\u2026");

    auto paused = row("L1", "Ana");
    paused.connectionPaused = true;
    source.rows = {paused};
    source.physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    menu.setSelectedID("L1");
    const auto items = menu.deviceActions();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1], (DeviceMenuState::ActionItem{A::messages, "Messages\u2026", "L1"}));
    EXPECT_EQ(items[2], (DeviceMenuState::ActionItem{A::toggleConnection, "Reconnect", "L1"}));
    EXPECT_EQ(items[3], (DeviceMenuState::ActionItem{A::forget, "Forget Device\u2026", "L1"}));
}

TEST(DeviceMenuDetail, StatusSlotPrecedence) {
    using K = DeviceMenuState::StatusLine::Kind;
    FakeMenuSource source;
    source.rows = {row("L1", "Ana")};
    source.physical = {phone("local:1", "Ana", "L1", std::nullopt, {"C1"})};
    DeviceMenuState menu(source);
    menu.setSelectedID("L1");
    EXPECT_EQ(menu.statusLine().kind, K::plain);

    source.cables = {{"C1", "Ana", true}};  // cable in, Wi‑Fi down: the cabled cause, with its step
    auto line = menu.statusLine();
    EXPECT_EQ(line.kind, K::cause);
    EXPECT_EQ(line.sentence, "Not connected over Wi\u2011Fi.");
    ASSERT_TRUE(line.step);
    EXPECT_EQ(line.step->label, "Open Tandril on Ana, on the same Wi\u2011Fi as this Mac");
    source.noted = {"C1"};  // the base link is not ready yet: a working line
    EXPECT_EQ(menu.statusLine().kind, K::working);
    source.outcomes.insert_or_assign("L1", SessionOutcome{"L1", "L1", 1, SessionEnd(SessionCause::macHelperCrashed), std::nullopt});
    line = menu.statusLine();
    EXPECT_EQ(line.kind, K::outcome);
    EXPECT_EQ(line.mode, BridgeMode::mirror);
    source.resumes.insert_or_assign("usb:C1", DeviceMenuResume{"L1", "Reconnecting…", std::nullopt, true});
    EXPECT_EQ(menu.statusLine().kind, K::resume);
    source.pending = {"L1"};
    EXPECT_EQ(menu.statusLine().kind, K::plain);  // a session changing hides them all
    source.pending.clear();
    source.rows[0].enabled = true;
    EXPECT_EQ(menu.statusLine().kind, K::plain);
    // Android waiting for the user wins even while a mode starts.
    source.rows[0].message = "Waiting for Android\u2026";
    source.rows[0].awaitingAndroid = "Waiting for Android\u2026";
    EXPECT_EQ(menu.statusLine().kind, K::waiting);
}

TEST(DeviceMenuModes, HintsCaptionsAndThePauseButton) {
    FakeMenuSource source;
    source.rows = {row("L1", "Ana")};
    source.physical = {phone("local:1", "Ana", "L1", std::nullopt), phone("usb:C1", "Cable", std::nullopt, std::nullopt)};
    DeviceMenuState menu(source);

    // Cable selections, then an offline network device.
    EXPECT_EQ(menu.mirrorHint(), "Select a connected USB device to start Mirror.");
    source.cables = {{"C3", "Cable", false}};
    menu.setSelectedID("usb:C3");
    EXPECT_EQ(menu.mirrorHint(), "Reconnect the USB cable to start Mirror.");
    source.cables = {{"C2", "Other", true}};
    menu.setSelectedID("usb:C2");
    EXPECT_EQ(menu.mirrorHint(), "Mirror isn’t available for this USB device yet. Check its status above.");
    menu.setSelectedID("L1");
    EXPECT_EQ(menu.mirrorHint(), "This device is offline. Reconnect it to start Mirror.");
    for (const auto& option : menu.modeOptions()) EXPECT_FALSE(option.enabled) << option.title;
    EXPECT_FALSE(menu.modeSelection());
    EXPECT_EQ(menu.settingsDeviceID(), "L1");

    // An idle device offers a pause; paused, it offers Resume only where a mode can start.
    EXPECT_EQ(menu.pauseButtonLabel(), "Pause External Display");
    EXPECT_TRUE(menu.pauseButtonEnabled());
    source.paused = {"L1"};
    EXPECT_EQ(menu.pauseButtonLabel(), "Resume External Display");
    EXPECT_FALSE(menu.pauseButtonEnabled());
    EXPECT_EQ(menu.modeSelection(), BridgeMode::display);
    EXPECT_FALSE(menu.modeSelectorEnabled());
    source.pending = {"L1"};
    EXPECT_EQ(menu.modeCaption(), "Paused. Resume to use this device again.");  // paused is told first
    source.paused.clear();
    EXPECT_EQ(menu.modeCaption(), "Waiting for the previous mode to finish…");
    EXPECT_FALSE(menu.pauseButtonEnabled());
    source.pending.clear();
    EXPECT_FALSE(menu.modeCaption());

    // Duzu running: the usage hint; no options for Remote Mac.
    source.rows[0].available = true;
    source.rows[0].enabled = true;
    source.rows[0].mode = BridgeMode::flow;
    EXPECT_EQ(menu.flowHint(), "Move past the screen edge, or click an Android text field to type.");
    const auto options = menu.modeOptions();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].title, "Duzu");
    EXPECT_EQ(options[1].help, "View Android on your Mac. Android asks before sharing.");
    EXPECT_EQ(options[2].symbol, lumo::LumoSymbolName::objectDisplay);
}

// On GNOME on Wayland the menu says why Duzu cannot start, in its place and on the hint line, and
// a clipboard that needs a focused window says so in its row.
TEST(DeviceMenuModes, WhatTheDesktopKeepsFromWorkingIsSaidWhereItStarts) {
    struct Limits {
        Limits() { DesktopLimits::pointerCaptureMissing = DesktopLimits::clipboardNeedsFocus = true; }
        ~Limits() { DesktopLimits::pointerCaptureMissing = DesktopLimits::clipboardNeedsFocus = false; }
    } limits;
    FakeMenuSource source;
    source.rows = {row("L1", "Ana")};
    source.rows[0].available = true;
    source.physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    DeviceMenuState menu(source);
    menu.setSelectedID("L1");
    const auto options = menu.modeOptions();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].mode, BridgeMode::flow);
    EXPECT_FALSE(options[0].enabled);
    EXPECT_EQ(options[0].help, DesktopLimits::pointerCaptureText);
    EXPECT_TRUE(options[1].enabled) << "Mirror still starts";
    EXPECT_EQ(menu.mirrorHint(), DesktopLimits::pointerCaptureText);

    source.clipboardSentences["L1"] = "Copies on Ana reach this Mac.";
    bool told = false;
    for (const auto& capability : menu.capabilities())
        if (capability.kind == DeviceMenuState::CapabilityRow::Kind::clipboard)
            told = capability.detail == std::string("Copies on Ana reach this Mac. ") + DesktopLimits::clipboardText;
    EXPECT_TRUE(told);
}

TEST(DeviceMenuFeatures, RowsFollowRoutesAndCapabilities) {
    using Kind = DeviceMenuState::CapabilityRow::Kind;
    FakeMenuSource source;
    DeviceMenuState menu(source);
    const auto find = [&](Kind kind) -> std::optional<DeviceMenuState::CapabilityRow> {
        for (const auto& row : menu.capabilities())
            if (row.kind == kind) return row;
        return std::nullopt;
    };
    // Nothing selected: every row but Clipboard, the pairing sentences, no Open… and no switch.
    EXPECT_FALSE(find(Kind::clipboard));
    EXPECT_EQ(find(Kind::messages)->detail, "Pair this phone to get its texts.");
    EXPECT_FALSE(find(Kind::messages)->buttonTitle);
    EXPECT_EQ(find(Kind::notifications)->detail, "Pair this phone to get its notifications.");
    EXPECT_FALSE(find(Kind::notifications)->deviceID);  // Settings… opens with no device
    EXPECT_FALSE(find(Kind::microphone)->switchOn);
    EXPECT_EQ(menu.capabilities().size(), 5u);

    source.rows = {row("L1", "Ana", true)};
    source.physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    menu.setSelectedID("L1");
    EXPECT_EQ(find(Kind::messages)->detail, "Read and send this phone’s texts from your Mac.");
    EXPECT_EQ(find(Kind::messages)->buttonTitle, "Open…");
    EXPECT_EQ(find(Kind::notifications)->detail, "Not set up for this device yet.");
    source.notificationStatuses["L1"] = "On";
    EXPECT_EQ(find(Kind::notifications)->detail, "On");
    source.messaging["L1"] = MessagesCapabilities{false, false};
    EXPECT_EQ(find(Kind::messages)->detail, "This device can’t send text messages.");  // sms is asked first
    EXPECT_FALSE(find(Kind::messages)->buttonTitle);
    source.messaging["L1"] = MessagesCapabilities{true, false};
    EXPECT_EQ(find(Kind::messages)->detail, "Allow SMS in Tandril on the phone.");

    source.clipboardSentences["L1"] = "Copies on Ana reach this Mac.";
    const auto all = menu.capabilities();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[1].kind, Kind::clipboard);
    EXPECT_EQ(all[2].kind, Kind::camera);
    source.microphones["L1"] = false;
    EXPECT_EQ(find(Kind::microphone)->switchOn, false);
    EXPECT_EQ(find(Kind::microphone)->symbol, lumo::LumoSymbolName::audioMic);
    source.microphones["L1"] = true;
    EXPECT_EQ(find(Kind::microphone)->symbol, lumo::LumoSymbolName::audioMicFill);

    // Offline: the route claim's sentence wins over the presenter's.
    source.rows[0].available = false;
    EXPECT_EQ(find(Kind::notifications)->detail, "Works when Ana is connected.");
    EXPECT_EQ(find(Kind::messages)->detail, "Works when Ana is connected.");
    // A link over the cable base link still counts.
    source.rows[0].available = true;
    source.cableCarried = {"L1"};
    EXPECT_EQ(menu.rowRoutes(), (RowClaims::Routes{true, false, true, false}));
    EXPECT_EQ(find(Kind::notifications)->detail, "On");
}

}  // namespace
}  // namespace tandril
