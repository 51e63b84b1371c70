#include "ControlsFixture.h"

#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/containers/LumoOutline.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/resources/LumoText.h"

#include <QApplication>
#include <QBackingStore>
#include <QLabel>
#include <QEnterEvent>
#include <QVBoxLayout>

namespace tandril::lumo {
namespace {

using test::near;

class LumoContainers : public test::LumoControls {};

TEST_F(LumoContainers, AFootnoteWrapsOverEveryLineItNeeds) {
    const QString footnote = "Forgetting removes the pairing from this computer. The phone keeps its own until you remove it "
                             "there, and pairing again needs the code on both screens.";
    auto* column = new QWidget(page.get());
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new LumoCaption(footnote, LumoType::caption(), false);
    layout->addWidget(caption);
    layout->addStretch(1);
    column->setGeometry(0, 0, 260, 400);
    column->show();
    QApplication::processEvents();
    const int oneLine = int(std::ceil(LumoText::height(LumoType::caption())));
    EXPECT_GT(caption->height(), 2 * oneLine);
    EXPECT_EQ(caption->height(), caption->heightForWidth(caption->width()));
}

using test::light;

// Shows a container, lets its layouts take in the rows that showed with it, and sizes it to fit.
void fit(QWidget& w, int width) {
    w.show();
    for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    w.resize(width, w.sizeHint().height());
}

// A static row that reports a highlight exactly when told to.
class Reporter : public QWidget, public LumoHighlightReporter {
public:
    explicit Reporter(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(36); }
    bool on = false;
    bool lumoReportsHighlight() const override { return on; }
};

TEST_F(LumoContainers, SeparatorRule) {
    const std::vector<int> ids{1, 2, 3};
    struct Case {
        std::set<int> highlighted;
        bool ab, bc;
    };
    for (const Case& c : {Case{{}, true, true}, Case{{2}, false, false}, Case{{1}, false, true},
                          Case{{3}, true, false}, Case{{1, 2}, false, false}}) {
        EXPECT_EQ(LumoGroupMetrics::separatorVisible(0, ids, c.highlighted), c.ab);
        EXPECT_EQ(LumoGroupMetrics::separatorVisible(1, ids, c.highlighted), c.bc);
        EXPECT_FALSE(LumoGroupMetrics::separatorVisible(2, ids, c.highlighted));  // nothing below the last
    }
    EXPECT_EQ(LumoGroupMetrics::separatorInset(false), 12);
    EXPECT_EQ(LumoGroupMetrics::separatorInset(true), LumoListRowMetrics::titleInsetWithIcon);
}

TEST_F(LumoContainers, GroupDrawsSeparatorsAndHidesThemBesideAHighlight) {
    LumoGroup group(QString("Connection"), QString("Shown on the phone"), false, page.get());
    std::vector<Reporter*> rows;
    for (int i = 0; i < 3; ++i) {
        rows.push_back(new Reporter);
        group.addRow(rows.back());
    }
    fit(group, 300);
    LumoGroupBox* box = group.box();
    ASSERT_EQ(box->separatorCount(), 2);
    const QRectF sep = box->separatorRect(0);
    EXPECT_EQ(sep.left(), 12);
    EXPECT_EQ(sep.right(), box->width() - 12);
    EXPECT_EQ(sep.height(), 1);
    EXPECT_EQ(rows[0]->y(), 4);  // the box's top padding

    const auto separatorPixel = [&](const std::string& name, int index) {
        QImage image = shot(*box, name);
        const QRectF r = box->separatorRect(index);
        return at(image, r.center().x(), r.top());
    };
    const QColor pane = separatorPixel("group-rest", 0);
    EXPECT_FALSE(near(pane, at(shot(*box, "group-rest"), 150, rows[0]->y() + 18), 2));  // a line is drawn

    rows[1]->on = true;  // the middle row highlighted hides both its separators, keeping their space
    const int y2 = rows[2]->y();
    EXPECT_FALSE(box->separatorVisible(0));
    EXPECT_FALSE(box->separatorVisible(1));
    const QColor hidden = separatorPixel("group-middle-highlighted", 0);
    EXPECT_TRUE(near(hidden, at(shot(*box, "group-middle-highlighted"), 150, rows[0]->y() + 18), 2));
    EXPECT_EQ(rows[2]->y(), y2);

    rows[1]->on = false;
    rows[0]->on = true;
    EXPECT_FALSE(box->separatorVisible(0));
    EXPECT_TRUE(box->separatorVisible(1));

    // Header is a heading, footer is not; both are shown verbatim.
    EXPECT_EQ(group.header()->text(), "Connection");
    QAccessibleInterface* h = QAccessible::queryAccessibleInterface(group.header());
    QAccessibleInterface* f = QAccessible::queryAccessibleInterface(group.footer());
    ASSERT_TRUE(h && f);
    EXPECT_EQ(h->role(), QAccessible::Heading);
    EXPECT_EQ(f->role(), QAccessible::StaticText);
    EXPECT_EQ(LumoEnvironment::of(rows[0]).surface, LumoSurface::pane);
}

// The pane is drawn once for its look and copied after: a new theme, scheme or size draws it anew.
TEST_F(LumoContainers, AGroupsKeptPaneFollowsTheThemeTheSchemeAndTheSize) {
    LumoGroup group(std::nullopt, std::nullopt, false, page.get());
    group.addRow(new Reporter);
    fit(group, 300);
    LumoGroupBox* box = group.box();
    const auto middle = [&](const std::string& name) {
        const QImage image = shot(*box, name);
        return at(image, box->width() / 2.0, box->height() - 3);
    };
    const QColor first = middle("group-pane-first");
    const QImage wide = shot(*box, "group-pane-wide");
    const QColor rim = at(wide, box->width() - 1.0, box->height() / 2.0);
    ASSERT_FALSE(near(rim, first, 3));  // the rim, not the pane's middle
    LumoGlassTheme red;
    red.colors = std::map<std::string, std::string>{{"color-pane", "#ff0000"}};
    LumoEnvironment::setTheme(page.get(), red);
    const QColor themed = middle("group-pane-red");
    EXPECT_GT(themed.red() - themed.blue(), first.red() - first.blue() + 40) << "the new theme's pane was not drawn";
    LumoEnvironment::setTheme(page.get(), std::nullopt);
    EXPECT_EQ(middle("group-pane-again"), first);
    LumoEnvironment::setColorScheme(page.get(), LumoColorScheme::dark);
    EXPECT_NE(middle("group-pane-dark"), first);
    LumoEnvironment::setColorScheme(page.get(), std::nullopt);
    // The box's own kept environment follows the same writes, and a new parent.
    LumoEnvironmentCache kept;
    EXPECT_TRUE(kept.stale(box));  // never read
    EXPECT_EQ(kept.of(box).colorScheme, LumoColorScheme::light);
    EXPECT_FALSE(kept.stale(box));
    LumoEnvironment::setColorScheme(page.get(), LumoColorScheme::dark);
    // Asking whether it is stale reads nothing: it stays stale until it is read.
    EXPECT_TRUE(kept.stale(box));
    EXPECT_TRUE(kept.stale(box));
    EXPECT_EQ(kept.environment().colorScheme, LumoColorScheme::light);
    EXPECT_EQ(kept.of(box).colorScheme, LumoColorScheme::dark);
    EXPECT_FALSE(kept.stale(box));
    EXPECT_FALSE(kept.refresh(box));  // nothing changed since
    QWidget elsewhere;
    LumoEnvironment::setReduceMotion(&elsewhere, true);
    EXPECT_TRUE(kept.stale(box));  // any write
    group.setParent(&elsewhere);
    EXPECT_TRUE(kept.stale(box));  // a new parent chain
    EXPECT_TRUE(kept.of(box).reduceMotion);
    EXPECT_EQ(kept.of(box).colorScheme, LumoColorScheme::light);
    group.setParent(page.get());
    LumoEnvironment::setColorScheme(page.get(), std::nullopt);
    fit(group, 200);
    const QImage narrow = shot(*box, "group-pane-narrow");
    // The grain lies differently at another x, so within a level or two.
    EXPECT_TRUE(near(at(narrow, box->width() - 1.0, box->height() / 2.0), rim, 2)) << "the wider pane was copied";
}

TEST_F(LumoContainers, GroupEdgesAndNesting) {
    LumoGroup bare(std::nullopt, std::nullopt, true, page.get());
    auto* only = new Reporter;
    bare.addRow(only);
    fit(bare, 300);
    EXPECT_EQ(bare.box()->separatorCount(), 0);
    EXPECT_EQ(bare.box()->y(), 0);  // no header: the group is the box alone
    EXPECT_EQ(bare.height(), bare.box()->height());

    // A row made of an inner box counts as highlighted while any of its rows is.
    LumoGroup outer(std::nullopt, std::nullopt, true, page.get());
    auto* inner = new LumoGroup(std::nullopt, std::nullopt);
    auto* innerRow = new Reporter;
    inner->addRow(innerRow);
    outer.addRow(inner);
    outer.addRow(new Reporter);
    outer.addRow(new QWidget);  // publishes nothing: never hides a separator
    fit(outer, 300);
    EXPECT_EQ(outer.box()->separatorRect(0).left(), 44);
    EXPECT_TRUE(outer.box()->separatorVisible(0));
    EXPECT_TRUE(outer.box()->separatorVisible(1));
    innerRow->on = true;
    EXPECT_FALSE(outer.box()->separatorVisible(0));
    EXPECT_TRUE(outer.box()->separatorVisible(1));
}

// On screen, a row deep in a nested group that takes the pointer hides the outer box's separator
// beside it as well as the inner one's.
TEST_F(LumoContainers, AHighlightInANestedGroupRepaintsTheOuterBox) {
    QWidget window;
    window.resize(300, 200);
    auto* outer = new LumoGroup(std::nullopt, std::nullopt, true, &window);
    auto* inner = new LumoGroup(std::nullopt, std::nullopt);
    auto* deep = new LumoListRow("Maps", {.action = [] {}});
    inner->addRow(deep);
    outer->addRow(inner);
    outer->addRow(new LumoListRow("Mail", {.action = [] {}}));
    window.show();
    fit(*outer, 300);
    LumoGroupBox* box = outer->box();
    ASSERT_EQ(box->separatorCount(), 1);
    const auto stored = [&](QPointF inBox) {
        const auto* image = static_cast<const QImage*>(window.backingStore()->paintDevice());
        return image->pixelColor(box->mapTo(&window, inBox.toPoint()));
    };
    const QRectF sep = box->separatorRect(0);
    const QPointF onLine(sep.center().x(), sep.top()), beside(sep.center().x(), inner->geometry().bottom() - 4.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !near(stored(onLine), stored(beside), 2); }, 5000)) << "a line is drawn";

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(deep, &enter);
    EXPECT_FALSE(box->separatorVisible(0));
    const QPointF below(sep.center().x(), sep.top() + 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(stored(onLine), stored(below), 2); }, 5000)) << "the outer line is still on screen";
}

