// The messages window as a person meets it on a real X server with a window manager: a long
// conversation opened at its end, read back from the screen, scrolled with the wheel and clicked
// through with the pointer and keys (XTest).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QScrollBar>
#include <QWindow>

#include <cmath>
#include <fstream>
#include <iostream>

#include "ContractTest.h"
#include "WindowContract.h"
#include "app/messages-window/MessagesLayout.h"
#include "app/messages-window/MessagesScrollEdges.h"
#include "app/messages-window/MessagesViews.h"
#include "app/messages-window/MessagesWindow.h"
#include "app/messages/MessagesModel.h"
#include "app/style/FilePreview.h"
#include "app/style/PellionStyle.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"
#include "platform/dispatch/MainQueue.h"
#include "support/app/Xdotool.h"
#include "support/messages/MessagesPhone.h"

namespace tandril {
namespace {

using test::WindowContract;

class MessagesContract : public test::ContractTest {
protected:
    MessagesContract() : ContractTest("tandril-contract-messages") {}

    void SetUp() override {
        ContractTest::SetUp();
        if (IsSkipped()) return;
        xdo = std::make_unique<test::Xdotool>(std::getenv("DISPLAY"));
        PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
        phone.threads = {SmsThreadSummary{7, {"+15550107"}, "Message 120", day + count * 120'000, 0, {"Ann"}, {}}};
        // Two minutes apart, theirs and ours in turn, the newest one ours.
        auto& messages = phone.messages[7];
        for (int i = 1; i <= count; ++i)
            messages.push_back(SmsMessage{i, 7, "+15550107", "Message " + std::to_string(i), day + i * 120'000,
                                          i % 2 == 0 ? SmsBox::sent : SmsBox::inbox, true, false, {}});
        // Each test's own cache, as the app keeps one for its run.
        model.attachmentCache = std::make_shared<AttachmentCache>(cache.path());
        model.connect("fp-1", "Pixel 7", channel, phone.sender());
        deliver();
    }
    void TearDown() override {
        PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
        ContractTest::TearDown();
    }
    void deliver() {
        for (int i = 0; i < 4; ++i) {
            phone.deliver(model, "fp-1", channel);
            QApplication::processEvents();
        }
    }
    // Opens the window on the conversation as the app does, with its newest page in.
    MessagesWindow* openAtTheEnd() {
        controller.show("Messages \u00b7 Pixel 7");
        deliver();
        model.open(7);
        deliver();
        auto* window = controller.window();
        const bool shown = test::qtUntil([&] {
            deliver();
            return window->windowHandle() && window->windowHandle()->isExposed() && transcript()->isVisible() &&
                   transcript()->rows().size() > 20;
        });
        EXPECT_TRUE(shown) << "the conversation did not show";
        still();
        return window;
    }
    MessagesTranscript* transcript() const { return controller.window()->view()->detail()->conversation()->transcript(); }
    // Lets the window paint what it has: scroll edges are measured a turn after the geometry, and
    // the screen once two grabs in a row agree.
    static void still() {
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        EXPECT_TRUE(WindowContract::settledScreen()) << "the window never came to rest";
    }
    // The rows whose bubbles lie wholly inside `band` (viewport coordinates), newest last.
    std::vector<std::size_t> rowsWithin(int top, int bottom) const {
        std::vector<std::size_t> found;
        auto* t = transcript();
        const int offset = t->verticalScrollBar()->value();
        for (std::size_t i = 0; i < t->rows().size(); ++i) {
            if (t->rows()[i].kind != MessagesTranscript::Row::Kind::message) continue;
            const QRect r = t->bubbleRect(i).translated(0, -offset);
            if (r.top() >= top && r.bottom() <= bottom) found.push_back(i);
        }
        return found;
    }
    // The lowest contrast of a row's text on the screen now.
    double contrastOf(std::size_t row) const {
        auto* t = transcript();
        const QRect r = t->bubbleRect(row).adjusted(4, 3, -4, -3);
        const QRect global(t->widget()->mapToGlobal(r.topLeft()), r.size());
        return WindowContract::textContrast(WindowContract::screen(), global);
    }
    void save(const std::string& name) const {
        auto* w = controller.window();
        WindowContract::screen().copy(w->frameGeometry()).save(
            QString::fromStdString((WindowContract::screenshotFolder() / ("messages-" + name + ".png")).string()));
    }

    static constexpr int count = 120;
    static constexpr std::int64_t day = 1'767'000'000'000;  // a morning in January 2026
    test::TempFolder cache{"messages-contract-cache"};
    MainQueue queue;
    MessagesModel model{queue};
    testing::MessagesPhone phone;
    Uuid channel = Uuid::random();
    MessagesWindowController controller{model};
    std::unique_ptr<test::Xdotool> xdo;  // once the desk is up
};

// At the end of a long conversation nothing lies below, so the newest messages are not faded: they
// read as clearly as any, ours on the accent and theirs on the pane, in Light and in Dark. One wheel
// notch up both edges fade, and the messages between them stay clear.
TEST_F(MessagesContract, NewestMessagesAreClearAtTheEndAndEdgesFadeOnlyWhereMoreLies) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* t = transcript();
    const int viewport = t->viewport()->height();
    ASSERT_EQ(t->verticalScrollBar()->value(), t->verticalScrollBar()->maximum()) << "it did not open at its end";
    for (const auto choice : {lumo::LumoAppearance::Choice::light, lumo::LumoAppearance::Choice::dark}) {
        const std::string scheme = choice == lumo::LumoAppearance::Choice::dark ? "dark" : "light";
        PellionStyle::wallpaper().setAppearance(choice);
        still();
        save("end-" + scheme);
        EXPECT_EQ(MessagesScrollEdges::bottomFade(t->scrollEdges()->metrics()), 0);
        // The newest two: ours (the last) and theirs, both below the middle of the view.
        const auto near = rowsWithin(viewport / 2, viewport);
        ASSERT_GE(near.size(), 2u);
        const std::size_t ours = near.back(), theirs = near[near.size() - 2];
        ASSERT_TRUE(t->rows()[ours].outgoing);
        ASSERT_FALSE(t->rows()[theirs].outgoing);
        EXPECT_GE(contrastOf(ours), 4.5) << scheme << ": our newest message";
        EXPECT_GE(contrastOf(theirs), 4.5) << scheme << ": their newest message";
    }
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
    still();

    // One notch of the wheel over the transcript, as a person scrolls back.
    const QPoint centre = t->mapToGlobal(t->rect().center());
    const int before = t->verticalScrollBar()->value();
    ASSERT_TRUE(xdo->run({"mousemove", std::to_string(centre.x()), std::to_string(centre.y())}));
    ASSERT_TRUE(xdo->click(centre, 4));
    ASSERT_TRUE(test::qtUntil([&] { return t->verticalScrollBar()->value() < before; }, 5)) << "the wheel did not scroll";
    still();
    save("one-notch-up");
    const auto& metrics = t->scrollEdges()->metrics();
    EXPECT_GT(MessagesScrollEdges::topFade(metrics), 0);
    EXPECT_GT(MessagesScrollEdges::bottomFade(metrics), 0);
    // Clear everywhere outside the two bands: the first and last rows inside them read at 4.5:1.
    const auto clear = rowsWithin(int(lumo::LumoLayout::edgeScrollFadeTop) + 1, viewport - int(lumo::LumoLayout::edgeScrollFadeBottom) - 1);
    ASSERT_GE(clear.size(), 2u);
    EXPECT_GE(contrastOf(clear.front()), 4.5) << "below the top band";
    EXPECT_GE(contrastOf(clear.back()), 4.5) << "above the bottom band";
}

// Fields made in Light take Dark's inks when the appearance changes: the search field's and the
// composer's placeholders and what a person types there read on their fills.
TEST_F(MessagesContract, FieldsTakeTheInksOfTheAppearanceTheyAreShownIn) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* search = window->view()->sidebar()->searchField();
    auto* composer = window->view()->detail()->conversation()->composer()->field();
    const auto contrastIn = [](QWidget* editor) {
        const QRect r = editor->rect();
        return WindowContract::textContrast(WindowContract::screen(), QRect(editor->mapToGlobal(r.topLeft()), r.size()));
    };
    // Placeholders read at 4.5:1 on their fills in both appearances; Light's ink kept in Dark reads
    // at 1:1.
    for (const auto choice : {lumo::LumoAppearance::Choice::light, lumo::LumoAppearance::Choice::dark}) {
        const std::string scheme = choice == lumo::LumoAppearance::Choice::dark ? "dark" : "light";
        PellionStyle::wallpaper().setAppearance(choice);
        still();
        save("fields-" + scheme);
        EXPECT_GE(contrastIn(composer->editor()), 4.5) << "the composer's placeholder in " << scheme;
        EXPECT_GE(contrastIn(search->editor()), 4.5) << "the search field's placeholder in " << scheme;
    }
    xdo->click(composer->mapToGlobal(composer->rect().center()));
    ASSERT_TRUE(test::qtUntil([&] { return composer->editor()->hasFocus(); }, 5));
    xdo->type("Hello there");
    ASSERT_TRUE(test::qtUntil([&] { return composer->text() == "Hello there"; }, 5));
    xdo->click(search->mapToGlobal(search->rect().center()));
    ASSERT_TRUE(test::qtUntil([&] { return search->editor()->hasFocus(); }, 5));
    xdo->type("Message");
    ASSERT_TRUE(test::qtUntil([&] { return search->editor()->text() == "Message"; }, 5));
    still();
    save("fields-dark-typed");
    EXPECT_GE(contrastIn(search->editor()), 4.5) << "text typed in the search field";
    EXPECT_GE(contrastIn(composer->editor()), 4.5) << "text typed in the composer";
}

// A click leaves the keyboard where the person was: typing on after Send goes on in the message,
// and Load Earlier, clicked while the search field has the keys, leaves them there. The page put on
// top keeps the messages being read where they were.
TEST_F(MessagesContract, ClicksLeaveTheFocusAndLoadEarlierKeepsThePlace) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* conversation = window->view()->detail()->conversation();
    auto* composer = conversation->composer();
    xdo->click(composer->field()->mapToGlobal(composer->field()->rect().center()));
    ASSERT_TRUE(test::qtUntil([&] { return composer->field()->editor()->hasFocus(); }, 5));
    xdo->type("Hi");
    ASSERT_TRUE(test::qtUntil([&] { return composer->sendButton()->isEnabled(); }, 5));
    auto* send = composer->sendButton();
    xdo->click(send->mapToGlobal(send->rect().center()));
    ASSERT_TRUE(test::qtUntil([&] {
        deliver();
        return !phone.sentOfType("messages-send").empty();
    }, 10)) << "Send did not send";
    xdo->type("again");
    ASSERT_TRUE(test::qtUntil([&] { return composer->text() == "again"; }, 5))
        << "the keys went to " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");

