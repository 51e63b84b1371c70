#include "ControlsFixture.h"

#include <cmath>

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoPointerStyles.h"
#include "lumo-kit/controls/LumoToolbar.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

namespace tandril::lumo {
namespace buttons_test {

using test::near;
using Kind = LumoDesktopButton::Kind;
using Size = LumoDesktopButton::Size;

class LumoButtons : public test::LumoControls {};

using test::light;

TEST_F(LumoButtons, DesktopButtonSizesFromItsTokens) {
    LumoDesktopButton plain("Open", Kind::glass, Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, page.get());
    EXPECT_EQ(plain.height(), 24);
    EXPECT_EQ(plain.padding(), 12);
    EXPECT_EQ(plain.width(), int(std::ceil(LumoText::width("Open", LumoType::secondary(), LumoFontWeight::medium) + 24)));
    LumoDesktopButton dialog("A very long title that does not fit", Kind::primary, Size::dialog, 120.0,
                             LumoDesktopButton::Tint::ink2, page.get());
    EXPECT_EQ(dialog.size(), QSize(120, 28));
    EXPECT_EQ(dialog.padding(), 0);
    LumoDesktopButton ghost("Skip", Kind::ghost, Size::large, std::nullopt, LumoDesktopButton::Tint::ink2, page.get());
    EXPECT_EQ(ghost.height(), 32);
    EXPECT_EQ(ghost.padding(), 4);
    shot(dialog, "desktop-button-dialog-cut");  // one line, cut with an ellipsis
}

TEST_F(LumoButtons, PrimaryButtonColoursAndDisabledLook) {
    LumoDesktopButton b("Continue", Kind::primary, Size::large, 140.0, LumoDesktopButton::Tint::ink2, page.get());
    const QColor key = light(LumoColor::key());
    QImage rest = shot(b, "desktop-button-primary-rest");
    EXPECT_TRUE(near(at(rest, 70, 3), key)) << at(rest, 70, 3).name().toStdString();

    b.setPointerInside(true);
    test::testClock().advance(0.3);
    QImage hovered = shot(b, "desktop-button-primary-hovered");
    EXPECT_TRUE(near(at(hovered, 70, 3), test::over(light(LumoColor::stateHover()), key)));

    b.setPointerInside(false);
    b.setEnabled(false);
    settle();
    QImage disabled = shot(b, "desktop-button-primary-disabled");
    QColor faded = key;
    faded.setAlphaF(0.4f);
    EXPECT_TRUE(near(at(disabled, 70, 3), onWhite(faded), 8)) << at(disabled, 70, 3).name().toStdString();
    // Disabled: no scale on a click, no wash while the pointer is over it.
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(70, 16));
    settle();
    EXPECT_EQ(b.pressScale(), 1);
    b.setPointerInside(true);
    EXPECT_FALSE(b.hoveredLook());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(70, 16));
}

TEST_F(LumoButtons, PressScalesAboutTheCentreAndSpringsBack) {
    LumoDesktopButton b("Go", Kind::primary, Size::large, 100.0, LumoDesktopButton::Tint::ink2, page.get());
    int clicks = 0;
    QObject::connect(&b, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(50, 16));
    settle();
    EXPECT_NEAR(b.pressScale(), 0.96, 1e-9);
    QImage pressed = shot(b, "desktop-button-primary-pressed");
    const QRect box = test::opaqueBounds(pressed, 250);  // white page: measure the key fill by its colour
    (void)box;
    EXPECT_TRUE(near(at(pressed, 1, 16), Qt::white, 30)) << "the shrunk capsule leaves its old edge";
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(50, 16));
    EXPECT_EQ(clicks, 1);
    test::testClock().advance(0.05);
    EXPECT_LT(b.pressScale(), 1.0);  // on its way back on the "up" spring
    settle();
    EXPECT_EQ(b.pressScale(), 1);
}

