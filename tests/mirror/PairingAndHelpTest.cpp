// The standalone window's pairing code on the clipboard (marked secret, cleared after a minute on
// the queue's clock unless replaced), the input hint's "How?" steps and the status row's layout.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "lumo-kit/controls/LumoToolbar.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorGlass.h"
#include "mirror/window/MirrorPairingCard.h"
#include "mirror/window/MirrorStatusPill.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/pasteboard/MemoryPasteboard.h"
#include "support/Wait.h"
#include "support/widgets/ChildrenOfType.h"
#include "support/widgets/OffscreenApp.h"

using namespace tandril;
using namespace tandril::mirror;

namespace {

std::optional<std::string> text(const MemoryPasteboard& board) {
    const auto bytes = board.data(PasteboardTypes::string);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

TEST(MirrorPairingCopy, CodeIsMarkedSecretAndLeavesTheClipboardAfterAMinute) {
    ManualClock clock;
    MainQueue queue(clock);
    MemoryPasteboard board;
    MirrorPairingCopy copy(board, queue);

    copy.copy("00ff");
    EXPECT_EQ(text(board), "00ff");
    const auto types = board.types();
    EXPECT_NE(std::find(types.begin(), types.end(), std::string(PasteboardTypes::concealed)), types.end());
    clock.advance(59);
    queue.drain();
    EXPECT_EQ(text(board), "00ff");
    // A second copy starts the minute again.
    copy.copy("00ff");
    clock.advance(30);
    queue.drain();
    EXPECT_EQ(text(board), "00ff");
    clock.advance(31);
    queue.drain();
    EXPECT_EQ(text(board), std::nullopt);
    EXPECT_EQ(board.clears(), 1);

    // What the user copied since stays.
    copy.copy("00ff");
    board.write({{std::string(PasteboardTypes::string), Bytes{'m', 'i', 'n', 'e'}}});
    clock.advance(61);
    queue.drain();
    EXPECT_EQ(text(board), "mine");
    EXPECT_EQ(board.clears(), 1);

    // Gone with its owner: nothing fires later.
    {
        MirrorPairingCopy shortLived(board, queue);
        shortLived.copy("abcd");
    }
    clock.advance(61);
    queue.drain();
    EXPECT_EQ(text(board), "abcd");
}

TEST(MirrorPairingCard, CodeStaysHiddenUntilRevealed) {
    test::ensureOffscreenApp();
    QWidget root;
    root.resize(600, 400);
    auto* card = new MirrorPairingCard(QStringLiteral("00ff"), &root);
    int copies = 0;
    card->onCopy = [&] { ++copies; };
    EXPECT_FALSE(card->codeShown());
    EXPECT_EQ(card->code(), QStringLiteral("00ff"));
    card->toggleCode();
    EXPECT_TRUE(card->codeShown());
    card->toggleCode();
    EXPECT_FALSE(card->codeShown());
    for (auto* button : card->findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("Copy Code")) button->click();
    EXPECT_EQ(copies, 1);
}

// The popups the chrome shows: top-level labels on screen.
std::vector<QLabel*> shownPopups() {
    std::vector<QLabel*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->isVisible() && (label->windowFlags() & Qt::Popup))
            found.push_back(label);
    return found;
}

TEST(MirrorChromeHelp, HowShowsTheStepsOfTheCurrentHintAndNothingWithoutSteps) {
    test::ensureOffscreenApp();
    const auto off = MirrorInputCapability::parse(Bytes{0x75, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    const auto ready = MirrorInputCapability::parse(Bytes{0x75, 1, 1, 0, 0, 0, 1, 0x02, 0x1C, 0x04, 0x92});
    const MirrorInputPresentation blocking{off, false, 1, MirrorInputFeatures(0x01)};
    const MirrorInputPresentation plain{ready, true, 1, MirrorInputFeatures(0x05)};
    ASSERT_TRUE(blocking.hint() && blocking.hintSteps());
    const auto popups = shownPopups;

    MirrorChromeView chrome(QRect(0, 0, 760, 480), false, nullptr);
    chrome.setAttribute(Qt::WA_DontShowOnScreen);
    chrome.show();
    chrome.setInput(blocking);
    chrome.showHow();
    auto shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text(), QString::fromStdString(*blocking.hint() + "\n\n" + *blocking.hintSteps()));
    EXPECT_EQ(shown[0]->textFormat(), Qt::PlainText);
    chrome.showHow();  // again: the first one goes
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(popups().size(), 1u);
    for (auto* label : popups()) label->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    chrome.setInput(plain);
    chrome.showHow();
    EXPECT_TRUE(popups().empty());

    // Where typing would work better with the keyboard app, the toolbar's Typing Tip shows the tip
    // as its title over its steps.
    const MirrorInputPresentation typing{ready, true, 1, MirrorInputFeatures(0x41)};
    ASSERT_TRUE(typing.hint() && typing.hintSteps());
    chrome.setInput(typing);
    QAbstractButton* tip = nullptr;
    for (auto* button : chrome.findChildren<QAbstractButton*>())
        if (button->accessibleName() == QStringLiteral("Typing Tip")) tip = button;
    ASSERT_NE(tip, nullptr);
    tip->click();
    shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text(), QString::fromStdString(*typing.hint() + "\n\n" + *typing.hintSteps()));
    for (auto* label : popups()) label->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each reason the phone gives for refusing input has steps of its own behind "How?": the steps of
// one reason never stand in for another's, and none goes without.
TEST(MirrorChromeHelp, EachRefusalReasonShowsItsOwnSteps) {
    test::ensureOffscreenApp();
    MirrorChromeView chrome(QRect(0, 0, 760, 480), false, nullptr);
    chrome.setAttribute(Qt::WA_DontShowOnScreen);
    chrome.show();
    struct Case {
        std::uint8_t status;
        const char* inSteps;
    };
    for (const Case& c : {Case{0, "Accessibility"}, Case{2, "PIN"}, Case{4, "share the entire screen"}}) {
        SCOPED_TRACE(int(c.status));
        const auto capability = MirrorInputCapability::parse(Bytes{0x75, 1, c.status, 0, 0, 0, 1, 0, 0, 0, 0});
        const MirrorInputPresentation presentation{capability, false, 1, MirrorInputFeatures(0x01)};
        ASSERT_TRUE(presentation.hint());
        chrome.setInput(presentation);
        chrome.showHow();
        const auto shown = shownPopups();
        ASSERT_EQ(shown.size(), 1u);
        const QString text = shown[0]->text();
        EXPECT_TRUE(text.startsWith(QString::fromStdString(*presentation.hint()) + "\n\n")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.inSteps))) << text.toStdString();
        for (auto* label : shownPopups()) label->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A note stands in the status row for a while and then gives back the status it covered; a status
// set meanwhile is what stays, and a later note gives that one back.
TEST(MirrorChromeNote, ANoteGivesBackTheStatusItCovered) {
    test::ensureOffscreenApp();
    MirrorChromeView chrome(QRect(0, 0, 760, 480), false, nullptr);
    chrome.setAttribute(Qt::WA_DontShowOnScreen);
    chrome.show();
    const auto statusBecomes = [&](const QString& text) {
        return test::waitUntil([&] {
            QCoreApplication::processEvents();
            return chrome.statusText() == text;
        }, 20);
    };
    const QString waiting = QStringLiteral("Waiting for Android");
    chrome.setStatus(waiting.toStdString());
    chrome.note(QStringLiteral("first"));
    EXPECT_EQ(chrome.statusText(), QStringLiteral("first"));
    chrome.note(QStringLiteral("second"));  // the status under both notes is the one given back
    EXPECT_EQ(chrome.statusText(), QStringLiteral("second"));
    EXPECT_TRUE(statusBecomes(waiting));

    chrome.note(QStringLiteral("third"));
    chrome.setStatus(std::string("Connected"));
    chrome.note(QStringLiteral("fourth"));
    EXPECT_TRUE(statusBecomes(QStringLiteral("Connected")));
    EXPECT_TRUE(chrome.statusShown());
    // The earlier note's time, which ran out just before, changed nothing.
    bool waited = false;
    QTimer::singleShot(1500, &chrome, [&] { waited = true; });
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return waited;
    }, 20));
    EXPECT_EQ(chrome.statusText(), QStringLiteral("Connected"));

    // Over no status (an empty one is none), a note goes and leaves the row empty.
    chrome.setStatus(std::string());
    EXPECT_FALSE(chrome.statusShown());
    chrome.note(QStringLiteral("fifth"));
    EXPECT_TRUE(chrome.statusShown());
    EXPECT_TRUE(statusBecomes(QString()));
    EXPECT_FALSE(chrome.statusShown());
}

