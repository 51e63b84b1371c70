// A device's settings page: its header chip, the next-step card, the same-device question, the order
// of its sections, the Connection and Notifications rows, the device's permission rows, and
// forgetting a device paired over Wi-Fi.
#include <gtest/gtest.h>

#include <QPushButton>

#include <QAbstractButton>
#include <QApplication>

#include <QLabel>
#include <QShortcut>

#include "app/settings/DeviceSettingsPane.h"
#include "app/settings/LocalPairingView.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace device_settings_pane_test {

using P = PermissionID;
using S = PermissionState;
using D = DevicePageTexts;

class DeviceSettingsPaneTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }

    // The page's device as the fixture's fields say, and what the page asks of it.
    struct Device final : DevicePageConnection, PermissionDeviceFacts, DevicePageFiles {
        explicit Device(DeviceSettingsPaneTest& t) : t(t) {}
        DeviceSettingsPaneTest& t;
        std::optional<DevicePagePeer> peer(const PermissionDevice&) const override { return t.peer; }
        std::pair<std::string, std::optional<std::string>> cable(const PermissionDevice&) const override { return t.usb; }
        void toggleConnection(const std::string& id) override { t.calls.push_back("toggle " + id); }
        void forget(const std::string& id) override { t.calls.push_back("forget " + id); }
        std::vector<PermissionDevice> devices() const override { return {t.device}; }
        int outstanding(const PermissionDevice&) const override { return 0; }
        std::string status(const PermissionDevice&) const override { return t.status; }
        bool canOpen(const PermissionDevice&) const override { return t.reachable; }
        PermissionStates states(const PermissionDevice&) const override { return t.states; }
        void openOnAndroid(P p, const PermissionDevice&) override { t.opened.push_back(p); }
        std::string detail(const PermissionDevice&) const override { return "Browse over the cable."; }
        std::string title(const PermissionDevice&) const override { return "Open Files…"; }
        bool needsUpdate(const PermissionDevice&) const override { return t.filesUpdate; }
        void perform(const PermissionDevice&) override { t.calls.push_back("files"); }
        void showHelp(const PermissionDevice&) override { t.calls.push_back("files help"); }
    };

    DevicePageSource source() {
        DevicePageSource s;
        s.connection = shown;
        s.permissions = shown;
        s.files = shown;
        s.showPairing = [this] { calls.push_back("pair"); };
        s.watch = [this](std::function<void()> changed) {
            redraw = std::move(changed);
            return std::vector<Connection>{};
        };
        return s;
    }
    static std::string spoken(SettingsRow* row) { return row->listRow()->accessibleName().toStdString(); }

    PermissionDevice device{"dev", "Pixel", std::nullopt, std::string("usb-1"), AndroidDeviceKind::phone};
    std::optional<DevicePagePeer> peer;
    PermissionStates states;
    bool reachable = true;
    std::pair<std::string, std::optional<std::string>> usb{"Mirroring over USB.", std::nullopt};
    std::string status = "Connected by USB";
    std::vector<P> opened;
    std::vector<std::string> calls;
    bool filesUpdate = false;
    std::function<void()> redraw;
    std::shared_ptr<Device> shown = std::make_shared<Device>(*this);
};

TEST_F(DeviceSettingsPaneTest, TheFilesEntryAndASingleSharedFolder) {
    {
        DeviceSettingsPane page(device, source(), std::nullopt);
        EXPECT_EQ(spoken(page.filesRow()), "Browse Files, Browse over the cable.");
        EXPECT_EQ(page.filesButton()->text(), "Open Files…");
        page.filesButton()->click();
        EXPECT_FALSE(page.oneFolderRow());  // all files not reported as needed
    }
    // One side needs a newer app: the button leads to the update help, whatever the entry is.
    filesUpdate = true;
    states = {{P::androidAllFiles, S::needed}};
    reachable = false;
    DeviceSettingsPane page(device, source(), std::nullopt);
    EXPECT_EQ(page.filesButton()->text().toStdString(), D::howToUpdate);
    page.filesButton()->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"files", "files help"}));
    ASSERT_TRUE(page.oneFolderRow());
    EXPECT_EQ(spoken(page.oneFolderRow()), std::string(D::oneFolder) + ", " + D::allFilesFirst);
    EXPECT_FALSE(page.oneFolderButton()->isEnabled());
}

