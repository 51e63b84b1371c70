#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"
#include "platform/defaults/UserDefaults.h"

#include <QCoreApplication>

namespace tandril::lumo {
namespace {

using test::near;
using test::over;
using State = LumoGlassState;

using test::light;

LumoEnvironment withScheme(LumoSurface surface) {
    LumoEnvironment env;
    env.surface = surface;
    env.theme.colors = std::map<std::string, std::string>{{"color-bar", "rgba(16, 32, 48, 0.5)"},
                                                          {"color-control", "rgba(1, 2, 3, 0.4)"},
                                                          {"color-bar-rim", "rgba(200, 200, 200, 0.5)"},
                                                          {"color-control-rim", "rgba(100, 100, 100, 0.3)"}};
    return env;
}

TEST(LumoControlGlassLook, SurfaceDecidesMaterialAndShadow) {
    struct Case {
        const char* name;
        LumoSurface surface;
        bool floating;
        LumoControlMaterial material;
        bool drawsMaterial, shadow;
        QColor fill, rim;
    };
    const QColor bar(16, 32, 48, 128), control(1, 2, 3, 102), barRim(200, 200, 200, 128), controlRim(100, 100, 100, 77);
    const auto glass = LumoControlMaterial::glass, fill = LumoControlMaterial::fill;
    for (const Case& c : {
             Case{"floating on the page", LumoSurface::page, true, glass, true, true, bar, barRim},
             Case{"floating on a float", LumoSurface::float_, true, glass, true, true, bar, barRim},
             Case{"floating on a pane", LumoSurface::pane, true, glass, false, false, bar, barRim},
             Case{"a control on the page", LumoSurface::page, false, glass, true, false, control, controlRim},
             Case{"a control on a pane", LumoSurface::pane, false, glass, false, false, control, controlRim},
             Case{"a control fill on the page", LumoSurface::page, false, fill, false, false, control, controlRim},
             Case{"a control fill on a float", LumoSurface::float_, false, fill, false, false, control, controlRim},
         }) {
        const auto look = LumoControlGlass::look(std::nullopt, c.floating, State::rest, c.material, withScheme(c.surface));
        EXPECT_EQ(look.material, c.drawsMaterial) << c.name;
        EXPECT_EQ(look.shadow, c.shadow) << c.name;
        EXPECT_TRUE(near(look.fill, c.fill, 1)) << c.name;
        EXPECT_TRUE(near(look.rim, c.rim, 1)) << c.name;
        EXPECT_FALSE(look.overlay) << c.name;
    }
}

TEST(LumoControlGlassLook, StatesMoveTheThemeAlphaOnly) {
    struct Case {
        State state;
        double fillAlpha, rimAlpha;
        bool childPressed;
        std::optional<QColor> overlay;
    };
    const QColor hover = light(LumoColor::stateHover()), pressed = light(LumoColor::statePressed());
    for (const Case& c : {Case{State::rest, 0.4, 0.3, false, std::nullopt}, Case{State::hovered, 0.46, 0.45, false, hover},
                          Case{State::pressed, 0.52, 0.45, true, pressed}, Case{State::dragged, 0.50, 0.45, true, pressed}}) {
        const auto look = LumoControlGlass::look(std::nullopt, false, c.state, LumoControlMaterial::glass, withScheme(LumoSurface::page));
        EXPECT_NEAR(look.fill.alphaF(), c.fillAlpha, 0.005) << int(c.state);
        EXPECT_NEAR(look.rim.alphaF(), c.rimAlpha, 0.005) << int(c.state);
        EXPECT_EQ(look.childPressed, c.childPressed) << int(c.state);

        // Without a scheme the fallbacks are drawn unchanged in every state.
        const LumoEnvironment plain;
        const auto token = LumoControlGlass::look(std::nullopt, true, c.state, LumoControlMaterial::glass, plain);
        EXPECT_EQ(token.fill, light(LumoColor::bar())) << int(c.state);
        EXPECT_EQ(token.rim, light(LumoColor::barRim())) << int(c.state);

        // An explicit fill stays as given; the state shows as a layer over it.
        const auto explicitFill = LumoControlGlass::look(QColor(Qt::red), false, c.state, LumoControlMaterial::fill, plain);
        EXPECT_EQ(explicitFill.fill, QColor(Qt::red));
        EXPECT_EQ(explicitFill.overlay, c.overlay) << int(c.state);
    }
}

class LumoControlGlassPaint : public test::LumoControls {
protected:
    // A dark ground, so that the light scheme's white glass layers tell apart.
    static inline const QColor ground = QColor(40, 60, 90);
    static QImage paint(const LumoEnvironment& env, bool floating, const std::string& name) {
        QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(ground);
        {
            QPainter p(&image);
            LumoPaint::glass(p, QRectF(20, 20, 80, 32), 1e9, std::nullopt, floating, State::rest, LumoControlMaterial::glass, env);
        }
        const std::filesystem::path dir = std::filesystem::path(TANDRIL_BUILD_DIR) / "lumo-kit-renders";
        std::filesystem::create_directories(dir);
        image.save(QString::fromStdString((dir / (name + ".png")).string()));
        return image;
    }
};

TEST_F(LumoControlGlassPaint, ControlsDrawTheGlassOfTheirSurface) {
    LumoEnvironment onPage, onPane;
    onPane.surface = LumoSurface::pane;
    const QColor control = light(LumoColor::control());
    const QImage page = paint(onPage, true, "control-glass-floating-page");
    const QImage pane = paint(onPane, true, "control-glass-floating-pane");
    // On a pane the bar colour lies alone on what is below.
    EXPECT_TRUE(near(pane.pixelColor(60, 36), over(light(LumoColor::bar()), ground), 3));
    // Only the floating glass on the page casts the bar shadow.
    EXPECT_LT(page.pixelColor(60, 58).lightness(), ground.lightness() - 2);
    EXPECT_EQ(pane.pixelColor(60, 58), QColor(ground));
    const QImage still = paint(onPage, false, "control-glass-page");
    EXPECT_EQ(still.pixelColor(60, 58), QColor(ground));
    // On the page the material's stand-in lies under the control colour.
    EXPECT_TRUE(near(still.pixelColor(60, 36), over(control, over(LumoControlGlass::materialTint(onPage), ground)), 3));
    const QImage solid = paint(onPane, false, "control-glass-pane");
    EXPECT_TRUE(near(solid.pixelColor(60, 36), over(control, ground), 3));
}

TEST_F(LumoControlGlassPaint, BackdropReadsTheThemeWhereItSits) {
    LumoCompositor::setOverride(false);
    auto defaults = std::make_shared<UserDefaults>("backdrop", std::make_shared<MemoryDefaultsStore>());
    WallpaperModel::Options o;
    o.defaults = defaults;
    o.readsSystemAccent = false;
    auto model = std::make_unique<WallpaperModel>(o);

    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(200, 120);
    auto* backdrop = new WallpaperBackdrop(*model, &window);
    backdrop->setGeometry(window.rect());
    window.show();
    EXPECT_EQ(backdrop->cornerRadius(), 26);
    EXPECT_EQ(&backdrop->model(), model.get());
    // Nothing installed: the tokens, haze over the page colour where nothing shows through.
    QImage image = test::render(window, "wallpaper-backdrop-tokens", 0);
    EXPECT_TRUE(near(image.pixelColor(100, 60), over(light(LumoColor::haze()), light(LumoColor::page())), 3));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);  // outside the 26-point corner

