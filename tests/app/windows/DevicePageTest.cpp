// A device's settings page as the app makes it over the real central model: its own sections and
// the app's in their places, the External Display section over the model's display modes, and the
// same-device question of the model's pairing controller answered from the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include "app/compatibility-panel/AppCompatibilityPanel.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/main/windows/AppWindows.h"
#include "app/views/BridgeModelMenuSource.h"
#include "app/camera/setup/CameraExtensionHost.h"
#include "app/camera/setup/CameraExtensionInstaller.h"
#include "app/model/ModelFixture.h"
#include "app/notification-settings/NotificationSettingsViews.h"
#include "app/settings/DeviceSettingsPane.h"
#include "app/settings/LocalPairingView.h"
#include "app/settings/PermissionsPane.h"
#include "app/settings/SettingsBlocks.h"
#include "app/settings/SettingsWindow.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoFocusMark.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "pairing/LocalPairingController.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/PlainTextWalk.h"
#include "support/widgets/ChildrenOfType.h"

namespace tandril {
namespace {

struct AppDevicePage : model_test::ModelFixture {
    void SetUp() override { test::ensureOffscreenApp(); }

    std::unique_ptr<DeviceSettingsPane> page(AppWindows& windows, const std::string& fingerprint) {
        for (const auto& device : model->permissionDevices())
            if (device.networkID == fingerprint) {
                auto* made = windows.settingsContext().makePage(SettingsPage::device(device.id), true);
                return std::unique_ptr<DeviceSettingsPane>(dynamic_cast<DeviceSettingsPane*>(made));
            }
        return nullptr;
    }
};

TEST_F(AppDevicePage, TheModelsSectionsAndQuestionOnADevicesPage) {
    const auto older = trust("Pixel 8");
    const auto fresh = trust("Pixel 8");
    start();
    main.drain();
    {
        AppWindows windows(model);
        auto shown = page(windows, fresh.fingerprint());
        ASSERT_TRUE(shown);
        // The app's compatibility section and notification controls for the network row.
        EXPECT_TRUE(dynamic_cast<AppCompatibilitySettings*>(shown->compatibility()));
        EXPECT_TRUE(dynamic_cast<NotificationDeviceControls*>(shown->notificationControls()));
        // Nothing reported for External Display on the device's route yet.
        ASSERT_TRUE(shown->display());
        ASSERT_EQ(shown->display()->rows().size(), 1u);
        EXPECT_EQ(shown->display()->rows()[0]->listRow()->accessibleName().toStdString(),
                  std::string(DisplaySectionTexts::placeholderTitle) + ", " + DisplaySectionTexts::guidance);

        // The model's controller asks; the page shows it and answers it.
        auto* controller = model->localRoute().state().pairing.get().get();
        ASSERT_TRUE(controller && shown->question());
        EXPECT_TRUE(shown->question()->isHidden());
        controller->considerSameDevice(fresh.fingerprint(), {}, "Pixel 8");
        ASSERT_TRUE(controller->sameDeviceQuestion.get());
        ASSERT_FALSE(shown->question()->isHidden());
        shown->question()->sameButton()->click();
        main.drain();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(controller->sameDeviceQuestion.get());
        EXPECT_FALSE(row(older.fingerprint()));
        EXPECT_TRUE(row(fresh.fingerprint()));
        EXPECT_TRUE(shown->question()->isHidden());
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Phones' names, as long as a device row keeps, show as written in the settings window's sidebar,
// each device's page and its Forget question, however they look like markup.
TEST_F(AppDevicePage, PhoneNamesShowAsWritten) {
    std::vector<test::HostileText> fed;
    std::vector<std::string> fingerprints;
    for (const auto& hostile : test::hostileTexts()) {
        fed.push_back({hostile.name, QString::fromStdString(test::upToBytes(hostile.text, DeviceRow::maximumNameBytes)), false});
        fingerprints.push_back(trust(fed.back().text.toStdString()).fingerprint());
    }
    start();
    main.drain();
    {
        AppWindows windows(model);
        SettingsWindows::show(windows.settingsContext());
        auto* window = SettingsWindows::window();
        ASSERT_TRUE(window);
        QApplication::processEvents();
        auto findings = test::markupFindings(fed);
        EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();
        for (std::size_t i = 0; i < fingerprints.size(); ++i) {
            SCOPED_TRACE(fed[i].name);
            auto shown = page(windows, fingerprints[i]);
            ASSERT_TRUE(shown);
            shown->resize(700, 900);
            shown->show();
            QApplication::processEvents();
            QAbstractButton* forget = nullptr;
            for (auto* button : shown->findChildren<QAbstractButton*>())
                if (button->text() == QString::fromUtf8(DevicePageTexts::forgetButton)) forget = button;
            ASSERT_TRUE(forget);
            // The page names its phone (so the walk read the name somewhere).
            bool named = false;
            for (auto* widget : shown->findChildren<QWidget*>()) named = named || widget->accessibleName().contains(fed[i].text.left(4));
            EXPECT_TRUE(named);
            forget->click();
            QApplication::processEvents();
            ASSERT_TRUE(shown->confirmation());
            findings = test::markupFindings(fed);
            EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();
            shown->confirmation()->reject();
            QApplication::processEvents();
        }
        window->close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A phone's permission report, arriving while the settings window shows the devices' permissions,
// redraws the sidebar's count and the device's row at once.
TEST_F(AppDevicePage, APermissionReportRedrawsTheOpenSettingsWindow) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    main.drain();
    {
        AppWindows windows(model);
        SettingsWindows::show(windows.settingsContext(), 2);
        auto* window = SettingsWindows::window();
        ASSERT_TRUE(window);
        const auto badge = [&]() -> QString {
            auto* tag = test::named<lumo::LumoTag>(window->root(), "permissionsBadge");
            return tag ? tag->title() : QString();
        };
        const auto deviceRow = [&]() -> QString {
            for (auto* row : test::all<lumo::LumoListRow>(window->root()->page()))
                if (row->isVisibleTo(window) && row->accessibleName().startsWith("Pixel 8")) return row->accessibleName();
            return {};
        };
        const auto before = model->outstandingPermissions();
        EXPECT_FALSE(deviceRow().contains(" to allow"));

        ASSERT_TRUE(channel->send({{"type", "device-permissions"},
                                   {"version", 1},
                                   {"permissions", {{"android.input", "needed"}, {"android.audio", "allowed"}}}}));
        ASSERT_TRUE(main.runUntil([&] { return model->outstandingPermissions() > before; }, 15));
        QApplication::processEvents();
        EXPECT_EQ(badge(), QString::number(model->outstandingPermissions()));
        EXPECT_TRUE(deviceRow().contains("1 to allow, Device Settings")) << deviceRow().toStdString();
        window->close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The page's own buttons reach the model and the phone: Open on Android for a single shared folder
// asks the phone for All Files Access, Disconnect pauses the phone's Wi-Fi link and Reconnect
// resumes it, and Forget, confirmed, drops the phone.
TEST_F(AppDevicePage, ThePagesButtonsAskThePhoneAndTheModel) {
    const auto phone = trust("Pixel 8");
    const auto fp = phone.fingerprint();
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->send({{"type", "device-permissions"}, {"version", 1}, {"permissions", {{"android.all-files", "needed"}}}}));
    ASSERT_TRUE(main.runUntil([&] { return model->devicePermissions().state().permissionCapable.count(fp) > 0; }, 15));
    {
        AppWindows windows(model);
        auto shown = page(windows, fp);
        ASSERT_TRUE(shown && shown->oneFolderButton());
        ASSERT_TRUE(shown->oneFolderButton()->isEnabled());
        shown->oneFolderButton()->click();
        std::optional<model_test::Json> asked;
        while ((asked = next(*channel)) && asked->value("type", "") != "open-permission") {
        }
        ASSERT_TRUE(asked) << "the phone was not asked";
        EXPECT_EQ(asked->value("permission", ""), "android.all-files");

        ASSERT_TRUE(row(fp) && shown->wifiButton());
        ASSERT_FALSE(row(fp)->connectionPaused);
        EXPECT_EQ(shown->wifiButton()->text(), QString::fromUtf8(DevicePageTexts::disconnect));
        shown->wifiButton()->click();
        ASSERT_TRUE(main.runUntil([&] { return row(fp) && row(fp)->connectionPaused; }, 15));
        shown = page(windows, fp);
        ASSERT_TRUE(shown && shown->wifiButton());
        EXPECT_EQ(shown->wifiButton()->text(), QString::fromUtf8(DevicePageTexts::reconnect));
        shown->wifiButton()->click();
        ASSERT_TRUE(main.runUntil([&] { return row(fp) && !row(fp)->connectionPaused; }, 15));

        ASSERT_TRUE(shown->forgetButton());
        shown->forgetButton()->click();
        QApplication::processEvents();
        ASSERT_TRUE(shown->confirmation());
        QAbstractButton* confirm = nullptr;
        for (auto* button : shown->confirmation()->buttons())
            if (button->text() == QString::fromUtf8(DevicePageTexts::forgetConfirm)) confirm = button;
        ASSERT_TRUE(confirm);
        confirm->click();
        ASSERT_TRUE(main.runUntil([&] { return !row(fp); }, 15)) << "the confirmed Forget kept the phone";
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A settings page and a permissions scope as a failure names them.
std::string pageName(const SettingsPage& page) {
    if (const auto* id = page.deviceID()) return "the page of device " + *id;
    if (page == SettingsPage::permissions()) return "Permissions";
    if (page == SettingsPage::general()) return "General";
    return "another page";
}
std::string scope(const PermissionDestination& destination) {
    return destination.scope == PermissionDestination::Scope::mac ? "mac" : "devices";
}

// Where the menu's settings routes lead in the app: a phone's notification settings open its own
// page and, with no phone, the notification setup window opens instead; a permission by the
// menu's name opens the page that holds it highlighted, and a name nobody knows opens the phone's
// page, or the devices' permissions when no phone is named.
TEST_F(AppDevicePage, TheMenusSettingsRoutesOpenThePageTheyName) {
    (void)trust("Pixel 8");
    start();
    main.drain();
    {
        AppWindows windows(model);
        const auto devices = model->permissionDevices();
        ASSERT_EQ(devices.size(), 1u);
        const auto id = devices[0].id;
        auto& navigator = SettingsWindows::navigator();
        auto& focus = SettingsWindows::focus();
        const auto menu = windows.menuWindows();
        ASSERT_TRUE(menu.notificationSettings && menu.actions.showPermission);

        menu.notificationSettings(id);
        ASSERT_TRUE(SettingsWindows::window());
        EXPECT_EQ(pageName(navigator.page.get()), pageName(SettingsPage::device(id)));
        EXPECT_FALSE(NotificationSetupWindow::current() && NotificationSetupWindow::current()->isVisible());

        navigator.page = SettingsPage::general();
        menu.notificationSettings(std::nullopt);
        ASSERT_TRUE(NotificationSetupWindow::current());
        EXPECT_TRUE(NotificationSetupWindow::current()->isVisible());
        EXPECT_EQ(pageName(navigator.page.get()), pageName(SettingsPage::general())) << "no phone: the settings window stays where it was";
        NotificationSetupWindow::current()->close();

        menu.actions.showPermission("androidAllFiles", id);
        EXPECT_EQ(pageName(navigator.page.get()), pageName(SettingsPage::device(id)));
        EXPECT_EQ(navigator.highlight.get(), std::optional(PermissionID::androidAllFiles));
        menu.actions.showPermission("macAccessibility", id);
        EXPECT_EQ(pageName(navigator.page.get()), pageName(SettingsPage::permissions()));
        EXPECT_EQ(scope(focus.destination.get()), "mac");
        EXPECT_EQ(focus.destination->permission, std::optional(PermissionID::macAccessibility));

        menu.actions.showPermission("no-such-permission", id);
        EXPECT_EQ(pageName(navigator.page.get()), pageName(SettingsPage::device(id))) << "the phone's page, which lists its permissions";
        EXPECT_EQ(navigator.highlight.get(), std::nullopt);
        navigator.page = SettingsPage::general();
        menu.actions.showPermission("no-such-permission", std::nullopt);
        EXPECT_EQ(pageName(navigator.page.get()), pageName(SettingsPage::permissions()));
        EXPECT_EQ(scope(focus.destination.get()), "devices");
        EXPECT_EQ(focus.destination->permission, std::nullopt);
        EXPECT_EQ(navigator.highlight.get(), std::nullopt);
        SettingsWindows::window()->close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A phone whose Files needs a newer app here: the page's Files button says how to update, and
// pressing it opens the compatibility panel of that phone and Files.
TEST_F(AppDevicePage, HowToUpdateOnTheFilesRowOpensThePhonesCompatibilityPanel) {
    const auto phone = trust("Pixel 8");
    const auto fp = phone.fingerprint();
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->send(model_test::compatibilityCapabilities({{"managed-files", {{"min", 2}, {"max", 2}}}})));
    using Kind = AppCompatibilityPolicy::Resolution::Kind;
    ASSERT_TRUE(main.runUntil(
        [&] { return model->peerCompatibility().compatibilityResolution(AppCompatibility::Feature::managedFiles, fp).kind == Kind::update; },
        15));
    {
        AppWindows windows(model);
        auto shown = page(windows, fp);
        ASSERT_TRUE(shown && shown->filesButton());
        EXPECT_EQ(shown->filesButton()->text(), QString::fromUtf8(DevicePageTexts::howToUpdate));
        ASSERT_FALSE(AppCompatibilityWindow::window(fp, AppCompatibility::Feature::managedFiles));
        shown->filesButton()->click();
        auto* panel = AppCompatibilityWindow::window(fp, AppCompatibility::Feature::managedFiles);
        ASSERT_TRUE(panel) << "no compatibility panel for the phone's Files";
        EXPECT_TRUE(panel->isVisible());
        panel->close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A phone plugged in on its cable while the settings window is open joins its sidebar.
TEST_F(AppDevicePage, APluggedInPhoneJoinsTheOpenSettingsSidebar) {
    start();
    main.drain();
    {
        AppWindows windows(model);
        SettingsWindows::show(windows.settingsContext());
        auto* window = SettingsWindows::window();
        ASSERT_TRUE(window);
        const auto deviceRows = [&] {
            std::size_t n = 0;
            for (auto* row : window->root()->sidebarRows()) n += dynamic_cast<SidebarDeviceRow*>(row) ? 1 : 0;
            return n;
        };
        ASSERT_EQ(deviceRows(), 0u);
        model->cableArea().state().devices = {USBDeviceCandidate{"usb-1", true, true, std::nullopt, std::string("SM-S918B")}};
        ASSERT_EQ(model->permissionDevices().size(), 1u);
        QApplication::processEvents();
        EXPECT_EQ(deviceRows(), 1u);
        window->close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A camera program the installer finds in place, current and trusted.
struct PlacedCamera final : CameraExtensionHost {
    std::filesystem::path executable() const override { return "/app/CameraExtension"; }
    bool bundled() const override { return true; }
    long long bundledVersion() const override { return 7; }
    std::optional<long long> entryVersion() const override { return 7; }
    std::string writeEntry(long long) override { return {}; }
    bool installed() const override { return true; }
    std::optional<std::string> entryText() const override { return std::nullopt; }
    std::string restoreEntry(const std::optional<std::string>&) override { return {}; }
    std::string startDetached() override { return {}; }
    std::optional<int> startedProcess() const override { return std::nullopt; }
    std::optional<int> runningProgram() const override { return std::nullopt; }
    bool stop(int) override { return true; }
    bool trusted() const override { return true; }
};

// An installer that finds the camera program in place, wired to the model's camera.
auto wirePlacedCamera(AppDevicePage& t) {
    auto installer = CameraExtensionInstaller::create(
        t.main, std::make_shared<UserDefaults>("setup", std::make_shared<MemoryDefaultsStore>()),
        std::make_shared<PlacedCamera>());
    t.model->camera().wireInstaller(installer);
    return installer;
}

// The Camera Extension row the open Settings window shows; null when it shows none.
PermissionRow* cameraRow(decltype(SettingsWindows::window()) window) {
    for (auto* widget : window->root()->page()->findChildren<QWidget*>())
        if (auto* row = dynamic_cast<PermissionRow*>(widget);
            row && row->isVisibleTo(window) && row->permission() == PermissionID::macCameraExtension)
            return row;
    return nullptr;
}

// The camera's repair shows on the open Permissions page as it moves on, not only when the page
// is next built.
TEST_F(AppDevicePage, TheCameraRepairFollowsOnTheOpenPermissionsPage) {
    start();
    auto installer = wirePlacedCamera(*this);
    main.drain();
    {
        AppWindows windows(model);
        SettingsWindows::showPermission(PermissionID::macCameraExtension, std::nullopt, windows.settingsContext());
        auto* window = SettingsWindows::window();
        ASSERT_TRUE(window);
        QApplication::processEvents();
        // The Camera Extension row's button names the repair's next step.
        const auto cameraButton = [&]() -> std::string {
            auto* row = cameraRow(window);
            return row && row->button() ? row->button()->text().toStdString() : std::string();
        };
        const auto fix = CameraRecovery::actionTitle(CameraRecovery::Phase::stuck);
        ASSERT_TRUE(fix);
        EXPECT_NE(cameraButton(), *fix);
        installer->owner()->recovery(CameraRecovery::Phase::stuck);
        QApplication::processEvents();
        EXPECT_EQ(cameraButton(), *fix);
        window->close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Restart…, the repair's last step: no dialog answers it on this desktop, so once pressed the row
// says where this desktop offers a restart, and the button stays for another press.
TEST_F(AppDevicePage, RestartOnTheCameraRowSaysWhereTheRestartIs) {
    start();
    auto installer = wirePlacedCamera(*this);
    main.drain();
    {
        AppWindows windows(model);
        SettingsWindows::showPermission(PermissionID::macCameraExtension, std::nullopt, windows.settingsContext());
        auto* window = SettingsWindows::window();
        ASSERT_TRUE(window);
        installer->owner()->recovery(CameraRecovery::Phase::restart);
        main.drain();
        QApplication::processEvents();
        auto* row = cameraRow(window);
        ASSERT_TRUE(row && row->button());
        EXPECT_EQ(row->button()->text().toStdString(), "Restart…");
        const std::string waiting = *CameraRecovery::message(CameraRecovery::Phase::restart);
        EXPECT_NE(row->row()->listRow()->accessibleName().toStdString().find(waiting), std::string::npos)
            << row->row()->listRow()->accessibleName().toStdString();

        row->button()->click();
        main.drain();
        QApplication::processEvents();
        row = cameraRow(window);
        ASSERT_TRUE(row && row->button());
        const std::string said = row->row()->listRow()->accessibleName().toStdString();
        EXPECT_NE(said.find("Choose Restart… from your desktop’s system menu to finish updating Tandril Camera."),
                  std::string::npos)
            << "pressing Restart… changed nothing the person sees: " << said;
        EXPECT_EQ(row->button()->text().toStdString(), "Restart…");
        // The device menu's camera notice says the same.
        EXPECT_EQ(BridgeModelMenuSource(model).cameraHost().recovery.message,
                  "Choose Restart… from your desktop’s system menu to finish updating Tandril Camera.");
        window->close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Install… then Continue: while the started program's camera is awaited, the row is busy and
// takes no second install.
TEST_F(AppDevicePage, TheCameraRowIsBusyWhileAnInstallWaitsForItsCamera) {
    start();
    auto installer = wirePlacedCamera(*this);
    installer->confirm = [](const CameraExtensionInstaller::Alert&) { return true; };
    main.drain();
    AppWindows windows(model);
    SettingsWindows::showPermission(PermissionID::macCameraExtension, std::nullopt, windows.settingsContext());
    auto* window = SettingsWindows::window();
    ASSERT_TRUE(window);
    QApplication::processEvents();
    ASSERT_TRUE(cameraRow(window));
    EXPECT_TRUE(cameraRow(window)->isEnabled());
    model->camera().enableMacCamera();
    main.drain();
    QApplication::processEvents();
    ASSERT_TRUE(installer->awaitingCamera());
    ASSERT_TRUE(cameraRow(window));
    EXPECT_FALSE(cameraRow(window)->isEnabled());
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The notification section on a device's page keeps its place in the window's Tab order when
// "Privacy & apps" opens and closes it: Tab walks the page's controls down the page, the section's
// new controls among them, not after the page's last control.
TEST_F(AppDevicePage, TheNotificationSectionKeepsItsPlaceInTheTabOrderAsItOpensAndCloses) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    main.drain();
    {
        AppWindows windows(model);
        SettingsWindows::show(windows.settingsContext(), 2);
        auto* window = SettingsWindows::window();
        ASSERT_TRUE(window);
        for (const auto& device : model->permissionDevices())
            if (device.networkID == phone.fingerprint()) SettingsWindows::navigator().page = SettingsPage::device(device.id);
        const auto settle = [&] {
            main.drain();
            QApplication::processEvents();
            QApplication::processEvents();
        };
        settle();
        // The page's stops as Tab walks them, each with its height on the page.
        const auto walk = [&] {
            std::vector<std::pair<std::string, int>> stops;
            auto* page = window->root()->page();
            QWidget* w = window;
            for (int i = 0; i < 1000; ++i) {
                w = w->nextInFocusChain();
                if (w == window) break;
                if (!page->isAncestorOf(w) || !lumo::lumoIsTabStop(w) || !w->isVisibleTo(window)) continue;
                stops.emplace_back(w->accessibleName().toStdString(), w->mapTo(page, QPoint(0, 0)).y());
            }
            return stops;
        };
        const auto privacy = [&]() -> QAbstractButton* {
            for (auto* button : window->findChildren<QAbstractButton*>())
                if (button->accessibleName() == "Privacy & apps" && button->isVisibleTo(window)) return button;
            return nullptr;
        };
        ASSERT_TRUE(privacy());
        for (const char* step : {"opened", "closed", "opened again"}) {
            SCOPED_TRACE(step);
            privacy()->click();
            settle();
            const auto stops = walk();
            ASSERT_GT(stops.size(), 3u);
            for (std::size_t i = 1; i < stops.size(); ++i)
                EXPECT_GE(stops[i].second, stops[i - 1].second)
                    << "Tab goes from \"" << stops[i - 1].first << "\" up to \"" << stops[i].first << "\"";
            ASSERT_TRUE(privacy());
        }
        window->close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tandril
