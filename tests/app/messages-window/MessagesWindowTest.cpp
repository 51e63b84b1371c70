#include "app/messages-window/MessagesAttachmentDrag.h"
#include "app/messages-window/MessagesViews.h"
#include "app/messages-window/MessagesScrollEdges.h"
#include "app/messages-window/MessagesShare.h"
#include "app/messages-window/MessagesStateScreen.h"
#include "app/messages-window/MessagesWindow.h"

#include "app/messages/MessagesModel.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "platform/dispatch/MainQueue.h"
#include "app/style/PellionStyle.h"
#include "app/style/FilePreview.h"
#include "platform/url-opener/FileRevealer.h"
#include "platform/url-opener/UrlOpener.h"
#include "platform/pasteboard/MemoryPasteboard.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/views/LumoResourceChip.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QEventLoop>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QContextMenuEvent>

#include <fstream>

#include "support/TempHome.h"
#include "support/dbus/FileManagerStandIn.h"
#include "support/dbus/PrivateBus.h"
#include "support/messages/MessagesPhone.h"
#include "support/widgets/ChildrenOfType.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/PlainTextWalk.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace tandril {
namespace {

namespace fs = std::filesystem;

// The note under a copy no file manager could show: the folder it lies in, the home folder written
// as "~" (a test's temporary folder lies in the home folder where TMPDIR does).
QString unshownNote(const fs::path& folder) {
    QString where = QString::fromStdString(folder.string());
    const QString home = QDir::homePath();
    if (where.startsWith(home + QLatin1Char('/'))) where = QStringLiteral("~") + where.mid(home.size());
    return "No file manager could show it. It is in " + where + ".";
}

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
    std::unique_ptr<MessagesWindowView> view_;  // after the model: it goes first

    void TearDown() override { EXPECT_TRUE(phone.problems.empty()) << phone.problems.front(); }

    void connect() {
        model->connect(device, "Pixel 7", channel, phone.sender());
        deliver();
    }
    void deliver() { phone.deliver(*model, device, channel); }
    // The phone connected while the window shows: the conversation list it sends is in.
    void connectVisible() {
        connect();
        model->setVisible(true);
        deliver();
    }
    // The same, with the conversation `thread` opened and its messages in.
    void openConversation(std::int64_t thread) {
        connectVisible();
        model->open(thread);
        deliver();
    }
    // Drops `items` on the conversation and waits until they are staged; false when the drop is refused.
    static bool dropped(MessagesConversationView& conversation, std::vector<MessagesPicture::Item> items) {
        QEventLoop loop;
        conversation.onStaged = [&] { loop.quit(); };
        if (!conversation.drop(std::move(items))) return false;
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        conversation.onStaged = nullptr;
        return true;
    }
    enum class Shown { no, yes };
    // The window's view at the window's size, shown unless asked otherwise; it lives until the test ends.
    MessagesWindowView& makeView(Shown shown = Shown::yes) {
        view_ = std::make_unique<MessagesWindowView>(*model);
        view_->resize(900, 620);
        if (shown == Shown::yes) view_->show();
        return *view_;
    }
    // Arms the next popup menu: its entry titles are recorded and the one titled `pick` is chosen
    // (none closes it).
    static std::shared_ptr<QStringList> pickFromNextMenu(const QString& pick) {
        auto titles = std::make_shared<QStringList>();
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, titles, pick] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            timer->stop();
            timer->deleteLater();
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator()) continue;
                titles->push_back(action->text());
                if (action->text() == pick) chosen = action;
            }
            if (chosen) menu->setActiveAction(chosen), chosen->trigger();
            menu->close();
        });
        timer->start();
        return titles;
    }
    void settle(MessagesWindowView& view) {
        queue.drain();
        QCoreApplication::processEvents();
        view.refreshNow();
    }
};

// Every text the phone fills (its name, a contact's name and address, a group's names, the last
// message, a message and an attachment's file name) shows as written in the window's labels,
// tooltips and spoken names, however it looks like markup.
TEST_F(MessagesWindowTest, PhoneTextsShowAsWritten) {
    for (const auto& hostile : test::hostileTexts()) {
        SCOPED_TRACE(hostile.name);
        const std::string text = hostile.text.toStdString();
        phone.threads = {SmsThreadSummary{7, {"+15550107"}, text, 5000, 1, {text}, {}},
                         SmsThreadSummary{8, {text, "+15550109"}, text, 4000, 0, {text, text}, {}}};
        phone.messages[7] = {SmsMessage{71, 7, "+15550107", text, 4000, SmsBox::inbox, true, false, {}},
                             SmsMessage{72, 7, "+15550107", text, 5000, SmsBox::sent, true, false,
                                        {SmsPart{1, "application/pdf", text, 1200}}}};
        model = std::make_unique<MessagesModel>(queue);
        model->attachmentCache = std::make_shared<AttachmentCache>(cache.path());
        model->connect(device, text, channel, phone.sender());
        deliver();
        model->setVisible(true);
        deliver();
        model->open(7);
        deliver();
        auto& view = makeView();
        settle(view);
        auto findings = test::markupFindings();
        EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();
        model->open(8);
        deliver();
        settle(view);
        findings = test::markupFindings();
        EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();
        view_.reset();
    }
}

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
    // Accepted, or quitting the app (which closes every window first) would be refused.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(model->visible());
    window.show();
    EXPECT_TRUE(model->visible());
    window.hide();
}

TEST_F(MessagesWindowTest, ControllerMakesOneWindowAndCentresItOnce) {
    MessagesWindowController controller(*model);
    controller.show("Tandril \u00b7 Messages");
    MessagesWindow* window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Tandril \u00b7 Messages"));
    window->move(40, 30);
    window->close();
    controller.show("Messages \u00b7 Pixel 7");
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(40, 30));
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Messages \u00b7 Pixel 7"));

    // The phone renamed while the window shows: its title follows.
    connect();
    model->registerDevice(device, "Ana's Pixel");
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Messages \u00b7 Ana's Pixel"));
}

TEST_F(MessagesWindowTest, ListOpensSendsAndShowsSent) {
    auto& view = makeView();
    EXPECT_EQ(view.detail()->stateScreen()->state().title, "No Android Connected");
    EXPECT_FALSE(view.sidebar()->newMessageButton()->isEnabled());

    connectVisible();
    settle(view);
    const auto rows = view.sidebar()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0]->accessibleName().startsWith("Ann, "));
    EXPECT_TRUE(rows[1]->accessibleName().startsWith("+15550108 +1, "));
    EXPECT_TRUE(view.sidebar()->newMessageButton()->isEnabled());
    EXPECT_EQ(view.detail()->stateScreen()->state().detail, "Choose a conversation, or start a new message.");

    // A search narrows the list; none matching shows the mark, and the text survives a refresh.
    view.sidebar()->setSearch("group");
    EXPECT_EQ(view.sidebar()->rows().size(), 1u);
    view.sidebar()->setSearch("nobody");
    EXPECT_TRUE(view.sidebar()->rows().empty());
    EXPECT_TRUE(view.sidebar()->noMatches()->isVisibleTo(view.sidebar()));
    EXPECT_EQ(view.sidebar()->noMatches()->accessibleName(), "No matches");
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
    // The send control follows this send: its bubble shows no progress of its own.
    EXPECT_EQ(conversation->transcript()->rows().back().kind, MessagesTranscript::Row::Kind::pending);
    EXPECT_FALSE(conversation->transcript()->rows().back().sending);

    phone.answer = true;
    phone.outbox.push_back(testing::phone::sent(*Uuid::parse(sends[0]["requestId"].get<std::string>())));
    deliver();
    settle(view);
    EXPECT_EQ(composer->sendControl()->state(), lumo::LumoConfirmState::done("Sent"));
}

TEST_F(MessagesWindowTest, FailedSendOffersTryAgainAndRemoveAndTextCopies) {
    auto& view = makeView(Shown::no);
    openConversation(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    auto board = std::make_shared<MemoryPasteboard>();
    conversation->pasteboard = board;
    phone.answer = false;
    conversation->composer()->setText("Lost words");
    conversation->sendComposed();
    const auto first = phone.sentOfType("messages-send");
    ASSERT_EQ(first.size(), 1u);
    phone.outbox.push_back(testing::phone::sent(*Uuid::parse(first[0]["requestId"].get<std::string>()), "radio-off"));
    phone.answer = true;
    deliver();
    settle(view);
    auto* transcript = conversation->transcript();
    const auto failed = transcript->rows().back();
    ASSERT_EQ(failed.kind, MessagesTranscript::Row::Kind::pending);
    ASSERT_TRUE(failed.failed);
    EXPECT_TRUE(failed.status.startsWith("Not sent: "));
    EXPECT_EQ(conversation->composer()->sendControl()->state(), lumo::LumoConfirmState::idle());

    using Action = MessagesTranscript::RowAction;
    const auto titles = [](const MessagesTranscript::Row& row) {
        QStringList list;
        for (const auto& entry : MessagesTranscript::rowMenu(row)) list << entry.first;
        return list;
    };
    EXPECT_EQ(titles(failed), (QStringList{"Copy", "Try Again", "Remove"}));
    MessagesTranscript::Row phoneFailed;
    phoneFailed.failed = true;  // failed on the phone: its text may be a shortened copy
    EXPECT_EQ(titles(phoneFailed), QStringList{"Copy"});
    EXPECT_EQ(titles(transcript->rows()[1]), QStringList{"Copy"});

    transcript->onRow(transcript->rows()[1], Action::copyText);
    const auto copied = board->data(PasteboardTypes::string);
    ASSERT_TRUE(copied);
    EXPECT_EQ(std::string(copied->begin(), copied->end()), "Hi there");

    phone.answer = false;
    transcript->onRow(failed, Action::retry);
    const auto again = phone.sentOfType("messages-send");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1]["text"], "Lost words");
    phone.outbox.push_back(testing::phone::sent(*Uuid::parse(again[1]["requestId"].get<std::string>()), "radio-off"));
    deliver();
    settle(view);
    ASSERT_TRUE(transcript->rows().back().failed);
    transcript->onRow(transcript->rows().back(), Action::remove);
    settle(view);
    EXPECT_TRUE(model->outgoing->empty());
    EXPECT_NE(transcript->rows().back().kind, MessagesTranscript::Row::Kind::pending);
}

TEST_F(MessagesWindowTest, ComposerCountsBytesAndRefusesTooLong) {
    auto& view = makeView(Shown::no);
    openConversation(7);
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

// The counter, once shown, stands between the field and the send control, clear of both; once gone,
// the field takes its room back.
TEST_F(MessagesWindowTest, TheComposersCounterStandsBetweenTheFieldAndTheSendControl) {
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* composer = view.detail()->conversation()->composer();
    const int wideField = composer->field()->geometry().right();
    composer->setText(QString(667, QChar(0x20ac)));
    settle(view);
    ASSERT_TRUE(composer->counter()->isVisible());
    const QRect counter = composer->counter()->geometry(), send = composer->sendControl()->geometry();
    EXPECT_FALSE(counter.isEmpty());
    EXPECT_LT(counter.right(), send.left());
    EXPECT_LT(composer->field()->geometry().right(), counter.left());
    composer->setText("Short");
    settle(view);
    EXPECT_FALSE(composer->counter()->isVisible());
    EXPECT_EQ(composer->field()->geometry().right(), wideField);
}

TEST_F(MessagesWindowTest, RingingCallShowsTheBarAndDeclineReachesThePhone) {
    auto& view = makeView();
    openConversation(7);
    model->receive(testing::phone::call("ringing", "+15550107", "Ann"), device, channel);
    settle(view);
    auto* bar = view.detail()->conversation()->callBar();
    ASSERT_TRUE(bar->isVisibleTo(&view));
    EXPECT_EQ(bar->caller(), "Ann");
    EXPECT_EQ(bar->line(), QString::fromUtf8("Incoming Call \u00b7 Pixel 7"));
    ASSERT_TRUE(bar->answerButton()->isVisibleTo(bar));
    EXPECT_LT(bar->declineButton()->x(), bar->answerButton()->x());
    QTest::mouseClick(bar->declineButton(), Qt::LeftButton);
    const auto answers = phone.sentOfType("messages-call-action");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["action"], "decline");

    // In progress: the line changes and the buttons go; no name or number reads Unknown Caller.
    model->receive(testing::phone::call("active"), device, channel);
    settle(view);
    EXPECT_EQ(bar->caller(), "Unknown Caller");
    EXPECT_EQ(bar->line(), QString::fromUtf8("On a Call \u00b7 Pixel 7"));
    EXPECT_FALSE(bar->answerButton()->isVisibleTo(bar));
    EXPECT_FALSE(bar->declineButton()->isVisibleTo(bar));
}

