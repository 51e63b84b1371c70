#include "ControlsFixture.h"

#include "lumo-kit/navigation/LumoPageDots.h"
#include "lumo-kit/navigation/LumoPager.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWheelEvent>

#include <numeric>

namespace tandril::lumo {
namespace {

using test::near;
using G = LumoPageDotsGeometry;

class LumoNavigation : public test::LumoControls {};

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST_F(LumoNavigation, DotWindowsWidthsAndValue) {
    EXPECT_EQ(G::cellWidths(0, 5), (std::vector<double>{28, 16, 16, 16, 16}));
    EXPECT_EQ(G::rowWidth(0, 5), 124);
    EXPECT_EQ(G::currentCentre(0, 5), 30);
    EXPECT_EQ(sum(G::cellWidths(6, 12)), 156);
    EXPECT_EQ(G::rowWidth(6, 12), 188);
    EXPECT_EQ(G::currentCentre(6, 12), 94);
    const std::vector<double> scales12{0, 0, 0.25, 0.5, 1, 1, 1, 1, 1, 0.5, 0.25, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(G::scale(i, 6, 12), scales12[size_t(i)]) << i;
    for (int edge : {0, 11}) {
        const auto w = G::cellWidths(edge, 12);
        EXPECT_EQ(std::count_if(w.begin(), w.end(), [](double x) { return x > 0; }), 7);
        EXPECT_EQ(G::rowWidth(edge, 12), 156);
    }
    const std::vector<double> scales8{1, 1, 1, 1, 1, 0.5, 0.25, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(G::scale(i, 0, 8), scales8[size_t(i)]);
        EXPECT_EQ(G::scale(7 - i, 7, 8), scales8[size_t(i)]);  // the mirror image
    }
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(G::rowWidth(0, n), 16 * (n - 1) + 28 + 32);
    EXPECT_EQ(G::rowWidth(0, 0), 32);

    EXPECT_EQ(G::value(1, 5, {0, 7}), "Step 2 of 5, 1 done");
    EXPECT_EQ(G::value(1, 5, {}), "Step 2 of 5");
    EXPECT_TRUE(LumoPageDots::doneFirst(0, 5).empty());
    EXPECT_TRUE(LumoPageDots::doneFirst(-2, 5).empty());
    EXPECT_EQ(LumoPageDots::doneFirst(9, 3), (std::set<int>{0, 1, 2}));

    struct Case {
        int from;
        double delta, speed;
        int expected;
    };
    for (const Case& c : {Case{2, 0.41, 0, 3}, Case{2, 0.39, 0, 2}, Case{2, -0.41, 0, 1}, Case{2, -0.9, 801, 3},
                          Case{2, 0.9, -801, 1}, Case{0, -0.9, 0, 0}, Case{4, 0.9, 5000, 4}}) {
        EXPECT_EQ(G::target(c.from, 5, c.delta, c.speed, 0.4, 800), c.expected) << c.from << " " << c.delta << " " << c.speed;
    }
}

TEST_F(LumoNavigation, DotsDrawTapAndClamp) {
    std::vector<int> asked;
    LumoPageDots dots(5, 9, {0}, [&](int i) { asked.push_back(i); }, page.get());
    EXPECT_EQ(dots.index(), 4);  // clamped before anything is drawn
    EXPECT_EQ(accessibleText(&dots, QAccessible::Value), "Step 5 of 5, 1 done");
    EXPECT_EQ(accessibleText(&dots, QAccessible::Name), "Step 5 of 5, 1 done");  // never a nameless element
    EXPECT_EQ(dots.size(), QSize(124, 26));
    const LumoEnvironment env = LumoEnvironment::of(&dots);
    EXPECT_EQ(dots.fill(0, env), env.theme.ink());
    EXPECT_EQ(dots.fill(4, env), env.theme.ink());
    EXPECT_EQ(dots.fill(2, env), env.theme.color("color-page-dot-upcoming", LumoColor::pageDotUpcoming()));
    EXPECT_EQ(dots.dotRect(4).size(), QSizeF(20, 8));
    QImage image = shot(dots, "page-dots");
    const QRectF current = dots.dotRect(4);
    EXPECT_TRUE(near(at(image, current.center().x(), current.center().y()), onWhite(env.theme.ink()), 10));

    QTest::mouseClick(&dots, Qt::LeftButton, {}, QPoint(120, 13));  // after the last dot: nothing
    EXPECT_TRUE(asked.empty());
    // A click on a dot asks for that dot's page: the first is page 1, not one page back.
    QTest::mouseClick(&dots, Qt::LeftButton, {}, dots.dotRect(0).center().toPoint());
    QTest::mouseClick(&dots, Qt::LeftButton, {}, dots.dotRect(2).center().toPoint());
    EXPECT_EQ(asked, (std::vector<int>{0, 2}));
    asked.clear();

    dots.setLayoutDirection(Qt::RightToLeft);
    EXPECT_GT(dots.dotRect(0).left(), dots.dotRect(1).left());  // the first page at the right

    LumoPageDots one(1, 0, {}, [&](int i) { asked.push_back(i); }, page.get());
    EXPECT_FALSE(one.interactive());
    QTest::mouseClick(&one, Qt::LeftButton, {}, QPoint(40, 13));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(accessibleText(&one, QAccessible::Value), "Step 1 of 1");
    QTest::keyClick(&one, Qt::Key_Right);
    EXPECT_TRUE(asked.empty());

    // The keys adjust the row: up and right go forward, down and left back, and in a right-to-left
    // row right and left swap while up and down keep their way.
    LumoPageDots mid(5, 2, {}, [&](int i) { asked.push_back(i); }, page.get());
    struct Key {
        Qt::LayoutDirection direction;
        Qt::Key key;
        int asks;
    };
    for (const Key& k : {Key{Qt::LeftToRight, Qt::Key_Right, 3}, Key{Qt::LeftToRight, Qt::Key_Up, 3},
                         Key{Qt::LeftToRight, Qt::Key_Left, 1}, Key{Qt::LeftToRight, Qt::Key_Down, 1},
                         Key{Qt::RightToLeft, Qt::Key_Right, 1}, Key{Qt::RightToLeft, Qt::Key_Up, 3},
                         Key{Qt::RightToLeft, Qt::Key_Left, 3}, Key{Qt::RightToLeft, Qt::Key_Down, 1}}) {
        mid.setLayoutDirection(k.direction);
        asked.clear();
        QTest::keyClick(&mid, k.key);
        EXPECT_EQ(asked, std::vector<int>{k.asks}) << k.direction << " " << k.key;
    }
    asked.clear();
    QTest::keyClick(&mid, Qt::Key_Home);
    EXPECT_TRUE(asked.empty());
}

TEST_F(LumoNavigation, SwipeTrackerLocksAndMeasures) {
    using P = LumoSwipeTracker::Phase;
    LumoSwipeTracker t;
    EXPECT_FALSE(t.feed({.t = 0, .dx = 30, .dy = 0, .phase = P::change, .precise = false}).consumed);  // mouse wheel
    EXPECT_FALSE(t.feed({.t = 0, .phase = P::begin}).consumed);
    auto o = t.feed({.t = 0.01, .dx = -5, .dy = 1, .phase = P::change});
    EXPECT_FALSE(o.consumed);  // the first 8 points go on to normal dispatch
    EXPECT_FALSE(o.swipe);
    o = t.feed({.t = 0.02, .dx = -5, .dy = 1, .phase = P::change});
    EXPECT_TRUE(o.consumed);
    EXPECT_EQ(o.swipe, -10);  // nothing before the lock is lost
    o = t.feed({.t = 0.04, .dx = -20, .dy = 0, .phase = P::change});
    EXPECT_EQ(o.swipe, -20);
    o = t.feed({.t = 0.06, .dx = -20, .dy = 0, .phase = P::change});
    o = t.feed({.t = 0.06, .phase = P::end});
    ASSERT_TRUE(o.end);
    EXPECT_NEAR(*o.end, -40 / 0.04, 1e-6);
    EXPECT_TRUE(t.feed({.t = 0.1, .dx = -30, .momentum = true}).consumed);  // inertia swallowed
    EXPECT_TRUE(t.feed({.t = 0.2, .momentum = true, .momentumEnd = true}).consumed);
    EXPECT_FALSE(t.feed({.t = 0.3, .momentum = true}).consumed);

    // Old samples are pruned to the last 0.1 s.
    t.feed({.t = 1, .phase = P::begin});
    t.feed({.t = 1, .dx = 9, .phase = P::change});
    for (int i = 1; i <= 50; ++i) t.feed({.t = 1 + i * 0.01, .dx = 1, .phase = P::change});
    EXPECT_LE(t.samples.size(), 11u);

    // Vertical (a tie locks vertical), outside, and cancel.
    LumoSwipeTracker v;
    v.feed({.phase = P::begin});
    EXPECT_FALSE(v.feed({.dx = 9, .dy = 9, .phase = P::change}).consumed);
    EXPECT_EQ(v.axis, LumoSwipeTracker::Axis::vertical);
    EXPECT_FALSE(v.feed({.dx = 30, .phase = P::change}).consumed);
    EXPECT_FALSE(v.feed({.momentum = true}).consumed);
    LumoSwipeTracker out;
    out.feed({.phase = P::begin});
    EXPECT_FALSE(out.feed({.dx = 30, .phase = P::change, .inside = false}).consumed);
    EXPECT_FALSE(out.axis);
    LumoSwipeTracker c;
    c.feed({.phase = P::begin});
    c.feed({.t = 0, .dx = 20, .phase = P::change});
    c.feed({.t = 0.05, .dx = 200, .phase = P::change});
    o = c.feed({.t = 0.06, .phase = P::cancel});
    EXPECT_TRUE(o.consumed);
    EXPECT_EQ(o.end, 0);
}

struct PagerHost {
    std::vector<int> asked;
    std::unique_ptr<LumoPager> pager;
    PagerHost(QWidget* parent, int count, int index, LumoPager::Options options = {}) {
        pager = std::make_unique<LumoPager>(
            count, index, [this](int i) { asked.push_back(i); },
            [](int i) {
                auto* w = new QWidget;
                w->setObjectName(QString::number(i));
                return w;
            },
            options, parent);
        pager->resize(200, 150);
        pager->show();
    }
};

TEST_F(LumoNavigation, PagerReleaseRules) {
    PagerHost host(page.get(), 4, 1);
    LumoPager& p = *host.pager;
    ASSERT_NE(p.dots(), nullptr);
    EXPECT_EQ(p.pageArea().height(), 150 - 26 - 8);
    EXPECT_EQ(p.stripOffset(), -200);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(p.page(i), nullptr);
        EXPECT_EQ(p.page(i)->objectName(), QString::number(i));
        EXPECT_EQ(p.page(i)->x(), 200 * i);
    }
    p.swipe(-0.41 * 200);
    EXPECT_EQ(p.stripOffset(), -200 - 0.41 * 200);  // follows the fingers one to one inside the range
    p.release(0);
    EXPECT_EQ(host.asked, std::vector<int>{2});
    EXPECT_EQ(p.index(), 1);  // the caller owns the index
    p.swipe(-0.39 * 200);
    p.release(0);
    EXPECT_EQ(host.asked.size(), 1u);  // springs back
    settle();
    EXPECT_EQ(p.stripOffset(), -200);
    p.swipe(30);  // backwards, but a quick flick forwards wins
    p.release(-900);
    EXPECT_EQ(host.asked.back(), 2);
    p.setIndex(2);
    settle();
    EXPECT_EQ(p.stripOffset(), -400);

    // Past either end the pull is banded at 0.11 and springs back.
    p.setIndex(3);
    settle();
    p.swipe(-100);
    EXPECT_NEAR(p.drag(), -11, 1e-9);
    host.asked.clear();
    p.release(-5000);
    EXPECT_TRUE(host.asked.empty());
    p.arrow(true);
    EXPECT_TRUE(host.asked.empty());
    p.arrow(false);
    EXPECT_EQ(host.asked, std::vector<int>{2});
    p.dots()->step(false);
    EXPECT_EQ(host.asked.back(), 2);

    // Right to left: the first page at the right, a drag to the right goes forward, the right arrow back.
    PagerHost rtl(page.get(), 3, 0);
    rtl.pager->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(rtl.pager->page(0)->x(), 400);
    EXPECT_EQ(rtl.pager->stripOffset(), -400);
    rtl.pager->swipe(100);
    rtl.pager->release(0);
    EXPECT_EQ(rtl.asked, std::vector<int>{1});
    rtl.pager->arrow(true);
    EXPECT_EQ(rtl.asked.size(), 1u);
}

TEST_F(LumoNavigation, PagerEdgesAndReduceMotion) {
    PagerHost none(page.get(), 0, 3);
    EXPECT_EQ(none.pager->dots(), nullptr);
    none.pager->swipe(-150);
    none.pager->release(-5000);
    none.pager->arrow(true);
    none.pager->moveTo(1);
    EXPECT_TRUE(none.asked.empty());

    PagerHost one(page.get(), 1, 0);
    EXPECT_EQ(one.pager->dots(), nullptr);
    one.pager->swipe(100);
    EXPECT_NEAR(one.pager->drag(), 11, 1e-9);
    one.pager->release(2000);
    EXPECT_TRUE(one.asked.empty());

    PagerHost high(page.get(), 3, 7);
    EXPECT_EQ(high.pager->index(), 2);
    PagerHost low(page.get(), 3, -4);
    EXPECT_EQ(low.pager->index(), 0);

    LumoAccessibility::setReduceMotion(true);
    PagerHost calm(page.get(), 3, 1);
    EXPECT_FALSE(calm.pager->page(0)->isVisible());
    EXPECT_TRUE(calm.pager->page(1)->isVisible());
    EXPECT_EQ(calm.pager->page(1)->x(), 0);
    calm.pager->swipe(-90);
    EXPECT_EQ(calm.pager->stripOffset(), 0);  // nothing moves on screen
    calm.pager->release(0);
    EXPECT_EQ(calm.asked, std::vector<int>{2});
    calm.pager->setIndex(2);
    EXPECT_TRUE(calm.pager->page(2)->isVisible());
    EXPECT_FALSE(calm.pager->page(1)->isVisible());
}

TEST_F(LumoNavigation, PagerSwipesFromWheelEvents) {
    PagerHost host(page.get(), 3, 0);
    QWidget* target = host.pager->page(0);
    const QPointF local(100, 50);
    const QPointF global = target->mapToGlobal(local);
    const auto send = [&](QPoint pixels, Qt::ScrollPhase phase) {
        QWheelEvent e(local, global, pixels, pixels * 2, Qt::NoButton, Qt::NoModifier, phase, false);
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    };
    send({}, Qt::ScrollBegin);
    for (int i = 0; i < 10; ++i) send({-10, 0}, Qt::ScrollUpdate);
    EXPECT_NEAR(host.pager->drag(), -100, 1e-9);
    send({}, Qt::ScrollEnd);
    ASSERT_EQ(host.asked, std::vector<int>{1});  // half a page: one page on
    // An ordinary mouse wheel never pages.
    QWheelEvent wheel(local, global, QPoint(), QPoint(-120, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    EXPECT_EQ(host.pager->drag(), 0);
}

TEST_F(LumoNavigation, PagerTakesArrowKeysOnlyWhenFree) {
    page->activateWindow();
    QApplication::setActiveWindow(page.get());
    PagerHost host(page.get(), 3, 1);
    auto* field = new QLineEdit(page.get());
    field->show();
    host.pager->setFocus();
    QTest::keyClick(host.pager.get(), Qt::Key_Right);
    EXPECT_EQ(host.asked, std::vector<int>{2});
    QTest::keyClick(host.pager.get(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(host.pager.get(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(host.asked.size(), 1u);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Left);
    EXPECT_EQ(host.asked.size(), 1u);
    // Nor do the arrows of a text editor or a list the keyboard is in.
    for (QWidget* editor : std::initializer_list<QWidget*>{new QPlainTextEdit(page.get()), new QTextEdit(page.get()),
                                                          new QListWidget(page.get())}) {
        editor->show();
        editor->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), editor);
        QTest::keyClick(editor, Qt::Key_Right);
        EXPECT_EQ(host.asked.size(), 1u) << editor->metaObject()->className();
    }

    PagerHost off(page.get(), 3, 1, {.arrowKeys = false});
    off.pager->setFocus();
    QTest::keyClick(off.pager.get(), Qt::Key_Left);
    EXPECT_TRUE(off.asked.empty());
}

}  // namespace
}  // namespace tandril::lumo
