#include "app/messages-window/MessagesViews.h"
#include "app/messages-window/MessagesWindow.h"

#include "app/messages/MessagesModel.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "platform/dispatch/MainQueue.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "support/TempHome.h"
#include "support/messages/MessagesPhone.h"
#include "support/widgets/OffscreenApp.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

namespace fs = std::filesystem;

class MessagesWindowTest : public ::testing::Test {
protected:
    ManualClock clock;
    MainQueue queue{clock, "messages-window-test"};
    std::unique_ptr<MessagesModel> model;
    testing::MessagesPhone phone;
    Uuid channel = Uuid::random();
    const std::string device = "fp-1";
    test::TempFolder cache{"messages-window"};

    void SetUp() override {
        test::ensureOffscreenApp();
        model = std::make_unique<MessagesModel>(queue);
        model->attachmentCache = std::make_shared<AttachmentCache>(cache.path());
        phone.threads = {SmsThreadSummary{7, {"+15550107"}, "See you at six", 5000, 1, {"Ann"}, {}},
                         SmsThreadSummary{8, {"+15550108", "+15550109"}, "Group hello", 4000, 0, {"", ""}, {}}};
        phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Hi there", 4000, SmsBox::inbox, true, false, {}},
                             SmsMessage{72, 7, "+15550107", "See you at six", 5000, SmsBox::inbox, true, false, {}}};
    }
    void TearDown() override { EXPECT_TRUE(phone.problems.empty()) << phone.problems.front(); }

    void connect() {
        model->connect(device, "Pixel 7", channel, phone.sender());
        deliver();
    }
    void deliver() { phone.deliver(*model, device, channel); }
    void settle(MessagesWindowView& view) {
        queue.drain();
        QCoreApplication::processEvents();
        view.refreshNow();
    }
};

TEST_F(MessagesWindowTest, WindowSizesAndHidesOnClose) {
    MessagesWindow window(*model);
    EXPECT_EQ(window.size(), QSize(900, 620));
    EXPECT_EQ(window.minimumSize(), QSize(640, 420));
    window.show();
    EXPECT_TRUE(model->visible());
    window.resize(500, 300);  // held at the minimum
    EXPECT_EQ(window.size(), QSize(640, 420));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.view()->sidebar()->width(), 256);
    EXPECT_EQ(window.view()->detail()->width(), 640 - 256 - 16);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(model->visible());
    window.show();
    EXPECT_TRUE(model->visible());
    window.hide();
}

TEST_F(MessagesWindowTest, ListOpensSendsAndShowsSent) {
    MessagesWindowView view(*model);
    view.resize(900, 620);
    view.show();
    EXPECT_EQ(view.detail()->stateScreen()->state().title, "No Android Connected");
    EXPECT_FALSE(view.sidebar()->newMessageButton()->isEnabled());

    connect();
    model->setVisible(true);
    deliver();
    settle(view);
    const auto rows = view.sidebar()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->accessibleName(), "Ann");
    EXPECT_EQ(rows[1]->accessibleName(), "+15550108 +1");
    EXPECT_TRUE(view.sidebar()->newMessageButton()->isEnabled());
    EXPECT_EQ(view.detail()->stateScreen()->state().detail, "Choose a conversation, or start a new message.");

    // A search narrows the list; none matching shows the mark, and the text survives a refresh.
    view.sidebar()->setSearch("group");
    EXPECT_EQ(view.sidebar()->rows().size(), 1u);
    view.sidebar()->setSearch("nobody");
    EXPECT_TRUE(view.sidebar()->rows().empty());
    EXPECT_TRUE(view.sidebar()->noMatches()->isVisibleTo(view.sidebar()));
    view.sidebar()->setSearch("");

    QTest::mouseClick(view.sidebar()->rows()[0], Qt::LeftButton);
    deliver();
    settle(view);
    auto* conversation = view.detail()->conversation();
    ASSERT_TRUE(conversation->isVisibleTo(&view));
    EXPECT_EQ(conversation->title(), "Ann");
    EXPECT_EQ(conversation->subtitle(), "+15550107");
    EXPECT_TRUE(view.sidebar()->rows()[0]->selected());
    const auto& shown = conversation->transcript()->rows();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().kind, MessagesTranscript::Row::Kind::chip);
    EXPECT_EQ(shown.back().text, "See you at six");

    // Text typed with the keys; Return sends, Shift+Return breaks the line.
    auto* composer = conversation->composer();
    QWidget* editor = composer->field()->editor();
    editor->setFocus();
    QTest::keyClicks(editor, "On my way");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, "soon");
    EXPECT_EQ(composer->text(), "On my way\nsoon");
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    phone.answer = false;  // the send stays queued until the phone answers
    QTest::keyClick(editor, Qt::Key_Return);
    const auto sends = phone.sentOfType("messages-send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0]["text"], "On my way\nsoon");
    EXPECT_EQ(composer->text(), "");
    settle(view);
    EXPECT_EQ(composer->sendControl()->state(), lumo::LumoConfirmState::working("Sending"));
    EXPECT_EQ(conversation->transcript()->rows().back().status, "Sending");

    phone.answer = true;
    phone.outbox.push_back(testing::phone::sent(*Uuid::parse(sends[0]["requestId"].get<std::string>())));
    deliver();
    settle(view);
    EXPECT_EQ(composer->sendControl()->state(), lumo::LumoConfirmState::done("Sent"));
}