TEST_F(DeviceSettingsPaneTest, ACableOnlyDeviceAsksForWifiPairingAndHasNothingToForget) {
    DeviceSettingsPane page(device, source(), std::nullopt);
    // The header's picture of the device sits in a 48-point tile.
    lumo::LumoGlyphTile* tile = nullptr;
    for (auto* widget : page.findChildren<QWidget*>())
        if (!tile) tile = dynamic_cast<lumo::LumoGlyphTile*>(widget);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->sizeHint(), QSize(48, 48));
    EXPECT_EQ(page.chip()->kind(), StateChip::Kind::success);
    EXPECT_FALSE(page.alsoWifi());
    EXPECT_FALSE(page.forgetGroup());
    EXPECT_EQ(spoken(page.usbRow()), "USB, Mirroring over USB.");
    EXPECT_EQ(spoken(page.wifiRow()), std::string(D::wifi) + ", " + D::notPaired);
    EXPECT_EQ(page.wifiButton()->text().toStdString(), D::pair);
    page.wifiButton()->click();
    EXPECT_EQ(calls, std::vector<std::string>{"pair"});
    EXPECT_EQ(page.permissionRows().size(), androidPermissions().size());
    // USB alone relays no notifications: the group offers the pairing code instead.
    ASSERT_TRUE(page.notificationsGroup() && page.showPairingButton());
    EXPECT_EQ(page.showPairingButton()->text().toStdString(), D::showPairingQR);
    page.showPairingButton()->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"pair", "pair"}));
    EXPECT_FALSE(page.compatibility());
}

TEST_F(DeviceSettingsPaneTest, TheCardProposesTheFirstNeededAndroidPermission) {
    states = {{P::androidAllFiles, S::needed}, {P::androidInput, S::needed}, {P::macLocalNetwork, S::needed}};
    {
        DeviceSettingsPane page(device, source(), P::androidAllFiles);
        ASSERT_TRUE(page.card());
        page.card()->findChild<QAbstractButton*>()->click();
        EXPECT_EQ(opened, std::vector<P>{P::androidInput});
        int highlighted = 0;
        for (auto* row : page.permissionRows()) highlighted += row->row()->highlighted() ? 1 : 0;
        EXPECT_EQ(highlighted, 1);
    }
    // Out of reach: the card explains and cannot act, and the rows say so.
    reachable = false;
    usb = {"Mirroring over USB.", std::string("The cable stopped answering.")};
    DeviceSettingsPane page(device, source(), std::nullopt);
    ASSERT_TRUE(page.card());
    EXPECT_FALSE(page.card()->findChild<QAbstractButton*>()->isEnabled());
    EXPECT_EQ(spoken(page.usbRow()), "USB, The cable stopped answering.");
}