TEST_F(LumoContainers, ListRowPillByState) {
    struct Case {
        bool selected, hovered, pressed;
        const LumoColorToken* token;
    };
    for (const Case& c : {Case{true, true, true, &LumoColor::rowPressed()}, Case{true, true, false, &LumoColor::rowSelected()},
                          Case{false, true, false, &LumoColor::stateHover()}, Case{false, false, true, &LumoColor::rowPressed()}}) {
        EXPECT_EQ(LumoListRowMetrics::fill(c.selected, c.hovered, c.pressed, LumoColorScheme::light), light(*c.token));
    }
    EXPECT_EQ(LumoListRowMetrics::fill(false, false, false, LumoColorScheme::light).alpha(), 0);

    int clicks = 0;
    LumoGroup group(std::nullopt, std::nullopt, true, page.get());
    auto* row = new LumoListRow("Clipboard", {.icon = LumoSymbolName::objectPhone, .value = "On", .action = [&] { ++clicks; }});
    auto* below = new LumoListRow("Files", {.action = [] {}});
    group.addRow(row);
    group.addRow(below);
    fit(group, 320);
    const LumoEnvironment env = LumoEnvironment::of(row);

    EXPECT_EQ(row->pillColor(env).alpha(), 0);
    EXPECT_TRUE(group.box()->separatorVisible(0));
    row->setPointerInside(true);
    settle();
    EXPECT_EQ(row->pillColor(env), light(LumoColor::stateHover()));
    EXPECT_FALSE(group.box()->separatorVisible(0));
    QImage hovered = shot(*row, "list-row-hovered");
    EXPECT_TRUE(near(at(hovered, 8, row->height() / 2.0), test::over(light(LumoColor::stateHover()), Qt::white), 8));
    EXPECT_TRUE(near(at(hovered, 2, row->height() / 2.0), QColor(Qt::white), 2));  // 4 points short of the side

    row->setDown(true);
    row->setSelected(true);
    EXPECT_EQ(row->pillColor(env), light(LumoColor::rowPressed()));
    row->setDown(false);
    EXPECT_EQ(row->pillColor(env), light(LumoColor::rowSelected()));

    // Disabled: no hover, no press, but the selected pill stays.
    row->setEnabled(false);
    row->setDown(true);
    EXPECT_EQ(row->pillColor(env), light(LumoColor::rowSelected()));
    row->setSelected(false);
    // Still under the pointer, its hover not yet faded: a disabled row shows no wash at once.
    EXPECT_EQ(row->pillColor(env).alpha(), 0);
    EXPECT_TRUE(near(at(shot(*row, "list-row-disabled"), 8, row->height() / 2.0), QColor(Qt::white), 2));
    settle();
    EXPECT_EQ(row->pillColor(env).alpha(), 0);
    EXPECT_FALSE(row->lumoReportsHighlight());
    row->setEnabled(true);
    row->setDown(false);

    // A click in the gap between title and value still clicks the row.
    const double gap = (row->titleRect().left() + LumoText::width("Clipboard", LumoType::secondary()) + row->valueRect().left()) / 2;
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(int(gap), row->height() / 2));
    EXPECT_EQ(clicks, 1);
}

