// Calls, texts and notifications as alert cards, and what the card gestures do, with a panel that
// records what the model asks of it.
#include <gtest/gtest.h>

#include "app/clipboard/PasteboardMarkers.h"
#include "app/messages/MessagesModel.h"
#include "app/model/ModelFixture.h"
#include "app/clipboard/SharedClipboard.h"
#include "app/notifications/NativeNotifications.h"
#include "platform/pasteboard/MemoryPasteboard.h"

namespace tandril::model_test {
namespace {

struct Cards : ModelFixture {
    test::DeviceIdentity phone = trust("Pixel 8");
    std::vector<AlertCard> shown;
    std::vector<std::string> closed;
    std::vector<std::pair<std::string, std::optional<std::string>>> finished;
    std::vector<std::tuple<std::string, std::string, std::optional<AlertCard>>> notes;
    std::vector<std::string> windows;

    void SetUp() override {
        start();
        AlertPanelServices panel;
        panel.show = [this](const AlertCard& card) { shown.push_back(card); };
        panel.close = [this](const std::string& id) { closed.push_back(id); };
        panel.finished = [this](const std::string& id, const std::optional<std::string>& failure) {
            finished.emplace_back(id, failure);
        };
        panel.note = [this](const std::string& id, const std::string& note, const std::optional<AlertCard>& fallback) {
            notes.emplace_back(id, note, fallback);
        };
        panel.alerts = [this] { return shown; };
        panel.showMessages = [this](const std::string& title) { windows.push_back(title); };
        model->cards().setPanel(std::move(panel));
    }
    std::string fp() const { return phone.fingerprint(); }
    void ringing(const std::string& device, std::optional<std::string> address, std::optional<std::string> name) {
        model->messages().calls.modify([&](auto& calls) { calls[device] = {"ringing", address, name}; });
        model->messages().onCall(device, "ringing", address, name);
    }
};

TEST_F(Cards, ARingingCallLivesUntilAnyOtherState) {
    ringing(fp(), "+1555", std::nullopt);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, "call|" + fp());
    EXPECT_EQ(shown[0].kind, AlertCard::Kind::call);
    EXPECT_EQ(shown[0].title, "+1555");
    EXPECT_EQ(shown[0].subtitle, "Incoming call");
    ringing(fp(), "+1555", "Ada");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, "Ada");
    model->messages().calls.modify([&](auto& calls) { calls[fp()].state = "offhook"; });
    model->messages().onCall(fp(), "offhook", "+1555", "Ada");
    EXPECT_EQ(closed, (std::vector<std::string>{"call|" + fp()}));

    // No row: the phone is "your phone" when devices are named.
    model->notifications().namesDevices = true;
    ringing("other", std::nullopt, std::nullopt);
    EXPECT_EQ(shown.back().title, "Unknown caller");
    EXPECT_EQ(shown.back().subtitle, "Incoming call \u00b7 your phone");
}

TEST_F(Cards, MissedCallsFollowFocusAndOfferCallBack) {
    model->notifications().focus = [] { return NativeNotifications::Focus::on; };
    model->messages().onMissedCall(fp(), "+1555", std::nullopt);
    EXPECT_TRUE(shown.empty());

    model->notifications().focus = [] { return NativeNotifications::Focus::unknown; };
    model->messages().onMissedCall(fp(), "+1555", std::nullopt);
    model->messages().onMissedCall(fp(), std::nullopt, std::nullopt);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, "missed|" + fp() + "|+1555");
    EXPECT_EQ(shown[0].actions, (std::vector<AlertCard::Action>{{"call-back", "Call Back", AlertCard::ButtonKind::primary},
                                                               {"message", "Message", AlertCard::ButtonKind::glass}}));
    EXPECT_EQ(shown[1].id, "missed|" + fp() + "|");
    EXPECT_EQ(shown[1].title, "Unknown caller");
    EXPECT_TRUE(shown[1].actions.empty());

    // "Message" opens the conversation with the caller; a card without an address opens nothing.
    EXPECT_EQ(model->cards().action(shown[0].id, "message"), std::nullopt);
    EXPECT_EQ(windows, (std::vector<std::string>{"Messages \u00b7 Pixel 8"}));
    model->cards().open(shown[1].id);
    EXPECT_EQ(windows.size(), 1u);
}

