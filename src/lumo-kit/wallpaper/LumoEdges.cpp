#include "lumo-kit/wallpaper/LumoEdges.h"

#include "lumo-kit/resources/LumoResources.h"
#include "lumo-kit/wallpaper/LumoWallpaperEngine.h"

#include <QGraphicsBlurEffect>
#include <QPainter>

#include <cmath>

namespace tandril::lumo {
namespace {

constexpr const char* kViewport = "_lumoEdgeViewport";

double clamp01(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }

}  // namespace

double LumoEdgeZone::topStrength(double scrollOffset) { return clamp01(scrollOffset / 40); }

double LumoEdgeZone::radius(double t) {
    const double a = 5 * clamp01(t);
    const int i = int(std::floor(a));
    if (i >= 5) return 32;
    const double lo = i == 0 ? 0 : radii[size_t(i - 1)];
    const double hi = radii[size_t(i)];
    return lo + (a - i) * (hi - lo);
}

double LumoEdgeZone::radius(double y, double height, double strength, LumoEdges edges) {
    double top = 0;
    if (y < topFull) top = 32;
    else if (y < LumoEdgeZone::top) top = radius(1 - (y - topFull) / topRamp);
    const double topPart = edges.contains(LumoEdges::top()) ? clamp01(strength) * top : 0;
    double b = 0;
    if (y > height - bottomFull) b = 32;
    else if (y > height - bottom) b = radius((y - (height - bottom)) / bottomRamp);
    const double bottomPart = edges.contains(LumoEdges::bottom()) ? b : 0;
    return std::max(topPart, bottomPart);
}

const std::optional<std::filesystem::path>& LumoShaders::library() {
    static const std::optional<std::filesystem::path> found = []() -> std::optional<std::filesystem::path> {
        if (const auto& bundle = LumoResources::foundBundle()) {
            std::error_code ec;
            const auto path = *bundle / "LumoShaders.metallib";
            if (std::filesystem::is_regular_file(path, ec)) return path;
        }
        wallpaperLog().error("LumoShaders.metallib is missing; edge zones fall back to the tint ramp");
        return std::nullopt;
    }();
    return found;
}

LumoEdgeEffect::LumoEdgeEffect(LumoEdge edge, std::optional<double> height, double strength, QWidget* parent)
    : QWidget(parent), edge_(edge),
      height_(height.value_or(edge == LumoEdge::bottom ? LumoEdgeZone::bottom : LumoEdgeZone::top)),
      strength_(strength) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    resize(200, int(std::ceil(height_)));
}

void LumoEdgeEffect::setStrength(double strength) {
    if (strength == strength_) return;
    strength_ = strength;
    update();
}

QColor LumoEdgeEffect::edgeColor(const LumoEnvironment& env) const {
    std::string text = "rgba(254,247,255,0.4)";
    if (env.theme.colors) {
        auto it = env.theme.colors->find("color-haze");
        if (it != env.theme.colors->end()) text = it->second;
    }
    const double share = env.colorScheme == LumoColorScheme::dark ? 0.26 : 0.22;
    return lumoCSS(text, share * strength_);
}

void LumoEdgeEffect::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor edge = edgeColor(LumoEnvironment::of(this));
    QColor clear = edge;
    clear.setAlpha(0);
    const QRectF r(0, 0, width(), height_);
    QLinearGradient g(edge_ == LumoEdge::top ? r.topLeft() : r.bottomLeft(), edge_ == LumoEdge::top ? r.bottomLeft() : r.topLeft());
    g.setColorAt(0, edge);
    g.setColorAt(1, clear);
    p.fillRect(r, g);
}

void lumoEdgeViewport(QWidget* viewport) {
    if (viewport) viewport->setProperty(kViewport, true);
}

QWidget* lumoEdgeViewportOf(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (w->property(kViewport).toBool()) return w;
    }
    return nullptr;
}

double lumoEdgeItemBlur(QWidget* item, double scrollOffset, LumoEdges edges) {
    if (!item) return 0;
    double r = 0;
    if (!LumoEnvironment::of(item).reduceTransparency) {
        QWidget* viewport = lumoEdgeViewportOf(item);
        const double height = viewport ? viewport->height() : 0;
        const double centre = viewport ? item->mapTo(viewport, QPoint(0, 0)).y() + item->height() / 2.0
                                       : item->y() + item->height() / 2.0;
        r = LumoEdgeZone::radius(centre, height, LumoEdgeZone::topStrength(scrollOffset), edges);
    }
    auto* blur = qobject_cast<QGraphicsBlurEffect*>(item->graphicsEffect());
    if (r <= 0) {
        if (blur) item->setGraphicsEffect(nullptr);
        return 0;
    }
    if (!blur) {
        blur = new QGraphicsBlurEffect;
        blur->setBlurHints(QGraphicsBlurEffect::PerformanceHint);
        item->setGraphicsEffect(blur);
    }
    blur->setBlurRadius(r);
    return r;
}

bool lumoEdgeBlur(QWidget* content, LumoEdges) {
    if (!content || LumoEnvironment::of(content).reduceTransparency) return false;
    // The separable blur runs only in the shader library's kernels; without the library (the
    // first look logs that) the content stays as it is and the tint ramp marks the edge.
    (void)LumoShaders::library();
    return false;
}

}  // namespace tandril::lumo