    auto* t = transcript();
    t->verticalScrollBar()->setValue(0);
    still();
    auto* earlier = t->earlierButton();
    ASSERT_TRUE(test::qtUntil([&] { return earlier->isVisible(); }, 5)) << "no Load Earlier at the top";
    auto* search = window->view()->sidebar()->searchField();
    xdo->click(search->mapToGlobal(search->rect().center()));
    ASSERT_TRUE(test::qtUntil([&] { return search->editor()->hasFocus(); }, 5));
    // What is read now: the first message in view and where it stands.
    const auto read = rowsWithin(0, t->viewport()->height());
    ASSERT_FALSE(read.empty());
    const std::int64_t message = t->rows()[read.front()].messageId;
    const int at = t->bubbleRect(read.front()).top() - t->verticalScrollBar()->value();
    const std::size_t before = t->rows().size();
    save("before-earlier");
    int clicked = 0;
    QObject::connect(static_cast<QAbstractButton*>(earlier), &QAbstractButton::clicked, [&] { ++clicked; });
    xdo->click(earlier->mapToGlobal(earlier->rect().center()));
    ASSERT_TRUE(test::qtUntil([&] {
        deliver();
        return t->rows().size() > before;
    }, 10)) << "the earlier page did not come; clicked " << clicked << " asked " << phone.sentOfType("messages-list-thread").size()
             << " held " << (*model.conversation)->messages.size() << " loading " << (*model.conversation)->loadingEarlier << " next " << (*model.conversation)->next.has_value() << " problems " << phone.problems.size() << " under the pointer " << (QApplication::widgetAt(QCursor::pos()) ? QApplication::widgetAt(QCursor::pos())->metaObject()->className() : "none");
    still();
    save("earlier-page-on-top");
    EXPECT_TRUE(search->editor()->hasFocus()) << "the keys went to "
                                              << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    std::optional<std::size_t> same;
    for (std::size_t i = 0; i < t->rows().size(); ++i)
        if (t->rows()[i].kind == MessagesTranscript::Row::Kind::message && t->rows()[i].messageId == message) same = i;
    ASSERT_TRUE(same);
    EXPECT_EQ(t->bubbleRect(*same).top() - t->verticalScrollBar()->value(), at) << "the place being read moved";
}

// Tab from the recipient goes to the message, so what is typed next lands there: its spaces press
// nothing. Send follows the message, and Attach comes last.
TEST_F(MessagesContract, TabFromTheRecipientGoesToTheMessage) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* conversation = window->view()->detail()->conversation();
    auto* newMessage = window->view()->sidebar()->newMessageButton();
    xdo->click(newMessage->mapToGlobal(newMessage->rect().center()));
    auto* address = conversation->addressField();
    ASSERT_TRUE(test::qtUntil([&] { return address->editor()->hasFocus(); }, 5)) << "the recipient did not take the keys";
    xdo->type("+15550199");
    auto* composer = conversation->composer();
    ASSERT_TRUE(test::qtUntil([&] { return composer->attachButton()->isVisible(); }, 5));
    const auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName().toStdString() : "nothing"; };
    // A dialog that opens runs its own loop: it is noted and closed from inside it.
    bool dialog = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog = true;
            modal->reject();
        }
    });
    watch.start();
    xdo->key("Tab");
    EXPECT_TRUE(test::qtUntil([&] { return composer->field()->editor()->hasFocus(); }, 5)) << "after the recipient: " << focused();
    xdo->type("See you at noon");
    EXPECT_TRUE(test::qtUntil([&] { return composer->text() == "See you at noon"; }, 5)) << "the message holds \""
                                                                                          << composer->text().toStdString() << "\"";
    EXPECT_FALSE(dialog) << "a dialog opened while the message was typed";
    xdo->key("Tab");
    EXPECT_TRUE(test::qtUntil([&] { return composer->sendButton()->hasFocus(); }, 5)) << "after the message: " << focused();
    xdo->key("Tab");
    EXPECT_TRUE(test::qtUntil([&] { return composer->attachButton()->hasFocus(); }, 5)) << "after Send: " << focused();
    EXPECT_EQ(composer->text(), "See you at noon");
}

