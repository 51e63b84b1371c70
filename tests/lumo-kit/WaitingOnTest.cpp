#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/views/LumoWaitingOn.h"
#include "support/widgets/ImageDifference.h"

#include <QApplication>
#include <QBackingStore>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace tandril::lumo {
namespace {

class LumoWaiting : public test::LumoControls {
protected:
    void SetUp() override {
        test::LumoControls::SetUp();
        announced.clear();
        LumoAnnouncer::setSink([this](const QString& t, int p) { announced.emplace_back(t, p); });
    }
    void TearDown() override {
        LumoAnnouncer::setSink({});
        test::LumoControls::TearDown();
    }
    static void advance(double seconds) {
        // In small steps, like frames.
        for (double t = 0; t < seconds; t += 0.05) test::testClock().advance(0.05);
    }
    std::vector<std::pair<QString, int>> announced;
};

TEST_F(LumoWaiting, LabelsAndButtons) {
    EXPECT_EQ(lumoWaitingLabel("Scan", std::nullopt, std::nullopt), "Scan. ");
    EXPECT_EQ(lumoWaitingLabel("Scan", std::nullopt, QString("1234")), "Scan.  Code 1234");
    EXPECT_EQ(lumoWaitingLabel("Scan", QString("with the phone"), QString("12")), "Scan. with the phone Code 12");
    EXPECT_TRUE(lumoIsFailure(LumoWaitingState::timedOut));
    EXPECT_FALSE(lumoIsFailure(LumoWaitingState::done));

    int cancels = 0, retries = 0;
    LumoWaitingOn::Model m;
    m.title = "Approve on the phone";
    m.detail = "Check the code";
    m.code = "4821";
    m.onCancel = [&] { ++cancels; };
    m.onRetry = [&] { ++retries; };
    m.outcomeTitle = "Paired";
    LumoWaitingOn view(m, page.get());
    view.resize(360, view.sizeHint().height());
    view.show();
    EXPECT_TRUE(view.showsDetail());
    EXPECT_TRUE(view.showsCode());
    ASSERT_NE(view.cancelButton(), nullptr);
    EXPECT_EQ(view.retryButton(), nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&view)->role(), QAccessible::ProgressBar);
    EXPECT_EQ(accessibleText(&view, QAccessible::Name), "Approve on the phone. Check the code Code 4821");
    EXPECT_EQ(view.headline(), "Approve on the phone");  // the outcome's title waits for the outcome
    QImage image = shot(view, "waiting-on");
    EXPECT_GT(test::coverage(image.copy(8, 8, 34, view.height())), 0.1);  // the ring
    QTest::mouseClick(view.cancelButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(announced.empty());  // the first state is never announced

    m.state = LumoWaitingState::declined;
    view.update(m);
    EXPECT_FALSE(view.showsDetail());
    EXPECT_FALSE(view.showsCode());
    EXPECT_EQ(view.headline(), "Paired");
    ASSERT_NE(view.retryButton(), nullptr);
    EXPECT_EQ(accessibleText(view.retryButton(), QAccessible::Name), "Try Again");
    EXPECT_EQ(announced, (std::vector<std::pair<QString, int>>{{"Paired", 90}}));
    QTest::mouseClick(view.retryButton(), Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_EQ(retries, 1);
    shot(view, "waiting-on-declined");

    m.state = LumoWaitingState::done;
    m.outcomeLabel = "Paired with the phone";
    view.update(m);
    EXPECT_EQ(view.cancelButton(), nullptr);
    EXPECT_EQ(view.retryButton(), nullptr);
    EXPECT_EQ(announced.back(), (std::pair<QString, int>{"Paired with the phone", 50}));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&view)->role(), QAccessible::StaticText);

    LumoWaitingOn::Model bare;
    bare.title = "Waiting";
    LumoWaitingOn plain(bare, page.get());
    EXPECT_EQ(plain.cancelButton(), nullptr);
    bare.state = LumoWaitingState::failed;
    plain.update(bare);
    EXPECT_EQ(plain.retryButton(), nullptr);
    EXPECT_EQ(plain.headline(), "Waiting");
    EXPECT_EQ(announced.back(), (std::pair<QString, int>{"Waiting", 90}));
}