// The header's Call button: offered for a one-number thread, gone for a group and for a sender
// that is no number; pressed, it dials that number and gives way to the call's progress, in words
// beside its mark, until the phone dials; the button comes back after the hold, and a failure offers
// Try Again, which dials again.
TEST_F(MessagesWindowTest, CallButtonDialsShowsItsProgressAndIsOnlyForOneNumber) {
    phone.threads.push_back(SmsThreadSummary{9, {"BANK"}, "Your code", 3000, 0, {""}, {}});
    phone.messages[8] = {SmsMessage{81, 8, "+15550108", "Group hello", 4000, SmsBox::inbox, true, false, {}}};
    phone.messages[9] = {SmsMessage{91, 9, "BANK", "Your code", 3000, SmsBox::inbox, true, false, {}}};
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    auto* button = conversation->callButton();
    ASSERT_TRUE(button->isVisibleTo(&view));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->accessibleName(), "Call on Pixel 7");
    EXPECT_TRUE(conversation->callNote().isEmpty());

    QTest::mouseClick(button, Qt::LeftButton);
    const auto dials = phone.sentOfType("messages-dial");
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0]["address"], "+15550107");
    settle(view);
    // While the request runs the button is not there to press again; the header says what goes on.
    EXPECT_FALSE(button->isVisibleTo(&view));
    EXPECT_EQ(conversation->callNote(), QString::fromUtf8("Calling on Pixel 7\u2026"));
    EXPECT_FALSE(conversation->callNoteRect().isEmpty());
    deliver();  // the phone dials
    settle(view);
    EXPECT_EQ(conversation->callNote(), QString::fromUtf8("Calling on Pixel 7 \u00b7 talk on your phone"));
    EXPECT_FALSE(button->isVisibleTo(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle(view);
        return button->isVisibleTo(&view);
    }, 5000)) << "the button did not come back after the hold";
    EXPECT_TRUE(conversation->callNote().isEmpty());

    // A failure: its sentence shows and Try Again dials the same number again.
    model->callStatus = std::optional<std::string>("The phone couldn\u2019t do that (busy).");
    settle(view);
    EXPECT_EQ(conversation->callNote(), QString::fromUtf8("The phone couldn\u2019t do that (busy)."));
    auto* confirm = static_cast<lumo::LumoConfirmInPlace*>(button->parentWidget());
    ASSERT_TRUE(confirm->retryButton() && confirm->retryButton()->isVisibleTo(&view));
    QTest::mouseClick(confirm->retryButton(), Qt::LeftButton);
    EXPECT_EQ(phone.sentOfType("messages-dial").size(), 2u);
    deliver();

    // No call for a group or for a sender that is no phone number.
    for (const std::int64_t thread : {8, 9}) {
        model->open(thread);
        deliver();
        settle(view);
        EXPECT_FALSE(button->isVisibleTo(&view)) << "thread " << thread;
        EXPECT_TRUE(conversation->callNote().isEmpty()) << "thread " << thread;
    }
}

TEST_F(MessagesWindowTest, NewMessageNeedsAValidAddress) {
    auto& view = makeView(Shown::no);
    connectVisible();
    settle(view);
    QTest::mouseClick(view.sidebar()->newMessageButton(), Qt::LeftButton);
    settle(view);
    auto* conversation = view.detail()->conversation();
    ASSERT_TRUE(conversation->addressField()->isVisibleTo(conversation));
    EXPECT_FALSE(conversation->subtitleLabel()->isVisibleTo(conversation)) << "a new message has no one to describe yet";
    for (const auto& [address, can] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"+15550100 ", true}, {"+1555\n0100", false}, {"+15550100", true}}) {
        model->draftAddress = std::optional<std::string>(address);
        settle(view);
        EXPECT_EQ(conversation->canSend(), can) << address;
    }
    EXPECT_FALSE(view.sidebar()->rows()[0]->selected());
}

TEST_F(MessagesWindowTest, GroupFilterChosenInThePopUpFallsBackWhenTheGroupGoes) {
    phone.threads[0].groups = {"Work"};
    auto& view = makeView();
    connectVisible();
    settle(view);
    auto* popUp = view.sidebar()->filterPopUp();
    QAction* work = nullptr;
    for (QAction* a : popUp->menu()->actions())
        if (a->text() == "Work") work = a;
    ASSERT_TRUE(work);
    work->trigger();  // the pop-up is replaced while its own choice runs
    QCoreApplication::processEvents();
    ASSERT_EQ(view.sidebar()->shownCount(), 1u);
    EXPECT_EQ(view.sidebar()->filterPopUp()->current(), "Work");
    model->devices.modify([&](auto& devices) { devices.at(device).threads[0].groups.clear(); });
    settle(view);
    EXPECT_EQ(view.sidebar()->filter().filter, "All");
    EXPECT_EQ(view.sidebar()->shownCount(), 2u);
}

TEST_F(MessagesWindowTest, LongListsLayOutOnlyTheRowsInView) {
    phone.threads.clear();
    for (int i = 1; i <= 30; ++i)
        phone.threads.push_back(SmsThreadSummary{i, {"+1555010" + std::to_string(i)}, "s", 9000 - i, 0, {}, {}});
    auto& view = makeView();
    connectVisible();
    settle(view);
    auto* sidebar = view.sidebar();
    ASSERT_EQ(sidebar->shownCount(), 30u);
    const auto laidOut = sidebar->rows().size();
    EXPECT_LT(laidOut, 16u);
    EXPECT_EQ(sidebar->rows().front()->thread().id, 1);
    // The keyboard walks past the viewport; the rows follow and the model opens each one.
    sidebar->setFocus();
    for (int i = 0; i < 29; ++i) {
        QTest::keyClick(sidebar, Qt::Key_Down);
        settle(view);
    }
    ASSERT_TRUE(model->conversation->has_value());
    EXPECT_EQ((*model->conversation)->threadId, 29);
    QTest::keyClick(sidebar, Qt::Key_Down);
    QTest::keyClick(sidebar, Qt::Key_Down);  // held at the last row
    settle(view);
    EXPECT_EQ((*model->conversation)->threadId, 30);
    const auto rows = sidebar->rows();
    EXPECT_LE(rows.size(), laidOut);
    const auto selected = std::find_if(rows.begin(), rows.end(), [](auto* r) { return r->selected(); });
    ASSERT_NE(selected, rows.end());
    EXPECT_EQ((*selected)->thread().id, 30);
    EXPECT_TRUE((*selected)->visibleRegion().boundingRect().height() > 0);
}

// A list with more to come ends in Show More, centred under the rows.
TEST_F(MessagesWindowTest, ShowMoreSitsCentredUnderTheRows) {
    phone.threads.clear();
    for (int i = 1; i <= 31; ++i)
        phone.threads.push_back(SmsThreadSummary{i, {"+1555010" + std::to_string(i)}, "s", 9000 - i, 0, {}, {}});
    auto& view = makeView();
    connectVisible();
    settle(view);
    QWidget* more = view.sidebar()->showMoreButton();
    ASSERT_TRUE(more->isVisibleTo(view.sidebar()));
    const QRect row = view.sidebar()->rows().front()->geometry();
    EXPECT_NEAR(more->geometry().center().x(), row.center().x(), 1);
    EXPECT_GT(more->geometry().top(), row.bottom());
}

TEST_F(MessagesWindowTest, LinksOpenOnlyKnownSchemesAndPhoneNumbersCallThroughThePhone) {
    const std::string text = "Menu at https://example.com/menu or call +1 555 010 0199 today";
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", text, 4000, SmsBox::inbox, true, false, {}}};
    MemoryUrlOpener opener;
    UrlOpener::setShared(&opener);
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* transcript = view.detail()->conversation()->transcript();
    const auto& rows = transcript->rows();
    ASSERT_EQ(rows.size(), 2u);  // the day chip and the message
    ASSERT_EQ(rows[1].links.size(), 2u);
    QWidget* canvas = transcript->widget();
    const QString shown = rows[1].text;
    QTest::mouseClick(canvas, Qt::LeftButton, {}, transcript->textPoint(1, int(shown.indexOf("example"))));
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], "https://example.com/menu");
    // Plain words are no link.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, transcript->textPoint(1, int(shown.indexOf("Menu"))));
    EXPECT_EQ(opener.opened.size(), 1u);
    phone.answer = false;
    // A phone number offers its menu under the number; calling goes through the phone.
    const auto titles = pickFromNextMenu(QStringLiteral("Call with Pixel 7"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, transcript->textPoint(1, int(shown.indexOf("555"))));
    EXPECT_EQ(*titles, (QStringList{"Call with Pixel 7", "Send Message", "Copy Phone Number"}));
    ASSERT_EQ(phone.sentOfType("messages-dial").size(), 1u);
    EXPECT_EQ(opener.opened.size(), 1u);
    UrlOpener::setShared(nullptr);
    // Send Message starts a new message to the number, even where a conversation with it exists.
    const auto message = pickFromNextMenu(QStringLiteral("Send Message"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, transcript->textPoint(1, int(shown.indexOf("555"))));
    ASSERT_TRUE(message->contains("Send Message"));
    EXPECT_FALSE(model->conversation->has_value());
    ASSERT_TRUE(model->draftAddress->has_value());
    EXPECT_EQ(**model->draftAddress, "+1 555 010 0199");

    for (const auto& [url, opens] : std::vector<std::pair<std::string, bool>>{
             {"https://example.com", true}, {"HTTP://example.com", true}, {"mailto:a@example.com", true},
             {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"tel:+15550100", false}, {"", false}})
        EXPECT_EQ(MessagesTranscript::openableScheme(url), opens) << url;
}

// A press on an attachment tile becomes a drag of it once the pointer has gone the desktop's drag
// distance, not a point before.
TEST_F(MessagesWindowTest, ATileIsDraggedOnceThePointerWentTheDragDistance) {
    const SmsPart part{5, "image/jpeg", std::string("beach.jpg"), 10};
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Look", 4000, SmsBox::inbox, true, false, {part}}};
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* transcript = view.detail()->conversation()->transcript();
    ASSERT_EQ(transcript->rows().size(), 2u);
    const QRect tile = transcript->tileRect(1, 0);
    ASSERT_FALSE(tile.isEmpty());
    std::vector<std::int64_t> dragged;
    transcript->makeDrag = [&](std::int64_t messageId, const SmsPart&) -> QMimeData* {
        dragged.push_back(messageId);
        return nullptr;
    };
    QWidget* canvas = transcript->widget();
    const QPoint from = tile.topLeft() + QPoint(4, 4);
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    };
    const int distance = QApplication::startDragDistance();
    ASSERT_GT(distance, 1);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + QPoint(distance - 1, 0), Qt::LeftButton);
    EXPECT_TRUE(dragged.empty()) << "a drag a point short of the distance";
    send(QEvent::MouseMove, from + QPoint(distance, 0), Qt::LeftButton);
    EXPECT_EQ(dragged, std::vector<std::int64_t>{71});
    send(QEvent::MouseButtonRelease, from + QPoint(distance, 0), Qt::NoButton);
}

