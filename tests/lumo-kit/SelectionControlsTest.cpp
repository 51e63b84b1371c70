#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/resources/LumoText.h"

namespace tandril::lumo {
namespace {

using test::near;

class LumoSelection : public test::LumoControls {};

using test::light;

TEST_F(LumoSelection, SharedRules) {
    EXPECT_EQ(LumoControlMaterials::resolve(LumoSurface::page, true), LumoControlMaterial::glass);
    EXPECT_EQ(LumoControlMaterials::resolve(LumoSurface::page, false), LumoControlMaterial::fill);
    EXPECT_EQ(LumoControlMaterials::resolve(LumoSurface::float_, true), LumoControlMaterial::fill);
    EXPECT_EQ(LumoControlMaterials::resolve(LumoSurface::pane, true), LumoControlMaterial::fill);
    struct Knob {
        bool pressed, reduceTransparency, reduceMotion;
        LumoKnobLook look;
    };
    for (const Knob& k : {Knob{false, true, true, {false, 1}}, Knob{true, false, false, {true, 1.15}},
                          Knob{true, false, true, {true, 1}}, Knob{true, true, false, {false, 1.15}},
                          Knob{true, true, true, {false, 1}}}) {
        EXPECT_EQ(LumoKnobLook::resolve(k.pressed, k.reduceTransparency, k.reduceMotion), k.look);
    }
    EXPECT_EQ(LumoShape::concentric(16, 4), 12);
    EXPECT_EQ(LumoShape::concentric(14, 4), 10);
    EXPECT_EQ(LumoShape::concentric(8, 4), 10);
    EXPECT_EQ(LumoShape::snap(1.3, 2), 1.5);
    EXPECT_EQ(LumoShape::snap(0.25, 2), 0.5);
    EXPECT_EQ(LumoShape::snap(-0.25, 2), -0.5);
    EXPECT_EQ(LumoShape::snap(1.3, 0), 1.3);

    // The surface a control reads: page by default, the innermost writer otherwise.
    QWidget pane(page.get()), popover(&pane), inner(&popover);
    EXPECT_EQ(LumoEnvironment::of(page.get()).surface, LumoSurface::page);
    LumoEnvironment::setSurface(&pane, LumoSurface::pane);
    LumoEnvironment::setSurface(&popover, LumoSurface::float_);
    EXPECT_EQ(LumoEnvironment::of(&inner).surface, LumoSurface::float_);
    EXPECT_EQ(LumoEnvironment::of(&pane).surface, LumoSurface::pane);
}

TEST_F(LumoSelection, SwitchFlipsSlidesAndLifts) {
    std::vector<bool> changes;
    LumoDesktopSwitch s("Share clipboard", false, [&](bool on) { changes.push_back(on); }, page.get());
    EXPECT_EQ(s.size(), QSize(54, 24));
    EXPECT_EQ(s.knobX(), 2);
    QImage off = shot(s, "switch-off");
    EXPECT_TRUE(near(at(off, 46, 12), light(LumoColor::switchOff()), 10)) << at(off, 46, 12).name().toStdString();

    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(27, 12));
    settle();
    EXPECT_TRUE(s.knobLook().glass);
    EXPECT_NEAR(s.knobLook().scale, 1.15, 1e-9);
    EXPECT_EQ(s.knobX(), 2);  // held: lifted, not moved
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(27, 12));
    EXPECT_EQ(changes, std::vector<bool>{true});
    test::testClock().advance(0.1);
    EXPECT_GT(s.knobX(), 2);
    EXPECT_LT(s.knobX(), 20);
    settle();
    EXPECT_EQ(s.knobX(), 20);
    QImage on = shot(s, "switch-on");
    EXPECT_TRUE(near(at(on, 8, 12), light(LumoColor::switchOn()), 10)) << at(on, 8, 12).name().toStdString();
    EXPECT_EQ(accessibleText(&s, QAccessible::Name), "Share clipboard");
    EXPECT_TRUE(accessibleState(&s).checked);

    LumoAccessibility::setReduceMotion(true);
    QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(27, 12));
    EXPECT_EQ(s.knobX(), 2);  // jumps at once
    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(27, 12));
    EXPECT_TRUE(s.knobLook().glass);
    EXPECT_EQ(s.knobLook().scale, 1);
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(27, 12));

    s.setEnabled(false);
    QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(27, 12));
    EXPECT_EQ(changes.size(), 3u);
    shot(s, "switch-disabled");
}