// Attach sends a picture smaller than the sizes pictures are shrunk to as it is, and a chosen file
// that is no picture says why under the message. The chooser opens in the person's home, then in
// the folder they last chose from. The chooser is driven with the keys from inside
// its own loop: the file's path typed into its name box, then Return.
TEST_F(MessagesContract, AttachSendsASmallPictureAndSaysWhyAFileIsRefused) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* composer = window->view()->detail()->conversation()->composer();
    const std::filesystem::path small = cache / "small.jpg", notes = cache / "notes.png";
    {
        const Bytes jpeg = testing::makeJpeg(200, 150);
        std::ofstream(small, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        std::ofstream(notes) << "not a picture";
    }
    QString openedIn;  // the folder the chooser last opened in
    const auto choose = [&](const std::filesystem::path& file) {
        bool typed = false, seen = false;
        int returns = 0;
        QTimer drive;
        drive.setInterval(100);
        QObject::connect(&drive, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) return;
            if (!seen)
                if (auto* files = qobject_cast<QFileDialog*>(dialog)) openedIn = files->directory().absolutePath();
            seen = true;
            if (!typed) {
                typed = xdo->type(file.string());
            } else if (returns < 4) {
                ++returns;  // the first may only take the name box's completion
                xdo->key("Return");
            } else {
                dialog->reject();
            }
        });
        drive.start();
        auto* attach = composer->attachButton();
        xdo->click(attach->mapToGlobal(attach->rect().center()));
        test::qtUntil([&] { return seen && !QApplication::activeModalWidget(); }, 15);
        return seen;
    };
    ASSERT_TRUE(choose(small)) << "Attach opened no chooser";
    // First in the person's home, then where they last chose a picture.
    EXPECT_EQ(openedIn, QDir::homePath());
    EXPECT_TRUE(test::qtUntil([&] {
        deliver();
        return !phone.sentOfType("messages-send-image").empty();
    }, 10)) << "the 200 x 150 picture was not sent; the note reads \"" << composer->dropNote()->text().toStdString() << "\"";
    EXPECT_FALSE(composer->dropNote()->isVisible());

    ASSERT_TRUE(choose(notes));
    EXPECT_EQ(openedIn, QString::fromStdString(cache.path().string()));
    EXPECT_TRUE(test::qtUntil([&] { return composer->dropNote()->isVisible(); }, 5)) << "a refused file said nothing";
    EXPECT_EQ(composer->dropNote()->text(), "Only pictures can be sent by text message");
    EXPECT_EQ(phone.sentOfType("messages-send-image").size(), 1u);
    still();
    save("attach-refused");
}

