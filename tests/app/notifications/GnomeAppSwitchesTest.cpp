#include <atomic>
#include <future>

#include "app/notifications/PresenterFixture.h"
#include "platform/focus/AppNotificationSwitches.h"
#include "platform/notify/DBusNotificationCenter.h"
#include "support/DoNotDisturb.h"
#include "support/Facility.h"
#include "support/dbus/FakeNotificationServer.h"

namespace tandril::presenter_test {
namespace {

using fake_notifications::FakeNotificationServer;

// GNOME's own switches for the app, read from the desktop's settings (a keyfile in the test's
// HOME) by the desktop centre: each flip is the centre's answer at once, and the presenter, told
// of it, tells the phone whether its notifications are wanted.
TEST(NativeNotificationsOverDBus, GnomesSwitchesForTheAppDecideTheSettingsAndThePhoneIsTold) {
    TemporaryHome home;
    test::ScopedEnvironment environment;
    environment.set("GSETTINGS_BACKEND", "keyfile");
    if (!test::doNotDisturbSchemaInstalled()) TANDRIL_NEEDS_FACILITY("GNOME's desktop schemas (gsettings-desktop-schemas)");
    ManualClock clock{500};
    MainQueue main{clock};
    test::PrivateBus bus;
    FakeNotificationServer server(bus.address(), {"body", "actions"});
    const std::string entry = "app.tandril.pellion";
    const std::string path = focus::AppNotificationSwitches::pathFor(entry);
    auto center = std::make_shared<notify::DBusNotificationCenter>(notify::DBusNotificationCenter::Options{
        bus.address(), "Tandril", {}, entry, focus::AppNotificationSwitches::make(entry, {"GNOME"})});
    ASSERT_TRUE(center->waitUntilReady());
    const auto settings = [&] {
        std::promise<notify::Settings> read;
        center->getSettings([&](notify::Settings s) { read.set_value(s); });
        return read.get_future().get();
    };
    const auto granted = [&] {
        std::promise<bool> answer;
        center->requestAuthorization(true, true, [&](bool yes, std::optional<notify::Error>) { answer.set_value(yes); });
        return answer.get_future().get();
    };

    auto defaults = std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    auto presenter = std::make_shared<NativeNotifications>(NativeNotifications::Environment{
        main, center, std::make_shared<notify::UnavailableFocusStatus>(), defaults, [] { return paths::temporaryDirectory(); }});
    const std::string device(64, 'd');
    const auto until = [&](const std::function<bool()>& done) {
        return FakeNotificationServer::waitFor([&] {
            main.drain();
            return done();
        });
    };
    presenter->start();
    presenter->reconcile({{device, "Pixel"}});
    presenter->setEnabled(device, true);
    ASSERT_TRUE(until([&] { return presenter->devices->at(device).preferences.enabled; }));
    PhoneRoute link;
    presenter->connect(device, link.channel, [&] { return link.current; }, [&](const Json& m) { link.received.push_back(m); });
    presenter->receive(phone::bytes(phone::capabilities()), device, link.channel);
    const auto wanted = [&] {
        const auto told = link.ofType("notification-subscribe");
        return told.empty() ? std::optional<bool>() : std::optional<bool>(told.back().value("enabled", false));
    };
    ASSERT_TRUE(until([&] { return wanted() == true; }));

    using S = notify::AuthorizationStatus;
    const struct {
        const char* key;
        bool on;
        S status;
        bool sound;
        int alertStyle;
    } flips[] = {
        {"enable-sound-alerts", false, S::authorized, false, 1},
        {"enable", false, S::denied, false, 1},
        {"show-banners", false, S::denied, false, 0},
        {"enable", true, S::authorized, false, 0},
        {"enable-sound-alerts", true, S::authorized, true, 0},
        {"show-banners", true, S::authorized, true, 1},
    };
    for (const auto& flip : flips) {
        SCOPED_TRACE(std::string(flip.key) + (flip.on ? " on" : " off"));
        ASSERT_TRUE(test::setAppNotificationSwitch(path, flip.key, flip.on));
        // The phone hears of the authorization it now has, and the settings read as the switches say.
        EXPECT_TRUE(until([&] { return wanted() == (flip.status == S::authorized) && settings().alertStyle == flip.alertStyle &&
                                       settings().soundEnabled == flip.sound; }));
        const auto now = settings();
        EXPECT_EQ(now.authorizationStatus, flip.status);
        EXPECT_EQ(granted(), flip.status == S::authorized);
    }
    EXPECT_EQ(presenter->permission.get(), "Mac access allowed \u00B7 Focus and system previews apply");
    presenter.reset();
}

}  // namespace
}  // namespace tandril::presenter_test
