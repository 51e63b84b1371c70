#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"

#include "lumo-kit/motion/LumoRecipe.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tandril::lumo {
namespace {

std::atomic<int> compositorOverride{-1};

bool x11Compositor() {
#if QT_CONFIG(xcb)
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return false;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* c = x11->connection();
    const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!owner) return false;
    const bool running = owner->owner != XCB_NONE;
    std::free(owner);
    return running;
#else
    return false;
#endif
}

}  // namespace

std::pair<LumoGlassTheme, LumoGlassTheme> lumoWallpaperThemes(const WallpaperModel& model) {
    return {LumoGlassTheme::of(model.scheme(WallpaperMode::light), model.palette(WallpaperMode::light), model.analysis()),
            LumoGlassTheme::of(model.scheme(WallpaperMode::dark), model.palette(WallpaperMode::dark), model.analysis())};
}

void lumoWallpaper(QWidget* widget, WallpaperModel& model) {
    if (!widget) return;
    LumoEnvironment::setWallpaperThemes(widget, lumoWallpaperThemes(model));
    QPointer<QWidget> target = widget;
    model.onChanged([target, &model] {
        if (target) LumoEnvironment::setWallpaperThemes(target, lumoWallpaperThemes(model));
    });
}

bool LumoCompositor::isRunning() {
    const int forced = compositorOverride.load();
    if (forced >= 0) return forced == 1;
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith("wayland")) return true;
    if (platform == "xcb") return x11Compositor();
    return false;
}

void LumoCompositor::setOverride(std::optional<bool> running) { compositorOverride = running ? int(*running) : -1; }

// Desktop glass ----------------------------------------------------------------------------------

LumoDesktopGlass::LumoDesktopGlass(double cornerRadius, QWidget* parent) : QWidget(parent), radius_(cornerRadius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::vector<QColor> LumoDesktopGlass::layers(const LumoEnvironment& env, bool seeThrough) {
    const QColor page = env.theme.page().value_or(env.color(LumoColor::page()));
    if (env.reduceTransparency) return {page};
    // Nothing blurs what lies behind a window here, so a haze alone would leave another window's
    // text legible among this one's: the page colour stands in for the blurred desktop whether or
    // not a compositor shows through. What a compositor adds is the clear outside the rounded shape.
    (void)seeThrough;
    return {page, LumoDesktopFill::haze(env.theme)};
}

void LumoDesktopGlass::paint(QPainter& p, const QRectF& rect, double radius, const LumoEnvironment& env, bool seeThrough) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (const QColor& c : layers(env, seeThrough)) LumoPaint::fill(p, rect, radius, c);
    LumoPaint::strokeInside(p, rect, radius, 1, env.theme.controlRim());
    p.restore();
}

void LumoDesktopGlass::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const bool seeThrough = window()->testAttribute(Qt::WA_TranslucentBackground) && LumoCompositor::isRunning();
    if (seeThrough) {
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (environment_.refresh(this) || layers_.empty()) layers_ = layers(environment_.environment(), seeThrough);
    const LumoEnvironment& env = environment_.environment();
    // A repaint that lies in the flat middle, clear of the rounded corners and the rim (a spinner's
    // square, say), gets its layers laid plainly: the same pixels as the whole shape's, without
    // building and rasterising a window-sized path for a few hundred pixels.
    const QRect dirty = event->rect();
    const QRectF whole(rect());
    const double corner = LumoPaint::effectiveRadius(whole, radius_) + 2;
    const QRectF middle = whole.adjusted(2, 2, -2, -2);
    bool inMiddle = middle.contains(QRectF(dirty));
    for (const QPointF& at : {whole.topLeft(), QPointF(whole.right() - corner, whole.top()),
                              QPointF(whole.left(), whole.bottom() - corner), QPointF(whole.right() - corner, whole.bottom() - corner)})
        inMiddle = inMiddle && !QRectF(at, QSizeF(corner, corner)).intersects(QRectF(dirty));
    if (inMiddle) {
        for (const QColor& c : layers_) p.fillRect(dirty, c);
        return;
    }
    // The whole shape: drawn once for its size and look, then copied.
    QString look = QStringLiteral("desktop-glass r%1 rim%2").arg(radius_).arg(env.theme.controlRim().rgba());
    for (const QColor& c : layers_) look += QLatin1Char(' ') + QString::number(c.rgba());
    LumoPaint::still(p, size(), look, [&](QPainter& picture) { paint(picture, whole, radius_, env, seeThrough); });
}

