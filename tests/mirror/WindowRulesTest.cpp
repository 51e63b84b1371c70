// The window's pure rules and the view's keyboard decisions that the helper's own checks leave
// out: first frames, the close policy, device shortcuts against the desktop's, the clipboard-off
// notes and pasting, and a held touch released across an input reset.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include "mirror/input/MirrorInputBuffer.h"
#include "mirror/media/H264Display.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindow.h"
#include "mirror/window/MirrorWindowRules.h"
#include "mirror/window/SplitPaneWindow.h"
#include "platform/input/KeyMapping.h"
#include "support/widgets/OffscreenApp.h"

using namespace tandril;
using namespace tandril::mirror;
namespace W = MirrorInputWire;
namespace F = MacModifierFlags;

TEST(MirrorWindowRules, FirstFramesFitTheSourceInsideTheScreen) {
    struct Case {
        MirrorSizeF source;
        MirrorRectF visible;
        double chrome;
        MirrorRectF frame;
    };
    const Case cases[] = {
        {{2560, 1600}, {0, 0, 1440, 875}, 0, {170, 93.75, 1100, 687.5}},
        {{1600, 2560}, {0, 0, 1440, 875}, 0, {470, 37.5, 500, 800}},
        {{2560, 1600}, {-1920, 64, 1024, 704}, 108, {-1846.4, 88, 876.8, 656}},
        {{2560, 1600}, {0, 0, 1024, 768}, 22, {24, 68, 976, 632}},
        {{0, 0}, {0, 0, 1440, 875}, 0, {320, 37.5, 800, 800}},
    };
    for (const auto& c : cases) {
        const MirrorRectF frame = mirrorInitialFrame(c.source, c.visible, c.chrome);
        EXPECT_NEAR(frame.x, c.frame.x, 1e-6);
        EXPECT_NEAR(frame.y, c.frame.y, 1e-6);
        EXPECT_NEAR(frame.width, c.frame.width, 1e-6);
        EXPECT_NEAR(frame.height, c.frame.height, 1e-6);
    }
    EXPECT_NEAR(mirrorInitialFrame({320, 240}, {0, 0, 1440, 875}, 0).width, 1066.667, 0.001);  // small sources grow
}

// The largest window for a phone's shape: never more device pixels than the screen's area gives
// (its logical size is rounded: 2,104 pixels at 1.5 read as 1,403 points), and a whole number of
// points, so a maximised window draws nothing past its edge.
TEST(MirrorWindowRules, TheLargestSizeFitsTheScreensPixelsAndWholePoints) {
    struct Case {
        QSize area;
        double ratio;
        QSize aspect;
    };
    const std::vector<Case> cases{
        {{1280, 1403}, 1.5, {1080, 2400}}, {{1920, 1052}, 2, {2400, 1080}}, {{1920, 1052}, 2, {1080, 2400}},
        {{1280, 800}, 1, {1080, 2400}},   {{1536, 841}, 1.25, {1080, 2340}}, {{2560, 1411}, 1.5, {2400, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.width()) + "x" + std::to_string(c.area.height()) + " at " + std::to_string(c.ratio));
        const QSize device = MirrorWindow::fitToArea(c.area, c.ratio, c.aspect, {1, 1});
        // What the screen has: the logical area at the ratio, a rounded fraction not counted.
        EXPECT_LE(device.width(), int(std::floor(c.area.width() * c.ratio)));
        EXPECT_LE(device.height(), int(std::floor(c.area.height() * c.ratio)));
        for (const int side : {device.width(), device.height()}) {
            const double points = side / c.ratio;
            EXPECT_NEAR(points, std::round(points), 1e-6) << side << " pixels are not whole points";
        }
        // Still the phone's shape, within a step of pixels, and nearly as large as the screen allows.
        EXPECT_NEAR(double(device.width()) / device.height(), double(c.aspect.width()) / c.aspect.height(), 0.01);
        EXPECT_TRUE(device.width() >= int(c.area.width() * c.ratio) - 8 || device.height() >= int(c.area.height() * c.ratio) - 8);
    }
    EXPECT_FALSE(MirrorWindow::fitToArea({1280, 800}, 1, {}, {1, 1}).isValid());
}