TEST_F(LumoButtons, InkByKindAndSurface) {
    LumoDesktopButton ghost("Ghost", Kind::ghost, Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, page.get());
    LumoEnvironment env = ghost.environment();
    EXPECT_EQ(ghost.ink(env), env.theme.ink2());
    ghost.setPointerInside(true);
    EXPECT_EQ(ghost.ink(env), env.theme.ink());
    ghost.setEnabled(false);
    EXPECT_EQ(ghost.ink(env), env.theme.ink2());
    LumoDesktopButton keyed("Key", Kind::ghost, Size::regular, std::nullopt, LumoDesktopButton::Tint::key, page.get());
    EXPECT_EQ(keyed.ink(env), env.theme.keyInk());

    QWidget pane(page.get());
    pane.resize(200, 60);
    LumoEnvironment::setSurface(&pane, LumoSurface::pane);
    LumoDesktopButton glass("Glass", Kind::glass, Size::regular, 80.0, LumoDesktopButton::Tint::ink2, &pane);
    LumoDesktopButton danger("Delete", Kind::danger, Size::regular, 80.0, LumoDesktopButton::Tint::ink2, &pane);
    EXPECT_EQ(glass.ink(glass.environment()), light(LumoColor::onRaised()));
    EXPECT_EQ(danger.ink(danger.environment()), light(LumoColor::destructiveText()));
    QImage onPane = shot(glass, "desktop-button-glass-on-pane");
    EXPECT_TRUE(near(at(onPane, 40, 3), onWhite(light(LumoColor::raised())), 8)) << at(onPane, 40, 3).name().toStdString();

    // The same button in a popover panel (float) draws the control fill, as on the page.
    QWidget popover(page.get());
    LumoEnvironment::setSurface(&popover, LumoSurface::float_);
    LumoDesktopButton floating("Glass", Kind::glass, Size::regular, 80.0, LumoDesktopButton::Tint::ink2, &popover);
    EXPECT_EQ(floating.ink(floating.environment()), floating.environment().theme.ink());
    QImage onFloat = shot(floating, "desktop-button-glass-on-float");
    EXPECT_TRUE(near(at(onFloat, 40, 3), onWhite(light(LumoColor::control())), 8));
}

// A button's surface is drawn once for its size and look and copied after: buttons of one size
// drawn one after another each show their own colours, not the copy of the one before.
TEST_F(LumoButtons, ButtonsOfOneSizeEachShowTheirOwnLook) {
    QWidget red(page.get());
    LumoGlassTheme redKey;
    redKey.colors = std::map<std::string, std::string>{{"color-key", "#ff0000"}};
    LumoEnvironment::setTheme(&red, redKey);
    QWidget lightPane(page.get()), darkPane(page.get());
    LumoEnvironment::setSurface(&lightPane, LumoSurface::pane);
    LumoEnvironment::setSurface(&darkPane, LumoSurface::pane);
    LumoEnvironment::setColorScheme(&darkPane, LumoColorScheme::dark);
    struct Case {
        const char* name;
        QWidget* parent;
        Kind kind;
    };
    std::map<std::string, QColor> seen;
    for (const Case& c : {Case{"primary", page.get(), Kind::primary}, Case{"primary with a red key", &red, Kind::primary},
                          Case{"on a light pane", &lightPane, Kind::glass}, Case{"on a dark pane", &darkPane, Kind::glass}}) {
        SCOPED_TRACE(c.name);
        LumoDesktopButton b("Same", c.kind, Size::large, 100.0, LumoDesktopButton::Tint::ink2, c.parent);
        const QColor first = at(shot(b, std::string("desktop-button-look-") + c.name), 50, 3);
        EXPECT_EQ(at(shot(b, std::string("desktop-button-look-") + c.name), 50, 3), first) << "drawn again alike";
        seen[c.name] = first;
        b.setPointerInside(true);
        test::testClock().advance(0.3);
        EXPECT_NE(at(shot(b, std::string("desktop-button-look-hovered-") + c.name), 50, 3), first)
            << "the hovered look is its own";
    }
    EXPECT_TRUE(near(seen["primary"], light(LumoColor::key()))) << seen["primary"].name().toStdString();
    EXPECT_TRUE(near(seen["primary with a red key"], QColor(255, 0, 0))) << seen["primary with a red key"].name().toStdString();
    EXPECT_TRUE(near(seen["on a light pane"], onWhite(light(LumoColor::raised())), 8));
    EXPECT_NE(seen["on a dark pane"], seen["on a light pane"]) << "the dark pane's raised fill and rim are its own";
}