TEST_F(MessagesWindowTest, AttachmentTileFetchesThenPreviewsAndSaves) {
    const SmsPart part{5, "image/jpeg", std::string("beach.jpg"), 0};
    const Bytes jpeg = testing::makeJpeg(40, 30);
    SmsPart sized = part;
    sized.size = std::int64_t(jpeg.size());
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Look", 4000, SmsBox::inbox, true, false, {sized}}};
    phone.parts[{71, 5, PartVariant::full}] = jpeg;
    test::TempFolder downloads("messages-downloads");
    test::ScopedEnvironment env;
    env.set("XDG_DOWNLOAD_DIR", downloads.path().string());
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* transcript = view.detail()->conversation()->transcript();
    ASSERT_EQ(transcript->rows().size(), 2u);
    ASSERT_EQ(transcript->rows()[1].parts.size(), 1u);
    const QRect tile = transcript->tileRect(1, 0);
    ASSERT_FALSE(tile.isEmpty());
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, tile.center());
    deliver();
    settle(view);
    // The click previews once it can no longer become a double click.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        deliver();
        return FilePreviewPanel::existing() && FilePreviewPanel::existing()->isVisible();
    }, 3000));
    auto* panel = FilePreviewPanel::existing();
    EXPECT_EQ(panel->content().kind, FilePreviewContent::Kind::image);
    EXPECT_EQ(panel->content().image.size(), QSize(40, 30));
    // A second click on the same tile closes the panel again; Space on the tile opens it once more.
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, tile.center());
    deliver();
    settle(view);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 3000));
    QTest::keyClick(transcript->widget(), Qt::Key_Space);
    deliver();
    settle(view);
    EXPECT_TRUE(panel->isVisible());
    QTest::keyClick(transcript->widget(), Qt::Key_Space);
    deliver();
    settle(view);
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(transcript->onPart);
    std::vector<fs::path> revealed;
    bool shows = true;
    // The desktop answers a request to show a file later, as its file manager does.
    view.detail()->conversation()->reveal = [&](const fs::path& file, std::function<void(bool)> done) {
        revealed.push_back(file);
        QTimer::singleShot(0, &view, [done, answer = shows] { done(answer); });
    };
    EXPECT_TRUE(transcript->savedRect(1, 0).isEmpty());
    transcript->onPart(71, sized, MessagesTranscript::PartAction::saveToDownloads);
    deliver();
    settle(view);
    ASSERT_TRUE(fs::exists(downloads / "beach.jpg"));
    EXPECT_EQ(test::readFile(downloads / "beach.jpg").size(), jpeg.size());
    // The note under the tile names the folder, and its link shows the saved copy.
    const QRect saved = transcript->savedRect(1, 0);
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_GT(saved.top(), transcript->tileRect(1, 0).bottom());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript->widget());
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) names << list->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains("Saved to " + QString::fromStdString(downloads.path().filename().string())))
        << names.join(" | ").toStdString();
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, transcript->revealRect(1, 0).center());
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], downloads / "beach.jpg");
    // Where nothing can show the folder, the note says where the copy lies, and the link stays to
    // try again; a later click that shows it brings the folder's name back.
    const auto noteNames = [&] {
        QStringList all;
        for (int i = 0; i < list->childCount(); ++i) all << list->child(i)->text(QAccessible::Name);
        return all;
    };
    // The note follows the desktop's answer on its own, with no refresh of the window asked for.
    const auto answered = [&] {
        queue.drain();
        QCoreApplication::processEvents();
    };
    shows = false;
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, transcript->revealRect(1, 0).center());
    answered();
    ASSERT_EQ(revealed.size(), 2u);
    EXPECT_TRUE(noteNames().contains(unshownNote(downloads.path())))
        << noteNames().join(" | ").toStdString();
    EXPECT_FALSE(transcript->revealRect(1, 0).isEmpty());
    shows = true;
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, transcript->revealRect(1, 0).center());
    answered();
    EXPECT_TRUE(noteNames().contains("Saved to " + QString::fromStdString(downloads.path().filename().string())))
        << noteNames().join(" | ").toStdString();

    // A copy saved elsewhere after one nothing could show is a new copy: the note names its folder.
    shows = false;
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, transcript->revealRect(1, 0).center());
    settle(view);
    ASSERT_TRUE(noteNames().contains(unshownNote(downloads.path())));
    test::TempFolder elsewhere("messages-save-as");
    QTimer chooser;
    chooser.setInterval(10);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        chooser.stop();
        dialog->selectFile(QString::fromStdString((elsewhere / "kept.jpg").string()));
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's Save button does
    });
    chooser.start();
    transcript->onPart(71, sized, MessagesTranscript::PartAction::saveAs);
    deliver();
    settle(view);
    ASSERT_TRUE(fs::exists(elsewhere / "kept.jpg"));
    EXPECT_TRUE(noteNames().contains("Saved to " + QString::fromStdString(elsewhere.path().filename().string())))
        << noteNames().join(" | ").toStdString();
}

// Space with no tile clicked yet previews the transcript's last tile, as a click on it would.
TEST_F(MessagesWindowTest, SpaceBeforeAnyClickPreviewsTheLastTile) {
    const Bytes first = testing::makeJpeg(40, 30), last = testing::makeJpeg(24, 36);
    const SmsPart a{5, "image/jpeg", std::string("first.jpg"), std::int64_t(first.size())};
    const SmsPart b{6, "image/jpeg", std::string("last.jpg"), std::int64_t(last.size())};
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "One", 4000, SmsBox::inbox, true, false, {a}},
                         SmsMessage{72, 7, "+15550107", "Two", 5000, SmsBox::inbox, true, false, {b}}};
    phone.parts[{71, 5, PartVariant::full}] = first;
    phone.parts[{72, 6, PartVariant::full}] = last;
    auto& view = makeView();
    openConversation(7);
    settle(view);
    if (auto* open = FilePreviewPanel::existing()) open->hide();
    auto* transcript = view.detail()->conversation()->transcript();
    transcript->widget()->setFocus();
    QTest::keyClick(transcript->widget(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        deliver();
        QCoreApplication::processEvents();
        return FilePreviewPanel::existing() && FilePreviewPanel::existing()->isVisible();
    }, 3000));
    EXPECT_EQ(FilePreviewPanel::existing()->content().image.size(), QSize(24, 36));
    FilePreviewPanel::existing()->hide();
}

// The window's own Show in Files, through the real reveal: with no file manager and a desktop that
// opens no folder, the note says where the copy lies; a file manager on the session bus that shows
// the copy brings the folder's note back.
TEST_F(MessagesWindowTest, ShowInFilesTellsWhetherTheFileManagerShowedTheCopy) {
    SmsPart part{5, "image/jpeg", std::string("beach.jpg"), 0};
    const Bytes jpeg = testing::makeJpeg(40, 30);
    part.size = std::int64_t(jpeg.size());
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Look", 4000, SmsBox::inbox, true, false, {part}}};
    phone.parts[{71, 5, PartVariant::full}] = jpeg;
    test::TempFolder downloads("messages-downloads");
    test::PrivateBus bus;
    test::ScopedEnvironment env;
    env.set("XDG_DOWNLOAD_DIR", downloads.path().string());
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    MemoryUrlOpener opener;
    opener.accepts = false;
    UrlOpener::setShared(&opener);
    MessagesWindow window(*model);
    window.show();
    auto& view = *window.view();
    openConversation(7);
    settle(view);
    auto* transcript = view.detail()->conversation()->transcript();
    ASSERT_TRUE(transcript->onPart);
    transcript->onPart(71, part, MessagesTranscript::PartAction::saveToDownloads);
    deliver();
    settle(view);
    ASSERT_TRUE(fs::exists(downloads / "beach.jpg"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript->widget());
    const auto noted = [&](const QString& note) {
        for (int i = 0; i < list->childCount(); ++i)
            if (list->child(i)->text(QAccessible::Name) == note) return true;
        return false;
    };
    const QString savedNote = "Saved to " + QString::fromStdString(downloads.path().filename().string());
    const QString lostNote = unshownNote(downloads.path());
    const auto showInFiles = [&] {
        ASSERT_FALSE(transcript->revealRect(1, 0).isEmpty());
        QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, transcript->revealRect(1, 0).center());
    };
    // No file manager, and the desktop opens no folder.
    showInFiles();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle(view);
        return noted(lostNote);
    }, 10000));
    EXPECT_EQ(opener.opened, std::vector<std::string>{FileRevealer::fileUrl(downloads.path())});
    // A file manager that shows it brings the folder's note back.
    test::FileManagerStandIn manager(bus.address());
    showInFiles();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        settle(view);
        return noted(savedNote);
    }, 10000));
    ASSERT_EQ(manager.shown().size(), 1u);
    EXPECT_EQ(manager.shown()[0], std::vector<std::string>{FileRevealer::fileUrl(downloads / "beach.jpg")});
    EXPECT_EQ(opener.opened.size(), 1u);
    UrlOpener::setShared(nullptr);
}

TEST_F(MessagesWindowTest, DroppedPicturesGoOutOnceWithTheTextOnTheFirst) {
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    const auto dropAndWait = [&](std::vector<MessagesPicture::Item> items) { return dropped(*conversation, std::move(items)); };
    const int bare = conversation->composer()->height();
    QImage green(800, 600, QImage::Format_RGB32);
    green.fill(Qt::green);
    test::TempFolder folder("drop");
    std::ofstream(folder / "note.txt") << "words";
    ASSERT_TRUE(dropAndWait({green, folder / "note.txt", green}));
    ASSERT_EQ(conversation->staged().size(), 2u);
    EXPECT_EQ(conversation->dropNote(), std::optional<QString>("Only pictures can be sent by text message"));
    EXPECT_EQ(conversation->composer()->stagedTiles().size(), 2u);
    // The composer grows by the staged row, so its tiles stand above the text field, not on it.
    settle(view);
    EXPECT_GT(conversation->composer()->height(), bare + conversation->composer()->stagedTiles().front()->height());
    // Only ten may wait; the rest of a drop is dropped without a note.
    ASSERT_TRUE(dropAndWait(std::vector<MessagesPicture::Item>(12, green)));
    EXPECT_EQ(conversation->staged().size(), 10u);
    EXPECT_FALSE(conversation->dropNote());

    conversation->composer()->setText("Caption");
    conversation->sendComposed();
    ASSERT_EQ(phone.pictures.size(), 10u);
    EXPECT_EQ(phone.pictures[0].text, "Caption");
    EXPECT_EQ(phone.pictures[1].text, "");
    EXPECT_EQ(phone.pictures[0].mime, "image/jpeg");
    EXPECT_TRUE(conversation->staged().empty());
    EXPECT_EQ(conversation->composer()->text(), "");
    conversation->sendComposed();  // nothing staged and no text: nothing goes out again
    EXPECT_EQ(phone.pictures.size(), 10u);

    // Refused by the model (the phone went away): everything stays staged, the text too.
    ASSERT_TRUE(dropAndWait({green, green}));
    conversation->composer()->setText("Again");
    model->disconnect(device, channel);
    conversation->sendComposed();
    EXPECT_EQ(conversation->staged().size(), 2u);
    EXPECT_EQ(conversation->composer()->text(), "Again");
    EXPECT_EQ(phone.pictures.size(), 10u);
}