TEST_F(DeviceSettingsPaneTest, WifiRowsAndForgettingWithItsConfirmation) {
    const struct {
        bool available, paused, local;
        std::string detail, button;
    } cases[] = {
        {true, true, true, D::paused, D::reconnect},
        {true, false, true, D::connectedHere, D::disconnect},
        {false, false, true, D::notReachable, D::disconnect},
        {false, false, false, D::notReachable, ""},
    };
    device.networkID = "peer-1";
    for (const auto& c : cases) {
        peer = DevicePagePeer{"peer-1", "Pixel", c.available, c.local, c.paused, std::nullopt};
        DeviceSettingsPane page(device, source(), std::nullopt);
        EXPECT_TRUE(page.alsoWifi());  // both identities
        EXPECT_EQ(page.chip()->kind(), StateChip::Kind::success);
        EXPECT_EQ(spoken(page.wifiRow()), std::string(D::wifi) + ", " + c.detail);
        EXPECT_EQ(page.wifiButton() ? page.wifiButton()->text().toStdString() : std::string(), c.button) << c.detail;
        EXPECT_EQ(page.forgetGroup() != nullptr, c.local);
    }
    peer = DevicePagePeer{"peer-1", "Pixel", true, true, false, std::string("Pixel 8")};
    int forgotten = 0;
    DeviceSettingsPane page(device, source(), std::nullopt, true, [&] { ++forgotten; });
    page.forgetButton()->click();
    ASSERT_TRUE(page.forgetCandidate());
    ASSERT_TRUE(page.confirmation());
    EXPECT_EQ(page.confirmation()->text().toStdString(), "Forget Pixel?");
    EXPECT_EQ(page.confirmation()->informativeText().toStdString(), D::forgetMessage);
    EXPECT_EQ(page.confirmation()->windowTitle().toStdString(), "Forget Pixel?");
    // The house's dialog: Ctrl+W closes it as it closes every window of the app.
    bool closes = false;
    for (auto* shortcut : page.confirmation()->findChildren<QShortcut*>())
        closes = closes || shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_W);
    EXPECT_TRUE(closes) << "the Forget question has no Ctrl+W";
    // The safe answer is the default and Escape's: Return never forgets the phone.
    ASSERT_TRUE(page.confirmation()->defaultButton());
    EXPECT_EQ(page.confirmation()->defaultButton()->text().toStdString(), D::cancel);
    EXPECT_EQ(page.confirmation()->escapeButton(), static_cast<QAbstractButton*>(page.confirmation()->defaultButton()));
    page.answerForget(false);
    EXPECT_FALSE(page.forgetCandidate());
    EXPECT_EQ(forgotten, 0);
    page.forgetButton()->click();
    page.answerForget(true);
    EXPECT_EQ(calls.back(), "forget peer-1");
    EXPECT_EQ(forgotten, 1);
    // Confirming with nobody waiting forgets nothing, but still leaves the page.
    page.answerForget(true);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(forgotten, 2);
}

// The app's sections for the network row, made once and moved into each redraw, in their places
// among the page's own; a real pairing controller behind the same-device question.
TEST_F(DeviceSettingsPaneTest, SectionsStandInOrderAndTheAppsSectionsSurviveARedraw) {
    MainQueue main;
    auto controller = LocalPairingController::create(crypto::P256SigningKey::generate(), {},
                                                     [](const TrustedConnectionPeer&) {}, [](const std::string&) {}, main);
    device.networkID = "peer-1";
    peer = DevicePagePeer{"peer-1", "Pixel", true, true, false, std::nullopt};
    states = {{P::androidInput, S::needed}};
    std::vector<std::string> made;
    auto s = source();
    s.localPairing = [&] { return controller.get(); };
    s.makeCompatibility = [&](const std::string& id) -> QWidget* {
        made.push_back("compatibility " + id);
        return new QLabel("compatibility");
    };
    s.makeNotifications = [&](const std::string& id) -> QWidget* {
        made.push_back("notifications " + id);
        return new QLabel("notifications");
    };
    DeviceSettingsPane page(device, s, std::nullopt);
    const auto order = [&] {
        const auto sections = page.sections();
        return std::vector<QWidget*>(sections.begin() + 1, sections.end());  // after the header
    };
    auto shown = order();
    ASSERT_EQ(shown.size(), 9u);
    EXPECT_EQ(std::vector<QWidget*>(shown.begin(), shown.begin() + 3),
              (std::vector<QWidget*>{page.card(), page.question(), page.compatibility()}));
    EXPECT_TRUE(shown[3]->isAncestorOf(page.filesRow()));
    EXPECT_EQ(shown[4], page.display());
    EXPECT_EQ(shown[5], page.notificationsGroup());
    EXPECT_EQ(shown[7], page.permissionsGroup());
    EXPECT_EQ(shown[8], page.forgetGroup());
    EXPECT_TRUE(page.question()->isHidden());  // no question asked
    EXPECT_FALSE(page.showPairingButton());

    // A redraw moves the same two sections into the new page.
    auto* compatibility = page.compatibility();
    auto* notifications = page.notificationControls();
    redraw();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.compatibility(), compatibility);
    EXPECT_EQ(page.notificationControls(), notifications);
    EXPECT_EQ(notifications->parentWidget()->window(), page.window());
    EXPECT_EQ(made, (std::vector<std::string>{"compatibility peer-1", "notifications peer-1"}));
    // Another network row gets its own; none without a row.
    peer->id = "peer-2";
    redraw();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(made.size(), 4u);
    EXPECT_EQ(made.back(), "notifications peer-2");
    peer.reset();
    redraw();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(page.compatibility());
    EXPECT_FALSE(page.notificationControls());
    EXPECT_TRUE(page.showPairingButton());
}