// The status row in its pill: 17 in from both sides, and while busy the spinner first with 8 between
// it and the text; without the spinner the text starts at the inset.
TEST(MirrorChromeLayout, StatusRowHoldsItsInsetsAndTheSpinnerSpacing) {
    test::ensureOffscreenApp();
    MirrorChromeView chrome(QRect(0, 0, 760, 480), false, nullptr);
    chrome.setAttribute(Qt::WA_DontShowOnScreen);
    chrome.show();
    auto statusLabel = [&]() -> QLabel* {
        for (auto* label : chrome.findChildren<QLabel*>())
            if (label->text() == chrome.statusText()) return label;
        return nullptr;
    };
    for (const char* status : {"Connecting\u2026", "Disconnected"}) {
        SCOPED_TRACE(status);
        chrome.setStatus(std::string(status));
        (void)chrome.statusGeometry();  // lays the pill out
        QLabel* label = statusLabel();
        ASSERT_NE(label, nullptr);
        const QWidget* row = label->parentWidget();
        EXPECT_EQ(row->width() - (label->geometry().right() + 1), 17);
        const QWidget* spinner = nullptr;
        for (auto* child : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child != label && child->isVisibleTo(row)) spinner = child;
        if (mirrorStatusPillIsBusy(status)) {
            ASSERT_NE(spinner, nullptr);
            EXPECT_EQ(spinner->x(), 17);
            EXPECT_EQ(label->x() - (spinner->geometry().right() + 1), 8);
        } else {
            EXPECT_EQ(spinner, nullptr);
            EXPECT_EQ(label->x(), 17);
        }
    }
}

