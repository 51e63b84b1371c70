#include <gtest/gtest.h>

#include "platform/focus/AppNotificationSwitches.h"
#include "support/DoNotDisturb.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace tandril {
namespace {

using focus::AppNotificationSwitches;
using State = notify::DesktopAppSwitches::State;

// Settings in a file of the test's own HOME (GSettings' keyfile backend), never the machine's.
class AppSwitches : public ::testing::Test {
protected:
    void SetUp() override { environment_.set("GSETTINGS_BACKEND", "keyfile"); }
    test::TempHome home_;
    test::ScopedEnvironment environment_;
};

// The path is the one GNOME's shell and Settings name an app's switches by.
TEST(AppNotificationSwitchesPath, IsTheLauncherEntrysNameAsGnomeWritesIt) {
    const struct {
        const char* entry;
        const char* path;
    } cases[] = {
        {"app.tandril.pellion", "/org/gnome/desktop/notifications/application/app-tandril-pellion/"},
        {"Org.Example.Mail", "/org/gnome/desktop/notifications/application/org-example-mail/"},
        {"a..b_c--d9", "/org/gnome/desktop/notifications/application/a-b-c-d9/"},
        {"caf\xc3\xa9", "/org/gnome/desktop/notifications/application/caf-/"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppNotificationSwitches::pathFor(c.entry), c.path) << c.entry;
}

// The app's own switches are read at start and every later flip another process makes is followed
// and told; another app's switches change nothing of ours.
TEST_F(AppSwitches, ReadsTheAppsSwitchesAndFollowsTheirChanges) {
    if (!test::doNotDisturbSchemaInstalled()) TANDRIL_NEEDS_FACILITY("GNOME's desktop schemas (gsettings-desktop-schemas)");
    const std::string path = AppNotificationSwitches::pathFor("app.tandril.pellion");
    ASSERT_TRUE(test::setAppNotificationSwitch(path, "enable-sound-alerts", false));  // before the app starts
    // Told on the switches' own thread, which may still tell of a late change until they are gone.
    std::atomic<int> told{0};
    const auto switches = AppNotificationSwitches::make("app.tandril.pellion", {"ubuntu", "GNOME"});
    ASSERT_NE(switches, nullptr);
    EXPECT_EQ(switches->state(), (State{true, false, true}));
    switches->onChanged([&] { ++told; });

    const struct {
        const char* key;
        bool on;
        State then;
    } flips[] = {
        {"enable", false, {false, false, true}},
        {"show-banners", false, {false, false, false}},
        {"enable-sound-alerts", true, {false, true, false}},
        {"enable", true, {true, true, false}},
    };
    for (const auto& flip : flips) {
        SCOPED_TRACE(std::string(flip.key) + (flip.on ? " on" : " off"));
        const int before = told.load();
        ASSERT_TRUE(test::setAppNotificationSwitch(path, flip.key, flip.on));
        EXPECT_TRUE(test::waitUntil([&] { return switches->state() == flip.then && told.load() > before; }, 20));
    }
    ASSERT_TRUE(test::setAppNotificationSwitch(AppNotificationSwitches::pathFor("org.example.Mail"), "enable", false));
    ASSERT_TRUE(test::setAppNotificationSwitch(path, "show-banners", true));  // a mark after the other app's flip
    EXPECT_TRUE(test::waitUntil([&] { return switches->state().banners; }, 20));
    EXPECT_TRUE(switches->state().enabled) << "another app's switch was taken for ours";
}

// Where GNOME is not the desktop, or its schema is not installed, there is no such switch.
TEST_F(AppSwitches, NoneOffGnomeOrWithoutTheSchema) {
    test::TempFolder schemas;
    EXPECT_EQ(AppNotificationSwitches::make("app.tandril.pellion", {"GNOME"}, schemas.path()), nullptr);
    for (const std::vector<std::string>& desktops :
         {std::vector<std::string>{}, {"KDE"}, {"X-Openbox"}, {"GNOME-Flashback-Not"}})
        EXPECT_EQ(AppNotificationSwitches::make("app.tandril.pellion", desktops), nullptr)
            << (desktops.empty() ? "(none)" : desktops.front());
}

}  // namespace
}  // namespace tandril
