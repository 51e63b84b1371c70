#include "mirror/window/MirrorGlass.h"

#include <QChildEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QStackedLayout>
#include <algorithm>
#include <cmath>

#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/wallpaper/LumoGlassHostingView.h"

namespace tandril::mirror {

MirrorFadeView::MirrorFadeView(QWidget* parent)
    : QWidget(parent), alpha_(std::make_unique<lumo::LumoAnimatedValue>(1.0, [this] { changed(); })) {
    setAttribute(Qt::WA_NoSystemBackground);
}

MirrorFadeView::~MirrorFadeView() = default;

double MirrorFadeView::alpha() const { return alpha_->target(); }
double MirrorFadeView::paintedAlpha() const { return std::clamp(alpha_->value(), 0.0, 1.0); }

void MirrorFadeView::setAlpha(double alpha) {
    alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    setAttribute(Qt::WA_TransparentForMouseEvents, alpha < 0.5);
    alpha_->set(alpha);
    changed();
}

void MirrorFadeView::changed() { update(); }

void MirrorFadeView::watch(QObject* object) {
    if (!object->isWidgetType()) return;
    object->installEventFilter(this);
    for (QObject* child : object->children()) watch(child);
}

bool MirrorFadeView::event(QEvent* event) {
    if (event->type() == QEvent::ChildAdded) watch(static_cast<QChildEvent*>(event)->child());
    return QWidget::event(event);
}

bool MirrorFadeView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) watch(static_cast<QChildEvent*>(event)->child());
    // Below full alpha the subtree is painted through this view's layer, never straight on.
    if (event->type() == QEvent::Paint && !layering_ && paintedAlpha() < 1.0) return true;
    return QWidget::eventFilter(watched, event);
}

void MirrorFadeView::paintEvent(QPaintEvent*) {
    const double alpha = paintedAlpha();
    if (alpha <= 0.0) return;
    QPainter p(this);
    p.setOpacity(alpha);
    p.save();
    paintContent(p);
    p.restore();
    if (alpha >= 1.0) return;
    // Sharp on the screen and in pictures made at twice the size.
    const double ratio = std::max(2.0, devicePixelRatioF());
    layering_ = true;
    for (QObject* object : children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isHidden() || child->isWindow() || child->size().isEmpty()) continue;
        QImage layer(child->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        child->render(&layer, QPoint(), QRegion(), QWidget::DrawChildren);
        p.drawImage(child->pos(), layer);
    }
    layering_ = false;
}

namespace {

class GlassShape final : public QWidget {
public:
    GlassShape(bool capsule, QWidget* parent) : QWidget(parent), capsule_(capsule) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double radius = capsule_ ? height() / 2.0 : lumo::LumoRadius::groupDesktop;
        lumo::LumoPaint::glass(p, QRectF(rect()), radius, std::nullopt, true, lumo::LumoGlassState::rest,
                               lumo::LumoControlMaterial::glass, lumo::LumoEnvironment::of(this));
    }

private:
    bool capsule_;
};

}  // namespace

MirrorFadeView* mirrorGlass(bool capsule, QWidget* content, QWidget* parent) {
    auto* container = new MirrorFadeView(parent);
    auto* stack = new QStackedLayout(container);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* glass = new lumo::LumoGlassHostingView(std::nullopt, [capsule](QWidget* host) { return new GlassShape(capsule, host); },
                                                 container);
    glass->setAttribute(Qt::WA_TransparentForMouseEvents);
    glass->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    stack->addWidget(glass);
    stack->addWidget(content);
    stack->setCurrentWidget(content);  // the content lies above the glass
    return container;
}

}  // namespace tandril::mirror