TEST(MirrorWindowRules, TitlesAndTheClosePolicy) {
    EXPECT_EQ(mirrorWindowTitle(true, "  Galaxy Tab S9 "), "Galaxy Tab S9");
    EXPECT_EQ(mirrorWindowTitle(true, "A\u200B\nB"), "AB");  // format characters go as well
    EXPECT_EQ(mirrorWindowTitle(true, std::nullopt), "Tandril");
    EXPECT_EQ(mirrorWindowTitle(true, std::string(100, 'x')), std::string(64, 'x'));
    EXPECT_EQ(mirrorFilteredLabel("\n\t"), "");
    // The key trace says whether the window had the keyboard, and only the counted modifiers.
    EXPECT_EQ(mirrorKeyTraceLine(false, 13, F::command | F::capsLock), "key-equivalent window key=0 code=13 flags=1048576");
    EXPECT_EQ(mirrorKeyTraceLine(true, 0, F::shift), "key-equivalent window key=1 code=0 flags=131072");

    using D = MirrorWindowClosePolicy::Decision;
    MirrorWindowClosePolicy standalone;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(standalone.request(false, true), D::closeLocally);
    MirrorWindowClosePolicy managed;
    EXPECT_EQ(managed.request(true, false), D::closeLocally);
    EXPECT_EQ(managed.request(true, true), D::requestStop);
    EXPECT_EQ(managed.request(true, true), D::waitForStop);
    EXPECT_EQ(managed.request(true, false), D::closeLocally);
    EXPECT_EQ(mirrorKeyTraceLine(true, 13, F::command | F::capsLock | F::numericPad),
              "key-equivalent window key=1 code=13 flags=1048576");
}

// The picture and its controls fill the window whatever size the content is asked to be.
TEST(MirrorWindowRules, TheContentFillsTheWindowWhateverSizeItIsAsked) {
    test::ensureOffscreenApp();
    MirrorWindow window(QRect(40, 40, 300, 600));
    auto* content = new QWidget;
    window.setContentView(content);
    window.show();
    for (const QSize& asked : {QSize(100, 100), QSize(300, 599), QSize(400, 800)}) {
        content->resize(asked);
        EXPECT_TRUE(content->geometry() == window.rect()) << "asked " << asked.width() << "x" << asked.height() << ", got "
                                                         << content->width() << "x" << content->height();
    }
}

