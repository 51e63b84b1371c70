// The window's pure rules and the view's keyboard decisions that the helper's own checks leave
// out: first frames, the close policy, device shortcuts against the desktop's, the clipboard-off
// notes and pasting, and a held touch released across an input reset.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "mirror/input/MirrorInputBuffer.h"
#include "mirror/media/H264Display.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindow.h"
#include "mirror/window/MirrorWindowRules.h"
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

    setFeatures(0x51);  // clipboard off
    sent.clear();
    pasteboard = "secret";
    EXPECT_TRUE(view->performKeyEquivalent(command("v")));
    EXPECT_TRUE(view->performKeyEquivalent(command("c")));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].toStdString(), mirrorClipboardOffPaste);
    EXPECT_EQ(notes[1].toStdString(), mirrorClipboardOffCopy);
    EXPECT_EQ(sent, (std::vector<Bytes>{W::action(1, 1)}));  // the copy still reaches the device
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
