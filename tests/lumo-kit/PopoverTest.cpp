#include "ControlsFixture.h"

#include "lumo-kit/navigation/LumoPopover.h"
#include "lumo-kit/resources/LumoText.h"

#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace tandril::lumo {
namespace {

using test::near;

class LumoPopover : public test::LumoControls {};

using test::light;

// A fixed-size block standing in for a caller's row or trailing view.
QWidget* block(int w, int h) {
    auto* b = new QWidget;
    b->setFixedSize(w, h);
    return b;
}

TEST_F(LumoPopover, CappedHeightAndHeader) {
    const LumoCappedHeight cap{100};
    EXPECT_EQ(cap.size(std::nullopt, 300.0), QSizeF(0, 0));
    EXPECT_EQ(cap.size(QSizeF(120, 40), std::nullopt), QSizeF(120, 40));
    EXPECT_EQ(cap.size(QSizeF(120, 400), 300.0), QSizeF(300, 100));
    EXPECT_NEAR(LumoPopoverPanel::headerHeight(), 45.998, 1e-9);
    EXPECT_NEAR(LumoPopoverPanel::listCap(), 434.002, 1e-9);
}

TEST_F(LumoPopover, PanelHeights) {
    LumoPopoverPanel emptyPanel("Alerts", true, nullptr, {block(300, 900)}, new LumoPopoverEmpty(LumoSymbolName::objectPhone, "Nothing yet", "Alerts show here."), page.get());
    const double title = emptyPanel.titleLineHeight();
    EXPECT_EQ(emptyPanel.width(), 360);
    EXPECT_FALSE(emptyPanel.list()->isVisibleTo(&emptyPanel));
    EXPECT_EQ(emptyPanel.height(), int(std::ceil(title + emptyPanel.emptyContent()->heightForWidth(360))));
    emptyPanel.show();
    EXPECT_EQ(emptyPanel.emptyContent()->width(), 360);
    const QImage emptyShot = shot(emptyPanel, "popover-empty");
    auto* empty = static_cast<LumoPopoverEmpty*>(emptyPanel.emptyContent());
    EXPECT_NEAR(empty->glyphRect().center().x(), 180, 0.5);  // centred across the panel
    const QPointF tint = empty->mapTo(&emptyPanel, empty->glyphRect().center().toPoint() + QPoint(0, 15));
    EXPECT_TRUE(near(at(emptyShot, tint.x(), tint.y()), onWhite(light(LumoColor::keyTint())), 10));

    LumoPopoverPanel shortPanel("Alerts", false, nullptr, {block(300, 30), block(300, 40)}, nullptr, page.get());
    EXPECT_NEAR(shortPanel.titleLineHeight(), LumoPopoverPanel::headerHeight(), 1.0);
    EXPECT_EQ(shortPanel.height(), int(std::ceil(shortPanel.titleLineHeight() + 30 + 40 + 8)));
    shortPanel.show();
    EXPECT_EQ(shortPanel.list()->verticalScrollBar()->maximum(), 0);
    // A row the caller could not make is left out; the others stand as they would alone.
    LumoPopoverPanel gapPanel("Alerts", false, nullptr, {block(300, 30), nullptr, block(300, 40)}, nullptr, page.get());
    EXPECT_EQ(gapPanel.height(), shortPanel.height());

    std::vector<QWidget*> many;
    for (int i = 0; i < 20; ++i) many.push_back(block(300, 40));
    LumoPopoverPanel longPanel("Alerts", false, nullptr, many, nullptr, page.get());
    longPanel.show();
    EXPECT_EQ(longPanel.list()->height(), longPanel.height() - int(std::round(longPanel.titleLineHeight())));
    EXPECT_NEAR(longPanel.height() - longPanel.titleLineHeight(), 434.002, 1.0);
    EXPECT_GT(longPanel.list()->verticalScrollBar()->maximum(), 0);

    // A trailing view taller than the title grows the title line; the list cap stays.
    std::vector<QWidget*> many2;
    for (int i = 0; i < 20; ++i) many2.push_back(block(300, 40));
    LumoPopoverPanel tall("Alerts", false, block(40, 60), many2, nullptr, page.get());
    tall.show();
    EXPECT_GT(tall.titleLineHeight(), longPanel.titleLineHeight());
    EXPECT_NEAR(tall.height() - tall.titleLineHeight(), 434.002, 1.0);
    EXPECT_EQ(tall.trailing()->geometry().right() + 1, 360 - 16);
    EXPECT_EQ(LumoEnvironment::of(tall.list()->widget()).surface, LumoSurface::float_);
}

TEST_F(LumoPopover, SectionHeaderSpacing) {
    LumoPopoverSectionHeader first("Today", true, page.get()), later("Earlier", false, page.get());
    first.show();
    EXPECT_EQ(first.textRect().top(), 4);
    EXPECT_EQ(later.textRect().top(), 12);
    EXPECT_EQ(later.sizeHint().height() - first.sizeHint().height(), 8);
    EXPECT_EQ(accessibleState(&first).invisible, false);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&first)->role(), QAccessible::Heading);
}