namespace {

// A focused view on a ready 540 x 1170 device, its commands recorded through a real buffer.
struct MirrorViewInput : ::testing::Test {
    void TearDown() override {
        view.reset();
        window.reset();
    }
    void SetUp() override {
        test::ensureOffscreenApp();
        window = std::make_unique<QWidget>();
        window->resize(540, 1170);
        view = std::make_unique<MirrorView>(std::make_shared<MirrorVideoLayer>(H264Display::defaultMainQueue()), window.get());
        view->setGeometry(window->rect());
        view->focusOverride = [] { return true; };
        view->beep = [this] { ++beeps; };
        view->onNote = [this](const QString& note) { notes.push_back(note); };
        view->pasteboardString = [this] { return pasteboard; };
        view->onInput = [this](ByteView command, std::uint64_t session) {
            if (!buffer.enqueue(command, session, 0)) return false;
            sent.emplace_back(command.begin(), command.end());
            return true;
        };
        view->onResetInput = [this] {
            resetAt = sent.size();
            buffer.clearPending();
        };
        view->setSourceSize({540, 1170});
        setFeatures(0x41);
    }
    void setFeatures(std::uint8_t flags) {
        presentation = {MirrorInputCapability::parse(Bytes{0x75, 1, 1, 0, 0, 0, 1, 0x02, 0x1C, 0x04, 0x92}), true, 1,
                        MirrorInputFeatures(flags)};
        buffer.configure(presentation);
        view->updateInput(presentation);
    }
    MirrorKeyPress command(std::string key, std::uint32_t flags = F::command, std::uint16_t code = 0) {
        MirrorKeyPress press;
        press.flags = flags;
        press.keyCode = code;
        press.shortcutKey = std::move(key);
        return press;
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<MirrorView> view;
    MirrorInputBuffer buffer;
    MirrorInputPresentation presentation;
    std::vector<Bytes> sent;
    std::vector<QString> notes;
    std::optional<std::string> pasteboard;
    std::size_t resetAt = 0;
    int beeps = 0;
};

}  // namespace

TEST_F(MirrorViewInput, DesktopShortcutsStayAndDeviceShortcutsGo) {
    for (const char* key : {"q", "w", "m", "`", ",", "n", "t", "h"}) EXPECT_FALSE(view->performKeyEquivalent(command(key)));
    EXPECT_FALSE(view->performKeyEquivalent(command("w", F::command | F::shift)));
    EXPECT_TRUE(sent.empty());
    // Command-Shift-H is no desktop shortcut on Linux: it goes to the device as Home.
    EXPECT_TRUE(view->performKeyEquivalent(command("h", F::command | F::shift)));
    EXPECT_TRUE(view->performKeyEquivalent(command("r", F::command | F::shift)));
    EXPECT_TRUE(view->performKeyEquivalent(command("c", F::command | F::capsLock)));
    EXPECT_TRUE(view->performKeyEquivalent(command("", F::command | F::shift, MacKeyCode::down)));
    EXPECT_EQ(sent, (std::vector<Bytes>{W::navigation(1, 2), W::navigation(1, 3), W::action(1, 1), W::key(1, 123, 3)}));
    // Without device keys, copy and the arrows are declined; select all becomes an edit.
    setFeatures(0x40);
    sent.clear();
    EXPECT_FALSE(view->performKeyEquivalent(command("c")));
    EXPECT_FALSE(view->performKeyEquivalent(command("", F::command, MacKeyCode::left)));
    EXPECT_TRUE(view->performKeyEquivalent(command("a")));
    EXPECT_EQ(sent, (std::vector<Bytes>{W::edit(1, 11, false)}));
}

TEST_F(MirrorViewInput, PastingAndTheClipboardOffNotes) {
    pasteboard = "hello";
    EXPECT_TRUE(view->performKeyEquivalent(command("v")));
    EXPECT_EQ(sent, (std::vector<Bytes>{*W::text(1, "hello")}));
    pasteboard = std::string(1025, 'x');  // too long for one text command
    EXPECT_TRUE(view->performKeyEquivalent(command("v")));
    EXPECT_EQ(beeps, 1);
    pasteboard.reset();
    EXPECT_TRUE(view->performKeyEquivalent(command("v")));  // nothing to paste: the device's own paste
    EXPECT_EQ(sent.back(), W::action(1, 3));
    pasteboard = "";
    sent.clear();
    EXPECT_TRUE(view->performKeyEquivalent(command("v")));  // empty text is nothing to paste too
    EXPECT_EQ(sent, (std::vector<Bytes>{W::action(1, 3)}));
    EXPECT_EQ(beeps, 1);

    setFeatures(0x51);  // clipboard off
    sent.clear();
    pasteboard = "secret";
    EXPECT_TRUE(view->performKeyEquivalent(command("v")));
    EXPECT_TRUE(view->performKeyEquivalent(command("c")));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].toStdString(), mirrorClipboardOffPaste);
    EXPECT_EQ(notes[1].toStdString(), mirrorClipboardOffCopy);
    EXPECT_EQ(sent, (std::vector<Bytes>{W::action(1, 1)}));  // the copy still reaches the device

    // Without device keys the paste is always the desktop's: its text, or with none nothing at all.
    setFeatures(0x40);
    sent.clear();
    pasteboard = "hi";
    EXPECT_TRUE(view->performKeyEquivalent(command("v")));
    pasteboard.reset();
    EXPECT_TRUE(view->performKeyEquivalent(command("v")));
    EXPECT_EQ(sent, (std::vector<Bytes>{*W::text(1, "hi")}));
}