    // Under the model's theme, the model's colours.
    lumoWallpaper(&window, *model);
    const LumoGlassTheme theme = lumoWallpaperThemes(*model).first;
    image = test::render(window, "wallpaper-backdrop-model", 0);
    EXPECT_TRUE(near(image.pixelColor(100, 60), over(theme.haze(), *theme.page()), 3));

    // Where a compositor runs, the window is translucent, yet only outside its rounded shape: nothing
    // blurs the desktop, so the page colour lies under the haze there too.
    LumoCompositor::setOverride(true);
    QWidget clear;
    clear.setAttribute(Qt::WA_DontShowOnScreen);
    clear.resize(200, 120);
    ASSERT_TRUE(lumoClearWindow(&clear));
    auto* seeThrough = new WallpaperBackdrop(*model, &clear);
    seeThrough->setGeometry(clear.rect());
    lumoWallpaper(&clear, *model);
    image = test::render(clear, "wallpaper-backdrop-translucent", 0);
    EXPECT_TRUE(near(image.pixelColor(100, 60), over(theme.haze(), *theme.page()), 3));
    EXPECT_EQ(image.pixelColor(100, 60).alpha(), 255);
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);

    // A change after the backdrop has gone touches nothing; the model may go first too.
    delete backdrop;
    model->setAppearance(LumoAppearance::Choice::dark);
    auto* second = new WallpaperBackdrop(*model, &window);
    model.reset();
    QCoreApplication::processEvents();
    delete second;
    LumoCompositor::setOverride(std::nullopt);
}