TEST_F(LumoWaiting, TheTextWrapsAtTheWidthItIsGiven) {
    LumoWaitingOn::Model m;
    m.title = "Waiting for the phone to show the same six digits as this computer";
    m.detail = "Compare the code on both screens before you approve the pairing on the phone";
    LumoWaitingOn view(m, page.get());  // made at no width at all
    ASSERT_TRUE(view.hasHeightForWidth());
    const int wide = view.heightForWidth(600);
    const int narrow = view.heightForWidth(260);
    EXPECT_GT(narrow, wide);  // more lines at the narrower width
    view.resize(260, narrow);
    EXPECT_EQ(view.sizeHint().height(), narrow);
}

TEST_F(LumoWaiting, DoneWaitsThenCallsBack) {
    int dones = 0;
    LumoWaitingOn::Model m;
    m.title = "Copying";
    m.state = LumoWaitingState::done;
    m.outcomeTitle = "Copied";
    m.onDone = [&] { ++dones; };
    LumoWaitingOn view(m, page.get());
    advance(0.4);
    EXPECT_NEAR(view.checkDrawn(), 1, 1e-6);
    advance(1.2);
    EXPECT_EQ(dones, 1);  // 1.5 s after it was shown
    EXPECT_TRUE(announced.empty());

    // A headline change restarts the wait; a spoken-label change does not.
    LumoWaitingOn second(m, page.get());
    advance(1.0);
    m.outcomeTitle = "Copied 2 files";
    second.update(m);
    advance(1.0);
    m.outcomeLabel = "Two files copied";
    second.update(m);
    const int before = dones;
    advance(0.6);
    EXPECT_EQ(dones, before + 1);  // 1.5 s after the last headline change, once

    // Leaving done in time: no call.
    LumoWaitingOn third(m, page.get());
    advance(0.5);
    m.state = LumoWaitingState::waiting;
    third.update(m);
    advance(2.0);
    EXPECT_EQ(dones, before + 1);
}

TEST_F(LumoWaiting, SpinnerTurnsUnlessMotionIsReduced) {
    LumoWaitingOn::Model m;
    m.title = "Scan";
    LumoWaitingOn view(m, page.get());
    EXPECT_EQ(view.arcRotation(), -90);
    advance(0.8);
    EXPECT_NE(view.arcRotation(), -90);
    LumoAccessibility::setReduceMotion(true);
    LumoWaitingOn still(m, page.get());
    advance(0.8);
    EXPECT_EQ(still.arcRotation(), -90);
    LumoAccessibility::setReduceMotion(false);
}

// Paint events of the widgets it watches: how many each had and the rectangles the view asked for.
class PaintRects : public QObject {
public:
    explicit PaintRects(QWidget* view) : view_(view) {}
    std::vector<QRect> rects;  // the view's
    std::map<QObject*, int> others;
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        if (target == view_) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        else ++others[target];
        return false;
    }
    int otherPaints() const {
        int n = 0;
        for (const auto& [who, count] : others) n += count;
        return n;
    }

private:
    QWidget* view_;
};

// A window with a painted ground and a pane in it, the waiting row on the pane: what a frame of the
// turn repaints beside the mark shows in the paints of the window and the pane.
struct WaitingScene {
    class Ground : public QWidget {
    public:
        Ground(QColor colour, QWidget* parent = nullptr) : QWidget(parent), colour_(colour) {}

    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