TEST_F(LumoSelection, HeldKnobWithReduceTransparencyIsWhite) {
    LumoAccessibility::setReduceTransparency(true);
    LumoDesktopSwitch s("Held", false, {}, page.get());
    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(27, 12));
    settle();
    EXPECT_FALSE(s.knobLook().glass);
    EXPECT_NEAR(s.knobLook().scale, 1.15, 1e-9);
    EXPECT_TRUE(near(at(shot(s, "switch-held-reduce-transparency"), 18, 12), Qt::white, 4));
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(27, 12));
}

TEST_F(LumoSelection, SwitchTrackFollowsTheWallpaperScheme) {
    LumoGlassTheme theme;
    theme.colors = std::map<std::string, std::string>{{"color-switch-on", "#00ff00"}};
    LumoEnvironment::setTheme(page.get(), theme);
    LumoDesktopSwitch s("On", true, {}, page.get());
    EXPECT_TRUE(near(at(shot(s, "switch-on-themed"), 8, 12), QColor(0, 255, 0), 10));
    LumoDesktopSwitch off("Off", false, {}, page.get());
    EXPECT_TRUE(near(at(shot(off, "switch-off-themed"), 46, 12), light(LumoColor::switchOff()), 10));
}

TEST_F(LumoSelection, PopUpShowsTheChoiceAndWritesOnce) {
    std::vector<QString> picked;
    LumoDesktopPopUp popup("Quality", "High", {{"low", "Low"}, {"high", "High"}}, "high",
                           [&](const QString& v) { picked.push_back(v); }, page.get());
    EXPECT_EQ(popup.height(), 24);
    EXPECT_EQ(popup.width(), int(std::ceil(12 + LumoText::width("High", LumoType::secondary()) + 8 + 12 + 8)));
    EXPECT_EQ(accessibleText(&popup, QAccessible::Name), "Quality");
    EXPECT_EQ(accessibleText(&popup, QAccessible::Value), "High");
    const auto actions = popup.menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());
    actions[0]->trigger();
    EXPECT_EQ(picked, std::vector<QString>{"low"});
    shot(popup, "popup-rest");
    popup.setCurrent("A much longer choice", "low");
    EXPECT_GT(popup.width(), int(LumoText::width("A much longer choice", LumoType::secondary())));
    popup.setEnabled(false);
    popup.openMenu();
    EXPECT_FALSE(popup.menu()->isVisible());
}