// Without device keys each editing command reaches the device as its edit code, with shift for a
// selection and for the commands that stand for a shifted key.
TEST_F(MirrorViewInput, WithoutDeviceKeysEachEditingCommandIsItsEditCode) {
    setFeatures(0x40);
    const std::tuple<const char*, std::uint8_t, bool> commands[] = {
        {"deleteBackward:", 1, false},
        {"deleteForward:", 2, false},
        {"moveLeft:", 3, false},
        {"moveRight:", 4, false},
        {"moveUp:", 5, false},
        {"moveDown:", 6, false},
        {"moveToBeginningOfLine:", 7, false},
        {"moveToBeginningOfDocumentAndModifySelection:", 7, true},
        {"moveToEndOfLine:", 8, false},
        {"moveToEndOfDocument:", 8, false},
        {"insertNewline:", 9, false},
        {"insertLineBreak:", 9, true},
        {"insertNewlineIgnoringFieldEditor:", 9, true},
        {"insertTab:", 10, false},
        {"insertBacktab:", 10, true},
        {"selectAll:", 11, false},
    };
    for (const auto& [command, code, shift] : commands) {
        sent.clear();
        view->doCommand(command);
        EXPECT_EQ(sent, (std::vector<Bytes>{W::edit(1, code, shift)})) << command;
    }
    EXPECT_EQ(beeps, 0);
}

TEST_F(MirrorViewInput, TypedTextEditingKeysAndInputMethodRanges) {
    MirrorKeyPress typed;
    typed.keyCode = 0;
    typed.text = QStringLiteral("a");
    view->keyDown(typed);
    MirrorKeyPress backspace;
    backspace.keyCode = MacKeyCode::deleteBackward;
    backspace.selector = editingSelector(Qt::Key_Backspace, 0);
    view->keyDown(backspace);
    MirrorKeyPress control;
    control.text = QStringLiteral("\x01");  // what Ctrl-less control keys type is never text
    view->keyDown(control);
    EXPECT_EQ(sent, (std::vector<Bytes>{*W::text(1, "a"), W::key(1, 67, 0)}));
    view->doCommand("transpose:");
    EXPECT_EQ(beeps, 1);

    // An input method's range past the marked text changes nothing.
    view->setMarkedText(QStringLiteral("ab"), {2, 0}, {MirrorTextRange::notFound, 0});
    view->setMarkedText(QStringLiteral("x"), {1, 0}, {1, 5});
    EXPECT_EQ(view->marked(), QStringLiteral("ab"));
    EXPECT_EQ(beeps, 2);
    MirrorTextRange actual;
    EXPECT_EQ(view->attributedSubstring({0, 10}, &actual), QStringLiteral("ab"));
    EXPECT_EQ(actual, (MirrorTextRange{0, 2}));
    EXPECT_FALSE(view->attributedSubstring({3, 1}, nullptr));
    EXPECT_FALSE(view->attributedSubstring({MirrorTextRange::notFound, 1}, nullptr));
}

TEST_F(MirrorViewInput, AHeldTouchIsReleasedAfterTheOwnerDropsItsQueue) {
    // A press streams as a held touch with the pointer feature.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(270, 585), QPointF(270, 585), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &press);
    ASSERT_TRUE(view->pointerHeld());
    const std::size_t before = sent.size();
    view->resetInput(MirrorView::resized);
    EXPECT_FALSE(view->pointerHeld());
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()[6], W::opPointerUp);
    EXPECT_LE(resetAt, before);  // the drop came first
    EXPECT_EQ(buffer.pending().back(), sent.back());  // and the release is still queued
}