TEST_F(LumoPopover, RowColumnsAndIndent) {
    LumoPopoverRow absent("Title", {}, {}, nullptr, page.get());
    LumoPopoverRow unreadFalse("Title", {.unread = false}, {}, nullptr, page.get());
    LumoPopoverRow unreadTrue("Title", {.unread = true}, {}, nullptr, page.get());
    for (auto* r : {&absent, &unreadFalse, &unreadTrue}) r->resize(344, r->heightForWidth(344));
    EXPECT_EQ(unreadFalse.titleRect().left() - absent.titleRect().left(), 16);
    EXPECT_EQ(unreadTrue.titleRect().left(), unreadFalse.titleRect().left());
    EXPECT_EQ(absent.titleRect().left(), 8);

    LumoPopoverRow both("Title", {.symbol = LumoSymbolName::objectPhone, .unread = true, .accessoryBelow = true}, {},
                        block(100, 20), page.get());
    LumoPopoverRow neither("Title", {.accessoryBelow = true}, {}, block(100, 20), page.get());
    EXPECT_EQ(both.accessoryIndent(), 48);
    EXPECT_EQ(neither.accessoryIndent(), 0);
    both.resize(344, both.heightForWidth(344));
    both.show();
    EXPECT_EQ(both.accessory()->x(), 8 + 48);
    EXPECT_EQ(both.accessory()->x() - 8, both.titleRect().left() - 8);  // lines up with the title
    EXPECT_GE(both.accessory()->y(), both.titleRect().bottom() + 8 - 1);

    LumoPopoverRow beside("Title", {}, {}, block(60, 40), page.get());
    beside.resize(344, beside.heightForWidth(344));
    beside.show();
    EXPECT_EQ(beside.height(), 40 + 16);
    EXPECT_EQ(beside.accessory()->geometry().right() + 1, 344 - 8);

    // Two lines of title at most; the meta keeps its full width.
    const QString longTitle = QString("A very long title that keeps going ").repeated(6);
    LumoPopoverRow longRow(longTitle, {.meta = "12:30"}, {}, nullptr, page.get());
    longRow.resize(344, longRow.heightForWidth(344));
    EXPECT_NEAR(longRow.titleRect().height(), LumoText::height(LumoType::secondary(), 2), 0.01);
    LumoTextStyle tabular = LumoType::caption();
    tabular.tabular = true;
    EXPECT_NEAR(longRow.metaRect().width(), LumoText::width("12:30", tabular), 0.01);
    EXPECT_NEAR(longRow.metaRect().right(), 344 - 8, 0.01);

    // An empty detail shows no line; an empty meta is still placed.
    LumoPopoverRow emptyTexts("Title", {.detail = "", .meta = ""}, {}, nullptr, page.get());
    emptyTexts.resize(344, emptyTexts.heightForWidth(344));
    EXPECT_TRUE(emptyTexts.detailRect().isNull());
    EXPECT_FALSE(emptyTexts.metaRect().isNull());
    EXPECT_EQ(emptyTexts.height(), absent.height());

    // A limit below 1 shows the whole detail.
    const QString longDetail = QString("detail words go on ").repeated(20);
    LumoPopoverRow unlimited("Title", {.detail = longDetail, .detailLines = 0}, {}, nullptr, page.get());
    LumoPopoverRow oneLine("Title", {.detail = longDetail, .detailLines = 1}, {}, nullptr, page.get());
    EXPECT_GT(unlimited.heightForWidth(344), oneLine.heightForWidth(344));
}