// The composer at the scale the run is given (the run is repeated at 1.5 and 2): the message field
// grows by a line inside it, its top and focus ring within the composer, and a staged picture is
// drawn from its thumbnail's own pixels, so above 1x the one-pixel stripes of a small picture still
// show as stripes rather than as the grey of a half-size copy.
TEST_F(MessagesContract, ComposerGrowsWithItsFieldAndDrawsStagedPicturesFromTheirPixels) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    const double ratio = window->devicePixelRatioF();
    const std::string scale = ratio == 1 ? "1x" : ratio == 2 ? "2x" : ratio == 1.5 ? "1.5x" : std::to_string(ratio);
    // Where a widget's point lies on the screen in the server's own pixels, as the pointer goes.
    const auto device = [ratio](QWidget* w, QPoint at) { return (QPointF(w->mapToGlobal(at)) * ratio).toPoint(); };
    auto* conversation = window->view()->detail()->conversation();
    auto* composer = conversation->composer();
    auto* field = composer->field();
    const int oneLine = field->height();
    xdo->click(device(field, field->rect().center()));
    ASSERT_TRUE(test::qtUntil([&] { return field->editor()->hasFocus(); }, 5));
    xdo->type("The first line");
    xdo->key("shift+Return");
    xdo->type("and the second");
    ASSERT_TRUE(test::qtUntil([&] { return composer->text() == "The first line\nand the second" && field->height() > oneLine; }, 5))
        << "the field holds \"" << composer->text().toStdString() << "\" in " << field->height() << " px";
    still();
    WindowContract::screen().save(QString::fromStdString(
        (WindowContract::screenshotFolder() / ("messages-composer-two-lines-" + scale + ".png")).string()));
    const int ring = 4;  // drawn just outside the field
    EXPECT_GE(field->y() - ring, 0) << "the field's top stands " << -(field->y() - ring) << " px above the composer at " << scale;
    EXPECT_LE(field->geometry().bottom(), composer->height());
    EXPECT_EQ(composer->height(), composer->sizeHint().height()) << scale;
    EXPECT_EQ(composer->geometry().bottom(), conversation->height() - 1);

    // A 112-pixel picture of one-pixel stripes, staged as a drop stages it.
    QImage stripes(112, 112, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x) stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const auto file = cache / "stripes.png";
    ASSERT_TRUE(stripes.save(QString::fromStdString(file.string()), "PNG"));
    ASSERT_TRUE(conversation->drop({file}));
    ASSERT_TRUE(test::qtUntil([&] { return composer->stagedTiles().size() == 1 && composer->stagedTiles()[0]->isVisible(); }, 10));
    still();
    const QImage shot = WindowContract::screen();
    shot.save(QString::fromStdString((WindowContract::screenshotFolder() / ("messages-staged-picture-" + scale + ".png")).string()));
    QWidget* tile = composer->stagedTiles()[0];
    EXPECT_GE(tile->y(), 0) << "the tile stands above the composer";
    // The mean step between neighbouring pixels across the tile's middle row, clear of its corners.
    const QPoint from = device(tile, QPoint(tile->width() / 4, tile->height() / 2));
    const QPoint to = device(tile, QPoint(tile->width() * 3 / 4, tile->height() / 2));
    double steps = 0;
    for (int x = from.x(); x < to.x(); ++x) steps += std::abs(qGray(shot.pixel(x + 1, from.y())) - qGray(shot.pixel(x, from.y())));
    const double mean = steps / std::max(1, to.x() - from.x());
    if (ratio > 1) {
        EXPECT_GE(mean, 40) << "at " << scale << " the staged picture is drawn from a half-size copy";
    }
    std::cout << "STAGED " << scale << " mean step " << mean << std::endl;
}

