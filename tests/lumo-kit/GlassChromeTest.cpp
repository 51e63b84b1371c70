#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/wallpaper/LumoGlassChrome.h"

namespace tandril::lumo {
namespace {

using test::near;

class LumoGlassChrome : public test::LumoControls {};

using test::light;

TEST_F(LumoGlassChrome, PrimaryButtonStates) {
    LumoPrimaryButton button("Pair", page.get());
    button.show();
    const LumoEnvironment env = LumoEnvironment::of(&button);
    EXPECT_GE(button.height(), 32);
    EXPECT_FALSE(button.stateLayer(env));
    button.setPointerInside(true);
    EXPECT_EQ(button.stateLayer(env), light(LumoColor::stateHover()));
    button.setDown(true);
    EXPECT_EQ(button.stateLayer(env), light(LumoColor::statePressed()));  // pressing wins
    button.setEnabled(false);
    EXPECT_FALSE(button.stateLayer(env));  // disabled: no layer even pressed and under the pointer
    button.setEnabled(true);
    button.setDown(false);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(button.width() / 2, button.height() / 2));
    settle();
    EXPECT_NEAR(button.pressScale(), 0.96, 1e-3);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(button.width() / 2, button.height() / 2));
    settle();
    EXPECT_NEAR(button.pressScale(), 1, 1e-3);
    button.setPointerInside(false);
    button.setEnabled(true);
    settle();
    const QImage image = shot(button, "primary-button");
    EXPECT_TRUE(near(at(image, 6, button.height() / 2.0), light(LumoColor::key()), 10));

    LumoGlassButton glass("Later", page.get());
    LumoEnvironment::setShowsHover(page.get(), true);
    EXPECT_EQ(glass.glassState(), LumoGlassState::hovered);
    glass.setEnabled(false);
    EXPECT_EQ(glass.glassState(), LumoGlassState::rest);
    LumoEnvironment::setShowsHover(page.get(), std::nullopt);
}

TEST_F(LumoGlassChrome, ChipLooks) {
    int clicks = 0;
    LumoChip chip("Photos", true, [&] { ++clicks; }, page.get());
    chip.show();
    const LumoEnvironment env = LumoEnvironment::of(&chip);
    EXPECT_FALSE(chip.showsGlass());
    EXPECT_FALSE(chip.selectedOverlay(env));
    EXPECT_TRUE(accessibleState(&chip).selected);
    const QImage selected = shot(chip, "chip-selected");
    EXPECT_TRUE(near(at(selected, chip.width() / 2.0, 3), light(LumoColor::selected()), 12));
    chip.setPointerInside(true);
    EXPECT_EQ(chip.selectedOverlay(env), light(LumoColor::stateHover()));
    chip.setDown(true);
    EXPECT_EQ(chip.selectedOverlay(env), light(LumoColor::statePressed()));
    chip.setDown(false);
    chip.setPointerInside(false);
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(chip.width() / 2, chip.height() / 2));
    EXPECT_EQ(clicks, 1);
    chip.setSelected(false);
    EXPECT_TRUE(chip.showsGlass());
    EXPECT_FALSE(accessibleState(&chip).selected);
    const QImage plain = shot(chip, "chip-plain");
    EXPECT_FALSE(near(at(plain, chip.width() / 2.0, 3), light(LumoColor::selected()), 40));  // never the selected fill
}

TEST_F(LumoGlassChrome, HeaderRow) {
    auto* actions = new QWidget;
    actions->setFixedSize(60, 32);
    int backs = 0;
    LumoHeaderRow withBack("Storage", QString("12 GB free"), [&] { ++backs; }, actions, page.get());
    withBack.resize(360, 54);
    withBack.show();
    EXPECT_EQ(withBack.titleStyle(), LumoType::section());
    ASSERT_NE(withBack.backButton(), nullptr);
    EXPECT_EQ(withBack.backButton()->geometry(), QRect(0, 11, 32, 32));
    EXPECT_EQ(accessibleText(withBack.backButton(), QAccessible::Name), "Back");
    EXPECT_EQ(withBack.actions()->geometry().right() + 1, 360);
    EXPECT_GT(withBack.captionRect().left(), withBack.titleRect().right());
    QTest::mouseClick(withBack.backButton(), Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(backs, 1);
    shot(withBack, "header-row-back");

    LumoHeaderRow plain(QString("A very long pane title that does not fit ").repeated(4), std::nullopt, {}, nullptr, page.get());
    plain.resize(300, 54);
    EXPECT_EQ(plain.titleStyle(), LumoType::title());
    EXPECT_EQ(plain.backButton(), nullptr);
    EXPECT_EQ(plain.titleRect().left(), 0);
    EXPECT_LE(plain.titleRect().right(), 300);
    EXPECT_EQ(plain.sizeHint().height(), 54);
    EXPECT_TRUE(plain.captionRect().isNull());
}

}  // namespace
}  // namespace tandril::lumo
