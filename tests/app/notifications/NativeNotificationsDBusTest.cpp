#include "app/notifications/PresenterFixture.h"
#include "platform/notify/DBusNotificationCenter.h"
#include "support/dbus/FakeNotificationServer.h"
#include "support/notifications/TestImages.h"

namespace tandril::presenter_test {
namespace {

using fake_notifications::FakeNotificationServer;

// The whole road over a real bus: raw payloads in, a notification on the desktop server, the
// user's inline reply back to the phone as "notification-action", and the removal.
TEST(NativeNotificationsOverDBus, ReplyRoundTrip) {
    TemporaryHome home;
    ManualClock clock{500};
    MainQueue main{clock};
    test::PrivateBus bus;
    FakeNotificationServer server(bus.address(), {"body", "body-markup", "actions", "inline-reply", "sound"});
    auto center = std::make_shared<notify::DBusNotificationCenter>(
        notify::DBusNotificationCenter::Options{bus.address(), "Tandril", {}, {}, {}});
    ASSERT_TRUE(center->waitUntilReady());
    auto defaults = std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    auto presenter = std::make_shared<NativeNotifications>(NativeNotifications::Environment{
        main, center, std::make_shared<notify::UnavailableFocusStatus>(), defaults, [] { return paths::temporaryDirectory(); }});
    const std::string device(64, 'd');
    // The bus answers on other threads: keep draining the main queue while waiting.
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
    presenter->setOnlyChosen(device, false);
    presenter->setPreviews(device, true);

    PhoneRoute link;
    presenter->connect(device, link.channel, [&] { return link.current; },
                       [&](const Json& m) { link.received.push_back(m); });
    const auto send = [&](const Json& m) { presenter->receive(phone::bytes(m), device, link.channel); };
    send(phone::capabilities());
    ASSERT_TRUE(until([&] { return !link.subscription().empty(); }));
    const std::string s = link.subscription();
    send(phone::state(s, "ready"));
    send(phone::reset(s));
    send(phone::ready(s));

    phone::Posted p;
    p.key = phone::key(9);
    p.revision = phone::uuid();
    p.sender = "Ann";
    p.body = "<b>bold</b> & more";
    p.replyToken = phone::uuid();
    p.avatarPng = test_images::png(24, 24);
    send(phone::upsert(s, p));
    ASSERT_TRUE(until([&] { return server.notified().size() == 1; }));
    const auto shown = server.notified()[0];
    EXPECT_EQ(shown.summary, "Ann \u2014 Chat");
    EXPECT_EQ(shown.body, "&lt;b&gt;bold&lt;/b&gt; &amp; more");
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open", "inline-reply", "Reply"}));
    const std::string image = shown.textHints.at("image-path");
    EXPECT_EQ(image.rfind("file://" + (home.root() / "run" / "tandril").string() + "/corvane-source-", 0), 0u);

    server.reply(shown.id, "On my way");
    ASSERT_TRUE(until([&] { return !link.ofType("notification-action").empty(); }));
    const auto action = link.ofType("notification-action")[0];
    ASSERT_TRUE(phone::readAction(action)) << action.dump();
    EXPECT_EQ(action["subscription"], Uuid::parse(s)->upper());
    EXPECT_EQ(action["key"], p.key);
    EXPECT_EQ(action["revision"], Uuid::parse(p.revision)->upper());
    EXPECT_EQ(action["token"], Uuid::parse(*p.replyToken)->upper());
    EXPECT_EQ(action["action"], "reply");
    EXPECT_EQ(action["text"], "On my way");
    ASSERT_TRUE(until([&] { return !server.closed().empty(); }));
    EXPECT_EQ(server.closed()[0], shown.id);

    send(phone::result(s, action["requestId"], "sent"));
    EXPECT_EQ(presenter->devices->at(device).status, "Reply accepted by Android app");

    // A second notification, removed by the phone, is withdrawn from the server.
    phone::Posted q = p;
    q.key = phone::key(10);
    q.revision = phone::uuid();
    q.replyToken.reset();
    send(phone::upsert(s, q));
    ASSERT_TRUE(until([&] { return server.notified().size() == 2; }));
    const auto second = server.notified()[1];
    EXPECT_EQ(second.actions, (std::vector<std::string>{"default", "Open"}));
    send(phone::remove(s, q.key, q.revision));
    ASSERT_TRUE(until([&] { return server.closed().size() == 2; }));
    EXPECT_EQ(server.closed()[1], second.id);
    presenter.reset();
}

}  // namespace
}  // namespace tandril::presenter_test
