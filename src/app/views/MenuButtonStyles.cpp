#include "app/views/MenuButtonStyles.h"

#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>

namespace tandril {

using namespace lumo;

namespace {
constexpr char causeFocusProperty[] = "tandril.causeShowsFocus";
constexpr double ringGrowth = LumoSize::focusOffset + LumoSize::borderFocus / 2;
}  // namespace

double MenuHighlight::radius() { return LumoShape::concentric(LumoRadius::groupDesktop, LumoSpace::space8); }

QPainterPath MenuHighlight::shape(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, radius(), radius());
    return path;
}

QColor MenuHighlight::fill(bool selected, double hover, bool pressed, LumoColorScheme scheme) {
    if (pressed || selected) return LumoListRowMetrics::fill(selected, false, pressed, scheme);
    QColor c = LumoListRowMetrics::fill(false, true, false, scheme);
    c.setAlphaF(float(c.alphaF() * std::clamp(hover, 0.0, 1.0)));
    return hover > 0 ? c : QColor(Qt::transparent);
}

CauseButtonGeometry CauseButtonGeometry::forLabel(QSizeF label) {
    const double height = std::max(LumoDensity::desktopControl, label.height() + 2 * LumoSpace::space4);
    CauseButtonGeometry g;
    g.layout = QRectF(0, 0, label.width() + LumoSpace::space8, height - 2 * LumoSpace::space4);
    g.label = QRectF(0, (g.layout.height() - label.height()) / 2, label.width(), label.height());
    g.highlight = QRectF(-LumoSpace::space8, -LumoSpace::space4, label.width() + 2 * LumoSpace::space8, height);
    g.ringStroke = g.highlight.adjusted(-ringGrowth, -ringGrowth, ringGrowth, ringGrowth);
    const double outer = ringGrowth + LumoSize::borderFocus / 2;
    g.widget = g.highlight.adjusted(-outer, -outer, outer, outer);
    return g;
}

void setCauseShowsFocus(QWidget* widget, std::optional<bool> on) {
    if (!widget) return;
    widget->setProperty(causeFocusProperty, on ? QVariant(*on) : QVariant());
    // The buttons have no meta-object of their own, so Qt's search by type would hand over every
    // widget: each is checked for what it is.
    for (auto* child : widget->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<CauseButton*>(child)) button->update();
}

bool causeShowsFocus(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(causeFocusProperty);
        if (value.isValid()) return value.toBool();
    }
    return false;
}

CauseButton::CauseButton(QWidget* label, QWidget* parent) : LumoControl(parent), label_(label) {
    label_->setParent(this);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->show();
    const CauseButtonGeometry g = parts();
    resize(g.widget.size().toSize() + QSize(1, 1));
    label_->setGeometry(g.label.translated(origin()).toRect());
}

CauseButtonGeometry CauseButton::parts() const { return CauseButtonGeometry::forLabel(QSizeF(label_->sizeHint())); }

QPointF CauseButton::origin() const { return -parts().widget.topLeft(); }

QSize CauseButton::layoutSize() const { return parts().layout.size().toSize(); }

QSize CauseButton::sizeHint() const { return parts().widget.size().toSize() + QSize(1, 1); }

void CauseButton::placeIn(const QRect& layoutFrame) {
    const CauseButtonGeometry g = parts();
    setGeometry(QRectF(QPointF(layoutFrame.topLeft()) + g.widget.topLeft(), g.widget.size() + QSizeF(1, 1)).toRect());
    label_->setGeometry(g.label.translated(origin()).toRect());
}

bool CauseButton::ringShown() const { return hasFocus() || causeShowsFocus(this); }

QColor CauseButton::currentFill() const {
    return MenuHighlight::fill(false, hoverAmount(), pressedLook(), environment().colorScheme);
}

void CauseButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const CauseButtonGeometry g = parts();
    const QPointF at = origin();
    const QColor fill = MenuHighlight::fill(false, hoverAmount(), pressedLook(), env.colorScheme);
    if (fill.alpha() > 0) p.fillPath(MenuHighlight::shape(g.highlight.translated(at)), fill);
    // The ring is always laid out; it is only transparent without focus.
    if (ringShown()) {
        const double r = MenuHighlight::radius() + ringGrowth;
        QPainterPath ring;
        ring.addRoundedRect(g.ringStroke.translated(at), r, r);
        p.strokePath(ring, QPen(env.theme.keyIndicator(), LumoSize::borderFocus));
    }
}

QPainterPath CauseButton::hitShape() const { return MenuHighlight::shape(parts().highlight.translated(origin())); }

void CauseButton::focusInEvent(QFocusEvent* e) {
    update();
    LumoControl::focusInEvent(e);
}

void CauseButton::focusOutEvent(QFocusEvent* e) {
    update();
    LumoControl::focusOutEvent(e);
}

CauseButtonSlot::CauseButtonSlot(CauseButton* button, QWidget* parent) : QWidget(parent), button_(button) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    button_->setParent(parent);
    button_->show();
    button_->raise();
}

QSize CauseButtonSlot::sizeHint() const { return button_ ? button_->layoutSize() : QSize(); }

bool CauseButtonSlot::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            place();
            break;
        case QEvent::Hide:
            if (button_) button_->hide();
            break;
        default:
            break;
    }
    return QWidget::event(e);
}

void CauseButtonSlot::place() {
    if (!button_) return;
    button_->placeIn(geometry());
    button_->show();
    button_->raise();
}

}  // namespace tandril
