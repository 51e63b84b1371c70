#include "app/messages-window/MessagesScrollEdges.h"

#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tandril {

using namespace lumo;

namespace {

// Draws the indicator above the faded viewport; it takes no clicks, so it never blocks the content.
class IndicatorOverlay : public QWidget {
public:
    IndicatorOverlay(QWidget* parent, const MessagesScrollEdges* edges) : QWidget(parent), edges_(edges) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double opacity = edges_->indicatorOpacity();
        if (opacity <= 0) return;
        const auto frame = MessagesScrollEdges::indicator(edges_->metrics(), width());
        if (!frame) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity);
        const LumoColorScheme scheme = LumoAppearance::colorScheme();
        const double radius = frame->width() / 2;
        QPainterPath capsule;
        capsule.addRoundedRect(*frame, radius, radius);
        p.fillPath(capsule, LumoColor::scrollIndicator().resolve(scheme));
        // The rim is stroked inside the capsule's border.
        const double line = LumoSize::borderHairline;
        const QRectF inner = frame->adjusted(line / 2, line / 2, -line / 2, -line / 2);
        QPainterPath rim;
        rim.addRoundedRect(inner, inner.width() / 2, inner.width() / 2);
        p.setPen(QPen(LumoColor::scrollIndicatorRim().resolve(scheme), line));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rim);
    }

private:
    const MessagesScrollEdges* edges_;
};

}  // namespace

double MessagesScrollEdges::topFade(const Metrics& m) {
    return std::min(std::max(0.0, m.offset), LumoLayout::edgeScrollFadeTop);
}

double MessagesScrollEdges::bottomFade(const Metrics& m) {
    return std::min(std::max(0.0, m.content - m.offset - m.viewport), LumoLayout::edgeScrollFadeBottom);
}

bool MessagesScrollEdges::isScrollStep(const Metrics& before, const Metrics& after) {
    if (before.offset == after.offset) return false;
    return before.content == after.content && before.viewport == after.viewport;
}

std::optional<QRectF> MessagesScrollEdges::indicator(const Metrics& m, double width) {
    const double inset = LumoLayout::spaceScrollIndicatorInsetEnd;
    const double track = m.viewport - 2 * inset;
    if (!(m.content > m.viewport + 1) || !(track > 0)) return std::nullopt;
    const double length = std::max(LumoSize::scrollIndicatorMin, track * m.viewport / m.content);
    const double progress = std::clamp(m.offset / (m.content - m.viewport), 0.0, 1.0);
    const double w = LumoSize::scrollIndicatorPointer;
    const double x = width - LumoLayout::spaceScrollIndicatorInsetTrailing - w;
    return QRectF(x, inset + (track - length) * progress, w, length);
}

MessagesScrollEdges* MessagesScrollEdges::install(QAbstractScrollArea* area) {
    return new MessagesScrollEdges(area);
}

MessagesScrollEdges::MessagesScrollEdges(QAbstractScrollArea* area) : QObject(area), area_(area) {
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    overlay_ = new IndicatorOverlay(area_, this);
    overlay_->setGeometry(area_->viewport()->geometry());
    overlay_->raise();
    opacity_.setOnFrame([overlay = QPointer<QWidget>(overlay_)] {
        if (overlay) overlay->update();
    });
    hold_.setSingleShot(true);
    hold_.setInterval(int(std::lround(LumoRecipe::ScrollIndicator::hold.number * 1000)));
    QObject::connect(&hold_, &QTimer::timeout, this, [this] { hide(); });
    QScrollBar* bar = area_->verticalScrollBar();
    // Measured once per turn of the event loop: content that grows and the offset that follows it
    // arrive as two signals, yet are one change of geometry and no scroll step.
    QObject::connect(bar, &QScrollBar::valueChanged, this, [this] { measureSoon(); });
    QObject::connect(bar, &QScrollBar::rangeChanged, this, [this] { measureSoon(); });
    area_->viewport()->installEventFilter(this);
    area_->installEventFilter(this);
    measure();
}

bool MessagesScrollEdges::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == area_) overlay_->setGeometry(area_->viewport()->geometry());
        measureSoon();
    }
    return QObject::eventFilter(watched, event);
}

void MessagesScrollEdges::measureSoon() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] { measure(); }, Qt::QueuedConnection);
}

void MessagesScrollEdges::measure() {
    pending_ = false;
    const QScrollBar* bar = area_->verticalScrollBar();
    Metrics now;
    now.viewport = area_->viewport()->height();
    now.offset = bar->value();
    now.content = bar->maximum() - bar->minimum() + now.viewport;
    if (now == metrics_) return;
    const Metrics before = metrics_;
    metrics_ = now;
    applyMask();
    overlay_->setGeometry(area_->viewport()->geometry());
    overlay_->update();
    if (!isScrollStep(before, now)) return;
    ++scrolls_;
    showing_ = true;
    opacity_.set(1, LumoRecipe::ScrollIndicator::show(), LumoAccessibility::reduceMotion());
    // Every step restarts the hold, so the indicator fades only after the last one.
    hold_.start();
}

void MessagesScrollEdges::hide() {
    if (scrolls_ <= 0) return;
    showing_ = false;
    opacity_.set(0, LumoRecipe::ScrollIndicator::hide(), LumoAccessibility::reduceMotion());
    overlay_->update();
}

void MessagesScrollEdges::applyMask() {
    const double top = topFade(metrics_);
    const double bottom = bottomFade(metrics_);
    QWidget* viewport = area_->viewport();
    if (top <= 0 && bottom <= 0) {
        // Nothing lies beyond either edge: no mask, so the content paints directly.
        if (mask_) mask_->setEnabled(false);
        return;
    }
    if (!mask_) {
        mask_ = new QGraphicsOpacityEffect(viewport);
        mask_->setOpacity(1);
        viewport->setGraphicsEffect(mask_);
    }
    const double h = std::max(1.0, double(viewport->height()));
    // Only an edge with more beyond it gets a band. A stop at a place another already holds
    // replaces it, so an edge without a band must not be given a clear stop there: at the end of
    // the content that would fade the whole view from the top band down to the foot.
    QLinearGradient gradient(0, 0, 0, h);
    const double topStop = std::clamp(top / h, 0.0, 1.0);
    const double bottomStop = std::clamp(1 - bottom / h, topStop, 1.0);
    gradient.setColorAt(0, top > 0 ? QColor(Qt::transparent) : QColor(Qt::black));
    if (top > 0) gradient.setColorAt(topStop, Qt::black);
    if (bottom > 0) gradient.setColorAt(bottomStop, Qt::black);
    gradient.setColorAt(1, bottom > 0 ? QColor(Qt::transparent) : QColor(Qt::black));
    mask_->setOpacityMask(QBrush(gradient));
    mask_->setEnabled(true);
}

}  // namespace tandril
