#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/wallpaper/LumoDesktopPaneGuard.h"
#include "lumo-kit/wallpaper/LumoEdges.h"
#include "lumo-kit/wallpaper/LumoGlassHostingView.h"
#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"

#include <QCoreApplication>
#include <QGraphicsBlurEffect>

#include <cmath>

namespace tandril::lumo {
namespace {

using test::near;

using test::light;

LumoGlassTheme withColors(std::map<std::string, std::string> colors) {
    LumoGlassTheme t;
    t.colors = std::move(colors);
    return t;
}

class LumoGlass : public test::LumoControls {
protected:
    void TearDown() override {
        LumoCompositor::setOverride(std::nullopt);
        test::LumoControls::TearDown();
    }
};

TEST_F(LumoGlass, ThemeRoles) {
    const LumoGlassTheme none;
    EXPECT_EQ(none.ink2(), light(LumoColor::ink2()));
    EXPECT_EQ(none.bar(), light(LumoColor::bar()));
    EXPECT_FALSE(none.page());
    EXPECT_EQ(lumoInk(LumoInkRole::ink2, none), light(LumoColor::ink2()));

    const LumoGlassTheme partial = withColors({{"color-ink", "#102030"}, {"color-haze", "nonsense"}, {"color-bar-rim", "rgba(255,255,255,0.6)"}});
    EXPECT_EQ(partial.ink(), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(partial.bar(), light(LumoColor::bar()));              // missing role: token
    EXPECT_EQ(partial.haze().alpha(), 0);                            // unreadable text: transparent, not the token
    EXPECT_EQ(partial.color("COLOR-INK", QColor(Qt::red)), QColor(Qt::red));  // exact keys
    EXPECT_NEAR(partial.color("color-bar-rim", 0.15, QColor(Qt::red)).alphaF(), 0.75, 1e-3);
    EXPECT_EQ(partial.color("color-bar-rimx", 0.15, QColor(1, 2, 3, 40)), QColor(1, 2, 3, 40));  // fallback unchanged
    EXPECT_EQ(withColors({}).ink(), light(LumoColor::ink()));

    const WallpaperModelStored& s = WallpaperDefaults::builtIn().stored;
    const LumoGlassTheme a = LumoGlassTheme::of(s.dark, s.darkPalette, s.analysis);
    EXPECT_EQ(a, LumoGlassTheme::of(s.dark, s.darkPalette, s.analysis));
    EXPECT_EQ(*a.page(), lumoCSS("#474250"));
    EXPECT_EQ(a.ink(), lumoCSS("#f5eff7"));
}

TEST_F(LumoGlass, WallpaperFollowsTheWindowScheme) {
    auto defaults = std::make_shared<UserDefaults>("glass", std::make_shared<MemoryDefaultsStore>());
    WallpaperModel::Options o;
    o.defaults = defaults;
    o.readsSystemAccent = false;
    WallpaperModel model(o);
    lumoWallpaper(page.get(), model);
    auto* child = new QWidget(page.get());
    EXPECT_EQ(LumoEnvironment::of(child).theme.ink(), lumoCSS("#1d1b20"));
    LumoEnvironment::setColorScheme(page.get(), LumoColorScheme::dark);
    EXPECT_EQ(LumoEnvironment::of(child).theme.ink(), lumoCSS("#f5eff7"));  // the dark scheme, nothing re-analysed
    EXPECT_EQ(*LumoEnvironment::of(child).theme.page(), lumoCSS("#474250"));
    LumoEnvironment::setColorScheme(page.get(), std::nullopt);
}

TEST_F(LumoGlass, DesktopGlassForms) {
    const auto share = LumoDesktopFill::desktopShare(0.52, 0.56);
    EXPECT_NEAR(share.window, 0.48, 1e-12);
    EXPECT_NEAR(share.pane, 0.2112, 1e-12);

    LumoEnvironment env;
    // Whether or not the window shows through, the page colour lies under the haze: nothing blurs
    // what is behind it.
    for (const bool seeThrough : {true, false})
        EXPECT_EQ(LumoDesktopGlass::layers(env, seeThrough), (std::vector<QColor>{light(LumoColor::page()), light(LumoColor::haze())}));
    env.reduceTransparency = true;
    EXPECT_EQ(LumoDesktopGlass::layers(env, true), std::vector<QColor>{light(LumoColor::page())});
    const WallpaperModelStored& s = WallpaperDefaults::builtIn().stored;
    env.theme = LumoGlassTheme::of(s.light, s.lightPalette, s.analysis);
    EXPECT_EQ(LumoDesktopGlass::layers(env, true), std::vector<QColor>{lumoCSS("#eae1f3")});

    // No compositor: the window stays opaque and the glass lays the haze over the page colour.
    LumoCompositor::setOverride(false);
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(200, 120);
    LumoDesktopGlass* glass = lumoDesktopGlass(&window, nullptr);
    auto* button = new LumoDesktopButton("Go", LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, &window);
    button->move(20, 20);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(glass->cornerRadius(), 26);
    EXPECT_EQ(glass->geometry(), window.rect());
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground));
    const QImage image = test::render(window, "desktop-glass-opaque", 0);
    EXPECT_TRUE(near(image.pixelColor(100, 100), test::over(light(LumoColor::haze()), light(LumoColor::page())), 4));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // outside the rounded corner
    // The glass keeps filling its window as it grows, and stays under a part added later.
    window.resize(260, 150);
    EXPECT_EQ(glass->geometry(), window.rect());
    auto* late = new QWidget(&window);
    late->show();
    const auto bottom = [&] {
        for (QObject* o : window.children())
            if (auto* w = qobject_cast<QWidget*>(o)) return w;
        return static_cast<QWidget*>(nullptr);
    };
    EXPECT_EQ(bottom(), glass);
    LumoCompositor::setOverride(true);
    QWidget clear;
    EXPECT_TRUE(lumoClearWindow(&clear));
    EXPECT_TRUE(clear.testAttribute(Qt::WA_TranslucentBackground));
}

TEST_F(LumoGlass, ASmallRepaintOfTheDesktopGlassGivesTheWholeShapesPixels) {
    LumoCompositor::setOverride(false);
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(300, 200);
    LumoDesktopGlass* glass = lumoDesktopGlass(&window, nullptr);
    const WallpaperModelStored& s = WallpaperDefaults::builtIn().stored;
    LumoEnvironment::setWallpaperThemes(&window, std::pair{LumoGlassTheme::of(s.light, s.lightPalette, s.analysis),
                                                           LumoGlassTheme::of(s.dark, s.darkPalette, s.analysis)});
    window.show();
    QCoreApplication::processEvents();
    auto paint = [&](const QRegion& region) {
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        glass->render(&image, region.boundingRect().topLeft(), region);
        return image;
    };
    const QImage whole = paint(QRegion(glass->rect()));
    // A spinner's square in the middle, squares on the rim, in and beside a corner, and the middle
    // of an edge: each the same pixels as in the whole, to the bit.
    for (const QRect& part : {QRect(40, 60, 36, 36), QRect(0, 80, 36, 36), QRect(10, 10, 36, 36), QRect(28, 2, 36, 36),
                              QRect(140, 196, 20, 4), QRect(262, 162, 36, 36)}) {
        const QImage painted = paint(QRegion(part));
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                ASSERT_EQ(painted.pixel(x, y), whole.pixel(x, y)) << "at " << x << "," << y << " of " << part.x() << "," << part.y();
    }
}

TEST_F(LumoGlass, PaneGlassAndGrain) {
    const QImage& tile = LumoGrain::tile();
    ASSERT_EQ(tile.size(), QSize(128, 128));
    std::uint32_t state = 0x5EED1234u;
    state = state * 1664525u + 1013904223u;
    EXPECT_EQ(tile.constScanLine(0)[0], uchar(state >> 24));
    EXPECT_EQ(&LumoGrain::tile(), &tile);

    auto paint = [&](bool reduce, const std::string& name) {
        QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        LumoEnvironment env;
        env.reduceTransparency = reduce;
        {
            QPainter p(&image);
            LumoPaneGlass::paint(p, QRectF(10, 10, 100, 60), 12, std::nullopt, LumoShadow::none(), true, env);
        }
        image.save(QString::fromStdString(std::string(TANDRIL_BUILD_DIR) + "/lumo-kit-renders/" + name + ".png"));
        return image;
    };
    const QImage opaque = paint(true, "pane-glass-reduced");
    EXPECT_TRUE(near(opaque.pixelColor(60, 40), test::over(light(LumoColor::pane()), light(LumoColor::page())), 3));
    // The rim and the sheen over it are one pixel wide: the row under the top edge is the pane's own.
    EXPECT_FALSE(near(opaque.pixelColor(60, 10), opaque.pixelColor(60, 40), 2)) << "no rim on the top edge";
    EXPECT_TRUE(near(opaque.pixelColor(60, 11), opaque.pixelColor(60, 40), 1))
        << opaque.pixelColor(60, 11).name().toStdString() << " under the top edge, " << opaque.pixelColor(60, 40).name().toStdString()
        << " inside";
    const QImage glass = paint(false, "pane-glass");
    const QColor expected = test::over(light(LumoColor::pane()), test::over(light(LumoColor::haze()), Qt::white));
    EXPECT_TRUE(near(glass.pixelColor(60, 40), expected, 6));  // grain moves it by a few levels at most
    EXPECT_NEAR(LumoPaneGlass::sheen(LumoColorScheme::dark).alphaF(), 0.08, 1e-3);
}

TEST_F(LumoGlass, PaneDipsWhileAControlIsHeld) {
    auto* content = new QWidget;
    auto* button = new LumoDesktopButton("Hold", LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, content);
    button->move(10, 10);
    LumoPane pane(18, content, page.get());
    pane.resize(200, 80);
    pane.show();
    EXPECT_EQ(LumoEnvironment::of(button).surface, LumoSurface::pane);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane.childPressed());
    settle();
    EXPECT_NEAR(pane.dip(), 1.5, 0.01);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.childPressed());
    settle();
    EXPECT_NEAR(pane.dip(), 0, 0.01);
}

