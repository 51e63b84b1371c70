// Permission notices in the real app: a linked phone reports a permission still to allow and the
// device menu's notice asks the phone to open it; a notice for a permission of this computer opens
// the Permissions page on its row, highlighted; the notification permission is read again when the
// person comes back to the app.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>

#include "support/DoNotDisturb.h"
#include "support/Facility.h"
#include "support/app/AppOnDisplay.h"
#include "support/dbus/FakeNotificationServer.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/TrustedPhone.h"
#include "support/notifications/NotificationPhone.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace permission_notice_app_test {

using Node = test::AppOnDisplay::Node;

// The row of `title` in the settings window's permission list.
bool rowOf(const Node& n, const std::string& title) { return n.depth > 0 && n.name.starts_with(title + ", "); }

// Launches the app on `desk` and links `phone` to it: the phone's control channel, or none (and a
// test failure) when the app did not start or did not take the phone.
std::optional<test::DeviceControlChannel> launchAndLink(test::AppOnDisplay& desk, const test::DeviceIdentity& phone,
                                                       const std::map<std::string, std::string>& extra = {}) {
    auto* app = desk.launch({}, extra);
    if (!app) return std::nullopt;
    const auto port = app->listeningPort();
    if (!port) {
        ADD_FAILURE() << "the app does not listen";
        return std::nullopt;
    }
    auto attempt = test::linkDevice(*port, phone, std::nullopt, 15);
    EXPECT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    return std::move(attempt.channel);
}

TEST(PermissionNoticeInTheApp, AnAndroidNoticeOpensItOnThePhoneAndAMacNoticeHighlightsItsRow) {
    test::AppOnDisplay desk;
    auto phone = test::trustedPhone();
    auto linked = launchAndLink(desk, phone);
    ASSERT_TRUE(linked);
    auto* app = &desk.app();
    ASSERT_TRUE(test::AppProcess::waitForLog("[link] up device=" + phone.fingerprint().substr(0, 8)))
        << "the app's log:\n"
        << test::AppProcess::logText();
    auto& channel = *linked;
    // The phone has not allowed the app to read its notifications.
    ASSERT_TRUE(channel.send({{"type", "device-permissions"},
                              {"version", 1},
                              {"permissions", {{"android.notification-access", "needed"}, {"android.audio", "allowed"}}}}));

    ASSERT_TRUE(desk.clickMenuButton([](const std::string& name) { return name.starts_with("Pixel 8"); }));
    // The phone's report is known, so its notice asks the phone to open that setting.
    const auto onPhone = desk.waitForShown([](const Node& n) { return n.role == "push button" && n.name == "Open on Android"; });
    ASSERT_TRUE(onPhone) << "no notice for the permission the phone reported";
    EXPECT_TRUE(desk.waitForShown([](const Node& n) {
        return n.role == "label" && n.name.starts_with("Notifications, ") && n.name.find("on Android.") != std::string::npos;
    })) << "the Notifications feature does not name the phone's missing permission";
    ASSERT_TRUE(desk.xdo.click(onPhone->extents.center()));
    const auto asked = channel.receiveType("open-permission", 20);
    ASSERT_TRUE(asked) << "the phone was not asked to open the setting";
    EXPECT_EQ(asked->value("permission", ""), "android.notification-access");

    // A permission of this computer: its notice opens the Permissions page on that row, highlighted.
    const auto camera = desk.waitForShown([](const Node& n) { return n.role == "label" && n.name.starts_with("Camera, Needs "); });
    ASSERT_TRUE(camera) << "no camera notice";
    std::optional<Node> open;
    for (const auto& n : desk.a11y.snapshot(app->pid()))
        if (n.showing && n.role == "push button" && n.name == "Open Settings" &&
            (!open || std::abs(n.extents.center().y() - camera->extents.center().y()) <
                          std::abs(open->extents.center().y() - camera->extents.center().y())))
            open = n;
    ASSERT_TRUE(open);
    ASSERT_TRUE(desk.xdo.click(open->extents.center()));
    const auto window = desk.waitForWindow("Permissions");
    ASSERT_TRUE(window) << "the notice did not open the Permissions page";
    const auto highlighted = desk.waitForShown([](const Node& n) { return rowOf(n, "Camera Extension"); });
    const auto plain = desk.waitForShown([](const Node& n) { return rowOf(n, "Screen Recording"); });
    if (!highlighted || !plain)  // what the window shows instead
        for (const auto& n : desk.a11y.snapshot(app->pid()))
            if (n.showing && !n.name.empty()) std::cerr << n.depth << " [" << n.role << "] " << n.name << "\n";
    ASSERT_TRUE(highlighted && plain);
    EXPECT_TRUE(window->extents.contains(highlighted->extents.center())) << "the row is not scrolled into view";
    // The highlight is the row's fill: the same spot of another row shows the page behind it.
    const auto fill = [&](const QImage& shot, const Node& row) {
        return shot.pixel(row.extents.left() + row.extents.width() / 3, row.extents.top() + 3);
    };
    const QImage shot = desk.display.screenshot();
    EXPECT_NE(fill(shot, *highlighted), fill(shot, *plain)) << "the Camera Extension row is not highlighted";
    EXPECT_TRUE(app->terminate());
}