// With a second phone of a long name the device picker stands between the window's own buttons
// and New Message, its name cut to fit, as narrow as the window gets.
TEST_F(MessagesContract, DevicePickerCutsALongNameBetweenTheWindowButtonsAndNewMessage) {
    model.registerDevice("fp-1", "Galaxy Tab S9 FE+ of the upstairs study, the one by the window");
    model.registerDevice("fp-2", "Pixel 8");
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* sidebar = window->view()->sidebar();
    ASSERT_TRUE(test::qtUntil([&] { return sidebar->devicePopUp()->isVisible(); }, 5)) << "no device picker with two phones";
    const auto inWindow = [&](const QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    for (const int width : {window->width(), MessagesLayout::minimum.width()}) {
        window->resize(width, window->height());
        still();
        auto* picker = sidebar->devicePopUp();
        const QRect at = inWindow(picker);
        save("device-picker-" + std::to_string(width));
        EXPECT_LT(at.width(), picker->sizeHint().width()) << "the long name was not cut at " << width;
        EXPECT_FALSE(at.intersects(inWindow(sidebar->newMessageButton()))) << "under New Message at " << width;
        EXPECT_FALSE(at.intersects(inWindow(window->titleBar()))) << "under the window's buttons at " << width;
        EXPECT_TRUE(inWindow(sidebar).contains(at)) << "out of the sidebar at " << width;
    }
}

// Tab walks the window without landing on Load Earlier while it is scrolled out of sight, and the
// transcript, a Tab stop of its own for scrolling by keys, shows a ring when Tab brings the focus.
TEST_F(MessagesContract, TabSkipsLoadEarlierOutOfSightAndRingsTheTranscript) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* t = transcript();
    QWidget* earlier = t->earlierButton();
    ASSERT_TRUE(test::qtUntil([&] { return earlier->isVisibleTo(t); }, 5)) << "no Load Earlier above the conversation";
    auto* search = window->view()->sidebar()->searchField();
    xdo->click(search->mapToGlobal(search->rect().center()));
    ASSERT_TRUE(test::qtUntil([&] { return search->editor()->hasFocus(); }, 5));
    const QRect edge(t->mapToGlobal(QPoint(0, 0)), QSize(t->width(), 6));
    const QImage before = WindowContract::screen().copy(edge);
    bool ringed = false, landedOnEarlier = false;
    for (int i = 0; i < 15 && !ringed; ++i) {
        QWidget* was = QApplication::focusWidget();
        xdo->key("Tab");
        test::qtUntil([&] { return QApplication::focusWidget() != was; }, 2);
        landedOnEarlier = landedOnEarlier || QApplication::focusWidget() == earlier;
        if (QApplication::focusWidget() == t) {
            still();
            save("transcript-focused");
            ringed = WindowContract::screen().copy(edge) != before;
            break;
        }
    }
    // The stop after the transcript: Load Earlier lies inside it.
    xdo->key("Tab");
    test::qtUntil([&] { return QApplication::focusWidget() != t; }, 2);
    landedOnEarlier = landedOnEarlier || QApplication::focusWidget() == earlier;
    EXPECT_FALSE(landedOnEarlier) << "Tab stopped on Load Earlier out of sight";
    EXPECT_TRUE(ringed) << "the transcript took the focus without a ring, or Tab never reached it";

    // Scrolled to the top, Load Earlier is in sight and a Tab stop again.
    t->verticalScrollBar()->setValue(0);
    still();
    EXPECT_NE(earlier->focusPolicy(), Qt::NoFocus);
}