TEST(LumoPaneGuard, OpacityAndFill) {
    WallpaperAnalysis a = WallpaperDefaults::builtIn().stored.analysis;  // lo 16.22, hi 92.23
    using G = LumoDesktopPaneGuard;
    const G::RGBA white{1, 1, 1, 0.4}, ink{0.11, 0.1, 0.12, 1};
    EXPECT_EQ(G::paneAlpha(white, {}, WallpaperMode::light, a, 4.5), 0.4);
    EXPECT_EQ(G::worstContrast(white, 0.4, {}, WallpaperMode::light, a), 0);
    EXPECT_EQ(G::paneFill(white, {0, 0, 0, 1}, {}, WallpaperMode::light, a, 0), white);
    EXPECT_EQ(G::paneFill(white, {0, 0, 0, 0.9}, {}, WallpaperMode::light, a, 1), (G::RGBA{0, 0, 0, 0.4}));

    const double alpha = G::paneAlpha(white, {ink}, WallpaperMode::light, a, 7);
    EXPECT_GT(alpha, 0.4);
    EXPECT_LT(alpha, 1.0);
    EXPECT_GE(G::worstContrast(white, alpha, {ink}, WallpaperMode::light, a), 7);
    EXPECT_EQ(G::paneAlpha(white, {ink}, WallpaperMode::light, a, 30), 1.0);  // never reachable
    EXPECT_EQ(G::paneFill(white, {0.2, 0.2, 0.2, 1}, {ink}, WallpaperMode::light, a, 30).r, 0.2);
    EXPECT_EQ(G::paneAlpha({1, 1, 1, 0.9}, {ink}, WallpaperMode::light, a, 3), 0.9);  // passes at once

    WallpaperAnalysis noBounds = a;
    noBounds.lstar.lo.reset();
    noBounds.lstar.hi.reset();
    EXPECT_NE(G::backdropGrey(WallpaperMode::dark, noBounds), G::backdropGrey(WallpaperMode::dark, a));
    noBounds.lstar.p10 = 8;
    EXPECT_NEAR(G::backdropGrey(WallpaperMode::light, noBounds), 1.055 * std::pow(8 / 903.3, 1 / 2.4) - 0.055, 1e-12);  // the linear branch of L*

    EXPECT_EQ(G::rgba("#1E90FF"), (G::RGBA{30 / 255.0, 144 / 255.0, 1, 1}));
    EXPECT_EQ(G::rgba("  RGBA(255, 0, 0, 0.5) "), (G::RGBA{1, 0, 0, 0.5}));
    EXPECT_EQ(G::rgba("rgba(10, x, 20, 30, 2)"), (G::RGBA{10 / 255.0, 20 / 255.0, 30 / 255.0, 2}));
    for (const char* bad : {"rgba(1, 2, 3)", "rgb(1, 2, 3)", "#abc", "#12345g", "rgba(10, x, 20, 30)"}) EXPECT_FALSE(G::rgba(bad)) << bad;
}