// Without the pointer stream a press is sent whole at its release: a tap where it stayed, a drag
// where it moved, a long press for the secondary button; moving while pressed sends nothing, and
// the middle button presses nothing.
TEST_F(MirrorViewInput, WithoutThePointerStreamAPressIsATapOrADragAtItsRelease) {
    setFeatures(0x01);
    auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, at, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &event);
    };
    using T = QEvent;
    struct Case {
        const char* what;
        Qt::MouseButton button;
        QPointF to;
        std::uint8_t op;
        std::uint16_t lastField;  // a tap's press in ms, a drag's end y
    };
    const Case cases[] = {
        {"a click", Qt::LeftButton, {102, 301}, W::opTap, 50},
        {"a drag", Qt::LeftButton, {100, 600}, W::opDrag, 50},
        {"a secondary click", Qt::RightButton, {100, 300}, W::opTap, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        mouse(T::MouseButtonPress, {100, 300}, c.button, c.button);
        mouse(T::MouseMove, {100, 450}, Qt::NoButton, c.button);
        mouse(T::MouseMove, c.to, Qt::NoButton, c.button);
        EXPECT_FALSE(view->pointerHeld());
        EXPECT_TRUE(sent.empty());
        mouse(T::MouseButtonRelease, c.to, c.button, Qt::NoButton);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_GE(sent[0].size(), 13u);
        EXPECT_EQ(sent[0][6], c.op);
        EXPECT_EQ(sent[0][sent[0].size() - 2] << 8 | sent[0][sent[0].size() - 1], c.lastField);
        if (c.op == W::opDrag) { EXPECT_GT(sent[0][13] << 8 | sent[0][14], sent[0][9] << 8 | sent[0][10]) << "ends below its start"; }
    }
    sent.clear();
    mouse(T::MouseButtonPress, {100, 300}, Qt::MiddleButton, Qt::MiddleButton);
    mouse(T::MouseMove, {100, 600}, Qt::NoButton, Qt::MiddleButton | Qt::LeftButton);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(view->pointerHeld());
}

// The middle and back buttons go back on the device; the forward button, or a button let go off
// the picture, sends nothing.
TEST_F(MirrorViewInput, TheMiddleAndBackButtonsGoBackOnTheDevice) {
    struct Case {
        Qt::MouseButton button;
        QPointF at;
        bool goesBack;
    };
    const Case cases[] = {
        {Qt::MiddleButton, {270, 585}, true},
        {Qt::BackButton, {10, 20}, true},
        {Qt::ForwardButton, {270, 585}, false},
        {Qt::MiddleButton, {-40, 585}, false},
        {Qt::BackButton, {270, 1300}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.button) << " at " << c.at.x() << "," << c.at.y());
        sent.clear();
        QMouseEvent release(QEvent::MouseButtonRelease, c.at, c.at, c.button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &release);
        EXPECT_EQ(sent, c.goesBack ? std::vector<Bytes>{W::navigation(1, W::Navigation::back)} : std::vector<Bytes>{});
    }
    // Until the device's screen and the picture agree, the button goes nowhere, even over the
    // picture drawn across the middle.
    view->setSourceSize({1170, 540});
    sent.clear();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(270, 585), QPointF(270, 585), Qt::MiddleButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &release);
    EXPECT_TRUE(sent.empty());
}

// The wheel scrolls the phone over the picture of a focused view only.
TEST_F(MirrorViewInput, TheWheelScrollsOnlyOverThePictureOfAFocusedView) {
    auto wheel = [&](QPointF at) {
        QWheelEvent event(at, at, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &event);
    };
    wheel({270, 585});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][6], W::opScroll);
    sent.clear();
    wheel({-30, 585});
    wheel({270, 1200});
    view->focusOverride = [] { return false; };
    wheel({270, 585});
    EXPECT_TRUE(sent.empty());
}