// The pop-up takes a press anywhere on its rounded shape, up to its corners' curve of 8; the corner
// pixels outside the curve are not its. (A click at 0,0 would be taken for one at the centre.)
TEST_F(LumoSelection, APopUpTakesPressesOnItsRoundedShape) {
    LumoDesktopPopUp popup("Quality", "High", {{"low", "Low"}, {"high", "High"}}, "high", [](const QString&) {},
                           page.get());
    popup.show();
    const std::pair<QPoint, bool> presses[] = {{{1, 0}, false}, {{1, 1}, false}, {{2, 3}, true}, {{3, 2}, true}, {{12, 12}, true}};
    for (const auto& [at, opens] : presses) {
        SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
        QTest::mouseClick(&popup, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        EXPECT_EQ(popup.menu()->isVisible(), opens);
        popup.menu()->hide();
    }
}

std::vector<LumoSegmentOption> options() {
    return {{"system", "System", LumoSymbolName::objectDesktop, true, std::nullopt},
            {"light", "Light", std::nullopt, true, QString("Bright")},
            {"dark", "Dark", LumoSymbolName::objectIdea, false, std::nullopt}};
}

TEST_F(LumoSelection, SegmentedGeometryFromItsDensity) {
    LumoSegmented seg("Appearance", options(), QString("system"), LumoSegmentedDensity::desktop,
                      LumoSegmentedTrack::fill, LumoSegmentedLabels::titles, {}, page.get());
    EXPECT_EQ(seg.height(), 28);
    int sum = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seg.segment(i)->height(), 24);
        EXPECT_EQ(seg.segment(i)->y(), 2);
        sum += seg.segment(i)->width();
    }
    EXPECT_EQ(seg.width(), sum + 2 * 2 + 2 * 2);
    EXPECT_EQ(seg.segment(1)->x() - seg.segment(0)->geometry().right() - 1, 2);
    ASSERT_TRUE(seg.thumbRect());
    EXPECT_EQ(*seg.thumbRect(), QRectF(seg.segment(0)->geometry()));
    QImage image = shot(seg, "segmented-desktop");
    EXPECT_TRUE(near(at(image, seg.segment(0)->x() + 3, 14), test::over(light(LumoColor::raised()),
                                                                        test::over(light(LumoColor::separator()), Qt::white)), 12))
        << at(image, seg.segment(0)->x() + 3, 14).name().toStdString();

    const auto pointer = LumoSegmentedMetrics::of(LumoSegmentedDensity::pointer, 1.3);
    EXPECT_NEAR(pointer.inset, 5 / 1.3, 1e-9);
    EXPECT_NEAR(pointer.controlHeight, 42 / 1.3, 1e-9);
    const auto unsnapped = LumoSegmentedMetrics::of(LumoSegmentedDensity::pointer, 0);
    EXPECT_EQ(unsnapped.controlHeight, 32);
    EXPECT_EQ(unsnapped.inset, 4);

    LumoSegmented empty("Nothing", {}, std::nullopt, LumoSegmentedDensity::desktop, LumoSegmentedTrack::fill,
                        LumoSegmentedLabels::titles, {}, page.get());
    EXPECT_EQ(empty.size(), QSize(4, 28));
    EXPECT_FALSE(empty.thumbRect());
}

// A segment shows its title, after its symbol where it has one, centred in the segment; with symbols
// for labels, a segment that has a symbol shows it alone and one without keeps its title.
TEST_F(LumoSelection, SegmentsShowTheirTitlesOrTheirSymbolsAlone) {
    struct Ink {
        int first = -1, last = -1;
        int span() const { return first < 0 ? 0 : last - first + 1; }
    };
    // The first and last columns of a segment that hold dark ink.
    const auto inkOf = [](const QImage& image, const QRect& segment) {
        Ink ink;
        for (int x = segment.left(); x <= segment.right(); ++x)
            for (int y = segment.top(); y <= segment.bottom(); ++y)
                if (qGray(at(image, x, y).rgb()) < 128) {
                    if (ink.first < 0) ink.first = x;
                    ink.last = x;
                    break;
                }
        return ink;
    };
    for (const auto labels : {LumoSegmentedLabels::titles, LumoSegmentedLabels::symbols}) {
        const bool titles = labels == LumoSegmentedLabels::titles;
        LumoSegmented seg("Appearance", options(), QString("system"), LumoSegmentedDensity::desktop,
                          LumoSegmentedTrack::fill, labels, {}, page.get());
        const QImage image = shot(seg, titles ? "segmented-titles" : "segmented-symbols");
        const LumoSegmentedMetrics m = seg.metrics();
        const double glyph = m.glyphSize;
        for (const int i : {0, 1}) {
            const QRect segment = seg.segment(i)->geometry();
            const Ink ink = inkOf(image, segment);
            // Centred: as much room before the ink as after it (a letter's side bearing aside).
            EXPECT_NEAR(ink.first - segment.left(), segment.right() - ink.last, 3) << "titles " << titles << ", segment " << i;
        }
        const int withSymbol = inkOf(image, seg.segment(0)->geometry()).span();
        const int titleOnly = inkOf(image, seg.segment(1)->geometry()).span();
        // "Light" has no symbol: its title shows either way.
        EXPECT_GT(titleOnly, LumoText::width("Light", m.style) / 2) << "titles " << titles;
        if (titles) {
            EXPECT_GT(withSymbol, glyph + 4 + LumoText::width("System", m.style) / 2);
        } else {
            EXPECT_GT(withSymbol, glyph / 2);
            EXPECT_LE(withSymbol, glyph + 2);
        }
    }
}