TEST_F(MessagesWindowTest, DropWithoutSendPermissionIsRefusedWithANote) {
    phone.capabilities.send = false;
    auto& view = makeView(Shown::no);
    openConversation(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    QImage picture(800, 600, QImage::Format_RGB32);
    EXPECT_FALSE(conversation->drop({picture}));
    EXPECT_TRUE(conversation->staged().empty());
    EXPECT_EQ(conversation->dropNote(),
              std::optional<QString>("Sending is off until SMS send permission is allowed on Android"));
    EXPECT_FALSE(conversation->composer()->field()->isEnabled());
}

// A phone whose texts Tandril may not read says so in the detail pane, and Open on Android asks that
// phone to show the permission.
TEST_F(MessagesWindowTest, WithoutSmsPermissionOpenOnAndroidAsksThatPhone) {
    phone.capabilities.read = false;
    phone.capabilities.send = false;
    std::vector<std::string> asked;
    model->openPermission = [&](const std::string& id) { asked.push_back(id); };
    auto& view = makeView();
    connectVisible();
    settle(view);
    MessagesStateScreen* screen = nullptr;
    for (auto* s : test::all<MessagesStateScreen>(view.detail()))
        if (s->isVisibleTo(&view)) screen = s;
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->state().title, "Allow SMS on Android");
    ASSERT_NE(screen->actionButton(), nullptr);
    ASSERT_TRUE(screen->actionButton()->isVisibleTo(&view));
    EXPECT_EQ(screen->actionButton()->accessibleName(), "Open on Android");
    QTest::mouseClick(screen->actionButton(), Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<std::string>{device});
}

// A dropped item refused says why: a picture too large to send says so, not that it is no picture,
// and the note stays with the thread it was dropped on.
TEST_F(MessagesWindowTest, DropNotesSayWhyAndStayWithTheirThread) {
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    const auto dropAndWait = [&](std::vector<MessagesPicture::Item> items) { return dropped(*conversation, std::move(items)); };
    test::TempFolder folder("drop-notes");
    // A picture's header that claims 60000 x 60000 pixels over a few bytes: too large to decode.
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
        const auto put = [&](int at, quint32 v) {
            for (int k = 0; k < 4; ++k) png[at + k] = char((v >> (24 - 8 * k)) & 0xff);
        };
        put(16, 60000);
        put(20, 60000);
        quint32 crc = 0xffffffffu;  // over the header chunk's type and data
        for (int k = 12; k < 29; ++k) {
            crc ^= quint8(png[k]);
            for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        put(29, ~crc);
        std::ofstream(folder / "huge.png", std::ios::binary).write(png.constData(), png.size());
    }
    std::ofstream(folder / "broken.jpg", std::ios::binary) << std::string("\xFF\xD8\xFF\xE0", 4) << "not really a picture";
    std::ofstream(folder / "note.txt") << "words";
    QImage green(400, 300, QImage::Format_RGB32);
    green.fill(Qt::green);

    struct Case {
        std::vector<MessagesPicture::Item> items;
        std::optional<QString> note;
    };
    const std::vector<Case> cases{
        {{folder / "huge.png"}, QString::fromUtf8(MessagesPicture::tooLarge)},
        {{green, folder / "huge.png"}, QString::fromUtf8(MessagesPicture::tooLarge)},
        {{folder / "note.txt", folder / "huge.png"}, QString::fromUtf8(MessagesPicture::notAPicture)},
        {{folder / "broken.jpg"}, QString::fromUtf8(MessagesPicture::notAPicture)},
        {{green}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(dropAndWait(cases[i].items)) << i;
        EXPECT_EQ(conversation->dropNote(), cases[i].note) << i;
    }
    EXPECT_EQ(MessagesPicture::chosen(folder / "huge.png").refusal, QString::fromUtf8(MessagesPicture::tooLarge));

    // Refused on one thread, then another opened: its composer starts without that note.
    ASSERT_TRUE(dropAndWait({folder / "note.txt"}));
    ASSERT_TRUE(conversation->dropNote());
    model->open(8);
    deliver();
    settle(view);
    EXPECT_FALSE(conversation->dropNote()) << "the note followed into the next thread";
    EXPECT_FALSE(conversation->composer()->dropNote()->isVisibleTo(conversation));
}

TEST_F(MessagesWindowTest, DraggedAttachmentHandsOverTheFetchedFile) {
    const Bytes jpeg = testing::makeJpeg(40, 30);
    const SmsPart part{5, "image/jpeg", std::string("beach.jpg"), std::int64_t(jpeg.size())};
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Look", 4000, SmsBox::inbox, true, false, {part}}};
    phone.parts[{71, 5, PartVariant::full}] = jpeg;
    openConversation(7);
    // The drop target's request waits while the phone answers, as the app's nested loop would.
    int waits = 0;
    MessagesAttachmentDrag drag(*model, device, 71, part, [&](const std::function<bool()>& done) {
        ++waits;
        deliver();
        return done();
    });
    EXPECT_TRUE(drag.hasFormat("text/uri-list"));
    EXPECT_FALSE(drag.hasFormat("text/plain"));
    const QList<QUrl> urls = drag.urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(waits, 1);
    const fs::path file = urls[0].toLocalFile().toStdString();
    EXPECT_EQ(test::readFile(file).size(), jpeg.size());
    EXPECT_EQ(drag.urls(), urls);  // fetched once
    EXPECT_EQ(waits, 1);

    // A part the phone no longer has: the target gets nothing, after the wait.
    const SmsPart gone{6, "image/jpeg", std::string("gone.jpg"), 10};
    MessagesAttachmentDrag missing(*model, device, 71, gone, [&](const std::function<bool()>& done) {
        deliver();
        return done();
    });
    EXPECT_TRUE(missing.urls().isEmpty());
}

// What a person sees: the conversation list's pane inset from the window's edges, the open row
// highlighted, the received bubble on the left and the sent one on the accent on the right.
TEST_F(MessagesWindowTest, ScreenshotShowsThePaneRowsAndBubbles) {
    phone.messages[7].push_back(SmsMessage{73, 7, "+15550107", "Sent from here", 5500, SmsBox::sent, true, false, {}});
    auto& view = makeView();
    openConversation(7);
    settle(view);
    const QImage shot = view.grab().toImage();
    const auto folder = fs::path(TANDRIL_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    shot.save(QString::fromStdString((folder / "messages-window.png").string()));

    const auto scheme = lumo::LumoAppearance::colorScheme();
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
    };
    // The pane: 288 wide at 900, 8 in from the left, top and bottom.
    const QColor paneColour = QColor(shot.pixel(8 + 144, 620 - 30));
    EXPECT_NE(QColor(shot.pixel(3, 300)).rgba(), paneColour.rgba()) << "the pane reaches the window's edge";
    EXPECT_NE(QColor(shot.pixel(8 + 288 + 3, 620 - 30)).rgba(), paneColour.rgba()) << "the pane is too wide";
    EXPECT_NE(QColor(shot.pixel(8 + 144, 620 - 4)).rgba(), paneColour.rgba()) << "the pane reaches the bottom edge";
    EXPECT_EQ(QColor(shot.pixel(8 + 20, 620 - 30)).rgba(), paneColour.rgba());
    // The open conversation's row (the first) carries the highlight.
    const auto rows = view.sidebar()->rows();
    ASSERT_FALSE(rows.empty());
    ASSERT_TRUE(rows[0]->selected());
    const QPoint rowPoint = rows[0]->mapTo(&view, QPoint(rows[0]->width() - 40, 4));
    EXPECT_TRUE(near(QColor(shot.pixel(rowPoint)), lumo::LumoColor::keyTint().resolve(scheme)))
        << QColor(shot.pixel(rowPoint)).name().toStdString();
    // The sent bubble sits at the right edge of the transcript on the accent fill (the key, not a
    // text ink).
    auto* transcript = view.detail()->conversation()->transcript();
    const QPoint transcriptBottomRight = transcript->mapTo(&view, QPoint(transcript->width(), transcript->height()));
    bool accent = false;
    const QColor accentColour = lumo::LumoColor::key().resolve(scheme);
    for (int y = transcriptBottomRight.y() - 1; y > transcriptBottomRight.y() - 60 && !accent; --y)
        accent = near(QColor(shot.pixel(transcriptBottomRight.x() - 24, y)), accentColour);
    EXPECT_TRUE(accent) << "no sent bubble at the transcript's right foot";
    // The received bubbles stand out from the transcript's ground on the left, above the sent one.
    int received = 0;
    const QPoint transcriptLeft = transcript->mapTo(&view, QPoint(24, 0));
    const int middle = transcript->mapTo(&view, QPoint(transcript->width() / 2, 0)).x();
    for (int y = transcriptLeft.y(); y < transcriptBottomRight.y(); ++y)
        if (!near(QColor(shot.pixel(transcriptLeft.x(), y)), QColor(shot.pixel(middle, y)))) ++received;
    EXPECT_GE(received, 40) << "no received bubbles on the left";
}


// A state screen builds its button once for a state: the same state set again keeps the button (a
// pointer over it or the keyboard on it stays there) and presses the newest action, and a state
// that changes only the button's emphasis shows it as that kind.
TEST(MessagesStateScreenView, TheButtonIsKeptForTheSameStateAndFollowsItsEmphasis) {
    test::ensureOffscreenApp();
    MessagesStateScreen screen;
    screen.resize(600, 400);
    screen.show();
    MessagesDetailState state;
    state.symbol = lumo::LumoSymbolName::objectLock;
    state.title = QStringLiteral("Allow SMS on Android");
    state.detail = QStringLiteral("Choose Open on Android.");
    state.action = MessagesDetailState::Action::openPermission;
    state.primary = true;
    std::vector<int> acted;
    screen.setState(state, [&] { acted.push_back(1); });
    const auto* first = dynamic_cast<lumo::LumoDesktopButton*>(screen.actionButton());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind(), lumo::LumoDesktopButton::Kind::primary);
    const QPointer<QWidget> kept(screen.actionButton());
    screen.setState(state, [&] { acted.push_back(2); });
    EXPECT_EQ(screen.actionButton(), kept.data()) << "the same state built its button again";
    ASSERT_NE(screen.actionButton(), nullptr);
    QTest::mouseClick(screen.actionButton(), Qt::LeftButton);
    EXPECT_EQ(acted, std::vector<int>{2});

    state.primary = false;
    screen.setState(state, [] {});
    const auto* plain = dynamic_cast<lumo::LumoDesktopButton*>(screen.actionButton());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->kind(), lumo::LumoDesktopButton::Kind::glass);
}

// The working glyph is a ring with a gap, so that its turning shows: three quarters of it drawn.
TEST(MessagesStateScreenView, TheWorkingRingLeavesAQuarterOpen) {
    test::ensureOffscreenApp();
    MessagesStateScreen screen;
    screen.resize(400, 300);
    screen.show();
    MessagesDetailState state;
    state.glyph = MessagesDetailState::Glyph::working;
    screen.setState(state, [] {});
    QCoreApplication::processEvents();
    const QImage shot = screen.grab().toImage();
    // Alone on the screen, the ring's tile is in its middle; the ring runs 14 points from its centre.
    const QPointF centre(screen.width() / 2.0, screen.height() / 2.0);
    const QRgb ground = shot.pixel(0, 0);
    int inked = 0;
    for (int i = 0; i < 24; ++i) {
        const double a = i * 2 * M_PI / 24;
        const QPoint at = (centre + 14 * QPointF(std::cos(a), -std::sin(a))).toPoint();
        inked += shot.pixel(at) != ground;
    }
    EXPECT_GE(inked, 16) << "the ring is not drawn";
    EXPECT_LE(inked, 20) << "the ring is closed: nothing shows it turning";
}