// A state screen says its sentence on the screen, not only on hover: a new message tells how to
// write one, under its glyph.
TEST_F(MessagesContract, StateScreensShowTheirSentence) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* newMessage = window->view()->sidebar()->newMessageButton();
    xdo->click(newMessage->mapToGlobal(newMessage->rect().center()));
    auto* screen = window->view()->detail()->conversation()->transcriptState();
    ASSERT_TRUE(test::qtUntil([&] { return screen->isVisible(); }, 5));
    still();
    save("new-message");
    EXPECT_TRUE(screen->state().detail.startsWith("Enter a phone number, then type your message."));
    // Below the glyph, which stands in the middle when it is all there is.
    const QRect band(screen->mapToGlobal(QPoint(32, screen->height() / 2 + 30)), QSize(screen->width() - 64, 60));
    EXPECT_GE(WindowContract::textContrast(WindowContract::screen(), band), 4.5) << "no sentence under the glyph";
}

// A search that matches nothing says "No matches" in the list's place, under its glyph, in Light and
// in Dark, and not only in a tooltip.
TEST_F(MessagesContract, ASearchWithNoMatchSaysSoInTheList) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* sidebar = window->view()->sidebar();
    auto* search = sidebar->searchField();
    xdo->click(search->mapToGlobal(search->rect().center()));
    ASSERT_TRUE(test::qtUntil([&] { return search->editor()->hasFocus(); }, 5));
    xdo->type("zzqx");
    ASSERT_TRUE(test::qtUntil([&] { return sidebar->noMatches()->isVisible(); }, 5)) << "no state for an empty search";
    QWidget* screen = sidebar->noMatches();
    for (const auto choice : {lumo::LumoAppearance::Choice::light, lumo::LumoAppearance::Choice::dark}) {
        const std::string scheme = choice == lumo::LumoAppearance::Choice::dark ? "dark" : "light";
        PellionStyle::wallpaper().setAppearance(choice);
        still();
        save("no-matches-" + scheme);
        const QRect band(screen->mapToGlobal(QPoint(16, screen->height() / 2 + 30)), QSize(screen->width() - 32, 60));
        EXPECT_GE(WindowContract::textContrast(WindowContract::screen(), band), 4.5) << "no sentence under the glyph in " << scheme;
    }
}

