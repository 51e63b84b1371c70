// The device controls over the app's real notification presenter: switching on waits for the
// desktop's permission and then shows the stored choice, "Block" and the app list's switches land
// in the presenter's preferences, and the presenter's own limits hold.
#include <gtest/gtest.h>

#include "lumo-kit/controls/LumoSegmented.h"

#include <QApplication>

#include "app/notification-settings/NotificationSettingsViews.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "platform/paths/Paths.h"
#include "support/TempHome.h"
#include "support/widgets/ChildrenOfType.h"
#include "AppRows.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

class QuietFocus final : public notify::FocusStatusCenter {
public:
    int authorizationStatus() const override { return 3; }
    std::optional<bool> isFocused() const override { return false; }
    void requestAuthorization(std::function<void(int)> completion) override { completion(3); }
};

using test::all;

class PresenterControlsTest : public ::testing::Test {
protected:
    const std::string phone = std::string(64, 'd');
    test::TempHome home{"tandril-notification-settings"};
    ManualClock clock{1000};
    MainQueue main{clock};
    std::shared_ptr<notify::MemoryNotificationCenter> center = std::make_shared<notify::MemoryNotificationCenter>();
    std::shared_ptr<NativeNotifications> presenter;

    void SetUp() override {
        test::ensureOffscreenApp();
        center->settings.authorizationStatus = notify::AuthorizationStatus::authorized;
        presenter = std::make_shared<NativeNotifications>(NativeNotifications::Environment{
            main, center, std::make_shared<QuietFocus>(),
            std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>()),
            [] { return paths::temporaryDirectory(); }});
        presenter->start();
        main.drain();
        presenter->reconcile({{phone, "Pixel"}});
        main.drain();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            main.drain();
            QApplication::processEvents();
        }
    }
    const NotificationPreferences& stored() const { return presenter->devices->at(phone).preferences; }
    static lumo::LumoDesktopSwitch* toggle(QWidget* w, const QString& label) {
        for (auto* s : all<lumo::LumoDesktopSwitch>(w))
            if (s->accessibleName() == label) return s;
        return nullptr;
    }
    static lumo::LumoDesktopButton* button(QWidget* w, const QString& title) {
        for (auto* b : all<lumo::LumoDesktopButton>(w))
            if (b->text() == title || b->accessibleName() == title) return b;
        return nullptr;
    }
};

TEST_F(PresenterControlsTest, SwitchingOnWaitsForPermissionThenShowsTheStoredChoice) {
    ASSERT_FALSE(stored().enabled);
    NotificationDeviceControls controls(presenterSource(presenter), phone);
    toggle(&controls, "Notifications")->click();
    // The presenter holds the request until the centre's answer runs on its queue.
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_TRUE(presenter->requesting->contains(phone));
    EXPECT_FALSE(toggle(&controls, "Notifications")->isEnabled());
    EXPECT_FALSE(toggle(&controls, "Notifications")->isOn());
    EXPECT_TRUE(all<lumo::LumoListRow>(&controls).front()->accessibleName().contains(
        QString::fromUtf8("Waiting for Mac notification permission\u2026")));
    settle();
    EXPECT_TRUE(stored().enabled);
    EXPECT_FALSE(presenter->requesting->contains(phone));
    auto* on = toggle(&controls, "Notifications");
    EXPECT_TRUE(on->isEnabled());
    EXPECT_TRUE(on->isOn());
}

// The privacy section's choices land in the presenter's stored preferences: previews, only the
// chosen apps or all of them, and messages and calls from any app while only chosen ones notify;
// while this computer does not allow notifications, its settings open from the section.
TEST_F(PresenterControlsTest, ThePrivacyChoicesLandInThePresenter) {
    center->settings.authorizationStatus = notify::AuthorizationStatus::denied;
    presenter->refreshAuthorization();
    settle();
    ASSERT_FALSE(*presenter->authorized);
    presenter->setOnlyChosen(phone, false);
    const bool previews = stored().previews;
    NotificationDeviceControls controls(presenterSource(presenter), phone, true);
    controls.show();
    settle();
    auto* open = button(&controls, "Open Mac Notification Settings");
    ASSERT_TRUE(open);
    const int opened = center->settingsOpened();
    open->click();
    EXPECT_EQ(center->settingsOpened(), opened + 1);

    toggle(&controls, "Include message previews")->click();
    settle();
    EXPECT_EQ(stored().previews, !previews);
    auto* choice = all<lumo::LumoSegmented>(&controls).front();
    choice->activate(0);
    settle();
    EXPECT_TRUE(stored().onlyChosen);
    const bool conversations = stored().conversations;
    auto* any = toggle(&controls, "Messages and Calls from Any App");
    ASSERT_TRUE(any) << "only chosen apps, and no switch for messages from any app";
    any->click();
    settle();
    EXPECT_EQ(stored().conversations, !conversations);
    all<lumo::LumoSegmented>(&controls).front()->activate(1);
    settle();
    EXPECT_FALSE(stored().onlyChosen);
}

TEST_F(PresenterControlsTest, BlockAndAppSwitchesReachThePresenterWithinItsLimits) {
    presenter->setOnlyChosen(phone, true);
    presenter->devices.modify([&](auto& all) { all[phone].installed = {{"com.chat", "Chat"}}; });
    NotificationDeviceControls controls(presenterSource(presenter), phone, true);
    controls.show();
    settle();
    all<lumo::LumoTextField>(&controls).front()->setText("com.example.app");
    button(&controls, "Block")->click();
    settle();
    EXPECT_TRUE(stored().blockedApps.contains("com.example.app"));

    button(&controls, "App list")->click();
    settle();
    test::appRow(&controls, "Chat").click();
    settle();
    EXPECT_TRUE(stored().allowedApps.contains("com.chat"));
    EXPECT_TRUE(test::appRow(&controls, "Chat").isOn());

    // Full blocked list: "Block" stays off and the presenter would refuse anyway.
    for (int i = 0; static_cast<int>(stored().blockedApps.size()) < 128; ++i)
        presenter->setBlocked(phone, "com.fill.a" + std::to_string(i), true);
    settle();
    all<lumo::LumoTextField>(&controls).front()->setText("com.one.more");
    EXPECT_FALSE(button(&controls, "Block")->isEnabled());
    presenter->setBlocked(phone, "com.one.more", true);
    EXPECT_FALSE(stored().blockedApps.contains("com.one.more"));
}

}  // namespace
}  // namespace tandril