TEST(MessagesScrollEdgesRules, FadesAndIndicatorFollowTheMetrics) {
    using M = MessagesScrollEdges::Metrics;
    struct Case {
        M m;
        double top, bottom;
    };
    for (const auto& c : std::vector<Case>{{{0, 2400, 600}, 0, 28},
                                           {{10, 2400, 600}, 10, 28},
                                           {{900, 2400, 600}, 20, 28},
                                           {{1790, 2400, 600}, 20, 10},
                                           {{1800, 2400, 600}, 20, 0},
                                           {{-30, 2400, 600}, 0, 28},  // bounced past the top
                                           {{0, 300, 600}, 0, 0}}) {
        EXPECT_EQ(MessagesScrollEdges::topFade(c.m), c.top) << c.m.offset;
        EXPECT_EQ(MessagesScrollEdges::bottomFade(c.m), c.bottom) << c.m.offset;
    }
    // 600 visible of 2,400, scrolled half way: a 148-point indicator 226 points down, 3 in from the edge.
    const auto half = MessagesScrollEdges::indicator({900, 2400, 600}, 300);
    ASSERT_TRUE(half);
    EXPECT_EQ(*half, QRectF(291, 226, 6, 148));
    EXPECT_EQ(MessagesScrollEdges::indicator({0, 2400, 600}, 300)->top(), 4);
    EXPECT_EQ(MessagesScrollEdges::indicator({1800, 2400, 600}, 300)->bottom(), 596);
    EXPECT_EQ(MessagesScrollEdges::indicator({0, 1e6, 600}, 300)->height(), 36);  // never shorter
    EXPECT_FALSE(MessagesScrollEdges::indicator({0, 601, 600}, 300));  // a point or less to scroll
    EXPECT_TRUE(MessagesScrollEdges::indicator({0, 601.5, 600}, 300));
    EXPECT_FALSE(MessagesScrollEdges::indicator({0, 2400, 8}, 300));  // no track left

    for (const auto& [before, after, step] : std::vector<std::tuple<M, M, bool>>{
             {{0, 2400, 600}, {10, 2400, 600}, true},
             {{10, 2400, 600}, {10, 2400, 600}, false},
             {{10, 2400, 600}, {0, 2000, 600}, false},   // content shrank under the offset
             {{10, 2400, 600}, {20, 2400, 500}, false}})  // the window was resized
        EXPECT_EQ(MessagesScrollEdges::isScrollStep(before, after), step) << after.offset;
}

// Rows of plain text, "line 0" onwards.
std::vector<MessagesTranscript::Row> lines(int count) {
    std::vector<MessagesTranscript::Row> rows;
    for (int i = 0; i < count; ++i) {
        MessagesTranscript::Row row;
        row.text = QStringLiteral("line %1").arg(i);
        rows.push_back(row);
    }
    return rows;
}

TEST(MessagesScrollEdgesView, IndicatorShowsWhileScrollingAndFadesAfterTheLastStep) {
    test::ensureOffscreenApp();
    lumo::LumoAccessibility::setReduceMotion(true);  // the show and hide phases then act at once
    MessagesTranscript transcript;
    transcript.resize(400, 300);
    const auto rows = lines(60);
    transcript.show();
    transcript.setRows(rows);
    QCoreApplication::processEvents();
    auto* edges = transcript.scrollEdges();
    ASSERT_NE(edges, nullptr);
    EXPECT_EQ(transcript.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(edges->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Filling and anchoring the transcript at its foot moved the offset, but with the content: no step.
    EXPECT_FALSE(edges->showing());
    EXPECT_EQ(edges->scrolls(), 0);
    EXPECT_GT(edges->metrics().content, edges->metrics().viewport);
    EXPECT_EQ(MessagesScrollEdges::bottomFade(edges->metrics()), 0);  // at the foot

    transcript.verticalScrollBar()->setValue(transcript.verticalScrollBar()->value() - 100);
    QCoreApplication::processEvents();
    EXPECT_TRUE(edges->showing());
    EXPECT_EQ(edges->indicatorOpacity(), 1);
    EXPECT_EQ(MessagesScrollEdges::bottomFade(edges->metrics()), 28);
    // Part of the hold passes; a further step starts it afresh and the indicator stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return edges->holdRemaining() >= 0 && edges->holdRemaining() < 300; }, 2000));
    EXPECT_TRUE(edges->showing());
    transcript.verticalScrollBar()->setValue(transcript.verticalScrollBar()->value() - 10);
    QCoreApplication::processEvents();
    EXPECT_GT(edges->holdRemaining(), 500);
    EXPECT_TRUE(edges->showing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !edges->showing(); }, 2000));
    EXPECT_EQ(edges->indicatorOpacity(), 0);
    EXPECT_EQ(edges->scrolls(), 2);
    // A resize that moves the offset is no scroll step.
    transcript.resize(400, 200);
    QCoreApplication::processEvents();
    EXPECT_FALSE(edges->showing());
    lumo::LumoAccessibility::setReduceMotion(false);
}

// A short transcript sits at the foot of its viewport; when the viewport shrinks (the call bar
// shows) or grows again, the newest row stays in view at the foot.
TEST(MessagesTranscriptView, NewestRowStaysAtTheFootWhenTheViewportChanges) {
    test::ensureOffscreenApp();
    MessagesTranscript transcript;
    transcript.resize(400, 300);
    const auto rows = lines(4);
    transcript.show();
    transcript.setRows(rows);
    QCoreApplication::processEvents();
    const auto footGap = [&] {
        // Between the newest bubble's bottom and the viewport's, in viewport pixels.
        const QRect last = transcript.bubbleRect(rows.size() - 1);
        return transcript.viewport()->height() - (last.bottom() - transcript.verticalScrollBar()->value());
    };
    const int anchored = footGap();
    EXPECT_GE(anchored, 0);
    EXPECT_LT(anchored, 40);
    for (const int height : {120, 60, 300, 500}) {
        transcript.resize(400, height);
        QCoreApplication::processEvents();
        transcript.setRows(rows);  // the refresh that follows a change, with the same rows
        EXPECT_EQ(footGap(), anchored) << height;
    }
}

// A body's line breaks break the bubble's lines; the column stays at most 720 points wide in a
// wide window, centred, with 48 points kept free on the side away from the sender.
TEST(MessagesTranscriptView, LineBreaksBreakLinesAndTheColumnStaysNarrow) {
    test::ensureOffscreenApp();
    MessagesTranscript transcript;
    transcript.resize(1200, 400);
    transcript.show();
    MessagesTranscript::Row one, two, wide, failed;
    one.text = "one";
    two.text = "one\ntwo";
    wide.text = QString(400, QLatin1Char('w'));
    wide.outgoing = true;
    // The widest bubble leaves room in the column for the marks beside it.
    failed = wide;
    failed.failed = failed.retry = true;
    transcript.setRows({one, two, wide, failed});
    QCoreApplication::processEvents();
    EXPECT_GT(transcript.bubbleRect(1).height(), transcript.bubbleRect(0).height() + 8);
    EXPECT_GT(transcript.textPoint(1, 5).y(), transcript.textPoint(1, 2).y());
    const int width = transcript.viewport()->width();
    const int columnLeft = (width - 720) / 2;
    EXPECT_EQ(transcript.bubbleRect(0).left(), columnLeft);
    EXPECT_LE(transcript.bubbleRect(2).right(), columnLeft + 720);
    EXPECT_GE(transcript.bubbleRect(2).left(), columnLeft + 48);
    ASSERT_FALSE(transcript.asideRect(3).isEmpty());
    EXPECT_LT(transcript.asideRect(3).right(), transcript.bubbleRect(3).left());
    EXPECT_GE(transcript.asideRect(3).left(), columnLeft);
}

