#include "app/style/GlassWindows.h"

#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"
#include "support/TempHome.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/ChildrenOfType.h"

#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <QFocusEvent>
#include <QImage>

#include "lumo-kit/theme/LumoEnvironment.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

// Content of an exact height that can grow.
class Block : public QWidget {
public:
    explicit Block(int height) : height_(height) {}
    QSize sizeHint() const override { return {100, height_}; }
    void grow(int by) {
        height_ += by;
        updateGeometry();
    }

private:
    int height_;
};

void turn() {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

// A Tab stop's ring shows once the keyboard brings the focus there: drawn at the stop's edge, or
// as far in as its inset; a click's focus shows none.
TEST(KeyboardFocus, TheRingStandsAtTheStopsEdgeOrItsInset) {
    test::ensureOffscreenApp();
    for (const double inset : {0.0, 3.0}) {
        QWidget window;
        window.resize(200, 100);
        QWidget stop(&window);
        stop.setGeometry(20, 20, 120, 40);
        stop.setFocusPolicy(Qt::StrongFocus);
        if (inset > 0) showKeyboardFocus(stop, 8, inset);
        else showKeyboardFocus(stop, 8);
        window.show();
        const auto ringAt = [&](Qt::FocusReason why) {
            QFocusEvent in(QEvent::FocusIn, why);
            QApplication::sendEvent(&stop, &in);
            const QImage shot = window.grab().toImage();
            QFocusEvent out(QEvent::FocusOut, why);
            QApplication::sendEvent(&stop, &out);
            const QColor ring = lumo::LumoEnvironment::of(&stop).theme.keyIndicator();
            std::vector<int> inked;  // the columns inked in the ring's colour across the stop's left edge, at its middle
            for (int x = 18; x < 28; ++x) {
                const QColor c = shot.pixelColor(x, 40);
                if (std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 40)
                    inked.push_back(x);
            }
            return inked;
        };
        const std::vector<int> stroke{20 + int(inset), 21 + int(inset)};
        EXPECT_EQ(ringAt(Qt::TabFocusReason), stroke) << "inset " << inset;
        EXPECT_EQ(ringAt(Qt::MouseFocusReason), std::vector<int>{}) << "inset " << inset;
    }
}

TEST(GlassPanel, FollowsItsContentWithTheTopEdgeKept) {
    test::TempHome home;
    test::ensureOffscreenApp();
    {
        auto* none = new Block(0);
        std::unique_ptr<GlassPanelWindow> window(makeGlassPanelWindow("Pair Android", 420, none));
        turn();
        EXPECT_EQ(window->height(), 240);  // no height reported: the initial height stays
    }
    auto* block = new Block(268);
    std::unique_ptr<GlassPanelWindow> window(makeGlassPanelWindow("Report a Problem", 420, block));
    window->move(100, 50);
    window->show();
    turn();
    EXPECT_EQ(window->width(), 420);
    EXPECT_EQ(window->height(), 268 + 32);
    // The window glass lies behind the content and fills the window.
    auto* glass = test::first<lumo::LumoDesktopGlass>(window.get());
    ASSERT_TRUE(glass);
    EXPECT_EQ(glass->geometry(), window->rect());
    block->grow(40);
    turn();
    EXPECT_EQ(window->height(), 340);
    EXPECT_EQ(window->geometry().topLeft(), QPoint(100, 50));  // grows downward
    EXPECT_EQ(window->width(), 420);

    QWidget plain;
    plain.setGeometry(10, 20, 300, 200);
    fitGlassPanel(plain, 300.2);
    EXPECT_EQ(plain.geometry(), QRect(10, 20, 300, 301));
    fitGlassPanel(plain, 0);
    fitGlassPanel(plain, 300.6);  // within half a point
    EXPECT_EQ(plain.height(), 301);

    // A shown window that would grow past the bottom of its screen moves up to end there, once a
    // shorter page had it placed low; one taller than the screen keeps the top.
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget low;
        low.setGeometry(10, area.bottom() - 250, 300, 200);
        low.show();
        turn();
        // Its frame, where the platform draws one, ends at the bottom of the free area.
        fitGlassPanel(low, 300);
        EXPECT_EQ(low.height(), 300);
        EXPECT_EQ(low.frameGeometry().bottom(), area.bottom());
        const QRect placed = low.geometry();
        fitGlassPanel(low, 240);  // shrinking keeps the top
        EXPECT_EQ(low.geometry(), QRect(placed.topLeft(), QSize(300, 240)));
        fitGlassPanel(low, area.height() + 100);
        EXPECT_EQ(low.frameGeometry().top(), area.top());
        QWidget hidden;
        hidden.setGeometry(10, area.bottom() - 50, 300, 40);
        fitGlassPanel(hidden, 200);  // not yet placed: whoever shows it places it
        EXPECT_EQ(hidden.geometry(), QRect(10, area.bottom() - 50, 300, 200));
    }

    // A window released before its queued height report runs is left alone.
    auto* doomed = makeGlassPanelWindow("Gone", 300, new Block(500));
    delete doomed;
    turn();
}