// The person allows the app's notifications while it is in the background (here the desktop's
// notification server comes up), then comes back to the app: the permission is read again then,
// not at the presenter's next look a minute after the launch, and the phone is told at once that
// its notifications are wanted.
TEST(PermissionNoticeInTheApp, TheNotificationPermissionIsReadAgainWhenThePersonComesBackToTheApp) {
    test::AppOnDisplay desk;
    auto phone = test::trustedPhone();
    notification_phone::showEveryNotificationOf(phone.fingerprint());
    auto linked = launchAndLink(desk, phone);
    ASSERT_TRUE(linked);
    auto& channel = *linked;
    ASSERT_TRUE(channel.send(notification_phone::capabilities()));
    const auto first = channel.receiveType("notification-subscribe", 15);
    ASSERT_TRUE(first) << test::AppProcess::logText();
    EXPECT_FALSE(first->value("enabled", true)) << "notifications counted as allowed with no notification server";

    fake_notifications::FakeNotificationServer server(desk.a11y.sessionBus(), {"body", "actions"});
    ASSERT_TRUE(desk.openSettings());
    std::optional<nlohmann::json> allowed;
    for (int i = 0; i < 5 && !allowed; ++i)
        if (auto next = channel.receiveType("notification-subscribe", 10); !next)
            break;
        else if (next->value("enabled", false))
            allowed = next;
    EXPECT_TRUE(allowed) << "the permission was not read again when the app became active";
    EXPECT_TRUE(desk.app().terminate());
}

// On GNOME the person turns Tandril's notifications off in GNOME's settings while the app runs (here
// with GNOME's own tool, on the settings file the app reads): the phone is told within a second that
// its notifications are not wanted, and told again once they are turned back on.
TEST(PermissionNoticeInTheApp, GnomesNotificationsSwitchForTheAppReachesThePhone) {
    test::AppOnDisplay desk;
    test::ScopedEnvironment environment;
    environment.set("GSETTINGS_BACKEND", "keyfile");
    if (!test::doNotDisturbSchemaInstalled()) TANDRIL_NEEDS_FACILITY("GNOME's desktop schemas (gsettings-desktop-schemas)");
    fake_notifications::FakeNotificationServer server(desk.a11y.sessionBus(), {"body", "actions"});
    auto phone = test::trustedPhone();
    notification_phone::showEveryNotificationOf(phone.fingerprint());
    auto linked = launchAndLink(desk, phone, {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
    ASSERT_TRUE(linked);
    auto& channel = *linked;
    ASSERT_TRUE(channel.send(notification_phone::capabilities()));
    const auto first = channel.receiveType("notification-subscribe", 15);
    ASSERT_TRUE(first) << test::AppProcess::logText();
    EXPECT_TRUE(first->value("enabled", false)) << "notifications not wanted with a notification server and GNOME's switch on";

    const std::string path = "/org/gnome/desktop/notifications/application/app-tandril-pellion/";
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "turned on" : "turned off");
        const auto set = std::chrono::steady_clock::now();
        ASSERT_TRUE(test::setAppNotificationSwitch(path, "enable", on));
        std::optional<nlohmann::json> told;
        while (!told)
            if (auto next = channel.receiveType("notification-subscribe", 10); !next)
                break;
            else if (next->value("enabled", !on) == on)
                told = next;
        ASSERT_TRUE(told) << "the phone was not told of GNOME's switch\n" << test::AppProcess::logText();
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - set).count();
        std::cerr << "the phone was told " << took << " s after the switch began to be turned " << (on ? "on" : "off") << "\n";
    }
    EXPECT_TRUE(desk.app().terminate());
}

}  // namespace permission_notice_app_test
}  // namespace tandril
