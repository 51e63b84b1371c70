#include "ControlsFixture.h"

#include "lumo-kit/navigation/LumoOverlayScrollers.h"
#include "lumo-kit/views/LumoTimeline.h"

#include <QApplication>
#include <QScrollBar>

namespace tandril::lumo {
namespace timeline_test {

using test::near;
using test::over;
using M = LumoTimelineMetrics;
using Style = LumoTimelineBar::Style;

using test::light;
QColor faded(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

LumoCalendar utc() {
    LumoCalendar c;
    c.timeZone = QTimeZone::utc();
    c.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return c;
}

QDateTime day(int m, int d, int y = 2026) { return QDateTime(QDate(y, m, d), QTime(12, 0), QTimeZone::utc()); }

// Today is Wednesday 4 March 2026; the weeks run from Monday 16 February.
std::vector<LumoTimelineLane> lanes() {
    return {
        {"build", QString("Build"), QColor(Qt::red),
         {LumoTimelineBar("p1", "Plan", day(3, 3), day(3, 5), Style::planned),
          LumoTimelineBar("d1", "Done work", day(2, 23), day(2, 27), Style::done),
          LumoTimelineBar("w1", "Waiting", day(3, 9), day(3, 13), Style::waiting, std::nullopt, QString("On the phone")),
          LumoTimelineBar("p2", "Overlap", day(3, 4), day(3, 6), Style::planned, QColor(0, 128, 255))}},
        {"empty", std::nullopt, std::nullopt, {}},
        {"ops", QString("Ops"), std::nullopt, {LumoTimelineBar("o1", "Deploy", day(3, 10), day(3, 12), Style::planned)}},
    };
}

class LumoTimelineView : public test::LumoControls {
protected:
    std::unique_ptr<LumoTimeline> make(std::vector<LumoTimelineLane> l = lanes(), QDateTime today = day(3, 4), int width = 700) {
        auto t = std::make_unique<LumoTimeline>("Plan of work", std::move(l), today, std::nullopt, utc(),
                                                [this](const QString& id) { selected.push_back(id); }, page.get());
        t->resize(width, t->heightForWidth(width));
        t->show();
        QCoreApplication::processEvents();
        return t;
    }
    static QRect in(const LumoTimeline& t, QWidget* w) { return QRect(w->mapTo(&t, QPoint(0, 0)), w->size()); }
    std::vector<QString> selected;
};

TEST_F(LumoTimelineView, LanesRowsAndBarsLineUp) {
    auto t = make();
    ASSERT_EQ(t->weeks().size(), 16u);
    EXPECT_EQ(t->origin(), QDateTime(QDate(2026, 2, 16), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(t->todayIndex(), 2);
    EXPECT_EQ(t->todayX(), 16 * 12 + 6);
    EXPECT_EQ(t->contentWidth(), 16 * 84);
    // Lane 1 packs into two rows (p2 overlaps p1); the empty lane still shows one row.
    const auto spans = t->laneSpans();
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0], (std::pair<double, double>{49, 68}));
    EXPECT_EQ(spans[1], (std::pair<double, double>{118, 40}));
    EXPECT_EQ(spans[2], (std::pair<double, double>{159, 40}));
    EXPECT_EQ(t->contentHeight(), 199);
    EXPECT_EQ(t->sizeHint(), QSize(145 + 16 * 84, 199));
    EXPECT_GT(t->heightForWidth(700), 199);  // room for the scroll bar when the weeks do not fit
    EXPECT_EQ(t->heightForWidth(2000), 199);

    // The label column matches the lanes, row for row.
    ASSERT_TRUE(t->showsLaneColumn());
    EXPECT_EQ(t->scrollArea()->x(), 145);
    const auto labels = t->laneLabels();
    ASSERT_EQ(labels.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(labels[i]->geometry(), QRect(0, int(spans[i].first), 144, int(spans[i].second)));

    struct Place {
        const char* id;
        QRect geometry;
    };
    for (Place p : {Place{"d1", QRect(7 * 12, 57, 60, 24)}, Place{"p1", QRect(15 * 12, 57, 36, 24)},
                    Place{"w1", QRect(21 * 12, 57, 60, 24)}, Place{"p2", QRect(16 * 12, 85, 36, 24)},
                    Place{"o1", QRect(22 * 12, 167, 36, 24)}}) {
        ASSERT_NE(t->barButton(p.id), nullptr) << p.id;
        EXPECT_EQ(t->barButton(p.id)->geometry(), p.geometry) << p.id;
    }
    EXPECT_EQ(QRectF(t->todayBadge()->geometry()).center().x(), 198);
    EXPECT_EQ(QRectF(t->todayBadge()->geometry()).center().y(), 34);
    EXPECT_GE(t->todayBadge()->width(), 20);
}

TEST_F(LumoTimelineView, LaneColumnOnlyWithATitle) {
    auto plain = lanes();
    for (auto& l : plain) l.title.reset();
    auto t = make(plain);
    EXPECT_FALSE(t->showsLaneColumn());
    EXPECT_EQ(t->scrollArea()->x(), 0);
    EXPECT_EQ(t->scrollArea()->width(), t->width());
    EXPECT_EQ(t->sizeHint().width(), 16 * 84);

    plain[1].title = QString();  // an empty title is enough
    t->setLanes(plain);
    EXPECT_TRUE(t->showsLaneColumn());
    EXPECT_EQ(t->scrollArea()->x(), 145);
}

TEST_F(LumoTimelineView, WeekHeader) {
    auto t = make();
    EXPECT_EQ(t->monthLabel(0), "Feb");
    EXPECT_EQ(t->monthLabel(1), " ");
    EXPECT_EQ(t->monthLabel(2), "Mar");
    EXPECT_EQ(t->monthLabel(3), " ");
    EXPECT_EQ(t->dayNumber(0), "16");
    EXPECT_EQ(t->dayNumber(1), "23");
    EXPECT_EQ(t->dayNumber(2), "2");
    EXPECT_EQ(t->weekCell(2)->geometry(), QRect(168, 0, 84, 48));

    // A week in another year than today's carries its year.
    t->setToday(day(1, 7));
    t->setLanes({});
    EXPECT_EQ(t->monthLabel(0), "Dec 2025");
    EXPECT_EQ(t->dayNumber(0), "22");
    EXPECT_EQ(t->monthLabel(2), "Jan");

    // Today's badge covers the day number of its week from Wednesday to Friday.
    for (int d = 2; d <= 8; ++d) {
        t->setToday(day(3, d));
        const bool hides = d >= 4 && d <= 6;
        EXPECT_EQ(t->dayNumberHidden(t->todayIndex()), hides) << d;
        EXPECT_FALSE(t->dayNumberHidden(t->todayIndex() + 1)) << d;
    }
}

TEST_F(LumoTimelineView, ScrollsToTheWeekBeforeTodayWhenShown) {
    auto t = make();
    QScrollBar* bar = t->scrollArea()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 84);
    EXPECT_EQ(bar->value(), 84);  // week 1, the week before today's week 2

    bar->setValue(500);
    t->setLanes(lanes());  // a change on screen does not scroll
    t->setToday(day(3, 5));
    EXPECT_EQ(bar->value(), 500);
    t->hide();
    t->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 84);

    // The earliest bar five weeks back moves today's week to index 5.
    auto early = lanes();
    early[2].bars.push_back(LumoTimelineBar("old", "Old", day(1, 28), day(1, 29), Style::done));
    auto e = make(early);
    EXPECT_EQ(e->todayIndex(), 5);
    EXPECT_EQ(e->scrollArea()->horizontalScrollBar()->value(), 4 * 84);
}

TEST_F(LumoTimelineView, FarDatesAndNoDatesStayBounded) {
    // A bar decades ahead: the weeks stop at the cap, so the content stays within a widget's width.
    auto far = lanes();
    far[0].bars.push_back(LumoTimelineBar("far", "Far", day(3, 4), QDateTime(QDate(1000000, 1, 1), QTime(12, 0), QTimeZone::utc()), Style::planned));
    auto t = make(far);
    EXPECT_EQ(t->weeks().size(), size_t(LumoTimeline::maxWeeks));
    EXPECT_EQ(t->content()->width(), LumoTimeline::maxWeeks * 84);
    ASSERT_NE(t->barButton("far"), nullptr);
    EXPECT_EQ(t->barButton("far")->width(), QWIDGETSIZE_MAX);
    EXPECT_EQ(t->weekCell(LumoTimeline::maxWeeks), nullptr);

    // No valid today and bars without dates: one week, nothing placed off a failed count.
    t->setLanes({{"l", QString("L"), std::nullopt, {LumoTimelineBar("x", "X", QDateTime(), QDateTime(), Style::done)}}});
    t->setToday(QDateTime());
    EXPECT_EQ(t->weeks().size(), 1u);
    EXPECT_EQ(t->barButton("x")->geometry(), QRect(0, 57, 24, 24));
    EXPECT_EQ(t->monthLabel(0), "");
    EXPECT_EQ(t->dayNumber(0), "");
    shot(*t, "timeline-no-dates");
}

TEST_F(LumoTimelineView, ClicksReportTheIdAndTheCallerOwnsTheSelection) {
    auto t = make();
    LumoTimelineBarButton* p1 = t->barButton("p1");
    QTest::mouseClick(p1, Qt::LeftButton, {}, QPoint(18, 12));
    EXPECT_EQ(selected, std::vector<QString>{"p1"});
    EXPECT_FALSE(t->selection());
    EXPECT_FALSE(p1->isSelected());

    t->setSelection(QString("p1"));
    EXPECT_TRUE(p1->isSelected());
    EXPECT_TRUE(accessibleState(p1).selected);
    QTest::mouseClick(p1, Qt::LeftButton, {}, QPoint(18, 12));
    EXPECT_EQ(selected, (std::vector<QString>{"p1", "p1"}));  // again, and the view keeps the selection
    EXPECT_EQ(t->selection(), QString("p1"));
    t->setSelection(QString("o1"));
    EXPECT_FALSE(p1->isSelected());
    EXPECT_TRUE(t->barButton("o1")->isSelected());
    t->setSelection(std::nullopt);
    EXPECT_FALSE(t->barButton("o1")->isSelected());
    t->setSelection(QString("o1"));

    // The corner outside the rounded bar takes no click.
    QTest::mouseClick(p1, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(selected.size(), 2u);

    // A caller that lays the timeline out again inside its select action.
    auto* tp = t.get();
    t = std::make_unique<LumoTimeline>("Plan", lanes(), day(3, 4), std::nullopt, utc(),
                                       [&tp, this](const QString& id) {
                                           selected.push_back(id);
                                           tp->setLanes(lanes());
                                       },
                                       page.get());
    tp = t.get();
    t->resize(700, 240);
    t->show();
    QPointer<LumoTimelineBarButton> old = t->barButton("w1");
    QTest::mouseClick(old, Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(selected.back(), "w1");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    EXPECT_NE(t->barButton("w1"), nullptr);
}

TEST_F(LumoTimelineView, AccessibilityNames) {
    auto t = make();
    EXPECT_EQ(accessibleText(t.get(), QAccessible::Name), "Plan of work");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(t.get())->role(), QAccessible::Grouping);
    struct Spoken {
        const char* id;
        const char* name;
        const char* value;
    };
    for (Spoken s : {Spoken{"p1", "Plan", "March 3 to March 5"}, Spoken{"w1", "Waiting", "On the phone"},
                     Spoken{"d1", "Done work", "February 23 to February 27"}}) {
        LumoTimelineBarButton* b = t->barButton(s.id);
        EXPECT_EQ(accessibleText(b, QAccessible::Name), s.name);
        EXPECT_EQ(accessibleText(b, QAccessible::Value), s.value);
        EXPECT_EQ(b->toolTip(), s.name);
    }
    EXPECT_EQ(accessibleText(t->todayBadge(), QAccessible::Name), "Today, March 4, 2026");
    EXPECT_EQ(accessibleText(t->weekCell(2), QAccessible::Name), "Mar, 2");
    EXPECT_EQ(accessibleText(t->weekCell(1), QAccessible::Name), "23");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(t->weekCell(1))->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(accessibleText(t->laneLabels()[0], QAccessible::Name), "Build");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(t->laneLabels()[0])->role(), QAccessible::RowHeader);
}

TEST_F(LumoTimelineView, KeyboardMovesBetweenBars) {
    auto t = make();
    page->activateWindow();
    QApplication::setActiveWindow(page.get());
    t->barButton("d1")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(t->barButton("d1")->hasFocus());
    auto focused = [&]() -> QString {
        auto* b = dynamic_cast<LumoTimelineBarButton*>(QApplication::focusWidget());
        return b ? b->bar().id : QString();
    };
    struct Step {
        Qt::Key key;
        const char* to;
    };
    // Lane order by leading edge: d1, p1, p2 (second row), w1; Down skips the empty lane.
    for (Step s : {Step{Qt::Key_Right, "p1"}, Step{Qt::Key_Right, "p2"}, Step{Qt::Key_Right, "w1"}, Step{Qt::Key_Right, "w1"},
                   Step{Qt::Key_Home, "d1"}, Step{Qt::Key_Left, "d1"}, Step{Qt::Key_End, "w1"}, Step{Qt::Key_Down, "o1"},
                   Step{Qt::Key_Down, "o1"}, Step{Qt::Key_Up, "w1"}}) {
        QTest::keyClick(QApplication::focusWidget(), s.key);
        EXPECT_EQ(focused(), s.to) << s.key;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(selected, (std::vector<QString>{"w1", "w1"}));
    t->setToday(day(3, 5));  // laid out afresh: the same bar keeps the focus
    EXPECT_EQ(focused(), "w1");
}

TEST_F(LumoTimelineView, Renders) {
    auto t = make();
    const QImage image = shot(*t, "timeline");
    const QColor pane = onWhite(light(LumoColor::pane()));
    const QColor base = over(light(LumoColor::float_()), pane);
    // A planned bar: the key indicator at 22% over the float base; with a tint, the tint.
    const QRect p1 = in(*t, t->barButton("p1"));
    EXPECT_TRUE(near(at(image, p1.x() + 30, p1.y() + 12), over(faded(light(LumoColor::keyIndicator()), 0.22), base), 3));
    const QRect p2 = in(*t, t->barButton("p2"));
    EXPECT_TRUE(near(at(image, p2.x() + 30, p2.y() + 20), over(faded(QColor(0, 128, 255), 0.22), base), 3));
    // A done bar on the control colour.
    const QRect d1 = in(*t, t->barButton("d1"));
    EXPECT_TRUE(near(at(image, d1.right() - 4, d1.y() + 20), over(light(LumoColor::control()), base), 3));
    // The today line through the empty lane, the pane around it, the badge on the key colour.
    const int todayAt = t->scrollArea()->x() - t->scrollArea()->horizontalScrollBar()->value() + 198;
    EXPECT_TRUE(near(at(image, todayAt, 130), light(LumoColor::keyIndicator()), 3));
    EXPECT_TRUE(near(at(image, todayAt + 20, 130), pane, 3));
    EXPECT_TRUE(near(at(image, todayAt - 7, 34), light(LumoColor::key()), 3));
    // The lane column's separator, and the pane's rounded corner.
    EXPECT_FALSE(near(at(image, 144, 100), pane, 2));
    EXPECT_EQ(at(image, 0, 0), QColor(Qt::white));
    // The scroll bar stays inside the pane's rounded corner.
    EXPECT_EQ(at(image, t->width() - 1, t->height() - 1), QColor(Qt::white));

    // Dark: nothing in the scroll area paints a background of its own over the pane.
    LumoEnvironment::setColorScheme(page.get(), LumoColorScheme::dark);
    const QImage dark = shot(*t, "timeline-dark");
    const QColor darkPane = onWhite(LumoColor::pane().resolve(LumoColorScheme::dark));
    EXPECT_TRUE(near(at(dark, todayAt + 20, 130), darkPane, 3));
    EXPECT_TRUE(near(at(dark, 60, 140), darkPane, 3));
    LumoEnvironment::setColorScheme(page.get(), std::nullopt);
}

// A lane's title too long for the label column is cut short of the column's trailing 12 points.
TEST_F(LumoTimelineView, ALongLaneTitleEndsShortOfTheColumnsEdge) {
    auto longer = lanes();
    longer[0].title = QString("Build every package of the whole release train for each platform");
    auto t = make(longer);
    const QImage image = shot(*t, "timeline-long-title");
    const QRect label = in(*t, t->laneLabels()[0]);
    const QColor pane = onWhite(light(LumoColor::pane()));
    int rightmostInk = -1;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left() + 28; x <= label.right(); ++x)
            if (!near(at(image, x, y), pane, 24)) rightmostInk = std::max(rightmostInk, x);
    ASSERT_GE(rightmostInk, 0) << "no title drawn";
    EXPECT_LE(rightmostInk, label.right() - 12) << "the title runs to " << rightmostInk << " in a column ending at " << label.right();
}

TEST(LumoTimelineBarLooks, ColoursByStyle) {
    test::ensureApp();
    LumoEnvironment env;
    const QColor indicator = light(LumoColor::keyIndicator()), red(Qt::red);
    struct Case {
        Style style;
        std::optional<QColor> tint;
        QColor fill, stroke;
        bool dashed;
        std::optional<LumoSymbolName> glyph;
        QColor title;
    };
    for (const Case& c : {
             Case{Style::planned, std::nullopt, faded(indicator, 0.22), faded(indicator, 0.7), false, std::nullopt, light(LumoColor::ink())},
             Case{Style::planned, red, faded(red, 0.22), faded(red, 0.7), false, std::nullopt, light(LumoColor::ink())},
             Case{Style::done, red, light(LumoColor::control()), light(LumoColor::controlRim()), false, LumoSymbolName::statusCheck,
                  light(LumoColor::ink3())},
             Case{Style::waiting, red, faded(light(LumoColor::warningFill()), 0.18), light(LumoColor::warningFill()), true,
                  LumoSymbolName::objectHourglass, light(LumoColor::ink())},
         }) {
        const auto look = LumoTimelineBarLook::of(LumoTimelineBar("b", "B", day(3, 3), day(3, 4), c.style, c.tint), env);
        EXPECT_TRUE(near(look.fill, c.fill, 1)) << int(c.style);
        EXPECT_TRUE(near(look.stroke, c.stroke, 1)) << int(c.style);
        EXPECT_EQ(look.dashed, c.dashed);
        EXPECT_EQ(look.glyph, c.glyph);
        EXPECT_EQ(look.titleColor, c.title);
        EXPECT_EQ(look.base, light(LumoColor::float_()));
    }
    env.theme.colors = std::map<std::string, std::string>{{"color-float", "#102030"}};
    EXPECT_EQ(LumoTimelineBarLook::of(LumoTimelineBar("b", "B", day(3, 3), day(3, 4), Style::done), env).base, QColor(0x10, 0x20, 0x30));
}

TEST_F(LumoTimelineView, BarStatesRingAndNarrowTitles) {
    LumoTimelineBarButton bar(LumoTimelineBar("b", "A title much longer than the bar", day(3, 3), day(3, 3), Style::waiting),
                              24, true, page.get());
    bar.show();
    EXPECT_EQ(bar.size(), QSize(24, 24));  // never grows for its title
    EXPECT_EQ(bar.titleRect().width(), 0);
    EXPECT_EQ(bar.glyphRect().width(), LumoType::caption().size);

    const LumoEnvironment env = LumoEnvironment::of(&bar);
    EXPECT_FALSE(bar.stateLayer(env));
    bar.setPointerInside(true);
    settle();
    EXPECT_TRUE(near(*bar.stateLayer(env), light(LumoColor::stateHover()), 1));
    bar.setDown(true);
    EXPECT_EQ(bar.stateLayer(env), light(LumoColor::statePressed()));  // pressed wins over hover
    bar.setDown(false);

    // Selected and hovered: the ring at the edge, the hover layer inside it.
    LumoTimelineBarButton wide(LumoTimelineBar("w", "", day(3, 3), day(3, 9), Style::planned), 84, true, page.get());
    wide.show();
    wide.setPointerInside(true);
    settle();
    const QImage image = shot(wide, "timeline-bar-selected-hover");
    EXPECT_TRUE(near(at(image, 40, 0), over(light(LumoColor::keyIndicator()), Qt::white), 8));
    const QColor base = onWhite(light(LumoColor::float_()));
    const QColor inside = over(light(LumoColor::stateHover()), over(faded(light(LumoColor::keyIndicator()), 0.22), base));
    EXPECT_TRUE(near(at(image, 40, 12), inside, 3));

    // The waiting outline is dashed: along the top edge some pixels carry it and some do not.
    LumoTimelineBarButton waiting(LumoTimelineBar("x", "", day(3, 3), day(3, 9), Style::waiting), 84, false, page.get());
    waiting.show();
    const QImage dashes = shot(waiting, "timeline-bar-waiting");
    int inked = 0, gaps = 0;
    const QColor fill = at(dashes, 40, 12);
    for (int x = 12; x < 72; ++x) (near(at(dashes, x, 0), fill, 12) ? gaps : inked)++;
    EXPECT_GT(inked, 20);
    EXPECT_GT(gaps, 5);
}

}  // namespace timeline_test
}  // namespace tandril::lumo