// A danger button's word keeps 4.5:1 against its own surface: on a pane (where the surface is the
// light raised fill in Dark too) in both appearances, and on the page in Light.
TEST_F(LumoButtons, DangerButtonsReadInLightAndDark) {
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto ratio = [&](QColor a, QColor b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    for (const auto scheme : {LumoColorScheme::light, LumoColorScheme::dark}) {
        for (const bool onPane : {true, false}) {
            if (!onPane && scheme == LumoColorScheme::dark) continue;
            SCOPED_TRACE(std::string(scheme == LumoColorScheme::dark ? "Dark" : "Light") + (onPane ? ", on a pane" : ", on the page"));
            LumoEnvironment::setColorScheme(page.get(), scheme);
            QWidget holder(page.get());
            holder.resize(200, 60);
            if (onPane) LumoEnvironment::setSurface(&holder, LumoSurface::pane);
            LumoDesktopButton danger("Forget Device\u2026", Kind::danger, Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, &holder);
            // Under it, the ground of that appearance.
            const QColor ground = scheme == LumoColorScheme::dark ? QColor(0x2a, 0x27, 0x30) : QColor(0xf4, 0xf0, 0xf8);
            QImage image(danger.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(ground);
            {
                QPainter p(&image);
                danger.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
            }
            image.save(QString::fromStdString(std::string(TANDRIL_BUILD_DIR) + "/lumo-kit-renders/danger-" +
                                              (scheme == LumoColorScheme::dark ? "dark" : "light") + (onPane ? "-pane" : "-page") + ".png"));
            const QColor surface = image.pixelColor(6, danger.height() / 2);
            EXPECT_GE(ratio(danger.ink(danger.environment()), surface), 4.5)
                << danger.ink(danger.environment()).name().toStdString() << " on " << surface.name().toStdString();
        }
    }
    LumoEnvironment::setColorScheme(page.get(), std::nullopt);
}

TEST_F(LumoButtons, KeyboardActivatesAFocusedButtonOnce) {
    LumoDesktopButton b("Save", Kind::primary, Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, page.get());
    int clicks = 0;
    QObject::connect(&b, &QAbstractButton::clicked, [&] { ++clicks; });
    EXPECT_EQ(b.focusPolicy(), Qt::TabFocus);
    QTest::keyClick(&b, Qt::Key_Space);
    EXPECT_EQ(clicks, 1);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QString(" "), true);
    QCoreApplication::sendEvent(&b, &repeat);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QString(" "), true);
    QCoreApplication::sendEvent(&b, &release);
    EXPECT_EQ(clicks, 1);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&b);
    ASSERT_TRUE(a && a->actionInterface());
    EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 2);
    // A checkable control offers a toggle instead; a disabled one offers neither.
    b.setCheckable(true);
    EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    EXPECT_FALSE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    b.setEnabled(false);
    EXPECT_FALSE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    b.setCheckable(false);
    EXPECT_FALSE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    b.setEnabled(true);
    EXPECT_EQ(a->text(QAccessible::Name), "Save");
    EXPECT_EQ(a->role(), QAccessible::Button);
}