// Quick Look from a tile opens over the messages window, sized to the picture it shows, which
// fills it even when the picture is small.
TEST_F(MessagesContract, QuickLookOpensOverTheWindowSizedToThePicture) {
    const Bytes jpeg = testing::makeJpeg(64, 48);
    auto& newest = phone.messages[7].back();
    newest.parts = {SmsPart{5, "image/jpeg", std::string("beach.jpg"), std::int64_t(jpeg.size())}};
    phone.parts[{newest.id, 5, PartVariant::thumb}] = jpeg;
    phone.parts[{newest.id, 5, PartVariant::full}] = jpeg;
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* t = transcript();
    const std::size_t row = t->rows().size() - 1;
    ASSERT_EQ(t->rows()[row].parts.size(), 1u);
    const QRect tile = t->tileRect(row, 0).translated(0, -t->verticalScrollBar()->value());
    ASSERT_FALSE(tile.isEmpty());
    xdo->click(t->viewport()->mapToGlobal(tile.center()));
    ASSERT_TRUE(test::qtUntil([&] {
        deliver();
        return FilePreviewPanel::existing() && FilePreviewPanel::existing()->isVisible() &&
               FilePreviewPanel::existing()->windowHandle() && FilePreviewPanel::existing()->windowHandle()->isExposed();
    }, 10)) << "no preview opened; asked the phone " << phone.sentOfType("messages-part").size() << " times; the window at "
             << window->geometry().x() << "," << window->geometry().y() << " active " << window->isActiveWindow() << " under the pointer "
             << (QApplication::widgetAt(QCursor::pos()) ? QApplication::widgetAt(QCursor::pos())->metaObject()->className() : "none");
    auto* panel = FilePreviewPanel::existing();
    still();
    WindowContract::screen().save(QString::fromStdString((WindowContract::screenshotFolder() / "messages-quick-look.png").string()));
    EXPECT_GE(panel->width(), 480) << "a 64 x 48 picture in a panel of " << panel->width() << "x" << panel->height();
    const QPoint off = panel->frameGeometry().center() - window->frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 40) << "the panel opened " << off.x() << "," << off.y() << " from the window's centre";
    const QRect area = panel->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(panel->frameGeometry())) << "the panel runs off the screen";
    panel->hide();
}

// The window's right edge resizes it along its whole height, the transcript's stretch included.
TEST_F(MessagesContract, RightEdgeResizesAlongTheTranscript) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* t = transcript();
    const int width = window->width();
    const QPoint edge(window->geometry().right() - 2, t->mapToGlobal(t->rect().center()).y());
    // Pressed, then moved in steps while the window follows, as a hand drags.
    ASSERT_TRUE(xdo->run({"mousemove", std::to_string(edge.x()), std::to_string(edge.y())}));
    test::qtUntil([&] { return QCursor::pos() == edge; }, 2);
    ASSERT_TRUE(xdo->run({"mousedown", "1"}));
    test::qtUntil([] { return QGuiApplication::mouseButtons() != Qt::NoButton; }, 1);
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    for (int step = 1; step <= 6; ++step) {
        const QPoint at = edge - QPoint(10 * step, 0);
        xdo->run({"mousemove", std::to_string(at.x()), std::to_string(at.y())});
        for (int k = 0; k < 10; ++k) QApplication::processEvents();
    }
    test::qtUntil([&] { return window->width() < width - 30; }, 3);
    xdo->run({"mouseup", "1"});
    EXPECT_TRUE(test::qtUntil([&] { return window->width() < width - 30; }, 3))
        << "the right edge over the transcript did not resize: " << window->width() << " from " << width;
    // The window manager's resize ends with the button; the pointer rests clear of every window.
    xdo->run({"mousemove", "0", "799"});
    test::qtUntil([] { return QGuiApplication::mouseButtons() == Qt::NoButton && QCursor::pos() == QPoint(0, 799); }, 3);
    xdo->click(QPoint(0, 799));  // on the bare desktop: ends a resize the window manager may still hold
    still();
}