TEST_F(LumoContainers, ListRowLayoutAndStaticRows) {
    LumoListRow withIcon("Battery", {.icon = LumoSymbolName::objectPhone, .action = [] {}}, page.get());
    LumoListRow plain("Battery", {.action = [] {}}, page.get());
    withIcon.resize(300, withIcon.sizeHint().height());
    plain.resize(300, plain.sizeHint().height());
    EXPECT_EQ(withIcon.titleRect().left(), 44);
    EXPECT_EQ(plain.titleRect().left(), 12);
    EXPECT_EQ(plain.height(), 36);

    auto* toggle = new LumoDesktopSwitch("Notify", false);
    LumoListRow full("Notifications", {.subtitle = "From the phone", .value = "12 345 678 901", .chevron = true, .action = [] {}, .accessory = toggle},
                     page.get());
    full.resize(260, full.sizeHint().height());
    EXPECT_GE(full.height(), 36);
    EXPECT_EQ(full.chevronRect().size(), QSizeF(13, 13));
    EXPECT_EQ(full.chevronRect().right(), full.width() - 12);
    EXPECT_LT(toggle->geometry().right(), full.chevronRect().left());  // chevron after the accessory
    EXPECT_LT(full.valueRect().right(), toggle->x());
    EXPECT_EQ(full.valueRect().height(), LumoText::height(LumoType::secondary()));  // one line
    EXPECT_TRUE(accessibleText(&full, QAccessible::Name).startsWith("Notifications, From the phone, 12 345 678 901"));
    shot(full, "list-row-full");
    // A new subtitle is said in its place; an empty one takes the subtitle away.
    full.setSubtitle("Only calls");
    EXPECT_TRUE(accessibleText(&full, QAccessible::Name).startsWith("Notifications, Only calls, 12 345 678 901"));
    full.setSubtitle(QString());
    EXPECT_TRUE(accessibleText(&full, QAccessible::Name).startsWith("Notifications, 12 345 678 901"));
    EXPECT_FALSE(full.hasHeightForWidth());

    // At the width it asks for, a row shows every part whole: the title unclipped, the value at its
    // full width and a subtitle longer than the title on one line.
    for (const bool chevron : {false, true}) {
        LumoListRow ideal("Sync", {.subtitle = "Every photo taken on the phone this week", .value = "On", .chevron = chevron,
                                   .action = [] {}},
                          page.get());
        ideal.resize(ideal.sizeHint());
        EXPECT_EQ(ideal.subtitleLineCount(), 1) << chevron;
        EXPECT_GE(ideal.titleRect().width(), LumoText::width("Every photo taken on the phone this week", LumoType::caption()) - 1e-9)
            << chevron;
        LumoTextStyle digits = LumoType::secondary();
        digits.tabular = true;
        EXPECT_DOUBLE_EQ(ideal.valueRect().width(), LumoText::width("On", digits));
        if (chevron) { EXPECT_LT(ideal.valueRect().right(), ideal.chevronRect().left()); }
    }

    // Static rows: selected shows the pill and reports; unselected does not; a click does nothing.
    LumoListRow still("Model", {.value = "Tablet", .selected = true}, page.get());
    still.resize(300, still.sizeHint().height());
    EXPECT_TRUE(still.lumoReportsHighlight());
    EXPECT_EQ(still.pillColor(LumoEnvironment::of(&still)), light(LumoColor::rowSelected()));
    still.setPointerInside(true);
    still.setSelected(false);
    EXPECT_FALSE(still.lumoReportsHighlight());
    EXPECT_EQ(still.pillColor(LumoEnvironment::of(&still)).alpha(), 0);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&still);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::StaticText);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&plain)->role(), QAccessible::Button);

    // A narrower width that wraps the subtitle over more lines makes the row ask for more height.
    {
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* wrapping = new LumoListRow("Sync", {.subtitle = "Every photo and every video taken on the phone this week", .action = [] {}});
        layout->addWidget(wrapping);
        layout->addStretch(1);
        const auto settleAt = [&](int width) {
            column.resize(width, 300);
            for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return wrapping->height();
        };
        column.show();
        const int wide = settleAt(600);
        const int narrow = settleAt(160);
        EXPECT_GT(wrapping->subtitleLineCount(), 1);
        EXPECT_GT(narrow, wide);
    }

    // A press on a static row goes on to what holds it; the row itself never looks pressed.
    struct Holder : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } holder;
    holder.resize(300, 60);
    auto* inHolder = new LumoListRow("Model", {.value = "Tablet"}, &holder);
    inHolder->resize(300, inHolder->sizeHint().height());
    holder.show();
    QTest::mousePress(inHolder, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_EQ(holder.presses, 1);
    EXPECT_FALSE(inHolder->pressedLook());
    QTest::mouseRelease(inHolder, Qt::LeftButton, {}, QPoint(100, 10));
}