TEST_F(LumoControlGlassPaint, PanesDipWhileAnyControlInsideIsHeld) {
    auto button = [](const char* title, QWidget* parent) {
        return new LumoDesktopButton(title, LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::regular, std::nullopt,
                                     LumoDesktopButton::Tint::ink2, parent);
    };
    // An outer pane holding a button and an inner pane with a button of its own, the inner one
    // made after the outer pane.
    auto* outerContent = new QWidget;
    LumoDesktopButton* first = button("One", outerContent);
    LumoPane outer(18, outerContent, page.get());
    outer.resize(300, 160);
    auto* innerContent = new QWidget;
    LumoDesktopButton* deep = button("Deep", innerContent);
    auto* inner = new LumoPane(12, innerContent, outerContent);
    inner->setGeometry(10, 60, 200, 80);
    outer.show();
    EXPECT_EQ(LumoEnvironment::of(deep).surface, LumoSurface::pane);

    auto hold = [&](QWidget* b, bool down) {
        if (down) QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
        else QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
        QCoreApplication::processEvents();
        settle();
    };
    hold(deep, true);
    EXPECT_TRUE(inner->childPressed());
    EXPECT_TRUE(outer.childPressed());  // every enclosing pane dips
    EXPECT_NEAR(outer.dip(), 1.5, 0.01);
    hold(deep, false);
    EXPECT_FALSE(outer.childPressed());
    EXPECT_NEAR(outer.dip(), 0, 0.01);

    first->setPointerInside(true);  // hover alone never dips
    QCoreApplication::processEvents();
    EXPECT_FALSE(outer.childPressed());
    hold(first, true);
    EXPECT_TRUE(outer.childPressed());
    EXPECT_FALSE(inner->childPressed());
    hold(first, false);

    LumoEnvironment::setReduceMotion(&outer, true);
    hold(first, true);
    EXPECT_TRUE(outer.childPressed());
    EXPECT_EQ(outer.dip(), 0);  // with reduce motion the pane stays in place
    hold(first, false);
}

TEST(LumoGrainTile, FixedPattern) {
    const QImage& tile = LumoGrain::tile();
    ASSERT_EQ(tile.size(), QSize(128, 128));
    const uchar* row = tile.constScanLine(0);
    EXPECT_EQ(std::vector<int>(row, row + 4), (std::vector<int>{74, 203, 17, 201}));
    double sum = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) sum += tile.constScanLine(y)[x];
    }
    EXPECT_NEAR(sum / 16384, 128.2, 0.1);
}

}  // namespace
}  // namespace tandril::lumo