// A window that counts the presses that reach it.
class PressedWindow : public QWidget {
public:
    explicit PressedWindow(Qt::WindowFlags flags) : QWidget(nullptr, flags) {}
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        QWidget::mousePressEvent(event);
    }
};

// The app moves a window from its top strip only where it draws its own frame: there the press is
// the start of a move; a window the window manager frames keeps the press for itself.
TEST(WindowChrome, OnlyAFramelessWindowTakesAPressOnItsTopStripAsAMove) {
    test::ensureOffscreenApp();
    for (const bool frameless : {true, false}) {
        SCOPED_TRACE(frameless ? "frameless" : "framed");
        PressedWindow window(frameless ? Qt::Window | Qt::FramelessWindowHint : Qt::Window);
        window.resize(400, 300);
        WindowChrome::apply(window, {});
        window.show();
        turn();
        ASSERT_TRUE(window.windowHandle());
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(200, int(WindowChrome::stripHeight) - 8));
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(200, int(WindowChrome::stripHeight) - 8));
        // Below the strip, away from the edges, the window always has the press.
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
        EXPECT_EQ(window.presses, frameless ? 1 : 2);
    }
}

TEST(InsetSidebarWindow, ButtonsSitInsideThePane) {
    test::ensureOffscreenApp();
    const auto none = WindowControlsPlacement::place({}, 10);
    EXPECT_TRUE(none.buttons.empty());
    EXPECT_FALSE(none.moved);
    const auto one = WindowControlsPlacement::place({QRectF(7, 3, 14, 14)}, 0);
    EXPECT_EQ(one.buttons[0].topLeft(), QPointF(20, 20));
    EXPECT_DOUBLE_EQ(one.barHeight, 38);
    const auto again = WindowControlsPlacement::place({QRectF(20.3, 19.8, 14, 14), QRectF(40, 20, 14, 14)}, 50);
    EXPECT_FALSE(again.moved);  // within half a point: left where it is
    EXPECT_DOUBLE_EQ(again.barHeight, 50);  // a bar already high enough keeps its height

    InsetSidebarWindow window;
    window.resize(800, 500);
    window.show();
    turn();
    const auto& buttons = window.windowButtons();
    ASSERT_EQ(buttons.size(), 3u);
    const auto inWindow = [&](QWidget* b) { return b->mapTo(&window, QPoint(0, 0)); };
    EXPECT_EQ(inWindow(buttons[0]), QPoint(20, 20));
    EXPECT_EQ(inWindow(buttons[1]).x() - inWindow(buttons[0]).x(), 28);
    // One size for all three, and the bar no larger than they are: the content beside them keeps
    // the pointer.
    for (auto* b : buttons) EXPECT_EQ(b->size(), QSize(20, 20));
    EXPECT_EQ(window.titleBar()->geometry(), QRect(20, 20, 76, 20));
}

}  // namespace
}  // namespace tandril