TEST_F(LumoContainers, OutlineMeasures) {
    using W = LumoOutlineColumn::Width;
    using A = LumoOutlineColumn::Align;
    EXPECT_EQ(LumoOutlineColumn::points(W::compact), 40);
    EXPECT_EQ(LumoOutlineColumn::points(W::regular), 56);
    EXPECT_EQ(LumoOutlineColumn::points(W::wide), 72);
    EXPECT_EQ(LumoOutlineMetrics::columnsWidth({}), 0);
    EXPECT_EQ(LumoOutlineMetrics::columnsWidth({{"A", W::compact, A::leading}}), 40);
    EXPECT_EQ(LumoOutlineMetrics::columnsWidth({{"A", W::compact, A::leading}, {"B", W::regular, A::center}, {"C", W::wide, A::trailing}}), 192);
    EXPECT_EQ(LumoOutlineMetrics::disclosureSize(), 13);
    EXPECT_EQ(LumoOutlineMetrics::indent(), 21);
    struct Case {
        Qt::KeyboardModifiers mods;
        bool has, all;
    };
    for (const Case& c : {Case{Qt::AltModifier, true, true}, Case{Qt::AltModifier | Qt::ShiftModifier, true, true},
                          Case{Qt::AltModifier, false, false}, Case{Qt::ControlModifier, true, false}, Case{{}, true, false}}) {
        EXPECT_EQ(LumoOutlineMetrics::togglesAll(c.mods, c.has), c.all);
    }
}