TEST_F(LumoButtons, RoundAndCloseButtons) {
    LumoDesktopRoundButton glass(LumoSymbolName::actionSync, 14, 2, "Refresh", LumoDesktopRoundButton::Kind::glass,
                                 page.get());
    LumoDesktopRoundButton primary(LumoSymbolName::actionAdd, 14, 2, "Add", LumoDesktopRoundButton::Kind::primary,
                                   page.get());
    EXPECT_EQ(glass.size(), QSize(30, 30));
    EXPECT_EQ(primary.size(), QSize(28, 28));
    shot(glass, "round-button-glass");

    int closes = 0;
    LumoDesktopCloseButton close("Close", [&] { ++closes; }, page.get());
    EXPECT_EQ(close.size(), QSize(20, 20));
    EXPECT_EQ(test::LumoControls::accessibleText(&close, QAccessible::Name), "Close");
    EXPECT_EQ(close.toolTip(), "Close");
    QTest::mouseClick(&close, Qt::LeftButton, {}, QPoint(1, 1));  // a corner, outside the circle
    EXPECT_EQ(closes, 0);
    QTest::mouseClick(&close, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(closes, 1);
    close.setEnabled(false);
    EXPECT_EQ(close.ink(close.environment()), close.environment().theme.ink2());
    QTest::mouseClick(&close, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(closes, 1);
    shot(close, "close-button-disabled");
}

TEST_F(LumoButtons, GlassIconButtonHitsOnlyItsCircleAndFollowsForcedHover) {
    QWidget container(page.get());
    LumoGlassIconButton b(LumoSymbolName::navGear, 16, 1.75, "Settings", &container);
    EXPECT_EQ(b.size(), QSize(32, 32));
    int clicks = 0;
    QObject::connect(&b, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(b.glassState(), LumoGlassState::rest);
    LumoEnvironment::setShowsHover(&container, true);
    EXPECT_EQ(b.glassState(), LumoGlassState::hovered);
    b.setEnabled(false);
    EXPECT_EQ(b.glassState(), LumoGlassState::rest);
    shot(b, "glass-icon-button-disabled");
}

TEST_F(LumoButtons, RecordButton) {
    LumoRecordButton plain("Record", std::nullopt, page.get());
    LumoRecordButton timed("00:12", LumoSymbolName::audioStopFill, page.get());
    EXPECT_GE(plain.height(), 24);
    EXPECT_EQ(plain.width(), int(std::ceil(24 + LumoText::width("Record", LumoRecordButton::textStyle()))));
    EXPECT_EQ(timed.width() - plain.width(),
              int(std::ceil(24 + 13 + 4 + LumoText::width("00:12", LumoRecordButton::textStyle()))) - plain.width());
    // Tabular digits: a running time keeps its width.
    EXPECT_EQ(LumoText::width("11:11", LumoRecordButton::textStyle()), LumoText::width("00:00", LumoRecordButton::textStyle()));
    QImage rest = shot(plain, "record-button-rest");
    EXPECT_TRUE(near(at(rest, plain.width() / 2.0, 2), light(LumoColor::recordFill()), 8));
    QTest::mousePress(&plain, Qt::LeftButton, {}, QPoint(20, 12));
    settle();
    EXPECT_NEAR(plain.pressScale(), 0.96, 1e-9);
    EXPECT_EQ(plain.wash(plain.environment()), light(LumoColor::statePressed()));
    QTest::mouseRelease(&plain, Qt::LeftButton, {}, QPoint(20, 12));
    settle();
    // The pointer's wash fades in; a container's forced hover shows it whole at once.
    const QColor hover = light(LumoColor::stateHover());
    plain.setPointerInside(true);
    test::testClock().advance(0.02);
    ASSERT_TRUE(plain.wash(plain.environment()));
    EXPECT_LT(plain.wash(plain.environment())->alpha(), hover.alpha());
    settle();
    EXPECT_EQ(plain.wash(plain.environment()), hover);
    plain.setPointerInside(false);
    settle();
    EXPECT_FALSE(plain.wash(plain.environment()));
    LumoEnvironment::setShowsHover(page.get(), true);
    EXPECT_EQ(plain.wash(plain.environment()), hover);
    LumoEnvironment::setShowsHover(page.get(), std::nullopt);
    plain.setEnabled(false);
    plain.setPointerInside(true);
    EXPECT_FALSE(plain.wash(plain.environment()));
    shot(timed, "record-button-glyph");
}

TEST_F(LumoButtons, CardButton) {
    auto* label = new QLabel("Mirror");
    LumoCardButton card(label, true, 14, page.get());
    card.resize(300, card.sizeHint().height());
    EXPECT_EQ(card.height(), label->sizeHint().height() + 32);
    EXPECT_EQ(label->pos(), QPoint(16, 16));
    EXPECT_EQ(LumoEnvironment::of(label).surface, LumoSurface::pane);
    QImage selected = shot(card, "card-button-selected");
    EXPECT_TRUE(near(at(selected, 0.5, card.height() / 2.0), light(LumoColor::keyIndicator()), 40));
    // A card wider than its content leaves the content at the leading edge, its own width: a content
    // that fills itself ends where its own width does.
    struct Swatch : QWidget {
        QSize sizeHint() const override { return {60, 20}; }
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(200, 30, 30)); }
    };
    LumoCardButton swatchCard(new Swatch, false, 14, page.get());
    swatchCard.resize(300, swatchCard.sizeHint().height());
    const QImage swatch = shot(swatchCard, "card-button-content");
    EXPECT_TRUE(near(at(swatch, 16 + 30, 26), QColor(200, 30, 30), 2));
    EXPECT_FALSE(near(at(swatch, 16 + 60 + 8, 26), QColor(200, 30, 30), 60));
    EXPECT_FALSE(near(at(swatch, 300 - 24, 26), QColor(200, 30, 30), 60));
    EXPECT_TRUE(accessibleState(&card).selected);
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(150, 10));
    settle();
    EXPECT_NEAR(card.pressScale(), 0.98, 1e-9);
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(150, 10));
    settle();
    LumoAccessibility::setReduceMotion(true);
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(150, 10));
    settle();
    EXPECT_EQ(card.pressScale(), 1.0);
    EXPECT_EQ(card.wash(card.environment()), light(LumoColor::statePressed()));
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(150, 10));
    card.setSelected(false);
    EXPECT_FALSE(accessibleState(&card).selected);
}