// A bubble's menu, opened by a right click, wears the house's surface and inks in the appearance
// shown: in Dark its ground is Dark's, not the stock menu's, and its entries read at 4.5:1.
TEST_F(MessagesContract, BubbleMenuWearsTheHouseChrome) {
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::dark);
    still();
    auto* t = transcript();
    const auto near = rowsWithin(t->viewport()->height() / 2, t->viewport()->height());
    ASSERT_FALSE(near.empty());
    const QRect bubble = t->bubbleRect(near.back()).translated(0, -t->verticalScrollBar()->value());
    // The menu runs its own loop: it is read from the screen from inside that loop, then closed.
    struct Seen {
        bool done = false;
        QString first;
        QColor ground;
        double contrast = 0;
    };
    auto seen = std::make_shared<Seen>();
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->windowHandle() || !menu->windowHandle()->isExposed() || menu->actions().isEmpty()) return;
        poll->stop();
        poll->deleteLater();
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        const QImage shot = WindowContract::screen();
        shot.copy(menu->geometry()).save(QString::fromStdString((WindowContract::screenshotFolder() / "messages-bubble-menu-dark.png").string()));
        seen->first = menu->actions().front()->text();
        const QRect copy = menu->actionGeometry(menu->actions().front()).translated(menu->geometry().topLeft());
        seen->ground = QColor(shot.pixel(copy.right() - 3, copy.center().y()));
        seen->contrast = WindowContract::textContrast(shot, copy);
        seen->done = true;
        menu->close();
    });
    poll->start();
    xdo->click(t->viewport()->mapToGlobal(bubble.center()), 3);
    ASSERT_TRUE(test::qtUntil([&] { return seen->done; }, 5)) << "no menu opened";
    EXPECT_EQ(seen->first, "Copy");
    // Dark's ground: well below mid-grey, where the stock menu is light.
    EXPECT_LT(seen->ground.lightness(), 90) << seen->ground.name().toStdString();
    EXPECT_GE(seen->contrast, 4.5);
}

// The conversation list by the keyboard: Tab walks the sidebar in the order it reads (the top row,
// search and filter, then the list), and in the list Home and End open its first and last
// conversation as Up and Down step through it.
TEST_F(MessagesContract, TheConversationListReadsInOrderAndAnswersHomeAndEnd) {
    phone.threads = {SmsThreadSummary{7, {"+15550107"}, "Message 120", day + count * 120'000, 0, {"Ann"}, {"Work"}},
                     SmsThreadSummary{8, {"+15550108"}, "Later", day, 0, {"Bo"}, {}},
                     SmsThreadSummary{9, {"+15550109"}, "Earlier", day - 1000, 0, {"Cy"}, {}}};
    model.listThreads("fp-1", false);
    deliver();
    MessagesWindow* window = openAtTheEnd();
    ASSERT_TRUE(window);
    auto* sidebar = window->view()->sidebar();
    const auto name = [] {
        QWidget* w = QApplication::focusWidget();
        return w ? w->accessibleName().toStdString() : std::string("nothing");
    };
    // From the sidebar's first stop, in order, until Tab leaves it.
    ASSERT_TRUE(test::qtUntil([&] { return window->isActiveWindow(); }, 5));
    sidebar->newMessageButton()->setFocus(Qt::TabFocusReason);
    std::vector<std::string> order{name()};
    for (int i = 0; i < 12; ++i) {
        QWidget* before = QApplication::focusWidget();
        xdo->key("Tab");
        test::qtUntil([&] { return QApplication::focusWidget() != before; }, 2);
        QWidget* now = QApplication::focusWidget();
        if (!now || (now != sidebar && !sidebar->isAncestorOf(now))) break;
        order.push_back(name());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"New Message", "Search Conversations", "Show", "Conversations"}));

    sidebar->setFocus(Qt::TabFocusReason);
    const auto open = [&] { return model.conversation->has_value() ? (*model.conversation)->threadId : -1; };
    xdo->key("End");
    EXPECT_TRUE(test::qtUntil([&] { deliver(); return open() == 9; }, 5)) << "End opened " << open();
    xdo->key("Home");
    EXPECT_TRUE(test::qtUntil([&] { deliver(); return open() == 7; }, 5)) << "Home opened " << open();
    xdo->key("Down");
    EXPECT_TRUE(test::qtUntil([&] { deliver(); return open() == 8; }, 5)) << "Down opened " << open();
}

}  // namespace
}  // namespace tandril