TEST_F(LumoContainers, CellsLineUpUnderTheHeading) {
    using W = LumoOutlineColumn::Width;
    using A = LumoOutlineColumn::Align;
    const std::vector<LumoOutlineColumn> cols{{"Size", W::compact, A::trailing}, {"Size", W::wide, A::center}, {"Status", W::regular, A::leading}};
    LumoOutlineCells fewer(cols, {{"12", LumoOutlineTone::strong, std::nullopt}, {std::nullopt, LumoOutlineTone::quiet, "none"}}, page.get());
    fewer.show();
    EXPECT_EQ(fewer.width(), 192);
    ASSERT_EQ(fewer.cells().size(), 3u);
    EXPECT_EQ(fewer.cells()[2]->x(), 40 + 12 + 72 + 12);  // a missing value keeps its column's room
    EXPECT_TRUE(accessibleState(fewer.cells()[1]).invisible);  // nil text hides even a labelled value
    EXPECT_TRUE(accessibleState(fewer.cells()[2]).invisible);
    EXPECT_FALSE(accessibleState(fewer.cells()[0]).invisible);
    // A value without text leaves its column empty on the screen too.
    const QImage drawn = shot(fewer, "outline-cells-missing");
    const auto inked = [&](const QWidget* cell) {
        int n = 0;
        for (int y = 0; y < cell->height(); ++y)
            for (int x = 0; x < cell->width(); ++x) n += at(drawn, cell->x() + x, cell->y() + y) != QColor(Qt::white);
        return n;
    };
    EXPECT_GT(inked(fewer.cells()[0]), 0);
    EXPECT_EQ(inked(fewer.cells()[1]), 0);
    EXPECT_EQ(inked(fewer.cells()[2]), 0);
    EXPECT_EQ(accessibleText(fewer.cells()[0], QAccessible::Name), "Size 12");
    LumoOutlineCells more(cols, {{"1", {}, {}}, {"2", {}, "two"}, {"3", {}, {}}, {"4", {}, {}}}, page.get());
    EXPECT_EQ(more.cells().size(), 3u);
    EXPECT_EQ(accessibleText(more.cells()[1], QAccessible::Name), "Size two");

    const LumoEnvironment env = LumoEnvironment::of(page.get());
    LumoOutlineCell critical(cols[0], {"!", LumoOutlineTone::critical, {}}, page.get());
    LumoOutlineCell strong(cols[0], {"9", LumoOutlineTone::strong, {}}, page.get());
    LumoOutlineCell quiet(cols[0], {"9", LumoOutlineTone::quiet, {}}, page.get());
    EXPECT_EQ(critical.inkColor(env), light(LumoColor::destructive()));
    EXPECT_EQ(critical.weight(), LumoFontWeight::regular);
    EXPECT_EQ(strong.inkColor(env), env.theme.ink());
    EXPECT_EQ(strong.weight(), LumoFontWeight::semibold);
    EXPECT_EQ(quiet.inkColor(env), env.theme.ink3());

    // The heading strip and a cell strip ending 12 points in from the same edge share their columns.
    LumoOutlineHeadingRow heading("Name", cols, 21, page.get());
    heading.resize(400, heading.sizeHint().height());
    const double stripLeft = 400 - 12 - 192;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(heading.columnRect(i).left(), stripLeft + fewer.cells()[size_t(i)]->x());
    EXPECT_EQ(heading.primaryRect().left(), 12 + 21);
    EXPECT_EQ(heading.columnRect(0).left(), stripLeft);  // the inset moves only the primary heading
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&heading);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Heading);
    shot(heading, "outline-heading");
}