// A failed message's retry mark: a round button of 24 points beside the warning, its sync glyph
// drawn within the middle 12 points, in the middle.
TEST(MessagesTranscriptView, TheRetryMarksGlyphStaysInTheMiddleOfItsCircle) {
    test::ensureOffscreenApp();
    MessagesTranscript transcript;
    transcript.resize(900, 300);
    transcript.show();
    MessagesTranscript::Row failed;
    failed.text = "not sent";
    failed.outgoing = true;
    failed.failed = failed.retry = true;
    transcript.setRows({failed});
    QCoreApplication::processEvents();
    const QImage shot = transcript.widget()->grab().toImage();
    const QRect aside = transcript.asideRect(0);
    ASSERT_EQ(aside.height(), 24);
    const QRect circle(aside.right() - 23, aside.top(), 24, 24);
    // The glyph's ink: what differs from the circle's own fill, well inside its edge.
    const QRgb fill = shot.pixel(circle.left() + 3, circle.center().y());
    QRect ink;
    for (int y = circle.top(); y <= circle.bottom(); ++y)
        for (int x = circle.left(); x <= circle.right(); ++x) {
            const double dx = x + 0.5 - (circle.left() + 12), dy = y + 0.5 - (circle.top() + 12);
            if (dx * dx + dy * dy <= 9.5 * 9.5 && shot.pixel(x, y) != fill) ink |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(ink.isEmpty());
    const int left = ink.left() - circle.left(), right = circle.right() - ink.right(), top = ink.top() - circle.top(),
              bottom = circle.bottom() - ink.bottom();
    const std::string where = "the glyph's margins " + std::to_string(left) + " " + std::to_string(top) + " " +
                              std::to_string(right) + " " + std::to_string(bottom);
    EXPECT_TRUE(circle.adjusted(6, 6, -6, -6).contains(ink)) << where;
    EXPECT_LE(std::abs(left - right), 1) << where;
    EXPECT_LE(std::abs(top - bottom), 1) << where;
    EXPECT_GE(ink.width(), 9);
    EXPECT_GE(ink.height(), 9);
}

// A tile that could not be fetched draws the problem's glyph where it has one (no connection) and the
// kind's glyph otherwise; a picture with no preview on the phone shows only the kind's glyph, in the
// middle, without a sentence.
TEST(MessagesTranscriptView, ProblemTilesDrawTheProblemsGlyphOrTheKinds) {
    test::ensureOffscreenApp();
    MessagesTranscript transcript;
    transcript.phoneName = "Pixel 7";
    transcript.resize(900, 1400);
    transcript.show();
    const auto failed = [](AttachmentProblem p) { return std::optional<AttachmentState>(AttachmentState::failed(p)); };
    MessagesTranscript::Row row;
    row.messageId = 1;
    row.parts = {SmsPart{1, "image/jpeg", std::string("a.jpg"), 100}, SmsPart{2, "video/mp4", std::string("b.mp4"), 100},
                 SmsPart{3, "image/jpeg", std::string("c.jpg"), 100}, SmsPart{4, "video/mp4", std::string("d.mp4"), 100},
                 SmsPart{5, "image/jpeg", std::string("e.jpg"), 100}};
    row.previews = {failed(AttachmentProblem::unreachable), failed(AttachmentProblem::unreachable),
                    failed(AttachmentProblem::tooBig), failed(AttachmentProblem::tooBig), failed(AttachmentProblem::noPreview)};
    transcript.setRows({row});
    QCoreApplication::processEvents();
    const QImage shot = transcript.widget()->grab().toImage();
    const auto inner = [&](std::size_t k) { return transcript.tileRect(0, k).adjusted(12, 12, -12, -12); };
    // The 20 rows from the first one drawn on inside the tile's margin: the notice's glyph.
    const auto glyph = [&](std::size_t k) {
        const QRect r = inner(k);
        const QRgb ground = shot.pixel(r.topLeft());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (shot.pixel(x, y) != ground) return shot.copy(QRect(r.left(), y, r.width(), 20));
        return QImage();
    };
    for (std::size_t k = 0; k < 5; ++k) ASSERT_FALSE(glyph(k).isNull()) << k;
    EXPECT_EQ(glyph(0), glyph(1)) << "no connection shows its own glyph for a photo and a video alike";
    EXPECT_NE(glyph(2), glyph(3)) << "other problems show the kind's glyph";
    EXPECT_NE(glyph(0), glyph(2));
    const QRect plain = inner(4);
    const QRect middle(plain.center() - QPoint(14, 14), QSize(29, 29));
    int drawn = 0;
    for (int y = plain.top(); y <= plain.bottom(); ++y)
        for (int x = plain.left(); x <= plain.right(); ++x)
            drawn += !middle.contains(x, y) && shot.pixel(x, y) != shot.pixel(plain.topLeft());
    EXPECT_EQ(drawn, 0) << "a picture without a preview shows a sentence or a second glyph";
    // Try Again is drawn at the foot of a tile a new try may mend (no connection), and of no other.
    const auto footInk = [&](std::size_t k) {
        const QRect tile = transcript.tileRect(0, k);
        const QRect foot(tile.left() + 12, tile.bottom() - 12 - 18, tile.width() - 24, 18);
        int ink = 0;
        for (int y = foot.top(); y <= foot.bottom(); ++y)
            for (int x = foot.left(); x <= foot.right(); ++x) ink += shot.pixel(x, y) != shot.pixel(inner(k).topLeft());
        return ink;
    };
    EXPECT_GT(footInk(0), 0) << "no Try Again under a tile that could not be reached";
    EXPECT_EQ(footInk(2), 0) << "Try Again under a tile too big to fetch";
}

TEST(MessagesTranscriptMenus, LinkAndTileMenusListTheirEntries) {
    const auto titles = [](const auto& entries) {
        QStringList out;
        for (const auto& [title, action] : entries) out.push_back(title.isEmpty() ? QStringLiteral("-") : title);
        return out;
    };
    using K = MessageLink::Kind;
    const QString share = QStringLiteral("Share\u2026");
    for (const auto& [kind, expected] : std::vector<std::pair<K, QStringList>>{
             {K::web, {"Open Link", "Copy Link", "-", share}},
             {K::email, {"Send Email", "Copy Email Address", "-", share}},
             {K::phone, {"Call with Pixel 7", "Send Message", "Copy Phone Number"}},
             {K::address, {"Show in Maps", "Copy Address", "-", share}}})
        EXPECT_EQ(titles(MessagesTranscript::linkMenu(MessageLink{kind, {0, 3}, "abc"}, "Pixel 7")), expected);
    const QStringList unsaved{"Open", "Quick Look", "-", "Save to Downloads", "Save As\u2026", "-", "Copy", share};
    EXPECT_EQ(titles(MessagesTranscript::partMenu(false)), unsaved);
    QStringList saved = unsaved;
    saved.insert(5, "Show in Files");
    EXPECT_EQ(titles(MessagesTranscript::partMenu(true)), saved);

    // What Copy of a share leaves: a file as its URL; an address as the address and its text.
    const auto types = [](const std::vector<PasteboardEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& [type, bytes] : entries) out.push_back(type + "=" + std::string(bytes.begin(), bytes.end()));
        return out;
    };
    EXPECT_EQ(types(MessagesShare::entries({fs::path("/tmp/a b.png")})),
              (std::vector<std::string>{std::string(PasteboardTypes::fileURL) + "=file:///tmp/a%20b.png"}));
    EXPECT_EQ(types(MessagesShare::entries({MessagesShare::Address{"https://example.com/"}})),
              (std::vector<std::string>{std::string(PasteboardTypes::url) + "=https://example.com/",
                                        std::string(PasteboardTypes::string) + "=https://example.com/"}));
    EXPECT_EQ(types(MessagesShare::entries({std::string("1 Main St")})),
              (std::vector<std::string>{std::string(PasteboardTypes::string) + "=1 Main St"}));
}

TEST_F(MessagesWindowTest, LinksHoverUnderTheirOwnIndexAndCopyWhatTheirKindLeaves) {
    const std::string text = "See https://example.com/a now";
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", text, 4000, SmsBox::inbox, true, false, {}}};
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    auto* transcript = conversation->transcript();
    ASSERT_EQ(transcript->rows().size(), 2u);
    // A link before the real one whose range runs past the text: plain, yet the real one keeps index 1.
    auto rows = transcript->rows();
    const auto real = rows[1].links.at(0);
    rows[1].links = {MessageLink{MessageLink::Kind::web, {2, 400}, "x"}, real};
    transcript->setRows(rows);
    QWidget* canvas = transcript->widget();
    QTest::mouseMove(canvas, transcript->textPoint(1, int(real.range.location) + 3));
    ASSERT_TRUE(transcript->hoveredLink());
    EXPECT_EQ(*transcript->hoveredLink(), std::make_pair(std::size_t(1), std::size_t(1)));
    EXPECT_EQ(canvas->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(canvas, transcript->textPoint(1, 0));  // "See": plain text, though inside the bad range
    EXPECT_FALSE(transcript->hoveredLink());
    EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);

    auto board = std::make_shared<MemoryPasteboard>();
    conversation->pasteboard = board;
    transcript->onLinkAction(real, MessagesTranscript::LinkAction::copy);
    ASSERT_TRUE(board->data(PasteboardTypes::url));
    const auto address = *board->data(PasteboardTypes::url);
    EXPECT_EQ(std::string(address.begin(), address.end()), "https://example.com/a");
    const auto plain = *board->data(PasteboardTypes::string);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), real.destination);
    transcript->onLinkAction(MessageLink{MessageLink::Kind::address, {0, 3}, "1 Main St"}, MessagesTranscript::LinkAction::copy);
    EXPECT_FALSE(board->data(PasteboardTypes::url));
    const auto street = *board->data(PasteboardTypes::string);
    EXPECT_EQ(std::string(street.begin(), street.end()), "1 Main St");
}

TEST_F(MessagesWindowTest, NewMessageAddressTakesTheFocusAMomentAfterItAppears) {
    auto& view = makeView();
    view.activateWindow();
    connectVisible();
    settle(view);
    QTest::mouseClick(view.sidebar()->newMessageButton(), Qt::LeftButton);
    settle(view);
    auto* field = view.detail()->conversation()->addressField();
    ASSERT_TRUE(field->isVisible());
    const auto focused = [&] { return view.focusWidget() == field->editor(); };
    EXPECT_FALSE(focused());
    EXPECT_TRUE(QTest::qWaitFor(focused, 2000));
}

TEST_F(MessagesWindowTest, ScreenReadersReadEachBubbleAndDayAsItsOwnElement) {
    using Row = MessagesTranscript::Row;
    const auto row = [](Row::Kind kind, const char* text, bool outgoing, bool failed, const char* status) {
        Row r;
        r.kind = kind;
        r.text = QString::fromUtf8(text);
        r.outgoing = outgoing;
        r.failed = failed;
        r.status = QString::fromUtf8(status);
        r.sending = kind == Row::Kind::pending && !failed;
        return r;
    };
    for (const auto& [r, expected] : std::vector<std::pair<Row, QString>>{
             {row(Row::Kind::message, "Hi", false, false, ""), "Received: Hi"},
             {row(Row::Kind::message, "Yo", true, false, ""), "Sent: Yo"},
             {row(Row::Kind::message, "Yo", true, true, "Not sent"), "Sent: Yo, Not sent"},
             {row(Row::Kind::pending, "On my way", true, false, "Sending"), "Sent: On my way, sending"},
             {row(Row::Kind::chip, "Today", false, false, ""), "Today"}})
        EXPECT_EQ(MessagesTranscript::spoken(r), expected);

    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* transcript = view.detail()->conversation()->transcript();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript->widget());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);  // the day and two messages
    EXPECT_EQ(list->child(0)->role(), QAccessible::Heading);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), "Received: Hi there");
    // One second apart, one run: only the second ends it and says its time.
    EXPECT_EQ(list->child(2)->text(QAccessible::Name), "Received: See you at six, " + QString::fromStdString(MessagesModel::time(5000)));
    EXPECT_EQ(list->indexOfChild(list->child(2)), 2);
    const QRect bubble = list->child(2)->rect();
    EXPECT_EQ(bubble.size(), transcript->bubbleRect(2).size());
    EXPECT_EQ(list->childAt(bubble.center().x(), bubble.center().y()), list->child(2));
    EXPECT_EQ(list->child(2)->parent(), list);
}

// The transcript's own screens, in the order they are tried: loading, failed with its retry, empty,
// and the new message's hint.
TEST_F(MessagesWindowTest, TranscriptShowsItsStatesAndItsRetryReloads) {
    phone.messages[7].clear();
    auto& view = makeView();
    connectVisible();
    phone.answer = false;
    model->open(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    auto* screen = conversation->transcriptState();
    ASSERT_TRUE(screen->isVisibleTo(&view));
    EXPECT_FALSE(conversation->transcript()->isVisibleTo(&view));
    EXPECT_EQ(screen->state().glyph, MessagesDetailState::Glyph::working);
    EXPECT_EQ(screen->state().detail, "Getting this conversation from Pixel 7");
    EXPECT_EQ(screen->accessibleName(), "Getting this conversation from Pixel 7");

    clock.advance(MessagesModel::listTimeout / 1e9 + 1);
    queue.drain();
    settle(view);
    EXPECT_EQ(screen->state().glyph, MessagesDetailState::Glyph::failed);
    EXPECT_EQ(screen->state().detail, "Couldn\u2019t load messages: Android didn\u2019t answer");
    ASSERT_TRUE(screen->failure());
    ASSERT_TRUE(screen->failure()->retryButton());
    EXPECT_EQ(screen->failure()->retryButton()->accessibleName(), "Try Again");
    const auto asked = phone.sentOfType("messages-list-thread").size();
    QTest::mouseClick(screen->failure()->retryButton(), Qt::LeftButton);
    EXPECT_EQ(phone.sentOfType("messages-list-thread").size(), asked + 1);
    settle(view);
    EXPECT_EQ(screen->state().glyph, MessagesDetailState::Glyph::working);

    phone.answer = true;
    model->reloadConversation();  // not failed now: nothing is asked
    EXPECT_EQ(phone.sentOfType("messages-list-thread").size(), asked + 1);
    phone.handle(phone.sentOfType("messages-list-thread").back());
    deliver();
    settle(view);
    EXPECT_EQ(screen->state().detail, "No messages in this conversation yet.");
    EXPECT_EQ(screen->state().symbol, lumo::LumoSymbolName::objectTopic);

    model->startNewMessage();
    settle(view);
    EXPECT_EQ(screen->state().detail, "Enter a phone number, then type your message. It is sent as SMS from Pixel 7.");
    EXPECT_EQ(screen->state().symbol, lumo::LumoSymbolName::actionEdit);
}

// Times stand at the end of each run and beside a queued message; a shortened message ends in an
// ellipsis and says why; a message the phone failed to send offers Try Again, which sends it again.
// A failed message the phone keeps only as a shortened copy is not sent again: sending that copy
// would deliver the cut text as if it were the message. It shows its failure, without Try Again.
TEST_F(MessagesWindowTest, FailedShortenedCopyOffersNoTryAgain) {
    phone.messages[7] = {SmsMessage{74, 7, "+15550107", "The start of a long story", 4000, SmsBox::failed, true, true, {}}};
    auto& view = makeView();
    openConversation(7);
    settle(view);
    const auto& rows = view.detail()->conversation()->transcript()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1].failed);
    EXPECT_TRUE(rows[1].truncated);
    EXPECT_FALSE(rows[1].retry);
    for (const auto& [title, action] : MessagesTranscript::rowMenu(rows[1])) EXPECT_NE(title, "Try Again");
}