TEST_F(LumoButtons, LinkAndRowHoverStyles) {
    LumoLinkButton link("Open attachment", page.get());
    LumoEnvironment env = link.environment();
    EXPECT_FALSE(link.underlined());
    link.setPointerInside(true);
    EXPECT_TRUE(link.underlined());
    EXPECT_EQ(link.ink(env), env.theme.keyInk());
    shot(link, "link-hovered");
    link.setEnabled(false);
    EXPECT_FALSE(link.underlined());
    EXPECT_EQ(link.ink(env), env.theme.ink3());

    LumoRowHoverButton row("Show details", page.get());
    EXPECT_EQ(row.width() - row.labelRect().width(), 16);
    EXPECT_EQ(row.height() - row.labelRect().height(), 4);
    EXPECT_FALSE(row.plate(row.environment()));
    row.setPointerInside(true);
    test::testClock().advance(0.3);
    EXPECT_EQ(row.plate(row.environment()), light(LumoColor::stateHover()));
    {
        // The plate is rounded by 8 points: its side's pixel 4 points down stays nearly clear,
        // where its side's middle takes the whole wash.
        const QImage hovered = shot(row, "row-hover-hovered");
        const QColor middle = at(hovered, 0, row.height() / 2.0);
        EXPECT_TRUE(near(middle, test::over(light(LumoColor::stateHover()), Qt::white), 3)) << middle.name().toStdString();
        EXPECT_GE(qGray(at(hovered, 0, 4).rgb()), qGray(middle.rgb()) + 5);
        EXPECT_GE(qGray(at(hovered, row.width() - 1, row.height() - 5).rgb()), qGray(middle.rgb()) + 5);
    }
    // A container's forced hover shows the whole plate at once, before any fade.
    LumoRowHoverButton forced("Show more", page.get());
    LumoEnvironment::setShowsHover(page.get(), true);
    EXPECT_EQ(forced.plate(forced.environment()), light(LumoColor::stateHover()));
    LumoEnvironment::setShowsHover(page.get(), std::nullopt);
    EXPECT_FALSE(forced.plate(forced.environment()));
}