std::vector<std::string> edgeLog;
void captureEdge(LogLevel, std::string_view, std::string_view category, std::string_view message) {
    if (category == "wallpaper") edgeLog.emplace_back(message);
}

TEST_F(LumoGlass, EdgeZonesAndTheTintRamp) {
    struct Pair {
        double in, out;
    };
    for (Pair c : {Pair{0, 0}, Pair{20, 0.5}, Pair{40, 1}, Pair{100, 1}, Pair{-10, 0}, Pair{std::nan(""), 0}}) {
        EXPECT_EQ(LumoEdgeZone::topStrength(c.in), c.out) << c.in;
    }
    for (Pair c : {Pair{0, 0}, Pair{0.1, 1}, Pair{0.2, 2}, Pair{0.5, 9}, Pair{0.9, 26}, Pair{1, 32}, Pair{3, 32}, Pair{-1, 0},
                   Pair{std::nan(""), 0}}) {
        EXPECT_NEAR(LumoEdgeZone::radius(c.in), c.out, 1e-9) << c.in;
    }
    const LumoEdges all = LumoEdges::all();
    for (Pair c : {Pair{10, 32}, Pair{74, 9}, Pair{94, 0}, Pair{502, 9}, Pair{531, 32}}) {
        EXPECT_NEAR(LumoEdgeZone::radius(c.in, 600, 1, all), c.out, 1e-9) << c.in;
    }
    EXPECT_NEAR(LumoEdgeZone::radius(10, 600, 0.5, all), 16, 1e-9);
    EXPECT_NEAR(LumoEdgeZone::radius(531, 600, 0.5, all), 32, 1e-9);
    EXPECT_EQ(LumoEdgeZone::radius(10, 600, 1, LumoEdges::bottom()), 0);
    EXPECT_EQ(LumoEdgeZone::radius(50, 100, 0, all), 32);

    LumoEdgeEffect bottom(LumoEdge::bottom, std::nullopt, 1, page.get());
    LumoEdgeEffect top(LumoEdge::top, std::nullopt, 0, page.get());
    EXPECT_EQ(bottom.bandHeight(), 126);
    EXPECT_EQ(top.bandHeight(), 94);
    EXPECT_EQ(top.edgeColor(LumoEnvironment::of(&top)).alpha(), 0);
    EXPECT_NEAR(bottom.edgeColor(LumoEnvironment::of(&bottom)).alphaF(), 0.22, 1e-3);
    LumoEnvironment::setColorScheme(page.get(), LumoColorScheme::dark);
    EXPECT_NEAR(bottom.edgeColor(LumoEnvironment::of(&bottom)).alphaF(), 0.26, 1e-3);
    LumoEnvironment::setColorScheme(page.get(), std::nullopt);
    bottom.show();
    const QImage band = shot(bottom, "edge-band-bottom");
    EXPECT_LT(at(band, 100, 2).lightness(), at(band, 100, 124).lightness() + 1);  // clear at the top, tinted at the edge
    EXPECT_EQ(at(band, 100, 2), QColor(Qt::white));

    // Item blur by the item's centre in the viewport.
    QWidget viewport(page.get());
    viewport.resize(300, 600);
    lumoEdgeViewport(&viewport);
    QWidget item(&viewport);
    item.setGeometry(0, 0, 300, 20);  // centre 10 below the top
    EXPECT_EQ(lumoEdgeItemBlur(&item, 40, LumoEdges::top()), 32);
    ASSERT_NE(qobject_cast<QGraphicsBlurEffect*>(item.graphicsEffect()), nullptr);
    EXPECT_EQ(lumoEdgeItemBlur(&item, 0, LumoEdges::top()), 0);
    EXPECT_EQ(item.graphicsEffect(), nullptr);
    item.setGeometry(0, 64, 300, 20);  // centre 74 below the top, in the ramp
    EXPECT_NEAR(lumoEdgeItemBlur(&item, 40, LumoEdges::top()), 9, 1e-9);

    // No shader library: logged once, content untouched.
    edgeLog.clear();
    setLogSink(captureEdge);
    EXPECT_FALSE(lumoEdgeBlur(&item, all));
    EXPECT_FALSE(lumoEdgeBlur(&item, all));
    setLogSink(nullptr);
    EXPECT_FALSE(LumoShaders::library());
    EXPECT_LE(edgeLog.size(), 1u);  // once per process (an earlier test may have looked already)
    for (const auto& line : edgeLog) EXPECT_EQ(line, "LumoShaders.metallib is missing; edge zones fall back to the tint ramp");
}