TEST_F(MessagesWindowTest, BubblesShowRunTimesQueuedShortenedAndTryAgain) {
    const std::int64_t day = 20 * 86'400'000ll + 12 * 3'600'000ll;  // noon, far from midnight in any zone
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Hi there", day, SmsBox::inbox, true, false, {}},
                         SmsMessage{72, 7, "+15550107", "Are you coming", day + 599'999, SmsBox::inbox, true, false, {}},
                         SmsMessage{73, 7, "+15550107", "Waiting to go", day + 700'000, SmsBox::queued, true, false, {}},
                         SmsMessage{74, 7, "+15550107", "This did not go", day + 701'000, SmsBox::failed, true, false, {}},
                         SmsMessage{75, 7, "+15550107", "A long story cut", day + 800'000, SmsBox::inbox, true, true, {}}};
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    auto* transcript = conversation->transcript();
    const auto& rows = transcript->rows();
    ASSERT_EQ(rows.size(), 6u);  // the day, then five messages
    EXPECT_EQ(rows[0].kind, MessagesTranscript::Row::Kind::chip);
    EXPECT_EQ(rows[1].time, "");  // continued 599,999 ms later
    EXPECT_EQ(rows[2].time, QString::fromStdString(MessagesModel::time(day + 599'999)));
    EXPECT_EQ(rows[3].time, QString::fromStdString(MessagesModel::time(day + 700'000)));
    EXPECT_TRUE(rows[3].queued);
    EXPECT_TRUE(rows[4].failed);
    EXPECT_EQ(rows[4].status, "Not sent");
    EXPECT_TRUE(rows[4].retry);
    EXPECT_TRUE(rows[5].truncated);
    EXPECT_EQ(MessagesTranscript::spoken(rows[2]), "Received: Are you coming, " + rows[2].time);
    // A failed message ends its run too: its time is spoken though the failure mark takes its place.
    EXPECT_EQ(MessagesTranscript::spoken(rows[4]), "Sent: This did not go, " + rows[4].time + ", Not sent");

    QWidget* canvas = transcript->widget();
    const auto tipAt = [&](QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, canvas->mapToGlobal(at));
        QApplication::sendEvent(canvas, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(transcript->asideRect(3).center()), "Queued on Android");
    EXPECT_EQ(tipAt(transcript->bubbleRect(5).center()), "Shortened; the full text is on Android");
    // The ellipsis is drawn, not part of the copied text.
    EXPECT_GT(transcript->textPoint(5, int(rows[5].text.size()) + 1).x(), transcript->textPoint(5, int(rows[5].text.size())).x());
    auto board = std::make_shared<MemoryPasteboard>();
    conversation->pasteboard = board;
    transcript->onRow(rows[5], MessagesTranscript::RowAction::copyText);
    const auto copied = board->data(PasteboardTypes::string);
    ASSERT_TRUE(copied);
    EXPECT_EQ(std::string(copied->begin(), copied->end()), "A long story cut");

    // The queued bubble is dimmed: its accent is paler than the failed one's below it.
    const QImage shot = canvas->grab().toImage();
    const auto folder = fs::path(TANDRIL_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    shot.save(QString::fromStdString((folder / "messages-bubbles.png").string()));
    const QColor queued(shot.pixel(transcript->bubbleRect(3).right() - 4, transcript->bubbleRect(3).center().y()));
    const QColor failed(shot.pixel(transcript->bubbleRect(4).right() - 4, transcript->bubbleRect(4).center().y()));
    EXPECT_LT(queued.hsvSaturation(), failed.hsvSaturation()) << queued.name().toStdString() << " " << failed.name().toStdString();

    // Try Again beside the failed message sends its whole body again; the send control follows it.
    const QRect aside = transcript->asideRect(4);
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(tipAt(QPoint(aside.right() - 4, aside.center().y())), "Try Again");
    phone.answer = false;
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(aside.right() - 4, aside.center().y()));
    const auto sends = phone.sentOfType("messages-send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0]["text"], "This did not go");
    settle(view);
    EXPECT_EQ(conversation->composer()->sendControl()->state(), lumo::LumoConfirmState::working("Sending"));
    EXPECT_FALSE(rows.back().sending);  // its progress is the send control's
}

// Reading history does not stop a send from showing: the list goes to its end, as it does when
// another thread opens.
TEST_F(MessagesWindowTest, SendingOrOpeningAnotherThreadGoesToTheEnd) {
    phone.messages[7].clear();
    for (int i = 0; i < 40; ++i)
        phone.messages[7].push_back(SmsMessage{100 + i, 7, "+15550107", "Message " + std::to_string(i), 1000 + i * 1000, SmsBox::inbox, true, false, {}});
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    auto* bar = conversation->transcript()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);
    phone.answer = false;
    conversation->composer()->setText("Back in a minute");
    conversation->sendComposed();
    settle(view);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);
    model->open(8);
    settle(view);
    phone.answer = true;
    model->open(7);
    deliver();
    settle(view);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// "Load Earlier" stands above the first message while the phone has older ones, and shows the
// wait while they come.
TEST_F(MessagesWindowTest, LoadEarlierAsksForThePageBeforeTheFirstMessage) {
    phone.messages[7].clear();
    for (int i = 0; i < 60; ++i)
        phone.messages[7].push_back(SmsMessage{100 + i, 7, "+15550107", "Message " + std::to_string(i), 1000 + i * 1000, SmsBox::inbox, true, false, {}});
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* transcript = view.detail()->conversation()->transcript();
    ASSERT_TRUE(transcript->earlier()->isVisibleTo(&view));
    EXPECT_EQ(transcript->earlierButton()->accessibleName(), "Load Earlier");
    transcript->verticalScrollBar()->setValue(0);
    phone.answer = false;
    QTest::mouseClick(transcript->earlierButton(), Qt::LeftButton);
    const auto asks = phone.sentOfType("messages-list-thread");
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_TRUE(asks.back().contains("beforeDate"));
    settle(view);
    EXPECT_EQ(transcript->earlier()->state(), lumo::LumoConfirmState::working("Getting earlier messages"));
    phone.answer = true;
    phone.handle(asks.back());
    deliver();
    settle(view);
    EXPECT_FALSE(transcript->earlier()->isVisibleTo(&view));
    EXPECT_EQ(model->conversation->value().messages.size(), 60u);
}

// Text in a bubble is selected with the pointer; the bubble's menu then copies the selection first,
// and Ctrl+C does the same. A click on a link still opens it rather than selecting.
TEST_F(MessagesWindowTest, BubbleTextSelectsAndCopiesWhileLinksStillOpen) {
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Meet at https://example.org/map today", 4000, SmsBox::inbox, true, false, {}}};
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* conversation = view.detail()->conversation();
    auto board = std::make_shared<MemoryPasteboard>();
    conversation->pasteboard = board;
    auto* transcript = conversation->transcript();
    QWidget* canvas = transcript->widget();
    QTest::mousePress(canvas, Qt::LeftButton, {}, transcript->textPoint(1, 0) - QPoint(1, 0));
    QTest::mouseMove(canvas, transcript->textPoint(1, 3));
    QMouseEvent move(QEvent::MouseMove, QPointF(transcript->textPoint(1, 7) - QPoint(1, 0)), canvas->mapToGlobal(QPointF(transcript->textPoint(1, 7))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, transcript->textPoint(1, 7) - QPoint(1, 0));
    EXPECT_EQ(transcript->selectedText(), "Meet at");
    const auto titles = pickFromNextMenu("Copy Selection");
    QContextMenuEvent menu(QContextMenuEvent::Mouse, transcript->textPoint(1, 2), canvas->mapToGlobal(transcript->textPoint(1, 2)));
    QApplication::sendEvent(canvas, &menu);
    EXPECT_EQ(*titles, (QStringList{"Copy Selection", "Copy"}));
    auto copied = board->data(PasteboardTypes::string);
    ASSERT_TRUE(copied);
    EXPECT_EQ(std::string(copied->begin(), copied->end()), "Meet at");
    board->write({});
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    copied = board->data(PasteboardTypes::string);
    ASSERT_TRUE(copied);
    EXPECT_EQ(std::string(copied->begin(), copied->end()), "Meet at");

    std::vector<MessageLink> opened;
    transcript->onLink = [&](const MessageLink& link) { opened.push_back(link); };
    QTest::mouseClick(canvas, Qt::LeftButton, {}, transcript->textPoint(1, 12));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].destination, "https://example.org/map");
    EXPECT_EQ(transcript->selectedText(), "Meet at");  // a link's click leaves the selection alone
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(transcript->selectedText(), "");
}

// Tiles: a thumbnail sized from its picture, a video with its length, a file row with its progress
// and Stop, a failed thumbnail's Try Again; placeholder cards for a phone without parts.
// A tile whose thumbnail is on its way shows a mark that turns; a thumbnail that came but does not
// decode gets the general notice with Try Again, which asks the phone again; a screen reader can
// run Quick Look on the tile; and a drag fetches nothing until the drop target asks for the file.
TEST_F(MessagesWindowTest, TilesTurnWhileLoadingRetryAnUndecodableThumbnailAndOfferQuickLook) {
    const Bytes jpeg = testing::makeJpeg(40, 30);
    const SmsPart photo{1, "image/jpeg", std::string("beach.jpg"), std::int64_t(jpeg.size())};
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Look", 4000, SmsBox::inbox, true, false, {photo}}};
    const std::string garbage = "not a picture at all";
    phone.parts[{71, 1, PartVariant::thumb}] = Bytes(garbage.begin(), garbage.end());
    phone.parts[{71, 1, PartVariant::full}] = jpeg;
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* transcript = view.detail()->conversation()->transcript();
    const auto partRequests = [&] { return phone.sentOfType("messages-part").size(); };
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QCoreApplication::processEvents();
        return partRequests() >= 1;
    }, 2000));
    settle(view);
    // Still to come: the mark turns.
    ASSERT_TRUE(transcript->loadingMarksTurn());
    const int angle = transcript->loadingMarkAngle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return transcript->loadingMarkAngle() != angle; }, 2000)) << "the loading mark stands still";

    deliver();  // the bytes arrive and do not decode
    settle(view);
    EXPECT_FALSE(transcript->loadingMarksTurn());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript->widget());
    ASSERT_TRUE(list);
    QAccessibleInterface* tile = nullptr;
    QAccessibleInterface* tryAgain = nullptr;
    for (int i = 0; i < list->childCount(); ++i) {
        auto* c = list->child(i);
        if (c->role() == QAccessible::Button && c->text(QAccessible::Name).startsWith("Photo")) tile = c;
        if (c->role() == QAccessible::Button && c->text(QAccessible::Name) == "Try Again") tryAgain = c;
    }
    ASSERT_TRUE(tile);
    ASSERT_TRUE(tryAgain) << "an undecodable thumbnail offers no Try Again";
    const std::size_t asked = partRequests();
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, transcript->widget()->mapFromGlobal(tryAgain->rect().center()));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QCoreApplication::processEvents();
        return partRequests() > asked;
    }, 2000)) << "Try Again did not ask the phone again";
    deliver();
    settle(view);

    // A screen reader's Quick Look fetches the file and shows it.
    ASSERT_TRUE(tile->actionInterface());
    EXPECT_TRUE(tile->actionInterface()->actionNames().contains("Quick Look"));
    tile->actionInterface()->doAction("Quick Look");
    deliver();
    settle(view);
    ASSERT_TRUE(FilePreviewPanel::existing());
    EXPECT_TRUE(FilePreviewPanel::existing()->isVisible());
    FilePreviewPanel::existing()->hide();

    // A drag carries its formats only: the file is fetched when the drop target asks.
    const SmsPart other{2, "image/jpeg", std::string("other.jpg"), std::int64_t(jpeg.size())};
    phone.parts[{71, 2, PartVariant::full}] = jpeg;
    const std::size_t before = partRequests();
    std::unique_ptr<QMimeData> drag(transcript->makeDrag(71, other));
    ASSERT_TRUE(drag);
    EXPECT_TRUE(drag->hasUrls());
    QCoreApplication::processEvents();
    EXPECT_EQ(partRequests(), before) << "the drag's start fetched the file";
}