TEST_F(MessagesWindowTest, ComposerCountsBytesAndRefusesTooLong) {
    MessagesWindowView view(*model);
    view.resize(900, 620);
    connect();
    model->setVisible(true);
    deliver();
    model->open(7);
    deliver();
    settle(view);
    auto* composer = view.detail()->conversation()->composer();
    composer->setText(QString(1599, 'a'));
    EXPECT_FALSE(composer->counter()->isVisibleTo(composer));
    composer->setText(QString(667, QChar(0x20ac)));  // 2001 bytes in 667 characters
    EXPECT_TRUE(composer->counter()->isVisibleTo(composer));
    EXPECT_EQ(composer->counter()->text(), "-1");
    EXPECT_EQ(composer->counter()->accessibleName(), "0 bytes left");
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    QTest::keyClick(composer->field()->editor(), Qt::Key_Return);
    EXPECT_TRUE(phone.sentOfType("messages-send").empty());
    EXPECT_EQ(composer->text().size(), 667);
}

TEST_F(MessagesWindowTest, RingingCallShowsTheBarAndDeclineReachesThePhone) {
    MessagesWindowView view(*model);
    view.resize(900, 620);
    view.show();
    connect();
    model->setVisible(true);
    deliver();
    model->open(7);
    deliver();
    model->receive(testing::phone::call("ringing", "+15550107", "Ann"), device, channel);
    settle(view);
    auto* bar = view.detail()->conversation()->callBar();
    ASSERT_TRUE(bar->isVisibleTo(&view));
    EXPECT_EQ(bar->accessibleName(), "Incoming call from Ann");
    QTest::mouseClick(bar->declineButton(), Qt::LeftButton);
    const auto answers = phone.sentOfType("messages-call-action");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["action"], "decline");
}

TEST_F(MessagesWindowTest, NewMessageNeedsAValidAddress) {
    MessagesWindowView view(*model);
    view.resize(900, 620);
    connect();
    model->setVisible(true);
    deliver();
    settle(view);
    QTest::mouseClick(view.sidebar()->newMessageButton(), Qt::LeftButton);
    settle(view);
    auto* conversation = view.detail()->conversation();
    ASSERT_TRUE(conversation->addressField()->isVisibleTo(conversation));
    for (const auto& [address, can] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"+15550100 ", true}, {"+1555\n0100", false}, {"+15550100", true}}) {
        model->draftAddress = std::optional<std::string>(address);
        settle(view);
        EXPECT_EQ(conversation->canSend(), can) << address;
    }
    EXPECT_FALSE(view.sidebar()->rows()[0]->selected());
}

}  // namespace
}  // namespace tandril
