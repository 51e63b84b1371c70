// The waiting mark's turn on a real X server: its frames go straight to the window, and the screen
// shows what a paint of the window would, including what lies behind the mark or over it.
#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/views/LumoWaitingOn.h"
#include "platform/dispatch/Clock.h"
#include "support/Facility.h"
#include "support/widgets/ImageDifference.h"
#include "support/Wait.h"
#include "X11Desk.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace tandril::lumo {
namespace {

using x11desk::Desk;
using x11desk::desk;

class CountPaints : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A window of one flat colour with the waiting row in it, shown and drawn.
struct Scene {
    QWidget window;
    std::unique_ptr<LumoWaitingOn> view;
    explicit Scene(QColor ground) {
        setGround(ground);
        window.resize(400, 120);
        LumoWaitingOn::Model m;
        m.title = "Scan the code with the phone";
        view = std::make_unique<LumoWaitingOn>(m, &window);
        view->setGeometry(20, 30, 360, view->sizeHint().height());
        window.show();
    }
    void setGround(QColor ground) {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, ground);
        window.setPalette(palette);
    }
    bool shown() {
        return test::waitUntil([&] {
            QApplication::processEvents();
            return window.windowHandle() && window.windowHandle()->isExposed();
        }, 10);
    }
    // The mark's square in the window.
    QRect square() const { return QRect(view->mapTo(&window, QPoint(0, (view->height() - 34) / 2)), QSize(34, 34)); }
    // What the server shows there, and what a paint of the window gives at this moment.
    QImage onScreen() const {
        const QRect r = square();
        return window.screen()->grabWindow(window.winId(), r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QImage painted() { return window.grab(square()).toImage().convertToFormat(QImage::Format_RGB32); }
};

class Overlay : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(200, 30, 30)); }
};

void frame(Desk& d) {
    d.clock.advance(1.0 / 60);
    QApplication::processEvents();
}

// Ticks until the next frame of the turn is drawn (one that moves the arc far enough to be seen).
bool nextFrame(Desk& d, LumoWaitingOn& view) {
    int shown = 0;
    view.setOnFrameShown([&] { ++shown; });
    for (int tick = 0; tick < 30 && !shown; ++tick) frame(d);
    view.setOnFrameShown({});
    return shown > 0;
}

using tandril::test::worstDifference;

}  // namespace

TEST(LumoWaitingOnX11, TheTurnReachesTheWindowWithoutPaintingItAndShowsWhatAPaintWould) {
    Desk& d = desk();
    if (!d.app) TANDRIL_NEEDS_FACILITY(d.whyNot);
    Scene scene(QColor(226, 232, 240));
    ASSERT_TRUE(scene.shown());
    // A child of the row kept hidden over the mark covers nothing.
    QWidget hidden(scene.view.get());
    hidden.setGeometry(0, 0, 40, scene.view->height());
    hidden.hide();
    CountPaints paints;
    scene.view->installEventFilter(&paints);
    int shown = 0;
    scene.view->setOnFrameShown([&] { ++shown; });
    for (int i = 0; i < 48; ++i) frame(d);
    // Half a turn, at up to thirty frames a second: the first frame paints the window once to keep
    // what lies behind the mark.
    EXPECT_GT(shown, 12);
    EXPECT_LE(paints.paints, 1);
    EXPECT_GE(scene.view->framesPresentedStraight(), shown - 1);
    // Frame by frame, the server's pixels are those of a paint at the same moment. (A paint of
    // the window forgets the kept backdrop, so the frame after each look goes through a paint.)
    for (int look = 0; look < 6; ++look) {
        for (int i = 0; i < 4; ++i) frame(d);
        ASSERT_TRUE(nextFrame(d, *scene.view));
        const QImage screen = scene.onScreen();
        EXPECT_LE(worstDifference(screen, scene.painted()), 2) << "look " << look;
    }
}

TEST(LumoWaitingOnX11, WhatChangesBehindTheMarkOrIsLaidOverItShows) {
    Desk& d = desk();
    if (!d.app) TANDRIL_NEEDS_FACILITY(d.whyNot);
    Scene scene(QColor(226, 232, 240));
    ASSERT_TRUE(scene.shown());
    for (int i = 0; i < 10; ++i) frame(d);
    ASSERT_GT(scene.view->framesPresentedStraight(), 0);
    // The square's corner lies outside the ring: it shows what is behind the mark.
    const QColor darker(40, 44, 52);
    scene.setGround(darker);
    for (int i = 0; i < 10; ++i) frame(d);
    EXPECT_EQ(scene.onScreen().pixelColor(1, 1), darker);
    const long straight = scene.view->framesPresentedStraight();
    for (int i = 0; i < 10; ++i) frame(d);
    EXPECT_GT(scene.view->framesPresentedStraight(), straight) << "frames went back to going straight";
    ASSERT_TRUE(nextFrame(d, *scene.view));
    EXPECT_LE(worstDifference(scene.onScreen(), scene.painted()), 2);

    // A widget laid over part of the square keeps its pixels while the turn goes on under it
    // (one that paints itself, as a focus ring does, so it does not count as opaque).
    Overlay cover(&scene.window);
    cover.setGeometry(QRect(scene.square().topLeft(), QSize(34, 12)));
    cover.show();
    for (int i = 0; i < 30; ++i) frame(d);
    const QImage screen = scene.onScreen();
    for (int x = 0; x < 34; x += 3) EXPECT_EQ(screen.pixelColor(x, 5), QColor(200, 30, 30)) << "x " << x;
    ASSERT_TRUE(nextFrame(d, *scene.view));
    EXPECT_LE(worstDifference(scene.onScreen(), scene.painted()), 2);
}

TEST(LumoWaitingOnX11, ANewLookReachesTheFramesThatFollowIt) {
    Desk& d = desk();
    if (!d.app) TANDRIL_NEEDS_FACILITY(d.whyNot);
    Scene scene(QColor(226, 232, 240));
    ASSERT_TRUE(scene.shown());
    for (int i = 0; i < 10; ++i) frame(d);
    ASSERT_GT(scene.view->framesPresentedStraight(), 0);
    ASSERT_TRUE(nextFrame(d, *scene.view));
    const QImage light = scene.onScreen();
    // The dark look, and back: each time the frame after it goes through a paint of the new look,
    // and those after that go straight again, drawn in it.
    for (const auto scheme : {std::optional(LumoColorScheme::dark), std::optional<LumoColorScheme>()}) {
        LumoEnvironment::setColorScheme(&scene.window, scheme);
        for (int i = 0; i < 4; ++i) frame(d);
        const long straight = scene.view->framesPresentedStraight();
        for (int i = 0; i < 10; ++i) frame(d);
        EXPECT_GT(scene.view->framesPresentedStraight(), straight) << "frames went back to going straight";
        ASSERT_TRUE(nextFrame(d, *scene.view));
        const QImage screen = scene.onScreen();
        EXPECT_LE(worstDifference(screen, scene.painted()), 2);
        if (scheme) {
            EXPECT_GT(worstDifference(screen, light), 40) << "the frames kept the light look";
        }
    }
}

}  // namespace tandril::lumo

// Font configuration and the session bus keep caches for the life of the process; they are
// theirs, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