// A conversation row reads out as one element with its title, time and snippet.
TEST_F(MessagesWindowTest, RowsReadTheirTitleTimeAndSnippet) {
    auto& view = makeView();
    connectVisible();
    settle(view);
    const auto rows = view.sidebar()->rows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0]->accessibleName(),
              "Ann, " + QString::fromStdString(MessagesModel::relativeDate(5000)) + ", See you at six");
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(rows[0]);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(QAccessible::Name), rows[0]->accessibleName());
    // An empty snippet adds nothing.
    SmsThreadSummary quiet = rows[1]->thread();
    quiet.snippet = "";
    EXPECT_EQ(MessagesThreadRow::spokenName(quiet),
              QString::fromStdString(quiet.addresses[0]) + " +1, " + QString::fromStdString(MessagesModel::relativeDate(quiet.date)));
}

TEST_F(MessagesWindowTest, AttachmentTilesShowTheirStatesAndPlaceholdersAskForAnUpdate) {
    const SmsPart photo{1, "image/jpeg", std::string("beach.jpg"), 2000};
    const SmsPart video{2, "video/mp4", std::nullopt, std::nullopt};
    const SmsPart file{3, "application/pdf", std::string("menu.pdf"), 1500};
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "", 4000, SmsBox::inbox, true, false, {photo, video, file}},
                         SmsMessage{72, 7, "+15550107", "\U0001F4F7 Photo\n\U0001F3AC Video\nHello", 5000, SmsBox::inbox, true, false, {}}};
    phone.parts[{71, 1, PartVariant::thumb}] = testing::makeJpeg(80, 60);
    auto& view = makeView();
    openConversation(7);
    settle(view);
    auto* transcript = view.detail()->conversation()->transcript();
    // Coming into view asks for each thumbnail.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QCoreApplication::processEvents();
        return phone.sentOfType("messages-part").size() >= 1;
    }, 2000));
    const AttachmentKey thumb{device, 71, 1, PartVariant::thumb};
    model->setPreviewAttachment(thumb, AttachmentState::preview({testing::makeJpeg(80, 60), 4000, 3000, std::nullopt}), photo);
    model->setPreviewAttachment({device, 71, 2, PartVariant::thumb}, AttachmentState::preview({testing::makeJpeg(30, 60), std::nullopt, std::nullopt, 59'500}), video);
    model->setPreviewAttachment({device, 71, 3, PartVariant::full}, AttachmentState::loading(0.426), file);
    model->setPreviewAttachment({device, 71, 2, PartVariant::full}, AttachmentState::loading(), video);
    settle(view);
    const auto& rows = transcript->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(transcript->tileRect(1, 0).size(), QSize(220, 165));
    EXPECT_EQ(transcript->tileRect(1, 1).size(), QSize(110, 220));  // decoded: 30 × 60
    EXPECT_EQ(transcript->tileRect(1, 2).size(), QSize(240, 40));
    EXPECT_EQ(MessagesTranscript::duration(59'499), "0:59");
    EXPECT_EQ(MessagesTranscript::duration(59'500), "1:00");
    EXPECT_EQ(MessagesTranscript::duration(4'503'000), "75:03");
    EXPECT_EQ(MessagesTranscript::duration(std::numeric_limits<std::int64_t>::max()).size() > 0, true);
    EXPECT_EQ(MessagesTranscript::fileDetail(file, rows[1].originals[2], "Pixel 7"), "Getting from Pixel\u00a07 \u00b7 42%");
    EXPECT_EQ(MessagesTranscript::fileDetail(file, std::nullopt, "Pixel 7"),
              lumo::LumoResourceKinds::typeWord("menu.pdf") + QString(" \u00b7 ") + QString::fromStdString(AttachmentCache::sizeText(1500)));
    EXPECT_EQ(MessagesTranscript::fileDetail(file, AttachmentState::loading(), "Pixel 7"), "Getting from Pixel\u00a07\u2026");
    EXPECT_EQ(MessagesTranscript::tileHelp(photo, std::nullopt, "Pixel 7"), "beach.jpg \u00b7 on Pixel 7. Click for Quick Look; drag to save.");
    EXPECT_EQ(MessagesTranscript::tileHelp(photo, AttachmentState::failed(AttachmentProblem::tooBig), "Pixel 7"),
              QString::fromStdString(AttachmentProblems::text(AttachmentProblem::tooBig, "photo", "Pixel 7")));

    // What a screen reader finds: the tiles as buttons, the video's stop, the cards' sentence.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript->widget());
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) names << list->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains("Photo")) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains("Video, getting it from Pixel 7")) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains("Stop getting the video")) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains("menu.pdf, getting it from Pixel 7")) << names.join(" | ").toStdString();
    const QImage shot = transcript->widget()->grab().toImage();
    const auto folder = fs::path(TANDRIL_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    shot.save(QString::fromStdString((folder / "messages-tiles.png").string()));

    // Stop drops the full file's transfer: the ring goes and the row's detail returns. Its help says
    // what a click there does, over the tile's own.
    const QRect videoTile = transcript->tileRect(1, 1);
    const QRect fileRow = transcript->tileRect(1, 2);
    const auto tipAt = [&](QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, transcript->widget()->mapToGlobal(at));
        QApplication::sendEvent(transcript->widget(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(videoTile.center()), "Stop");
    EXPECT_EQ(tipAt(QPoint(fileRow.right() - 16, fileRow.center().y())), "Stop");
    // The file row's ring is 24 points wide, 4 in from the row's right edge: its left edge is Stop,
    // the point before it the row's own.
    EXPECT_EQ(tipAt(QPoint(fileRow.right() - 27, fileRow.center().y())), "Stop");
    EXPECT_NE(tipAt(QPoint(fileRow.right() - 28, fileRow.center().y())), "Stop");
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, videoTile.center());
    EXPECT_EQ(model->attachments->count({device, 71, 2, PartVariant::full}), 0u);
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, QPoint(fileRow.right() - 16, fileRow.center().y()));
    EXPECT_EQ(model->attachments->count({device, 71, 3, PartVariant::full}), 0u);

    // A retryable failure offers Try Again under its sentence, which asks for the thumbnail again.
    model->setPreviewAttachment(thumb, AttachmentState::failed(AttachmentProblem::unreachable), photo);
    settle(view);
    list = QAccessible::queryAccessibleInterface(transcript->widget());
    QAccessibleInterface* tryAgain = nullptr;
    for (int i = 0; i < list->childCount(); ++i)
        if (list->child(i)->text(QAccessible::Name) == "Try Again") tryAgain = list->child(i);
    ASSERT_TRUE(tryAgain);
    const auto parts = phone.sentOfType("messages-part").size();
    const QPoint at = transcript->widget()->mapFromGlobal(tryAgain->rect().center());
    QTest::mouseClick(transcript->widget(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(model->attachments->count(thumb) == 0 || model->attachments->at(thumb).isLoading());
    EXPECT_GT(phone.sentOfType("messages-part").size(), parts);

    // Without the phone's part features, leading placeholder lines become cards.
    model->setPreviewFeatures(device, std::nullopt);
    settle(view);
    const auto& again = transcript->rows();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].text, "Hello");
    EXPECT_EQ(again[2].placeholders, (std::vector<std::string>{"photo", "video"}));
    EXPECT_FALSE(transcript->cardRect(2, 1).isEmpty());
    EXPECT_LT(transcript->cardRect(2, 1).bottom(), transcript->bubbleRect(2).top());
    list = QAccessible::queryAccessibleInterface(transcript->widget());
    int cards = 0;
    for (int i = 0; i < list->childCount(); ++i)
        cards += list->child(i)->text(QAccessible::Name) == "Update Tandril on Pixel\u00a07 to see attachments";
    EXPECT_EQ(cards, 2);
}

// A tile takes its picture's shape within the tile's bounds: a panorama or a strip still gets a tile
// wide and tall enough to see and to click.
TEST_F(MessagesWindowTest, TilesFollowTheirPicturesShapeWithinTheTilesBounds) {
    const SmsPart panorama{1, "image/jpeg", std::string("bay.jpg"), 2000};
    const SmsPart strip{2, "image/jpeg", std::string("tower.jpg"), 2000};
    const SmsPart tall{3, "image/jpeg", std::string("door.jpg"), 2000};
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "", 4000, SmsBox::inbox, true, false, {panorama, strip, tall}}};
    auto& view = makeView();
    openConversation(7);
    settle(view);
    const auto preview = [&](std::int64_t part, std::int64_t width, std::int64_t height, const SmsPart& of) {
        model->setPreviewAttachment({device, 71, part, PartVariant::thumb},
                                    AttachmentState::preview({testing::makeJpeg(40, 40), width, height, std::nullopt}), of);
    };
    preview(1, 4000, 100, panorama);
    preview(2, 100, 1000, strip);
    preview(3, 1000, 2000, tall);
    settle(view);
    auto* transcript = view.detail()->conversation()->transcript();
    ASSERT_EQ(transcript->rows().size(), 2u);  // the day, then the message
    EXPECT_EQ(transcript->tileRect(1, 0).size(), QSize(220, 72));
    EXPECT_EQ(transcript->tileRect(1, 1).size(), QSize(72, 720));
    EXPECT_EQ(transcript->tileRect(1, 2).size(), QSize(110, 220));
}

// Rows: one person's glyph or several people's, the unread count as the row's value; a group's
// subtitle says replies go to everyone.
TEST_F(MessagesWindowTest, RowsTellUnreadAndGroupsSayRepliesGoToEveryone) {
    EXPECT_EQ(MessagesAvatar::glyph({}), lumo::LumoSymbolName::personUser);
    EXPECT_EQ(MessagesAvatar::glyph({"+1"}), lumo::LumoSymbolName::personUser);
    EXPECT_EQ(MessagesAvatar::glyph({"+1", "+2"}), lumo::LumoSymbolName::personUsers);
    phone.threads[0].unreadCount = 3;
    auto& view = makeView();
    connectVisible();
    settle(view);
    const auto rows = view.sidebar()->rows();
    ASSERT_EQ(rows.size(), 2u);
    QAccessibleInterface* ann = QAccessible::queryAccessibleInterface(rows[0]);
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(rows[1]);
    ASSERT_TRUE(ann && group);
    EXPECT_EQ(ann->text(QAccessible::Value), "3 unread");
    EXPECT_EQ(group->text(QAccessible::Value), "");
    model->open(8);
    deliver();
    settle(view);
    auto* conversation = view.detail()->conversation();
    EXPECT_EQ(conversation->subtitle(), "2 people \u00b7 MMS");
    EXPECT_EQ(conversation->subtitleLabel()->toolTip(), "Replies go to everyone as one MMS");
    EXPECT_EQ(conversation->subtitleLabel()->accessibleName(), "2 people \u00b7 MMS");
    model->open(7);
    deliver();
    settle(view);
    EXPECT_EQ(conversation->subtitleLabel()->toolTip(), "");
}
}  // namespace
}  // namespace tandril
