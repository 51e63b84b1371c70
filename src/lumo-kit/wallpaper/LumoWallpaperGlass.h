#pragma once
// The glass built on the wallpaper theme: installing a model's theme on a view tree, the window-wide
// desktop glass, the pane glass with its grain, and the pane that dips while a control in it is held.
// Main thread only.
//
// Linux has no behind-window blur that every desktop offers (X11 has none at all), so the glass is
// the theme's haze laid over the opaque page colour, which stands in for the blurred desktop: a haze
// over what really lies behind would let another window's text through. Where a compositor runs the
// window is translucent only outside the glass's rounded shape. Reduce transparency gives the solid
// page colour.

#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace tandril::lumo {

// Installs model's theme on widget for both colour schemes (each view below reads the one of its
// own scheme) and keeps it current as the model changes.
void lumoWallpaper(QWidget* widget, WallpaperModel& model);
// The light and dark themes of a model now.
std::pair<LumoGlassTheme, LumoGlassTheme> lumoWallpaperThemes(const WallpaperModel& model);

struct LumoDesktopFill {
    static QColor haze(const LumoGlassTheme& theme) { return theme.haze(); }
    static QColor pane(const LumoGlassTheme& theme) { return theme.pane(); }
    static constexpr double windowSaturation = 1.3;
    struct Share {
        double window, pane;
    };
    // How much of the desktop still shows through the haze (1 − haze) and through haze and pane.
    static Share desktopShare(double haze, double pane) { return {1 - haze, (1 - haze) * (1 - pane)}; }
};

// Whether a compositing manager runs, so translucent windows show what lies behind them. Wayland
// always composites; on X11 a compositor owns the _NET_WM_CM_S0 selection. Tests may force it.
struct LumoCompositor {
    static bool isRunning();
    static void setOverride(std::optional<bool> running);
};

// The window-wide glass: the haze (over the page colour where nothing shows through), clipped to a
// rounded shape, with a 1-point rim in the theme's control rim colour.
class LumoDesktopGlass : public QWidget {
public:
    static constexpr double defaultCornerRadius = 26;
    explicit LumoDesktopGlass(double cornerRadius = defaultCornerRadius, QWidget* parent = nullptr);
    double cornerRadius() const { return radius_; }
    // What the glass lays down for env, bottom to top: the same whether or not the window shows
    // through (`seeThrough`), since only its corners may.
    static std::vector<QColor> layers(const LumoEnvironment& env, bool seeThrough);
    static void paint(QPainter& p, const QRectF& rect, double radius, const LumoEnvironment& env, bool seeThrough);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
    // What it last painted with: a repaint of a few pixels (a spinner's frame) reads nothing again.
    LumoEnvironmentCache environment_;
    std::vector<QColor> layers_;
};

// A stand-alone backdrop over a model: the desktop glass at the default corner radius, redrawn each
// time the model publishes a change. It reads the theme of where it sits; it does not install the
// model's own (lumoWallpaper does).
class WallpaperBackdrop : public LumoDesktopGlass {
public:
    explicit WallpaperBackdrop(WallpaperModel& model, QWidget* parent = nullptr);
    WallpaperModel& model() const { return model_; }

private:
    WallpaperModel& model_;
};

// Puts the desktop glass behind window's content (the glass fills the window and stays below its
// children) and, with a model, installs the model's theme on the window. The window is made
// translucent where a compositor runs.
LumoDesktopGlass* lumoDesktopGlass(QWidget* window, WallpaperModel* model,
                                   double cornerRadius = LumoDesktopGlass::defaultCornerRadius);
// Makes a top-level window draw only what its views draw (translucent where a compositor runs).
// Returns whether the window can show through.
bool lumoClearWindow(QWidget* window);

// The film grain over pane glass: a 128 × 128 grey tile from a fixed generator, made once.
struct LumoGrain {
    static const QImage& tile();
    static constexpr double opacity = 0.025;
    static void paint(QPainter& p, const QPainterPath& clip);
};

// The pane glass: base (page colour with reduce transparency, else the haze), the pane colour,
// an optional tint, the grain, the shadow, the rim and a sheen along the top edge.
struct LumoPaneGlass {
    static QColor sheen(LumoColorScheme scheme) { return QColor::fromRgbF(1, 1, 1, scheme == LumoColorScheme::dark ? 0.08f : 0.32f); }
    static void paint(QPainter& p, const QRectF& rect, double radius, const std::optional<QColor>& tint,
                      const LumoShadow& shadow, bool paneFill, const LumoEnvironment& env);
};

// Control glass: the surface of buttons, toolbar groups, chips and header rows, with hover and press
// feedback by state. On a pane (or as a plain control fill) it is solid: no material layer and no
// shadow. Linux offers no behind-window blur for the material, so its stand-in is the glass tint
// over what the window shows. The alpha deltas apply only to colours found in the theme's scheme;
// the fallbacks are drawn unchanged.
struct LumoControlGlass {
    struct Look {
        bool material = false;              // the translucent material layer
        QColor fill;                        // the caller's fill, or the bar or control colour
        std::optional<QColor> overlay;      // the state layer over an explicit fill
        QColor rim;                         // 1 point inside the edge
        bool shadow = false;                // LumoShadow::bar around a floating surface
        bool childPressed = false;          // what the enclosing pane learns: pressed or dragged
    };
    static bool solid(LumoControlMaterial material, LumoSurface surface) {
        return material == LumoControlMaterial::fill || surface == LumoSurface::pane;
    }
    static double fillAlphaDelta(LumoGlassState state);
    static double rimAlphaDelta(LumoGlassState state) { return state == LumoGlassState::rest ? 0 : 0.15; }
    static Look look(const std::optional<QColor>& fill, bool floating, LumoGlassState state, LumoControlMaterial material,
                     const LumoEnvironment& env);
    // The material's stand-in colour.
    static QColor materialTint(const LumoEnvironment& env) { return env.color(LumoColor::glassTint()); }
    static void paint(QPainter& p, const QRectF& rect, double radius, const std::optional<QColor>& fill, bool floating,
                      LumoGlassState state, LumoControlMaterial material, const LumoEnvironment& env);
};

// A rounded pane around content that dips 1.5 points while a control inside it is pressed or
// dragged (no dip with reduce motion). Content draws on a pane surface.
class LumoPane : public QWidget {
public:
    LumoPane(double radius, QWidget* content, QWidget* parent = nullptr);
    bool childPressed() const { return childPressed_; }
    double dip() const { return dip_.value(); }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void refresh();
    void place();
    double radius_;
    QWidget* content_;
    bool childPressed_ = false;
    LumoAnimatedValue dip_;
};

}  // namespace tandril::lumo