bool lumoClearWindow(QWidget* window) {
    if (!window || !window->isWindow()) return false;
    if (!LumoCompositor::isRunning()) return false;
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_NoSystemBackground);
    return true;
}

WallpaperBackdrop::WallpaperBackdrop(WallpaperModel& model, QWidget* parent)
    : LumoDesktopGlass(defaultCornerRadius, parent), model_(model) {
    QPointer<WallpaperBackdrop> self = this;
    model_.onChanged([self] {
        if (self) self->update();
    });
}

namespace {

// Keeps the glass filling its window, below every other child.
class GlassFitter : public QObject {
public:
    GlassFitter(QWidget* window, LumoDesktopGlass* glass) : QObject(glass), window_(window), glass_(glass) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window_ && (e->type() == QEvent::Resize || e->type() == QEvent::ChildAdded || e->type() == QEvent::Show)) {
            glass_->setGeometry(window_->rect());
            glass_->lower();
        }
        return false;
    }

private:
    QWidget* window_;
    LumoDesktopGlass* glass_;
};

}  // namespace

LumoDesktopGlass* lumoDesktopGlass(QWidget* window, WallpaperModel* model, double cornerRadius) {
    if (!window) return nullptr;
    lumoClearWindow(window);
    auto* glass = new LumoDesktopGlass(cornerRadius, window);
    glass->setGeometry(window->rect());
    glass->lower();
    glass->show();
    window->installEventFilter(new GlassFitter(window, glass));
    if (model) lumoWallpaper(window, *model);
    return glass;
}

// Grain and pane glass ---------------------------------------------------------------------------

const QImage& LumoGrain::tile() {
    static const QImage image = [] {
        QImage t(128, 128, QImage::Format_Grayscale8);
        if (t.isNull()) return t;
        std::uint32_t state = 0x5EED1234u;
        for (int y = 0; y < 128; ++y) {
            uchar* row = t.scanLine(y);
            for (int x = 0; x < 128; ++x) {
                state = state * 1664525u + 1013904223u;
                row[x] = uchar(state >> 24);
            }
        }
        return t;
    }();
    return image;
}

void LumoGrain::paint(QPainter& p, const QPainterPath& clip) {
    const QImage& t = tile();
    if (t.isNull()) return;
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    p.setOpacity(p.opacity() * opacity);
    p.setCompositionMode(QPainter::CompositionMode_Overlay);
    p.drawTiledPixmap(clip.boundingRect(), QPixmap::fromImage(t));
    p.restore();
}

void LumoPaneGlass::paint(QPainter& p, const QRectF& rect, double radius, const std::optional<QColor>& tint,
                          const LumoShadow& shadow, bool paneFill, const LumoEnvironment& env) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    LumoPaint::shadow(p, rect, radius, shadow, env.colorScheme);
    const QPainterPath shape = LumoPaint::roundedRect(rect, radius);
    if (env.reduceTransparency) {
        LumoPaint::fill(p, rect, radius, env.theme.page().value_or(env.color(LumoColor::page())));
    } else {
        LumoPaint::fill(p, rect, radius, LumoDesktopFill::haze(env.theme));
    }
    if (paneFill) LumoPaint::fill(p, rect, radius, env.theme.pane());
    if (tint) LumoPaint::fill(p, rect, radius, *tint);
    if (!env.reduceTransparency) LumoGrain::paint(p, shape);
    LumoPaint::strokeInside(p, rect, radius, 1, env.theme.paneRim());
    // The sheen lights the top of the outline and fades out over the first 12% of the height.
    QLinearGradient fade(rect.topLeft(), rect.bottomLeft());
    QColor sheen = LumoPaneGlass::sheen(env.colorScheme);
    fade.setColorAt(0, sheen);
    sheen.setAlpha(0);
    fade.setColorAt(0.12, sheen);
    fade.setColorAt(1, sheen);
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(fade), 1));
    p.drawPath(LumoPaint::roundedRect(inner, std::max(0.0, radius - 0.5)));
    p.restore();
}

// Control glass ----------------------------------------------------------------------------------

double LumoControlGlass::fillAlphaDelta(LumoGlassState state) {
    switch (state) {
    case LumoGlassState::hovered: return 0.06;
    case LumoGlassState::pressed: return 0.12;
    case LumoGlassState::dragged: return 0.10;
    case LumoGlassState::rest: break;
    }
    return 0;
}