TEST_F(LumoContainers, DisclosureRowTogglesTheCallersFlag) {
    bool open = false;
    std::vector<bool> all;
    LumoDisclosureRow row("Photos", {[&] { return open; }, [&](bool v) { open = v; }},
                          {.count = 12, .detail = "on the tablet", .onToggleAll = [&](bool v) { all.push_back(v); }}, page.get());
    row.resize(320, row.sizeHint().height());
    EXPECT_EQ(row.height(), 36);
    EXPECT_EQ(accessibleText(&row, QAccessible::Value), "Collapsed");
    EXPECT_EQ(row.accessibleHint(), "Alt-click to expand or collapse all");
    EXPECT_EQ(accessibleText(&row, QAccessible::Name), "Photos, 12, on the tablet");
    EXPECT_EQ(row.titleRect().left(), 12 + LumoOutlineMetrics::indent());

    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(200, 18));
    EXPECT_TRUE(open);
    EXPECT_EQ(accessibleText(&row, QAccessible::Value), "Expanded");
    settle();
    EXPECT_NEAR(row.indicator()->angle(), 90, 0.5);
    shot(row, "disclosure-row-expanded");

    // Alt-click hands the new value to the caller and leaves the flag alone.
    QTest::mouseClick(&row, Qt::LeftButton, Qt::AltModifier, QPoint(200, 18));
    EXPECT_TRUE(open);
    EXPECT_EQ(all, std::vector<bool>{false});

    // The keyboard toggles too.
    row.setFocus();
    QTest::keyClick(&row, Qt::Key_Space);
    EXPECT_FALSE(open);

    // Reduce motion: the chevron jumps.
    LumoAccessibility::setReduceMotion(true);
    bool flag = false;
    LumoDisclosureRow quick("Music", {[&] { return flag; }, [&](bool v) { flag = v; }}, {}, page.get());
    EXPECT_TRUE(quick.accessibleHint().isEmpty());
    quick.click();
    EXPECT_EQ(quick.indicator()->angle(), 90);
    QTest::mouseClick(&quick, Qt::LeftButton, Qt::AltModifier, QPoint(10, 10));  // no expand-all offered
    EXPECT_FALSE(flag);
    LumoAccessibility::setReduceMotion(false);

    // A trailing part stands at the line's end, centred on it, and the title gives way before it.
    auto* trailing = new QLabel("12 items");
    const QSize hint = trailing->sizeHint();
    LumoDisclosureRow ended("A title long enough to reach the trailing part", {[] { return false; }, [](bool) {}},
                            {.trailing = trailing}, page.get());
    ended.resize(220, ended.sizeHint().height());
    ended.show();
    EXPECT_EQ(trailing->parentWidget(), &ended);
    EXPECT_EQ(trailing->geometry(), QRect(220 - 12 - hint.width(), int(std::round((ended.height() - hint.height()) / 2.0)), hint.width(), hint.height()));
    EXPECT_LE(ended.titleRect().right(), trailing->x() - 8 + 1e-9);

    // A row style's hover fills its pill: faded in under the pointer, whole at once under a forced hover.
    LumoDisclosureRow docs("Docs", {[] { return false; }, [](bool) {}}, {}, page.get());
    docs.resize(320, docs.sizeHint().height());
    docs.show();
    const QColor pill = onWhite(light(LumoColor::stateHover()));
    docs.setPointerInside(true);
    settle();
    EXPECT_TRUE(near(at(shot(docs, "disclosure-row-hovered"), 8, docs.height() / 2.0), pill, 3));
    docs.setPointerInside(false);
    settle();
    EXPECT_EQ(at(shot(docs, "disclosure-row-rest"), 8, docs.height() / 2.0), QColor(Qt::white));
    LumoEnvironment::setShowsHover(page.get(), true);
    EXPECT_TRUE(near(at(shot(docs, "disclosure-row-forced"), 8, docs.height() / 2.0), pill, 3));
    LumoEnvironment::setShowsHover(page.get(), std::nullopt);

    // A row style reports its highlight to its box while the pointer is on it; a section does not.
    EXPECT_FALSE(row.lumoReportsHighlight());
    row.setPointerInside(true);
    EXPECT_TRUE(row.lumoReportsHighlight());
    row.setPointerInside(false);
    EXPECT_FALSE(row.lumoReportsHighlight());
    LumoDisclosureRow section("Apps", {[] { return true; }, [](bool) {}}, {.style = LumoDisclosureRow::Style::section}, page.get());
    section.resize(320, section.sizeHint().height());
    section.show();
    section.setPointerInside(true);
    EXPECT_FALSE(section.lumoReportsHighlight());
    // Its hover shows as a plate inset 12 points from each side.
    settle();
    const QImage hovered = shot(section, "disclosure-section-hovered");
    const QColor plate = onWhite(light(LumoColor::stateHover()));
    EXPECT_TRUE(near(at(hovered, 16, 3), plate, 3)) << at(hovered, 16, 3).name().toStdString();
    EXPECT_EQ(at(hovered, 6, section.height() / 2.0), QColor(Qt::white));
    section.setPointerInside(false);
    settle();
    EXPECT_EQ(at(shot(section, "disclosure-section-rest"), 16, 3), QColor(Qt::white));
}