TEST_F(LumoButtons, PointingHandAndHoverHighlight) {
    QWidget target(page.get());
    target.resize(60, 20);
    lumoPointingHand(&target, true);
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(&target, &enter);
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    QCoreApplication::sendEvent(&target, &leave);
    EXPECT_FALSE(QGuiApplication::overrideCursor());
    lumoPointingHand(&target, false);
    QCoreApplication::sendEvent(&target, &enter);
    EXPECT_FALSE(QGuiApplication::overrideCursor());
    // A target that goes while the pointer is on it gives the cursor back; a leave with no enter
    // before it takes away no one else's cursor.
    {
        auto* link = new QWidget(page.get());
        lumoPointingHand(link, true);
        QCoreApplication::sendEvent(link, &enter);
        ASSERT_TRUE(QGuiApplication::overrideCursor());
        delete link;
        EXPECT_FALSE(QGuiApplication::overrideCursor());
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        QWidget other(page.get());
        lumoPointingHand(&other, true);
        QCoreApplication::sendEvent(&other, &leave);
        ASSERT_TRUE(QGuiApplication::overrideCursor());
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QGuiApplication::restoreOverrideCursor();
    }
    EXPECT_EQ(lumoHoverHighlight(nullptr, 10), nullptr);

    QWidget* overlay = lumoHoverHighlight(&target, 10);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay->geometry(), target.rect());

    // The tint fades in while the pointer is over the target and out when it leaves; it keeps to
    // the target's size, and a container's forced hover shows it without the pointer.
    target.show();
    const QColor tint = onWhite(light(LumoColor::stateHover()));
    const auto middle = [&](const std::string& name) { return at(shot(target, name), 30, 10); };
    EXPECT_EQ(middle("hover-highlight-rest"), QColor(Qt::white));
    QCoreApplication::sendEvent(&target, &enter);
    test::testClock().advance(0.02);
    const QColor fading = middle("hover-highlight-fading");
    EXPECT_NE(fading, QColor(Qt::white));
    EXPECT_FALSE(near(fading, tint, 1));
    settle();
    EXPECT_TRUE(near(middle("hover-highlight-on"), tint, 2)) << middle("hover-highlight-on").name().toStdString();
    QCoreApplication::sendEvent(&target, &leave);
    settle();
    EXPECT_EQ(middle("hover-highlight-left"), QColor(Qt::white));
    target.resize(90, 30);
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 90, 30));
    LumoEnvironment::setShowsHover(page.get(), true);
    EXPECT_TRUE(near(at(shot(target, "hover-highlight-forced"), 80, 25), tint, 2));
    LumoEnvironment::setShowsHover(page.get(), std::nullopt);
}

TEST_F(LumoButtons, ToolbarGroupAndItems) {
    LumoDesktopToolbarGroup group(page.get());
    int ran = 0;
    auto* a = new LumoDesktopToolbarItem("Back", LumoSymbolName::navBack, false, [&] { ++ran; });
    auto* b = new LumoDesktopToolbarItem("Grid", LumoSymbolName::viewGrid, true);
    auto* c = new LumoDesktopToolbarItem("List", LumoSymbolName::viewList);
    group.addItem(a);
    group.addItem(b);
    group.addItem(c);
    group.adjustSize();
    EXPECT_EQ(group.size(), QSize(108, 36));
    EXPECT_EQ(a->geometry(), QRect(6, 6, 32, 24));
    shot(group, "toolbar-group");
    const LumoEnvironment env = b->environment();
    EXPECT_EQ(b->plate(env), env.theme.control());
    b->setPointerInside(true);
    EXPECT_EQ(b->plate(env), env.theme.control());
    EXPECT_EQ(test::LumoControls::accessibleText(a, QAccessible::Name), "Back");
    a->setEnabled(false);
    EXPECT_EQ(a->ink(env), env.theme.ink3());
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(16, 12));
    EXPECT_EQ(ran, 0);
    a->setEnabled(true);
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(16, 12));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(a->pressScale(), 1);

    // Shown in a wider row, the group keeps to its items, and grows with an item added later.
    QWidget row(page.get());
    auto* line = new QHBoxLayout(&row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* held = new LumoDesktopToolbarGroup;
    held->addItem(new LumoDesktopToolbarItem("Back", LumoSymbolName::navBack, false, [] {}));
    line->addWidget(held);
    row.setGeometry(0, 0, 360, 60);
    row.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(held->size(), QSize(44, 36));
    held->addItem(new LumoDesktopToolbarItem("Grid", LumoSymbolName::viewGrid, true));
    QCoreApplication::processEvents();  // the new item shows
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(held->size(), QSize(76, 36));
}

// A badge that enters springs past its size and back: at the spring's peak it covers more of its
// square than it does once settled.
TEST_F(LumoButtons, AnEnteringBadgeSpringsPastItsSize) {
    LumoToolbarBadge badge("7", page.get());
    badge.show();
    const QColor fill = light(LumoColor::badge());
    const auto covered = [&](const QImage& image) {
        int n = 0;
        for (int y = 0; y < badge.height(); ++y)
            for (int x = 0; x < badge.width(); ++x) n += near(at(image, x, y), fill, 40);
        return n;
    };
    badge.enter();
    double peak = 0;
    int atPeak = 0;
    for (int frame = 0; frame < 60; ++frame) {
        test::testClock().advance(1.0 / 120);
        if (badge.presence() > peak) {
            peak = badge.presence();
            atPeak = covered(shot(badge, "toolbar-badge-peak"));
        }
    }
    settle();
    const int settled = covered(shot(badge, "toolbar-badge-settled"));
    EXPECT_GT(peak, 1.02);
    EXPECT_GT(atPeak, settled);
}