TEST_F(LumoSelection, SegmentedPickingAndThumbMotion) {
    std::vector<QString> picks;
    LumoSegmented seg("Appearance", options(), QString("system"), LumoSegmentedDensity::desktop,
                      LumoSegmentedTrack::solid, LumoSegmentedLabels::titles, [&](const QString& v) { picks.push_back(v); },
                      page.get());
    seg.segment(0)->click();  // already selected
    EXPECT_TRUE(picks.empty());
    seg.segment(2)->click();  // disabled option
    EXPECT_TRUE(picks.empty());
    seg.segment(1)->click();
    EXPECT_EQ(picks, std::vector<QString>{"light"});
    EXPECT_EQ(*seg.thumbRect(), QRectF(seg.segment(0)->geometry()));  // unchanged until the caller answers
    seg.setSelection(QString("light"));
    test::testClock().advance(0.05);
    const double mid = seg.thumbRect()->x();
    EXPECT_GT(mid, seg.segment(0)->x());
    EXPECT_LT(mid, seg.segment(1)->x());
    settle();
    EXPECT_EQ(*seg.thumbRect(), QRectF(seg.segment(1)->geometry()));
    EXPECT_TRUE(accessibleState(seg.segment(1)).selected);
    EXPECT_FALSE(accessibleState(seg.segment(0)).selected);
    // One of a set of choices: each segment is checkable, the chosen one checked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(accessibleState(seg.segment(i)).checkable) << i;
        EXPECT_EQ(bool(accessibleState(seg.segment(i)).checked), i == 1) << i;
    }
    EXPECT_EQ(accessibleText(seg.segment(0), QAccessible::Name), "System");
    EXPECT_EQ(seg.segment(1)->toolTip(), "Bright");

    LumoAccessibility::setReduceMotion(true);
    seg.setSelection(QString("system"));
    EXPECT_EQ(*seg.thumbRect(), QRectF(seg.segment(0)->geometry()));
    seg.setSelection(QString("nothing"));
    EXPECT_FALSE(seg.thumbRect());
    seg.setSelection(std::nullopt);
    EXPECT_FALSE(seg.thumbRect());
    // A thumb that was not showing appears at its choice at once rather than sliding from the last one.
    LumoAccessibility::setReduceMotion(false);
    seg.setSelection(QString("light"));
    ASSERT_TRUE(seg.thumbRect());
    EXPECT_EQ(*seg.thumbRect(), QRectF(seg.segment(1)->geometry()));
    seg.setEnabled(false);
    seg.segment(1)->click();
    EXPECT_EQ(picks.size(), 1u);
}

TEST_F(LumoSelection, SegmentedSymbolsAlone) {
    LumoSegmented seg("Appearance", options(), QString("dark"), LumoSegmentedDensity::desktop, LumoSegmentedTrack::fill,
                      LumoSegmentedLabels::symbols, {}, page.get());
    EXPECT_TRUE(seg.segment(0)->glyphAlone());
    EXPECT_EQ(seg.segment(0)->width(), 13 + 2 * 10);
    EXPECT_EQ(seg.segment(0)->toolTip(), "System");
    EXPECT_FALSE(seg.segment(1)->glyphAlone());  // no glyph: its title, with title padding
    EXPECT_EQ(seg.segment(1)->width(), int(std::ceil(LumoText::width("Light", LumoType::caption(), LumoFontWeight::medium) + 28)));
    EXPECT_TRUE(seg.thumbRect());  // a disabled selected option keeps the thumb
    shot(seg, "segmented-symbols");
}

TEST_F(LumoSelection, SegmentedTrackInDarkAppearance) {
    LumoEnvironment::setColorScheme(page.get(), LumoColorScheme::dark);
    LumoSegmented seg("Appearance", options(), QString("system"), LumoSegmentedDensity::desktop,
                      LumoSegmentedTrack::solid, LumoSegmentedLabels::titles, {}, page.get());
    const QColor dark = LumoColor::float_().resolve(LumoColorScheme::dark);
    const QColor expected = test::over(LumoColor::control().resolve(LumoColorScheme::dark), test::over(dark, Qt::white));
    QImage image = shot(seg, "segmented-dark-solid");
    const double x = seg.width() - 6;  // inside the track, past the last segment's label
    EXPECT_TRUE(near(at(image, x, 14), expected, 10)) << at(image, x, 14).name().toStdString();
}

}  // namespace
}  // namespace tandril::lumo
