#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/navigation/LumoOverlayScrollers.h"
#include "lumo-kit/navigation/LumoPushedPage.h"
#include "platform/defaults/UserDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QListWidget>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tandril::lumo {
namespace {

class LumoScrollers : public test::LumoControls {
protected:
    void SetUp() override {
        test::LumoControls::SetUp();
        defaults = std::make_shared<UserDefaults>("test", std::make_shared<MemoryDefaultsStore>());
        LumoScrollerPreference::setDefaults(defaults);
    }
    void TearDown() override {
        LumoScrollerPreference::setDefaults(nullptr);
        test::LumoControls::TearDown();
    }
    // A scroll area on the page with a content widget holding a hook.
    LumoScrollArea* area(QWidget** content) {
        auto* a = new LumoScrollArea(page.get());
        a->resize(200, 100);
        *content = new QWidget;
        (*content)->setMinimumHeight(400);
        a->setWidget(*content);
        return a;
    }
    std::shared_ptr<UserDefaults> defaults;
};

TEST_F(LumoScrollers, SettingValues) {
    UserDefaults d("values", std::make_shared<MemoryDefaultsStore>());
    EXPECT_TRUE(lumoWantsOverlayScrollers(d));
    for (const char* v : {"WhenScrolling", "Automatic", "always", "Always ", ""}) {
        d.set("AppleShowScrollBars", v);
        EXPECT_TRUE(lumoWantsOverlayScrollers(d)) << v;
    }
    d.set("AppleShowScrollBars", "Always");
    EXPECT_FALSE(lumoWantsOverlayScrollers(d));
}

TEST_F(LumoScrollers, HookAppliesOnlyWhatDiffers) {
    QWidget loose;
    LumoOverlayScrollerHook* stray = lumoOverlayScrollers(&loose);
    EXPECT_EQ(stray->enclosingScrollArea(), nullptr);
    stray->apply();  // no scroll area: nothing happens

    QWidget* content = nullptr;
    LumoScrollArea* a = area(&content);
    lumoOverlayScrollers(content);
    lumoOverlayScrollers(content);  // a second hook gives the same result
    a->show();
    EXPECT_EQ(a->scrollerStyle(), LumoScrollerStyle::overlay);
    EXPECT_TRUE(a->autohidesScrollers());
    EXPECT_EQ(a->propertyWrites(), 2);
    EXPECT_FALSE(a->overlayBarVisible());  // idle and autohiding
    a->verticalScrollBar()->setValue(50);
    EXPECT_TRUE(a->overlayBarVisible());
    QImage image = shot(*a, "overlay-scroller");
    EXPECT_LT(at(image, 196, 20).lightness(), 250);  // the bar lies over the content's edge
    // Once the scrolling rests the bar leaves the picture, not just the flag.
    QElapsedTimer resting;
    resting.start();
    while (a->overlayBarVisible() && resting.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(a->overlayBarVisible());
    image = shot(*a, "overlay-scroller-rested");
    EXPECT_EQ(at(image, 196, 20), at(image, 100, 20));  // the content's own ground

    // Always: the area is never touched, also after a change notice.
    defaults->set("AppleShowScrollBars", "Always");
    QWidget* content2 = nullptr;
    LumoScrollArea* b = area(&content2);
    lumoOverlayScrollers(content2);
    b->show();
    EXPECT_EQ(b->propertyWrites(), 0);
    EXPECT_EQ(b->scrollerStyle(), LumoScrollerStyle::legacy);
    LumoScrollerPreference::notifyChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(b->propertyWrites(), 0);

    // Another value: the next notice puts the area into overlay style.
    defaults->set("AppleShowScrollBars", "WhenScrolling");
    LumoScrollerPreference::notifyChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(b->scrollerStyle(), LumoScrollerStyle::overlay);
    EXPECT_EQ(a->propertyWrites(), 2);
}

TEST_F(LumoScrollers, OneObserverPerHook) {
    const int before = LumoScrollerPreference::observerCount();
    QWidget first, second;
    for (QWidget* w : {&first, &second}) w->setAttribute(Qt::WA_DontShowOnScreen);
    auto* hook = new LumoOverlayScrollerHook(&first);
    EXPECT_FALSE(hook->observing());
    first.show();
    EXPECT_TRUE(hook->observing());
    EXPECT_EQ(LumoScrollerPreference::observerCount(), before + 1);
    second.show();
    hook->setParent(&second);
    hook->show();
    EXPECT_EQ(LumoScrollerPreference::observerCount(), before + 1);
    delete hook;
    EXPECT_EQ(LumoScrollerPreference::observerCount(), before);
}

// A view that scrolls itself takes the same scroller: one per view however often it is hooked, the
// view's own bar hidden under overlay and its own policy back under legacy; "Always" leaves it alone.
TEST_F(LumoScrollers, ViewsThatScrollThemselvesTakeTheScroller) {
    auto* list = new QListWidget(page.get());
    for (int i = 0; i < 60; ++i) list->addItem(QString::number(i));
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->resize(200, 120);
    LumoOverlayScrollerHook* hook = lumoViewOverlayScrollers(list);
    lumoViewOverlayScrollers(list);
    list->show();
    LumoOverlayScroller* scroller = LumoOverlayScroller::find(list);
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(hook->enclosingScroller(), scroller);
    EXPECT_EQ(hook->enclosingScrollArea(), nullptr);  // not a LumoScrollArea
    EXPECT_EQ(LumoOverlayScroller::of(list), scroller);
    EXPECT_EQ(scroller->scrollerStyle(), LumoScrollerStyle::overlay);
    EXPECT_EQ(scroller->propertyWrites(), 2);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(scroller->overlayBarVisible());
    list->verticalScrollBar()->setValue(10);
    EXPECT_TRUE(scroller->overlayBarVisible());
    // The bar lies over the viewport's trailing edge, which keeps its whole width.
    EXPECT_EQ(scroller->barGeometry().right(), list->viewport()->geometry().right());
    scroller->setScrollerStyle(LumoScrollerStyle::legacy);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(scroller->overlayBarVisible());

    defaults->set("AppleShowScrollBars", "Always");
    auto* kept = new QListWidget(page.get());
    for (int i = 0; i < 60; ++i) kept->addItem(QString::number(i));
    lumoViewOverlayScrollers(kept);
    kept->show();
    EXPECT_EQ(LumoOverlayScroller::find(kept)->propertyWrites(), 0);
    EXPECT_EQ(kept->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

// The pointer resting on the bar keeps it; once the pointer leaves, the bar goes when the scrolling
// has rested.
TEST_F(LumoScrollers, ABarThePointerLeavesHidesOnceTheScrollingHasRested) {
    auto* list = new QListWidget(page.get());
    for (int i = 0; i < 60; ++i) list->addItem(QString::number(i));
    list->resize(200, 120);
    lumoViewOverlayScrollers(list);
    list->show();
    LumoOverlayScroller* scroller = LumoOverlayScroller::find(list);
    ASSERT_NE(scroller, nullptr);
    list->verticalScrollBar()->setValue(10);
    ASSERT_TRUE(scroller->overlayBarVisible());
    QWidget* bar = nullptr;
    for (QWidget* w : list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible() && w->geometry() == scroller->barGeometry()) bar = w;
    ASSERT_TRUE(bar);
    const QPointF inside(3, 10);
    QEnterEvent enter(inside, bar->mapTo(list, inside), bar->mapToGlobal(inside));
    QCoreApplication::sendEvent(bar, &enter);
    // A scroll under the pointer on the bar tells the view the pointer left its rows, so no row
    // beneath the bar shows as hovered.
    struct Leaves : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            count += e->type() == QEvent::Leave;
            return false;
        }
    } leaves;
    list->viewport()->installEventFilter(&leaves);
    list->verticalScrollBar()->setValue(20);
    EXPECT_EQ(leaves.count, 1);
    list->viewport()->removeEventFilter(&leaves);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bar, &leave);
    // The rest comes by the bar's own timer: wait for it, a few seconds at most.
    const QDeadlineTimer deadline(5000);
    while (scroller->overlayBarVisible() && !deadline.hasExpired()) QTest::qWait(10);
    EXPECT_FALSE(scroller->overlayBarVisible());
}

class LumoPushed : public LumoScrollers {};

TEST_F(LumoPushed, CollapseFollowsScroll) {
    EXPECT_EQ(LumoPushedPage::progressFor(-54), 0);
    EXPECT_EQ(LumoPushedPage::progressFor(26), 0.5);
    EXPECT_EQ(LumoPushedPage::progressFor(52), 1);
    EXPECT_EQ(LumoPushedPage::progressFor(500), 1);
    EXPECT_EQ(LumoPushedPage::progressFor(std::nan("")), 0);

    int backs = 0;
    auto* content = new QWidget;
    content->setMinimumHeight(1500);
    LumoPushedPage pushed("Storage", LumoSymbolName::objectPhone, "Back", [&] { ++backs; },
                          LumoZoomSourceID(QVariant(7), "settings"), nullptr, content, page.get());
    pushed.resize(480, 500);
    pushed.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(pushed.offset(), -54);
    EXPECT_EQ(pushed.progress(), 0);
    EXPECT_EQ(pushed.zoom()->id.toInt(), 7);
    EXPECT_FALSE(pushed.barTitleShown());
    EXPECT_TRUE(accessibleState(pushed.barTitle()).invisible);
    EXPECT_EQ(pushed.scrollArea()->scrollerStyle(), LumoScrollerStyle::overlay);
    EXPECT_EQ(pushed.titleRow()->geometry().left(), 24);
    const QImage rest = shot(pushed, "pushed-page-rest");
    // The icon tile in the key tint at the left of the large title row.
    const QPoint tile = pushed.titleRow()->mapTo(&pushed, QPoint(4, pushed.titleRow()->height() / 2));
    EXPECT_TRUE(test::near(at(rest, tile.x(), tile.y()), onWhite(LumoColor::keyTint().resolve(LumoColorScheme::light)), 10));

    pushed.scrollArea()->verticalScrollBar()->setValue(80);
    EXPECT_EQ(pushed.offset(), 26);
    EXPECT_EQ(pushed.titleOpacity(), 0.5);
    EXPECT_EQ(pushed.titleShift(), -4);
    EXPECT_FALSE(pushed.barTitleShown());
    LumoEnvironment::setReduceMotion(page.get(), true);
    EXPECT_EQ(pushed.titleShift(), 0);
    LumoEnvironment::setReduceMotion(page.get(), std::nullopt);

    pushed.scrollArea()->verticalScrollBar()->setValue(105);
    EXPECT_LT(pushed.progress(), 1);
    EXPECT_FALSE(pushed.barTitleShown());
    pushed.scrollArea()->verticalScrollBar()->setValue(106);
    EXPECT_EQ(pushed.progress(), 1);
    EXPECT_TRUE(pushed.barTitleShown());
    EXPECT_FALSE(accessibleState(pushed.barTitle()).invisible);
    const QImage collapsed = shot(pushed, "pushed-page-collapsed");
    EXPECT_GT(test::coverage(collapsed.copy(pushed.barTitle()->geometry().translated(8, 8))), 0.0);

    QTest::mouseClick(pushed.backButton(), Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(accessibleText(pushed.backButton(), QAccessible::Name), "Back");
}

TEST_F(LumoPushed, TitleRowWithoutIconAndActions) {
    auto* actions = new QWidget;
    actions->setFixedSize(60, 32);
    LumoPushedPage plain(QString("A long page title that must wrap in the large title row ").repeated(3), std::nullopt,
                         "Back", {}, std::nullopt, actions, nullptr, page.get());
    plain.resize(480, 500);
    plain.show();
    EXPECT_GT(plain.titleRow()->height(), 52);  // wraps over several lines
    EXPECT_EQ(plain.actions()->geometry().right() + 1, 480 - 16);
    EXPECT_LE(plain.barTitle()->geometry().right(), plain.actions()->geometry().left());
    EXPECT_GE(plain.barTitle()->geometry().left(), plain.backButton()->geometry().right());
    const QImage image = shot(plain, "pushed-page-plain");
    // No tile: the first title glyph starts at the row's edge, never 56 points in.
    const QRect row = plain.titleRow()->geometry();
    EXPECT_GT(test::coverage(image.copy(QRect(row.left() + 8, row.top() + 8, 40, row.height()))), 0.0);
}

}  // namespace
}  // namespace tandril::lumo