TEST_F(LumoButtons, BadgeCountsAndPlacement) {
    struct Case {
        long long count, cap;
        std::optional<QString> text;
    };
    const Case cases[] = {{0, 99, std::nullopt}, {-4, 99, std::nullopt}, {1, 99, "1"}, {99, 99, "99"},
                          {100, 99, "99+"},      {12, 9, "9+"},          {3, 0, "0+"}};
    for (const Case& c : cases) EXPECT_EQ(LumoBadgeCount::text(c.count, c.cap), c.text) << c.count << "/" << c.cap;
    EXPECT_EQ(LumoToolbarBadgeMetrics::centreDistance(28), 18);
    EXPECT_NEAR(LumoToolbarBadgeMetrics::inset(28), 1.2721, 1e-4);

    QWidget host(page.get());
    host.setGeometry(40, 40, 28, 28);
    LumoToolbarBadge* badge = lumoToolbarBadge(&host, 250, 99, 28, "messages");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text(), "99+");
    EXPECT_EQ(badge->height(), 16);
    // Settled, the badge is its colour with the count written in white on it.
    settle();
    {
        const QImage drawn = shot(*badge, "toolbar-badge");
        EXPECT_TRUE(near(at(drawn, 2, badge->height() / 2.0), light(LumoColor::badge()), 12));
        // The lightest pixel of the capsule's middle band, clear of its rounded ends and the page.
        int lightest = 0;
        for (double y = 4; y < 12; ++y) {
            for (double x = 4; x < badge->width() - 4; ++x) lightest = std::max(lightest, qGray(at(drawn, x, y).rgb()));
        }
        EXPECT_GE(lightest, 200) << "no pixel of the count is drawn in the light ink";
    }
    EXPECT_TRUE(badge->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(badge->pos(), QPoint(40 + 19, 40 - 7));  // centre at about (26.73, 1.27) from the host's corner
    EXPECT_EQ(host.property("_lumoAccessibleValue").toString(), "250 messages");
    EXPECT_TRUE(accessibleState(badge).invisible);
    LumoToolbarBadge one("7");
    EXPECT_EQ(one.size(), QSize(16, 16));
    // Entering and leaving play the press "up" spring; a left badge is then deleted.
    EXPECT_FALSE(lumoToolbarBadge(&host, 0, 99, 28, "messages"));
    EXPECT_EQ(host.property("_lumoAccessibleValue").toString(), "");
    EXPECT_TRUE(badge->leaving());
    test::testClock().advance(0.05);
    EXPECT_LT(badge->presence(), 1);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QObject* child : page->children()) EXPECT_EQ(dynamic_cast<LumoToolbarBadge*>(child), nullptr);

    // A new count keeps the host's badge and changes its text; a host that goes takes its badge along.
    auto* inbox = new QWidget(page.get());
    inbox->setGeometry(100, 40, 28, 28);
    LumoToolbarBadge* shown = lumoToolbarBadge(inbox, 3, 99, 28, "messages");
    ASSERT_TRUE(shown);
    EXPECT_EQ(lumoToolbarBadge(inbox, 12, 99, 28, "messages"), shown);
    EXPECT_EQ(shown->text(), "12");
    EXPECT_EQ(inbox->property("_lumoAccessibleValue").toString(), "12 messages");
    QPointer<LumoToolbarBadge> watched(shown);
    delete inbox;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watched);

    // A host with nothing around it carries its badge itself, placed from its own corner; a count of
    // none on a host without a badge makes none.
    QWidget alone;
    alone.setGeometry(200, 100, 28, 28);
    LumoToolbarBadge* own = lumoToolbarBadge(&alone, 4, 99, 28, "messages");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->parentWidget(), &alone);
    EXPECT_EQ(own->pos(), QPoint(19, -7));
    QWidget empty(page.get());
    EXPECT_FALSE(lumoToolbarBadge(&empty, 0, 99, 28, "messages"));
    EXPECT_FALSE(lumoToolbarBadge(nullptr, 3, 99, 28, "messages"));
}

}  // namespace buttons_test
}  // namespace tandril::lumo
