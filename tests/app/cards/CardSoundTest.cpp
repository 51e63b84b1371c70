// What a mirrored notification asks of the desktop, read off a real bus: with no alert panel it
// alerts on its own (normal urgency, the phone's sound); with a panel the card carries the alert
// and the app plays the sound.
#include <gtest/gtest.h>

#include "app/cards/Cards.h"
#include "app/messages/MessagesModel.h"
#include "app/notifications/PresenterFixture.h"
#include "platform/notify/DBusNotificationCenter.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/dbus/FakeNotificationServer.h"

namespace tandril::presenter_test {
namespace {

using fake_notifications::FakeNotificationServer;

const std::string device(64, 'd');

// The capability lists of real notification servers: GNOME Shell's (43), dunst's (1.9), and one that
// names nothing.
const std::vector<std::string> gnomeShell{"actions", "body", "body-markup", "icon-static", "persistence", "sound"};
const std::vector<std::string> dunst{"actions", "body", "body-hyperlinks", "body-markup", "icon-static",
                                     "x-dunst-stack-tag", "x-canonical-private-synchronous"};
const std::vector<std::string> bare{};

struct OverTheBus {
    explicit OverTheBus(const std::vector<std::string>& capabilities = gnomeShell) : server{bus.address(), capabilities} {}
    TemporaryHome home;
    ManualClock clock{500};
    MainQueue main{clock};
    test::PrivateBus bus;
    FakeNotificationServer server;
    int chimes = 0;
    std::shared_ptr<notify::DBusNotificationCenter> center = std::make_shared<notify::DBusNotificationCenter>(
        notify::DBusNotificationCenter::Options{bus.address(), "Tandril", [this] { ++chimes; }, {}, {}});
    // Focus readable and off: the only state in which the app plays a card's sound.
    std::shared_ptr<MemoryFocus> focus = std::make_shared<MemoryFocus>();
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    std::shared_ptr<NativeNotifications> presenter = std::make_shared<NativeNotifications>(NativeNotifications::Environment{
        main, center, focus, defaults, [] { return paths::temporaryDirectory(); }});
    MessagesModel messages{main};
    test::FakeDeviceDirectory devices;
    std::shared_ptr<Cards> cards = Cards::create(Cards::Services{main, *presenter, messages, devices});
    PhoneRoute link;
    std::string subscription;

    bool until(const std::function<bool()>& done) {
        return FakeNotificationServer::waitFor([&] {
            main.drain();
            return done();
        });
    }
    void send(const Json& m) { presenter->receive(phone::bytes(m), device, link.channel); }

    bool start() {
        if (!center->waitUntilReady()) return false;
        cards->install();
        presenter->start();
        presenter->reconcile({{device, "Pixel"}});
        presenter->setEnabled(device, true);
        if (!until([&] { return presenter->devices->at(device).preferences.enabled; })) return false;
        presenter->setOnlyChosen(device, false);
        presenter->setPreviews(device, true);
        // Sounds are allowed once the server answers, whatever it plays itself.
        if (!until([&] { return presenter->macSoundsAllowed; })) return false;
        presenter->connect(device, link.channel, [this] { return link.current; },
                           [this](const Json& m) { link.received.push_back(m); });
        send(phone::capabilities());
        if (!until([&] { return !link.subscription().empty(); })) return false;
        subscription = link.subscription();
        send(phone::state(subscription, "ready"));
        send(phone::reset(subscription));
        send(phone::ready(subscription));
        return until([&] { return presenter->subscriptionPolicy(device)->isReady(); });
    }
    void post(int key, bool sound) {
        phone::Posted p;
        p.key = phone::key(key);
        p.revision = phone::uuid();
        p.title = "Dinner?";
        p.body = "At 8";
        p.sound = sound;
        send(phone::upsert(subscription, p));
    }
};

TEST(CardSound, WithoutAPanelTheNotificationAlertsWithThePhonesSound) {
    OverTheBus t;
    ASSERT_TRUE(t.start());
    t.post(1, true);
    t.post(2, false);
    ASSERT_TRUE(t.server.awaitNotified(2));
    t.main.drain();
    const auto shown = t.server.notified();
    EXPECT_EQ(shown[0].urgency, std::optional<std::uint8_t>(1));
    EXPECT_FALSE(shown[0].suppressSound);
    EXPECT_EQ(shown[0].textHints.at("sound-name"), "message-new-instant");
    EXPECT_EQ(shown[1].urgency, std::optional<std::uint8_t>(1));
    EXPECT_TRUE(shown[1].suppressSound);
    EXPECT_EQ(t.chimes, 0);
}

// The chime is the app's own: it plays under every server, whether or not the server plays sounds.
class CardSoundOnEachServer : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CardSoundOnEachServer, WithAPanelTheCardAlertsAndTheAppPlaysTheSound) {
    OverTheBus t(GetParam());
    std::vector<AlertCard> cards;
    AlertPanelServices panel;
    panel.show = [&](const AlertCard& card) { cards.push_back(card); };
    t.cards->setPanel(std::move(panel));
    ASSERT_TRUE(t.start());
    t.post(1, true);
    t.post(2, false);
    ASSERT_TRUE(t.server.awaitNotified(2));
    t.main.drain();
    for (const auto& shown : t.server.notified()) {
        EXPECT_EQ(shown.urgency, std::optional<std::uint8_t>(0));
        EXPECT_TRUE(shown.suppressSound);
    }
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].id, device + "|" + phone::key(1));
    EXPECT_EQ(t.chimes, 1);  // only the phone that asked for sound

    // The panel goes away: the next notification alerts at the desktop again.
    t.cards->setPanel({});
    t.post(3, true);
    ASSERT_TRUE(t.server.awaitNotified(3));
    t.main.drain();
    EXPECT_EQ(t.server.notified()[2].urgency, std::optional<std::uint8_t>(1));
    EXPECT_FALSE(t.server.notified()[2].suppressSound);
    EXPECT_EQ(cards.size(), 2u);
    EXPECT_EQ(t.chimes, 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, CardSoundOnEachServer, ::testing::Values(gnomeShell, dunst, bare),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "GnomeShell" : info.index == 1 ? "Dunst" : "Bare");
                         });

}  // namespace
}  // namespace tandril::presenter_test