    private:
        QColor colour_;
    };
    Ground window{QColor(226, 232, 240)};
    Ground pane{QColor(200, 210, 225), &window};
    std::unique_ptr<LumoWaitingOn> view;
    explicit WaitingScene(bool withCancel = true) {
        LumoWaitingOn::Model m;
        m.title = "Scan the code with the phone";
        m.detail = "Open the app on the phone and point it at this window.";
        if (withCancel) m.onCancel = [] {};
        window.resize(440, 160);
        pane.setGeometry(10, 10, 420, 140);
        view = std::make_unique<LumoWaitingOn>(m, &pane);
        view->setGeometry(20, 20, 380, view->sizeHint().height());
        window.show();
        QApplication::processEvents();
    }
    // The mark's square in the window.
    QRect square() const { return QRect(view->mapTo(&window, QPoint(0, (view->height() - 34) / 2)), QSize(34, 34)); }
    // Ticks until the next frame of the turn is shown, so that what the window holds is of now.
    bool nextFrame() {
        int shown = 0;
        view->setOnFrameShown([&] { ++shown; });
        for (int tick = 0; tick < 30 && !shown; ++tick) {
            test::testClock().advance(1.0 / 60);
            QApplication::processEvents();
        }
        view->setOnFrameShown({});
        return shown > 0;
    }
    // What the window's backing store holds there, and what a paint of the window gives now.
    QImage stored() const {
        const auto* image = static_cast<const QImage*>(window.backingStore()->paintDevice());
        return image->copy(square()).convertToFormat(QImage::Format_RGB32);
    }
    QImage painted() { return window.grab(square()).toImage().convertToFormat(QImage::Format_RGB32); }
};

using tandril::test::worstDifference;

TEST_F(LumoWaiting, TheTurnPaintsNothingButTheMarkAndShowsWhatAPaintWould) {
    WaitingScene scene;
    PaintRects paints(scene.view.get());
    for (QWidget* w : {static_cast<QWidget*>(&scene.window), static_cast<QWidget*>(&scene.pane),
                       static_cast<QWidget*>(scene.view->cancelButton()), static_cast<QWidget*>(scene.view.get())})
        w->installEventFilter(&paints);
    int shown = 0;
    scene.view->setOnFrameShown([&] { ++shown; });
    // One turn at 60 frames a second.
    for (int frame = 0; frame < 96; ++frame) {
        test::testClock().advance(1.6 / 96);
        QApplication::processEvents();
    }
    scene.view->setOnFrameShown({});
    EXPECT_GT(shown, 30);
    // The first frame goes through a paint of the square, which keeps what lies behind the mark;
    // every later one goes straight to the window, painting neither the mark nor what is under it.
    EXPECT_LE(paints.rects.size(), 1u);
    EXPECT_LE(paints.otherPaints(), 2) << "a frame of the turn repainted the widgets under or beside the mark";
    EXPECT_GE(scene.view->framesPresentedStraight(), shown - 1);
    for (const QRect& r : paints.rects) EXPECT_LE(r.right(), 36) << "a frame reached the texts";
    ASSERT_TRUE(scene.nextFrame());
    EXPECT_LE(worstDifference(scene.stored(), scene.painted()), 2);
    // Hidden, the spinner asks for nothing at all.
    scene.view->hide();
    QApplication::processEvents();
    paints.rects.clear();
    paints.others.clear();
    const long straight = scene.view->framesPresentedStraight();
    test::testClock().advance(0.5);
    QApplication::processEvents();
    EXPECT_TRUE(paints.rects.empty());
    EXPECT_EQ(scene.view->framesPresentedStraight(), straight);
}

TEST_F(LumoWaiting, WhatChangesBehindOrOverTheMarkReachesTheFramesThatFollow) {
    WaitingScene scene;
    const auto turn = [](int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            test::testClock().advance(1.0 / 60);
            QApplication::processEvents();
        }
    };
    turn(10);
    ASSERT_GT(scene.view->framesPresentedStraight(), 0);
    // Each change goes through one paint of the new picture; the frames after it go straight again
    // over what is now there.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"the pane moves", [&] { scene.pane.move(14, 12); }},
        {"the look turns dark", [&] { LumoEnvironment::setColorScheme(&scene.window, LumoColorScheme::dark); }},
        {"the ground is repainted", [&] { scene.pane.update(); }},
    };
    for (const auto& [what, change] : changes) {
        change();
        turn(4);
        const long straight = scene.view->framesPresentedStraight();
        turn(10);
        EXPECT_GT(scene.view->framesPresentedStraight(), straight) << what << ": frames went back to going straight";
        ASSERT_TRUE(scene.nextFrame()) << what;
        EXPECT_LE(worstDifference(scene.stored(), scene.painted()), 2) << what;
    }
    LumoEnvironment::setColorScheme(&scene.window, std::nullopt);
    // A widget laid over part of the square keeps its pixels while the turn goes on under it.
    WaitingScene::Ground cover(QColor(200, 30, 30), &scene.window);
    cover.setGeometry(QRect(scene.square().topLeft(), QSize(34, 12)));
    cover.show();
    turn(30);
    ASSERT_TRUE(scene.nextFrame());
    const QImage stored = scene.stored();
    for (int x = 0; x < 34; x += 3) EXPECT_EQ(stored.pixelColor(x, 5), QColor(200, 30, 30)) << "x " << x;
    EXPECT_LE(worstDifference(stored, scene.painted()), 2);
}