// The host builds its content once, edge to edge, paints nothing of its own and hands a fixed
// theme to everything inside; without one, the content sees the surroundings' theme.
TEST_F(LumoGlass, HostingViewIsClearAndCarriesItsTheme) {
    class Block final : public QWidget {
    public:
        using QWidget::QWidget;
        QWidget* inner = new QWidget(this);

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.fillRect(QRect(0, 0, width() / 2, height()), Qt::red);  // the right half draws nothing
        }
    };
    const LumoGlassTheme theme = withColors({{"color-bar", "#102030"}});
    const LumoGlassTheme outer = withColors({{"color-bar", "#405060"}});
    for (const bool themed : {true, false}) {
        SCOPED_TRACE(themed);
        QWidget page;
        page.resize(200, 100);
        LumoEnvironment::setTheme(&page, outer);
        int built = 0;
        Block* block = nullptr;
        LumoGlassHostingView host(themed ? std::optional(theme) : std::nullopt,
                                  [&](QWidget* parent) {
                                      ++built;
                                      return block = new Block(parent);
                                  },
                                  &page);
        host.setGeometry(0, 0, 200, 100);
        page.setAttribute(Qt::WA_DontShowOnScreen);
        page.show();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(built, 1);
        EXPECT_EQ(host.content(), block);
        EXPECT_FALSE(host.isOpaque());
        EXPECT_EQ(host.safeAreaInsets(), QMargins());
        EXPECT_FALSE(host.autoFillBackground());
        EXPECT_EQ(LumoEnvironment::of(block->inner).theme, themed ? theme : outer);
        const QImage shot = test::render(host, themed ? "glass-host-themed" : "glass-host-plain", 0);
        EXPECT_EQ(built, 1);
        EXPECT_EQ(block->geometry(), QRect(0, 0, 200, 100));  // the content reaches every edge
        EXPECT_EQ(test::sample(shot, 20, 50, 0), QColor(Qt::red));
        EXPECT_EQ(test::sample(shot, 180, 50, 0).alpha(), 0);  // what lies behind shows through
    }
}

}  // namespace
}  // namespace tandril::lumo