LumoControlGlass::Look LumoControlGlass::look(const std::optional<QColor>& fill, bool floating, LumoGlassState state,
                                              LumoControlMaterial material, const LumoEnvironment& env) {
    const LumoGlassTheme& theme = env.theme;
    Look look;
    const bool isSolid = solid(material, env.surface);
    look.material = !isSolid;
    if (fill) {
        look.fill = *fill;
        if (state == LumoGlassState::hovered) look.overlay = env.color(LumoColor::stateHover());
        if (state == LumoGlassState::pressed || state == LumoGlassState::dragged) look.overlay = env.color(LumoColor::statePressed());
    } else if (floating) {
        look.fill = theme.color("color-bar", fillAlphaDelta(state), theme.bar());
    } else {
        look.fill = theme.color("color-control", fillAlphaDelta(state), theme.control());
    }
    look.rim = floating ? theme.color("color-bar-rim", rimAlphaDelta(state), env.color(LumoColor::barRim()))
                        : theme.color("color-control-rim", rimAlphaDelta(state), theme.controlRim());
    look.shadow = floating && !isSolid;
    look.childPressed = state == LumoGlassState::pressed || state == LumoGlassState::dragged;
    return look;
}

void LumoControlGlass::paint(QPainter& p, const QRectF& rect, double radius, const std::optional<QColor>& fill,
                             bool floating, LumoGlassState state, LumoControlMaterial material, const LumoEnvironment& env) {
    const Look l = look(fill, floating, state, material, env);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (l.shadow) LumoPaint::shadow(p, rect, radius, LumoShadow::bar(), env.colorScheme);
    if (l.material) LumoPaint::fill(p, rect, radius, materialTint(env));
    LumoPaint::fill(p, rect, radius, l.fill);
    if (l.overlay) LumoPaint::fill(p, rect, radius, *l.overlay);
    LumoPaint::strokeInside(p, rect, radius, 1, l.rim);
    p.restore();
}

// Pane -------------------------------------------------------------------------------------------

LumoPane::LumoPane(double radius, QWidget* content, QWidget* parent)
    : QWidget(parent), radius_(radius), content_(content), dip_(0) {
    dip_.setOnFrame([this] { place(); });
    if (content_) {
        content_->setParent(this);
        LumoEnvironment::setSurface(content_, LumoSurface::pane);
        content_->installEventFilter(this);
        for (QAbstractButton* b : content_->findChildren<QAbstractButton*>()) b->installEventFilter(this);
    }
}

bool LumoPane::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::ChildAdded) {
        if (auto* added = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) {
            added->installEventFilter(this);
            for (QAbstractButton* b : added->findChildren<QAbstractButton*>()) b->installEventFilter(this);
        }
    }
    const QEvent::Type t = e->type();
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::KeyPress ||
        t == QEvent::KeyRelease || t == QEvent::EnabledChange || t == QEvent::Hide) {
        QPointer<LumoPane> self = this;
        QMetaObject::invokeMethod(
            this, [self] { if (self) self->refresh(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, e);
}

void LumoPane::refresh() {
    bool pressed = false;
    if (content_) {
        for (QAbstractButton* b : content_->findChildren<QAbstractButton*>()) pressed = pressed || (b->isDown() && b->isEnabled());
        if (auto* self = qobject_cast<QAbstractButton*>(content_)) pressed = pressed || (self->isDown() && self->isEnabled());
    }
    if (pressed == childPressed_) return;
    childPressed_ = pressed;
    const LumoEnvironment env = LumoEnvironment::of(this);
    const double target = pressed && !env.reduceMotion ? 1.5 : 0;
    dip_.set(target, pressed ? LumoRecipe::LayerCoupling::push() : LumoRecipe::LayerCoupling::release(), env.reduceMotion);
    place();
}

void LumoPane::place() {
    if (content_) content_->setGeometry(QRect(0, int(std::round(dip_.value())), width(), height()));
    update();
}

void LumoPane::resizeEvent(QResizeEvent*) { place(); }

void LumoPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = QRectF(rect()).translated(0, dip_.value());
    LumoPaneGlass::paint(p, r, radius_, std::nullopt, LumoShadow::card(), true, LumoEnvironment::of(this));
}

}  // namespace tandril::lumo