// The rotations the spinner arc was drawn at, one for each frame of the turn shown, however it went
// to the window.
class ArcAtFrame {
public:
    explicit ArcAtFrame(LumoWaitingOn& view) : view_(view) {
        view.setOnFrameShown([this] {
            shown.push_back(view_.drawnRotation());
            at.push_back(LumoFrameClock::shared().now());
        });
    }
    ~ArcAtFrame() { view_.setOnFrameShown({}); }
    std::vector<double> shown, at;

private:
    LumoWaitingOn& view_;
};

TEST_F(LumoWaiting, ATurnOfTheSpinnerShowsOnlyFramesThatMoveTheArcVisibly) {
    LumoWaitingOn::Model m;
    m.title = "Scan the code with the phone";
    QWidget window;
    window.resize(400, 120);
    LumoWaitingOn view(m, &window);
    view.resize(360, view.sizeHint().height());
    window.show();
    QApplication::processEvents();
    ArcAtFrame arcs(view);
    const double atRest = view.drawnRotation();
    const int ticks = 96;  // one turn of 1.6 s at 60 frames a second
    for (int frame = 0; frame < ticks; ++frame) {
        test::testClock().advance(1.6 / ticks);
        QApplication::processEvents();
    }
    std::vector<double> shown = arcs.shown;
    shown.insert(shown.begin(), atRest);
    // The turn eases in and out: frames where its ends would creep less than half a pixel are left
    // out, and where it moves fast it is drawn thirty times a second, never more.
    EXPECT_LT(shown.size(), std::size_t(ticks * 6 / 10));
    EXPECT_GT(shown.size(), std::size_t(ticks / 3));
    for (std::size_t i = 1; i < arcs.at.size(); ++i)
        EXPECT_GE(arcs.at[i] - arcs.at[i - 1], 1.0 / 30 - 0.009) << "frame " << i << " came too soon after the last";
    const double halfPixel = 0.5 / ((34 - LumoWaitingOn::ringStroke) / 2) * 180 / 3.14159265358979;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        const double moved = std::fmod(shown[i] - shown[i - 1] + 720, 360);
        EXPECT_GE(std::min(moved, 360 - moved), halfPixel - 1e-6) << "frame " << i;
    }
}

}  // namespace
}  // namespace tandril::lumo

#include "lumo-kit/views/LumoTimeChip.h"

namespace tandril::lumo {
namespace {

class LumoTimeChipTest : public test::LumoControls {};

TEST_F(LumoTimeChipTest, LooksAndActs) {
    int plays = 0;
    LumoTimeChip chip("4:05", [&] { ++plays; }, page.get());
    chip.show();
    EXPECT_EQ(chip.height(), 20);
    EXPECT_EQ(accessibleText(&chip, QAccessible::Name), "Play from 4:05");
    const LumoEnvironment env = LumoEnvironment::of(&chip);
    EXPECT_FALSE(chip.stateLayer(env));
    chip.setPointerInside(true);
    EXPECT_EQ(chip.stateLayer(env), LumoColor::stateHover().resolve(LumoColorScheme::light));
    chip.setPointerInside(false);
    settle();
    const QImage image = shot(chip, "time-chip");
    EXPECT_TRUE(test::near(at(image, 3, 10), LumoColor::keyTint().resolve(LumoColorScheme::light), 12));
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(chip.width() / 2, 10));
    EXPECT_EQ(plays, 1);
    chip.setEnabled(false);
    chip.setPointerInside(true);
    EXPECT_FALSE(chip.stateLayer(env));
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(chip.width() / 2, 10));
    EXPECT_EQ(plays, 1);
    LumoTimeChip empty("", {}, page.get());
    EXPECT_EQ(empty.sizeHint(), QSize(16, 20));
}

}  // namespace
}  // namespace tandril::lumo