// An input method's preedit is the marked text, shown in the composition strip at the view's foot
// with the method's cursor; its commit string is typed on the device and ends the marked text.
TEST_F(MirrorViewInput, AnInputMethodsPreeditIsMarkedAndItsCommitIsTyped) {
    auto preedit = [&](const QString& text, std::optional<int> cursor, const QString& commit = {}) {
        QList<QInputMethodEvent::Attribute> attributes;
        if (cursor) attributes.append({QInputMethodEvent::Cursor, *cursor, 1, QVariant()});
        QInputMethodEvent event(text, attributes);
        if (!commit.isEmpty()) event.setCommitString(commit);
        QCoreApplication::sendEvent(view.get(), &event);
        EXPECT_TRUE(event.isAccepted());
    };
    const QWidget& widget = *view;  // the queries an input method makes
    const auto cursorAt = [&] { return widget.inputMethodQuery(Qt::ImCursorPosition).toInt(); };
    EXPECT_EQ(widget.inputMethodQuery(Qt::ImCursorRectangle).toRectF(), QRectF(8, 1170 - 8 - 24, 540 - 16, 24));

    preedit(QStringLiteral("\u3131\u314F"), 1);
    EXPECT_EQ(view->marked(), QStringLiteral("\u3131\u314F"));
    EXPECT_EQ(cursorAt(), 1);
    preedit(QStringLiteral("\uAC00"), 0);
    EXPECT_EQ(view->marked(), QStringLiteral("\uAC00"));  // the preedit stands for the whole marked text
    EXPECT_EQ(cursorAt(), 0);
    // A cursor the method places past its preedit stands at its end; without one, at the end too.
    preedit(QStringLiteral("\uAC00\uB098"), 3);
    EXPECT_EQ(cursorAt(), 2);
    preedit(QStringLiteral("\uAC00\uB098\uB2E4"), std::nullopt);
    EXPECT_EQ(cursorAt(), 3);
    EXPECT_TRUE(sent.empty());

    preedit(QString(), std::nullopt, QStringLiteral("\uAC00\uB098\uB2E4"));
    EXPECT_FALSE(view->hasMarkedText());
    EXPECT_EQ(sent, (std::vector<Bytes>{*W::text(1, "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4")}));

    // A preedit emptied by the method drops the marked text and types nothing.
    sent.clear();
    preedit(QStringLiteral("x"), 1);
    preedit(QString(), std::nullopt);
    EXPECT_FALSE(view->hasMarkedText());
    EXPECT_TRUE(sent.empty());
    // A commit with a new preedit types the commit and marks the rest.
    preedit(QStringLiteral("y"), 1, QStringLiteral("ab"));
    EXPECT_EQ(sent, (std::vector<Bytes>{*W::text(1, "ab")}));
    EXPECT_EQ(view->marked(), QStringLiteral("y"));
}

TEST(MirrorWindowRules, ShortcutKeysComeFromTheKeysymOrTheKey) {
    test::ensureOffscreenApp();
    // The keysym decides when it is ASCII, whatever Shift did to it.
    const QKeyEvent shifted(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, 25, 'W', 0x05,
                            QStringLiteral("W"));
    EXPECT_EQ(mirrorShortcutKey(shifted), "w");
    const QKeyEvent tilde(QEvent::KeyPress, Qt::Key_AsciiTilde, Qt::ControlModifier | Qt::ShiftModifier, 49, '~', 0x05,
                          QStringLiteral("~"));
    EXPECT_EQ(mirrorShortcutKey(tilde), "~");
    // A synthetic event without native codes names its key by the Qt key.
    const QKeyEvent grave(QEvent::KeyPress, Qt::Key_QuoteLeft, Qt::ControlModifier);
    EXPECT_EQ(mirrorShortcutKey(grave), "`");
    // A non-ASCII keysym without an X display to translate it falls back to the typed text.
    const QKeyEvent cyrillic(QEvent::KeyPress, 0x0426, Qt::ControlModifier, 25, 0x6c3, 0x04, QStringLiteral("\u0426"));
    EXPECT_EQ(mirrorShortcutKey(cyrillic), "\u0446");
    const QKeyEvent nothing(QEvent::KeyPress, Qt::Key_F13, Qt::ControlModifier, 0, 0xffca, 0x04);
    EXPECT_FALSE(mirrorShortcutKey(nothing));
}

