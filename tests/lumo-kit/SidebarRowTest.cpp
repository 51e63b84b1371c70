#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoToolbar.h"
#include "lumo-kit/navigation/LumoSidebarRow.h"

namespace tandril::lumo {
namespace {

using test::near;

class LumoSidebar : public test::LumoControls {};

using test::light;

TEST_F(LumoSidebar, FillByState) {
    struct Case {
        bool selected, hovered, pressed;
        const LumoColorToken* token;
    };
    for (const Case& c : {Case{true, true, true, &LumoColor::rowPressed()}, Case{true, true, false, &LumoColor::keyTint()},
                          Case{false, true, false, &LumoColor::stateHover()}}) {
        EXPECT_EQ(LumoSidebarRow::fill(c.selected, c.hovered, c.pressed, LumoColorScheme::light), light(*c.token));
    }
    EXPECT_EQ(LumoSidebarRow::fill(false, false, false, LumoColorScheme::light).alpha(), 0);
    LumoGlassTheme wallpaper;
    wallpaper.colors = std::map<std::string, std::string>{{"color-key-tint", "#336699"}};
    EXPECT_EQ(LumoSidebarRow::fill(true, false, false, wallpaper), QColor(0x33, 0x66, 0x99));
    EXPECT_EQ(LumoSidebarRow::fill(true, false, false, LumoGlassTheme{}), light(LumoColor::keyTint()));

    int clicks = 0;
    LumoSidebarRow row("Devices", LumoSymbolName::objectPhone, {.selected = true}, [&] { ++clicks; }, page.get());
    const LumoEnvironment env = LumoEnvironment::of(&row);
    EXPECT_EQ(row.height(), 32);
    row.setPointerInside(true);
    EXPECT_EQ(row.currentFill(env), light(LumoColor::keyTint()));  // selected while merely hovered
    row.setDown(true);
    EXPECT_EQ(row.currentFill(env), light(LumoColor::rowPressed()));
    row.setDown(false);
    row.setEnabled(false);
    row.setDown(true);
    EXPECT_EQ(row.currentFill(env), light(LumoColor::keyTint()));  // disabled: no pressed fill, selected stays
    row.setDown(false);
    row.setEnabled(true);
    QImage image = shot(row, "sidebar-row-selected");
    EXPECT_TRUE(near(at(image, row.width() / 2.0, row.height() / 2.0), test::over(light(LumoColor::keyTint()), Qt::white), 8));
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() / 2, row.height() / 2));  // the empty middle clicks
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(accessibleState(&row).selected);

    LumoSidebarRow plain("Files", LumoSymbolName::objectPhone, {}, {}, page.get());
    LumoEnvironment::setShowsHover(page.get(), true);
    settle();
    EXPECT_EQ(plain.currentFill(LumoEnvironment::of(&plain)), light(LumoColor::stateHover()));
    LumoEnvironment::setShowsHover(page.get(), std::nullopt);
}

TEST_F(LumoSidebar, TrailingBadgesAndValue) {
    LumoSidebarRow none("Inbox", LumoSymbolName::objectPhone, {.badge = "New", .countBadge = 0}, {}, page.get());
    EXPECT_EQ(accessibleText(&none, QAccessible::Value), "");
    EXPECT_EQ(none.trailing(), nullptr);  // the text badge is drawn by the row
    EXPECT_EQ(accessibleText(&none, QAccessible::Name), "Inbox, New");

    LumoSidebarRow twelve("Inbox", LumoSymbolName::objectPhone, {.badge = "New", .countBadge = 12}, {}, page.get());
    auto* badge = dynamic_cast<LumoToolbarBadge*>(twelve.trailing());
    ASSERT_NE(badge, nullptr);  // the count wins over the text badge
    EXPECT_EQ(badge->text(), "9+");
    EXPECT_EQ(accessibleText(&twelve, QAccessible::Value), "12 unread");
    LumoSidebarRow three("Updates", LumoSymbolName::objectPhone, {.countBadge = 3, .badgeNoun = "update available"}, {}, page.get());
    EXPECT_EQ(dynamic_cast<LumoToolbarBadge*>(three.trailing())->text(), "3");
    EXPECT_EQ(accessibleText(&three, QAccessible::Value), "3 update available");

    LumoSidebarRow tag("Phone", LumoSymbolName::objectPhone, {.badge = "Live", .badgeMeaning = LumoTagMeaning::success}, {}, page.get());
    ASSERT_NE(dynamic_cast<LumoTag*>(tag.trailing()), nullptr);
    tag.resize(240, tag.height());
    tag.show();
    shot(tag, "sidebar-row-tag");
    EXPECT_EQ(tag.trailing()->geometry().right() + 1, 240 - 8);
    LumoSidebarRow meaningOnly("Phone", LumoSymbolName::objectPhone, {.badgeMeaning = LumoTagMeaning::success}, {}, page.get());
    EXPECT_EQ(meaningOnly.trailing(), nullptr);

    LumoSidebarRow emptySubtitle("Phone", LumoSymbolName::objectPhone, {.subtitle = ""}, {}, page.get());
    EXPECT_EQ(emptySubtitle.height(), 40);

    // A dot replaces the glyph: the leading slot shows the dot colour at its centre.
    LumoSidebarRow dotted("Tablet", LumoSymbolName::objectPhone, {.dot = QColor(Qt::red)}, {}, page.get());
    QImage image = shot(dotted, "sidebar-row-dot");
    EXPECT_TRUE(near(at(image, 18, dotted.height() / 2.0), QColor(Qt::red), 8));
    EXPECT_TRUE(near(at(image, 10, dotted.height() / 2.0), QColor(Qt::white), 8));  // no glyph stroke beside it
}

}  // namespace
}  // namespace tandril::lumo