TEST_F(DeviceSettingsPaneTest, TheSameDeviceQuestionAsksOnceAndSameReplacesTheEarlierPairing) {
    MainQueue main;
    const std::string older(64, 'a'), fresh(64, 'b');
    std::vector<TrustedConnectionPeer> peers(2);
    peers[0].fingerprint = older;
    peers[1].fingerprint = fresh;
    peers[0].displayName = peers[1].displayName = "Pixel 8";
    std::vector<std::string> revoked;
    auto controller = LocalPairingController::create(
        crypto::P256SigningKey::generate(), peers, [](const TrustedConnectionPeer&) {},
        [&](const std::string& fingerprint) { revoked.push_back(fingerprint); }, main);
    controller->answerDefaults = std::make_shared<UserDefaults>("device-page-test", std::make_shared<MemoryDefaultsStore>());
    auto s = source();
    s.localPairing = [&] { return controller.get(); };
    {
        // Without actions the question shows, but cannot be answered from this page.
        DeviceSettingsPane page(device, s, std::nullopt, false);
        controller->considerSameDevice(fresh, {}, "Pixel 8");
        ASSERT_TRUE(page.question()->sameButton());
        EXPECT_FALSE(page.question()->sameButton()->isEnabled());
        controller->sameDeviceQuestion = std::nullopt;
    }
    for (const bool same : {false, true}) {
        SCOPED_TRACE(same ? "same" : "different");
        controller->status = std::string("Paired.");
        DeviceSettingsPane page(device, s, std::nullopt);
        ASSERT_TRUE(page.question());
        controller->considerSameDevice(fresh, {}, "Pixel 8");
        ASSERT_FALSE(page.question()->isHidden());
        EXPECT_EQ(page.question()->questionLabel()->text().toStdString(),
                  std::string(LocalPairingTexts::same1) + "Pixel 8" + LocalPairingTexts::same2);
        (same ? page.question()->sameButton() : page.question()->differentButton())->click();
        // Answered at once, and not asked again for the same pairing.
        EXPECT_FALSE(controller->sameDeviceQuestion.get());
        EXPECT_TRUE(page.question()->isHidden());
        controller->considerSameDevice(fresh, {}, "Pixel 8");
        EXPECT_FALSE(controller->sameDeviceQuestion.get());
        EXPECT_EQ(*controller->status, same ? "Replaced earlier pairing of Pixel 8." : "Paired.");
        EXPECT_EQ(revoked, same ? std::vector<std::string>{older} : std::vector<std::string>{});
        if (!same) controller->answerDefaults->remove(LocalPairingController::answeredKey);
    }
}

}  // namespace device_settings_pane_test
}  // namespace tandril
