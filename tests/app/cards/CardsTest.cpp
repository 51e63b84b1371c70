// The cards area on its own: where a notification's app opens, decided from what runs on the
// device's routes, against a live presenter and a phone that supports opening apps.
#include <gtest/gtest.h>

#include <thread>

#include "app/cards/Cards.h"
#include "app/messages/MessagesModel.h"
#include "app/notifications/PresenterFixture.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "support/areas/FakeDeviceDirectory.h"

namespace tandril::presenter_test {
namespace {

struct CardsArea : PresenterTest {
    MessagesModel messages{main};
    // The one device with a row.
    test::FakeDeviceDirectory devices = [] {
        test::FakeDeviceDirectory directory;
        directory.rows[device].name = "Pixel";
        return directory;
    }();
    Cards::Routes routes;
    std::vector<std::string> mirrored;
    std::shared_ptr<Cards> cards = make();

    std::shared_ptr<Cards> make() {
        Cards::Services services{main, *presenter, messages, devices};
        services.routes = [this](const std::string&) { return routes; };
        services.activateMirror = [this](const std::string& route) { mirrored.push_back(route); };
        return Cards::create(std::move(services));
    }
};

// GCC 12 reports the disengaged optionals of this case table's temporaries as maybe uninitialised
// when the table is destroyed; every one is constructed, so the warning is wrong here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(CardsArea, TheNotificationsAppOpensWhereMirrorRunsOrStartsIt) {
    PhoneRoute link;
    online(link);
    send(link, phone::openCapabilities(true));
    const std::string inUse = "Your Pixel is in use as a display. Open the app there, or stop External Display.";
    struct Case {
        const char* name;
        Cards::Routes routes;
        std::optional<std::string> sentence;
        bool sent;
        std::vector<std::string> mirrored;
    };
    const std::vector<Case> cases = {
        {"mirror on the cable shows it", {"3-1", BridgeMode::mirror, std::nullopt, true}, std::nullopt, true, {}},
        {"mirror wins over a display", {"3-1", BridgeMode::display, BridgeMode::mirror, true}, std::nullopt, true, {}},
        {"a display on Wi-Fi", {std::nullopt, std::nullopt, BridgeMode::display, false}, inUse, false, {}},
        {"a display on the cable", {"3-1", BridgeMode::display, std::nullopt, false}, inUse, false, {}},
        {"nothing runs: Mirror over Wi-Fi", {}, std::nullopt, true, {device}},
        {"an enabled cable: Mirror over it", {"3-1", std::nullopt, std::nullopt, true}, std::nullopt, true, {"usb:3-1"}},
        {"a cable switched off: Wi-Fi", {"3-1", std::nullopt, std::nullopt, false}, std::nullopt, true, {device}},
        {"another mode on the cable moves to Mirror there", {"3-1", BridgeMode::flow, std::nullopt, false},
         std::nullopt, true, {"usb:3-1"}},
    };
    int key = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routes = c.routes;
        mirrored.clear();
        const auto before = link.ofType("notification-open").size();
        EXPECT_EQ(cards->openNotificationApp(device, phone::key(++key), "com.example.chat"), c.sentence);
        EXPECT_EQ(link.ofType("notification-open").size(), before + (c.sent ? 1 : 0));
        EXPECT_EQ(mirrored, c.mirrored);
    }

    // A phone that cannot be reached: nothing starts, and a device without a row is "Android".
    routes = {};
    mirrored.clear();
    EXPECT_EQ(cards->openNotificationApp(std::string(64, 'e'), phone::key(99), "com.example.chat"),
              "Couldn\u2019t open this on your Android. Open it on the phone.");
    EXPECT_TRUE(mirrored.empty());
}
#pragma GCC diagnostic pop

// A text's card keeps an address with a bar in it whole: a reply from it is read as one to that
// address and answered (here that the phone cannot take texts), never dropped unanswered.
TEST_F(CardsArea, AReplyFromATextCardWhoseAddressHoldsABarIsAnswered) {
    std::vector<std::pair<std::string, std::optional<std::string>>> finished;
    AlertPanelServices panel;
    panel.finished = [&](const std::string& id, const std::optional<std::string>& failure) { finished.emplace_back(id, failure); };
    cards->setPanel(panel);
    for (const std::string address : {"+15551234567", "Info|Desk", "|lead", "trail|"}) {
        SCOPED_TRACE(address);
        finished.clear();
        const std::string id = "text|" + device + "|" + address;
        cards->reply(id, std::string("On my way"));
        EXPECT_EQ(finished, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                                {id, std::string("Your phone isn\u2019t connected for texts right now.")}}));
    }
}

// A text's card opens Messages on its phone, titled for it, bars in a row in the card's name
// counting as one; a phone with no row leaves the title to the app.
TEST_F(CardsArea, ATextCardOpensMessagesTitledForItsPhone) {
    std::vector<std::string> titles;
    AlertPanelServices panel;
    panel.showMessages = [&](const std::string& title) { titles.push_back(title); };
    cards->setPanel(panel);
    cards->open("text|" + std::string(64, 'e') + "|+15551234567");
    cards->open("text||" + device + "|+15551234567");
    cards->open("text|" + device + "|+15551234567");
    EXPECT_EQ(titles, (std::vector<std::string>{"Tandril \u00b7 Messages", "Messages \u00b7 Pixel", "Messages \u00b7 Pixel"}));
}

TEST_F(CardsArea, AGestureFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { cards->open("text|" + device + "|+1555"); });
            other.join();
        },
        "Cards::open.*off its main queue");
}

}  // namespace
}  // namespace tandril::presenter_test