// A pane's window keeps the pane's shape, and a pane under a pixel of the source wide or tall still
// gives its window a shape at least a pixel each way.
TEST(MirrorSplitPane, APanesWindowTakesThePanesShape) {
    test::ensureOffscreenApp();
    SplitPaneWindow pane(QRect(0, 0, 270, 585), MirrorSizeF{540, 1170},
                         std::make_shared<MirrorVideoLayer>(H264Display::defaultMainQueue()), nullptr, [] {});
    pane.show(MirrorSplitPane{{0, 0, 1, 0.5}, "Notes"}, 1);
    EXPECT_EQ(pane.window().contentAspectRatio(), QSize(540, 585));
    pane.show(MirrorSplitPane{{0, 0, 0.0001, 1}, "Thin"}, 2);
    EXPECT_EQ(pane.window().contentAspectRatio(), QSize(1, 1170));
    pane.show(MirrorSplitPane{{0, 0, 1, 0.0001}, "Flat"}, 3);
    EXPECT_EQ(pane.window().contentAspectRatio(), QSize(540, 1));
}

// A pane window's chrome steers the device through the pane's own view and returns to one display;
// the user's close tells the owner, the owner's own close does not.
TEST(MirrorSplitPane, ChromeButtonsNavigateThroughThePaneAndOnlyTheUsersCloseIsReported) {
    test::ensureOffscreenApp();
    int showAsOne = 0, userCloses = 0;
    std::vector<Bytes> sent;
    auto pane = std::make_unique<SplitPaneWindow>(QRect(0, 0, 270, 585), MirrorSizeF{540, 1170},
                                                  std::make_shared<MirrorVideoLayer>(H264Display::defaultMainQueue()),
                                                  nullptr, [&] { ++showAsOne; });
    pane->mirror().onInput = [&](ByteView command, std::uint64_t) {
        sent.emplace_back(command.begin(), command.end());
        return true;
    };
    pane->onClose = [&] { ++userCloses; };
    pane->show(MirrorSplitPane{{0, 0, 1, 0.5}, "Notes"}, 2);
    EXPECT_EQ(pane->window().windowTitle(), QStringLiteral("Notes"));
    pane->updateInput({MirrorInputCapability::parse(Bytes{0x75, 1, 1, 0, 0, 0, 1, 0x02, 0x1C, 0x04, 0x92}), true, 1,
                       MirrorInputFeatures(0x41)});
    pane->window().show();
    auto click = [&](const char* name) {
        for (auto* button : pane->chrome().findChildren<QAbstractButton*>()) {
            if (button->accessibleName() == QString::fromUtf8(name)) {
                button->click();
                return true;
            }
        }
        return false;
    };
    for (const char* name : {"Back", "Home", "Recent Apps"}) EXPECT_TRUE(click(name)) << name;
    EXPECT_EQ(sent, (std::vector<Bytes>{W::navigation(1, W::Navigation::back), W::navigation(1, W::Navigation::home),
                                        W::navigation(1, W::Navigation::recents)}));
    EXPECT_FALSE(click("Mute"));  // a pane has no sound button
    EXPECT_TRUE(click("Show as One Display"));
    EXPECT_EQ(showAsOne, 1);

    EXPECT_TRUE(pane->window().close());
    EXPECT_EQ(userCloses, 1);
    EXPECT_TRUE(pane->closed());

    auto other = std::make_unique<SplitPaneWindow>(QRect(0, 0, 270, 585), MirrorSizeF{540, 1170},
                                                   std::make_shared<MirrorVideoLayer>(H264Display::defaultMainQueue()),
                                                   nullptr, [] {});
    other->onClose = [&] { ++userCloses; };
    other->window().show();
    other->closeProgrammatically();
    EXPECT_TRUE(other->closed());
    EXPECT_FALSE(other->window().isVisible());
    EXPECT_EQ(userCloses, 1);

    // Gone, the pane takes its window from the screen.
    QPointer<MirrorWindow> window = &pane->window();
    pane->window().show();
    pane.reset();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}