TEST_F(LumoPopover, RowFillAndLabel) {
    const auto scheme = LumoColorScheme::light;
    EXPECT_EQ(LumoPopoverRow::fill(false, true, true, scheme).alpha(), 0);
    EXPECT_EQ(LumoPopoverRow::fill(true, true, true, scheme), light(LumoColor::statePressed()));
    EXPECT_EQ(LumoPopoverRow::fill(true, true, false, scheme), light(LumoColor::stateHover()));
    EXPECT_EQ(LumoPopoverRow::fill(true, false, false, scheme).alpha(), 0);

    int runs = 0;
    LumoPopoverRow action("Open", {}, [&] { ++runs; }, nullptr, page.get());
    LumoPopoverRow still("Note", {}, {}, nullptr, page.get());
    action.setPointerInside(true);
    still.setPointerInside(true);
    settle();
    EXPECT_EQ(action.currentFill(LumoEnvironment::of(&action)), light(LumoColor::stateHover()));
    EXPECT_EQ(still.currentFill(LumoEnvironment::of(&still)).alpha(), 0);
    action.setDown(true);
    EXPECT_EQ(action.currentFill(LumoEnvironment::of(&action)), light(LumoColor::statePressed()));
    action.setDown(false);
    // Pressed, the row fills edge to edge: it does not shrink like a button.
    action.show();
    QTest::mousePress(&action, Qt::LeftButton, {}, QPoint(20, action.height() / 2));
    settle();
    {
        const QImage pressed = shot(action, "popover-row-pressed");
        EXPECT_TRUE(near(at(pressed, action.width() - 2, action.height() / 2.0), onWhite(light(LumoColor::statePressed())), 8));
        EXPECT_TRUE(near(at(pressed, action.width() / 2.0, 1), onWhite(light(LumoColor::statePressed())), 8));
    }
    QTest::mouseRelease(&action, Qt::LeftButton, {}, QPoint(20, action.height() / 2));
    runs = 0;
    action.setPointerInside(false);
    still.setPointerInside(false);
    settle();
    LumoEnvironment::setShowsHover(page.get(), true);
    EXPECT_EQ(action.currentFill(LumoEnvironment::of(&action)), light(LumoColor::stateHover()));
    EXPECT_EQ(still.currentFill(LumoEnvironment::of(&still)).alpha(), 0);
    action.show();
    const QImage image = shot(action, "popover-row-hover");
    EXPECT_TRUE(near(at(image, action.width() - 4, action.height() / 2.0), onWhite(light(LumoColor::stateHover())), 8));
    LumoEnvironment::setShowsHover(page.get(), std::nullopt);

    QTest::mouseClick(&action, Qt::LeftButton, {}, QPoint(20, action.height() / 2));
    QTest::mouseClick(&still, Qt::LeftButton, {}, QPoint(20, still.height() / 2));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(still.isDown());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&action)->role(), QAccessible::Button);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&still)->role(), QAccessible::StaticText);
    // A row without an action leaves a press to the panel that holds it, and never looks pressed.
    struct Holder : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } holder;
    holder.resize(344, 80);
    auto* note = new LumoPopoverRow("Note", {}, {}, nullptr, &holder);
    note->resize(344, note->heightForWidth(344));
    holder.show();
    QTest::mousePress(note, Qt::LeftButton, {}, QPoint(20, note->height() / 2));
    EXPECT_EQ(holder.presses, 1);
    EXPECT_FALSE(note->isDown());
    QTest::mouseRelease(note, Qt::LeftButton, {}, QPoint(20, note->height() / 2));

    struct Case {
        LumoPopoverRow::Options options;
        const char* label;
    };
    const Case cases[] = {
        {{.meta = "2m", .unread = true}, "Unread, Sync done, 2m"},
        {{.meta = "2m", .unread = true, .struck = true}, "Unread, Undone, Sync done, 2m"},
        {{.detail = "From the phone", .unread = false}, "Sync done, From the phone"},
        {{.detail = "", .meta = ""}, "Sync done"},
        {{.detail = "d", .meta = "m", .struck = true}, "Undone, Sync done, d, m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumoPopoverRow::accessibilityLabel("Sync done", c.options), c.label);
        LumoPopoverRow r("Sync done", c.options, {}, nullptr, page.get());
        EXPECT_EQ(accessibleText(&r, QAccessible::Name), c.label);
    }
}

TEST_F(LumoPopover, StruckRowInk) {
    LumoPopoverRow row("Struck title", {.symbol = LumoSymbolName::objectPhone, .struck = true}, {}, nullptr, page.get());
    row.resize(344, row.heightForWidth(344));
    row.show();
    const QImage image = shot(row, "popover-row-struck");
    // The glyph tile is the control fill; the strike line crosses the title in ink 3.
    const QRectF g = row.glyphRect();
    EXPECT_TRUE(near(at(image, g.left() + 4, g.center().y()), onWhite(light(LumoColor::control())), 12));
    const QRectF t = row.titleRect();
    bool found = false;
    for (int y = int(t.top()); y < int(t.bottom()) && !found; ++y) {
        int inked = 0;
        for (int x = int(t.left()); x < int(t.left()) + 40; ++x) {
            if (at(image, x, y).lightness() < 200) ++inked;
        }
        found = inked >= 38;  // an unbroken run: the strike line, not glyph strokes
    }
    EXPECT_TRUE(found);
}

TEST_F(LumoPopover, GlassColour) {
    LumoEnvironment env;
    env.colorScheme = LumoColorScheme::dark;
    env.theme.scheme = LumoColorScheme::dark;
    QColor c = LumoPopoverGlass::color(env);
    EXPECT_NEAR(c.alphaF(), 0.94, 0.005);
    EXPECT_EQ(c.rgb(), LumoColor::floatSheet().resolve(LumoColorScheme::dark).rgb());
    env.reduceTransparency = true;
    EXPECT_EQ(LumoPopoverGlass::color(env).alpha(), 255);
    env.theme.colors = std::map<std::string, std::string>{{"color-float-sheet", "#102030"}};
    EXPECT_EQ(LumoPopoverGlass::color(env), QColor(0x10, 0x20, 0x30));

    LumoPopoverGlass glass(new LumoPopoverPanel("Alerts", false, nullptr, {block(300, 40)}), page.get());
    glass.resize(glass.sizeHint());
    glass.show();
    const QImage image = shot(glass, "popover-glass");
    QColor expected = LumoColor::floatSheet().resolve(LumoColorScheme::light);
    expected.setAlphaF(0.94f);
    EXPECT_TRUE(near(at(image, 2, glass.height() - 2), onWhite(expected), 6));
}

}  // namespace
}  // namespace tandril::lumo