TEST_F(LumoContainers, SectionShowsItsBoxOnlyWhileExpanded) {
    bool open = true;
    using W = LumoOutlineColumn::Width;
    LumoOutlineSection section("Apps", {[&] { return open; }, [&](bool v) { open = v; }},
                               {.primaryHeading = "Name", .columns = {{"Size", W::compact, LumoOutlineColumn::Align::trailing}}},
                               page.get());
    auto* rowA = new LumoHighlightRow(new LumoListRow("Maps", {}), false);
    auto* rowB = new LumoHighlightRow(new LumoListRow("Mail", {}), false);
    section.addRow(rowA);
    section.addRow(rowB);
    fit(section, 360);
    EXPECT_GE(section.group()->box()->height(), 4 + 30 + 36 + 36 + 4);
    ASSERT_NE(section.heading(), nullptr);
    EXPECT_EQ(section.group()->box()->rowCount(), 3);
    EXPECT_TRUE(section.group()->isVisible());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(section.disclosure());
    ASSERT_TRUE(a);

    // The highlight wrapper reports to the box: hover on A hides heading|A and A|B.
    EXPECT_TRUE(section.group()->box()->separatorVisible(1));
    rowA->setPointerInside(true);
    EXPECT_FALSE(section.group()->box()->separatorVisible(0));
    EXPECT_FALSE(section.group()->box()->separatorVisible(1));
    rowA->setPointerInside(false);
    rowB->setSelected(true);
    EXPECT_TRUE(section.group()->box()->separatorVisible(0));
    EXPECT_FALSE(section.group()->box()->separatorVisible(1));
    settle();
    QImage image = shot(section, "outline-section");
    const QPoint inB = rowB->mapTo(&section, QPoint(8, rowB->height() / 2));
    const QPoint inA = rowA->mapTo(&section, QPoint(8, rowA->height() / 2));
    const QColor expected = test::over(light(LumoColor::rowSelected()), at(image, inA.x(), inA.y()));
    EXPECT_TRUE(near(at(image, inB.x(), inB.y()), expected, 10)) << at(image, inB.x(), inB.y()).name().toStdString() << " " << expected.name().toStdString();

    section.disclosure()->click();
    EXPECT_FALSE(open);
    EXPECT_FALSE(section.group()->isVisible());
    section.disclosure()->click();
    EXPECT_TRUE(section.group()->isVisible());

    // A caller that changed the flag itself refreshes the section.
    open = false;
    section.refresh();
    EXPECT_FALSE(section.group()->isVisible());

    LumoOutlineSection noHeading("Empty", {[] { return true; }, [](bool) {}}, {}, page.get());
    EXPECT_EQ(noHeading.heading(), nullptr);
    EXPECT_EQ(noHeading.group()->box()->rowCount(), 0);
}

}  // namespace
}  // namespace tandril::lumo