TEST_F(Cards, TextsHonourPreviewsAndCodes) {
    SmsIncoming text;
    text.address = "+1555";
    text.body = "Your code is 123456";
    text.code = "123456";
    model->messages().onIncoming(fp(), text, std::nullopt);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, "text|" + fp() + "|+1555");
    EXPECT_EQ(shown[0].body, "New text message");
    EXPECT_EQ(shown[0].code, std::nullopt);
    EXPECT_TRUE(shown[0].canReply);
    EXPECT_EQ(shown[0].icon, std::nullopt);

    model->notifications().devices.modify([&](auto& devices) {
        auto& device = devices[fp()];
        device.preferences.previews = true;
        device.appIcons = {{"com.google.android.apps.messaging", Bytes{1}}, {"com.samsung.android.messaging", Bytes{2}}};
    });
    model->messages().onIncoming(fp(), text, std::string("Ada"));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, "Ada");
    EXPECT_EQ(shown[1].body, text.body);
    EXPECT_EQ(shown[1].code, "123456");
    EXPECT_EQ(shown[1].icon, Bytes{2});

    // Copy Code puts the card's code on the clipboard and keeps the card; a vanished card fails.
    auto board = std::make_shared<MemoryPasteboard>();
    model->sharedClipboard().state().pasteboard = board;
    EXPECT_EQ(model->cards().action(shown[1].id, AlertCard::copyCode), (CardConfirm{CardConfirm::Phase::done, "Copied"}));
    EXPECT_EQ(board->data(PasteboardMarkers::string), (Bytes{'1', '2', '3', '4', '5', '6'}));
    EXPECT_EQ(model->cards().action("gone|card", AlertCard::copyCode),
              (CardConfirm{CardConfirm::Phase::failed, "Couldn\u2019t copy the code"}));

    // A reply that cannot be queued fails at once; one without text does nothing.
    model->cards().reply(shown[1].id, std::nullopt);
    EXPECT_TRUE(finished.empty());
    model->cards().reply(shown[1].id, std::string("thanks"));
    EXPECT_EQ(finished, (decltype(finished){{shown[1].id, "Your phone isn\u2019t connected for texts right now."}}));

    // Opening the text card opens its conversation.
    model->cards().open(shown[1].id);
    EXPECT_EQ(windows, (std::vector<std::string>{"Messages \u00b7 Pixel 8"}));
}

TEST_F(Cards, NotificationResultsAndOpenRequests) {
    // The presenter reaches the model's cards.
    const auto cards = model->notifications().cards.lock();
    ASSERT_EQ(cards.get(), &model->cards());
    NotificationCards& fromPresenter = *cards;
    PresentedNotification note{fp(), "k|1", "app", "Title", "Sub", "Body", std::nullopt,
                               std::nullopt, true, false, std::nullopt};
    fromPresenter.presented(note);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, fp() + "|k|1");
    EXPECT_TRUE(shown[0].canReply);

    const std::vector<std::pair<std::string, std::optional<std::string>>> words{
        {"sent", std::nullopt},
        {"dismissed", std::nullopt},
        {"stale", "The notification changed on Android, so nothing was sent."},
        {"denied", "Android didn\u2019t allow this. Open the notification on your phone."},
        {"timeout", "No answer from your phone. Check it before trying again."},
        {"boom", "Android couldn\u2019t do this. Open the notification on your phone."},
    };
    for (const auto& [word, failure] : words) {
        finished.clear();
        fromPresenter.actionFinished(fp(), "k", word);
        EXPECT_EQ(finished, (decltype(finished){{fp() + "|k", failure}})) << word;
    }

    // The phone has not said it can open notifications: opening the card leads to the device's
    // notification settings.
    std::vector<std::optional<std::string>> settings;
    model->setShowNotificationSettings([&](const std::optional<std::string>& id) { settings.push_back(id); });
    model->cards().open(shown[0].id);
    EXPECT_EQ(settings, (std::vector<std::optional<std::string>>{fp()}));

    // Nothing can reach the phone here, so the open request is not sent.
    EXPECT_EQ(fromPresenter.openApp(fp(), "k", "app"), "Couldn\u2019t open this on your Pixel 8. Open it on the phone.");
    EXPECT_NE(log().find("[notification-open] click usb=- wifi=-"), std::string::npos);

    fromPresenter.openFinished("unknown", "k", "stale");
    fromPresenter.openFinished(fp(), "k", "opened");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(std::get<1>(notes[0]), "Couldn\u2019t open this on your phone. Open it on the phone.");
    EXPECT_NE(log().find("[notification-open] phone result opened"), std::string::npos);

    fromPresenter.openNote(fp(), "k", "com.unknown", "", "Opened on your phone");
    ASSERT_EQ(notes.size(), 2u);
    const auto& fallback = std::get<2>(notes[1]);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->title, "New notification");
    EXPECT_EQ(fallback->subtitle, "Android app \u00b7 Pixel 8");
    EXPECT_EQ(fallback->body, "");
}

}  // namespace
}  // namespace tandril::model_test