// A hint wider than a narrow window wraps inside it, every line of it shown, with "How?" beside it.
TEST(MirrorChromeLayout, AHintWiderThanTheWindowWrapsInsideIt) {
    test::ensureOffscreenApp();
    // The typing tip, the longest of the hints, in a window as narrow as a phone's in portrait.
    const auto ready = MirrorInputCapability::parse(Bytes{0x75, 1, 1, 0, 0, 0, 1, 0x02, 0x1C, 0x04, 0x92});
    const MirrorInputPresentation typing{ready, true, 1, MirrorInputFeatures(0x41)};
    ASSERT_TRUE(typing.hint());
    MirrorChromeView chrome(QRect(0, 0, 240, 480), false, nullptr);
    chrome.setAttribute(Qt::WA_DontShowOnScreen);
    chrome.show();
    chrome.setInput(typing);
    chrome.resize(240, 480);
    QCoreApplication::processEvents();
    QLabel* hint = nullptr;
    QAbstractButton* how = nullptr;
    for (auto* label : chrome.findChildren<QLabel*>())
        if (label->text() == QString::fromStdString(*typing.hint())) hint = label;
    for (auto* button : chrome.findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("How?") || button->accessibleName() == QStringLiteral("How?")) how = button;
    ASSERT_NE(hint, nullptr);
    ASSERT_NE(how, nullptr);
    const QWidget* pill = chrome.hintPill();
    EXPECT_GE(pill->x(), 0);
    EXPECT_LE(pill->geometry().right(), chrome.width() - 1) << "the hint reaches past the window";
    const QRect needed = QFontMetrics(hint->font()).boundingRect(QRect(0, 0, hint->width(), 10000), Qt::TextWordWrap, hint->text());
    EXPECT_GE(hint->height(), needed.height()) << "a line of the hint is cut";
    EXPECT_GT(needed.height(), QFontMetrics(hint->font()).height()) << "the hint fits a line at this width: the test shows nothing";
    EXPECT_TRUE(how->isVisibleTo(&chrome));
    EXPECT_GT(how->mapTo(&chrome, QPoint(0, 0)).x(), hint->mapTo(&chrome, QPoint(0, 0)).x()) << "How? beside the hint";
}

// The toolbar's glass stands 8 points in from the chrome's top right corner, whichever buttons it
// holds, and the capsule that fades it in is no larger than that glass.
TEST(MirrorChromeLayout, ToolbarGlassStandsEightPointsInFromTheTopRightCorner) {
    test::ensureOffscreenApp();
    MirrorChromeView chrome(QRect(0, 0, 760, 480), false, nullptr);
    chrome.setAttribute(Qt::WA_DontShowOnScreen);
    chrome.show();
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound ? "with the sound button" : "split button only");
        if (sound) chrome.setSound(true, false);
        auto* glass = test::first<lumo::LumoDesktopToolbarGroup>(&chrome);
        ASSERT_NE(glass, nullptr);
        const QRect placed(glass->mapTo(&chrome, QPoint()), glass->size());
        EXPECT_EQ(chrome.width() - (placed.right() + 1), 8);
        EXPECT_EQ(placed.top(), 8);
        EXPECT_EQ(chrome.capsule()->width(), glass->width());
        EXPECT_EQ(chrome.capsule()->height(), glass->height());
    }
}

}  // namespace
