#include "lumo-kit/containers/LumoGroup.h"

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"

#include <QChildEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tandril::lumo {

bool LumoRowHighlight::reported(const QWidget* row) {
    if (!row) return false;
    if (auto* r = dynamic_cast<const LumoHighlightReporter*>(row); r && r->lumoReportsHighlight()) return true;
    for (const QWidget* w : row->findChildren<QWidget*>()) {
        if (auto* r = dynamic_cast<const LumoHighlightReporter*>(w); r && r->lumoReportsHighlight()) return true;
    }
    return false;
}

void LumoRowHighlight::changed(QWidget* reporter) {
    for (QWidget* w = reporter ? reporter->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (dynamic_cast<LumoGroupBox*>(w)) w->update();
    }
}

LumoCaption::LumoCaption(const QString& text, const LumoTextStyle& style, bool heading, QWidget* parent)
    : QWidget(parent), text_(text), style_(style), heading_(heading) {
    lumoInstallAccessibility();
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int LumoCaption::lines(double width) const { return LumoText::lineCount(text_, style_, std::max(1.0, width - 24), 1 << 20); }

int LumoCaption::heightForWidth(int width) const { return int(std::ceil(LumoText::height(style_, lines(width)))); }

QSize LumoCaption::sizeHint() const {
    const QSizeF s = LumoText::idealSize(text_, style_);
    const int ideal = int(std::ceil(s.width())) + 24;
    return {ideal, heightForWidth(width() > 24 ? width() : ideal)};
}

void LumoCaption::resizeEvent(QResizeEvent*) {
    if (height() != heightForWidth(width())) updateGeometry();
}

void LumoCaption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    LumoText::draw(p, QRectF(rect()).adjusted(12, 0, -12, 0), text_, style_, env.theme.ink3(), Qt::AlignLeft | Qt::AlignTop,
                   lines(width()));
}

LumoGroupBox::LumoGroupBox(double inset, QWidget* parent) : QWidget(parent), inset_(inset) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 4, 0, 4);
    layout_->setSpacing(1);
    LumoEnvironment::setSurface(this, LumoSurface::pane);
}

void LumoGroupBox::addRow(QWidget* row) {
    rows_.push_back(row);
    layout_->addWidget(row);
    update();
}

void LumoGroupBox::childEvent(QChildEvent* e) {
    if (e->type() == QEvent::ChildRemoved) {
        std::erase(rows_, static_cast<QWidget*>(e->child()));
        update();
    }
    QWidget::childEvent(e);
}

bool LumoGroupBox::separatorVisible(int index) const {
    std::vector<const QWidget*> ids(rows_.begin(), rows_.end());
    std::set<const QWidget*> highlighted;
    for (const QWidget* r : rows_) {
        if (LumoRowHighlight::reported(r)) highlighted.insert(r);
    }
    return LumoGroupMetrics::separatorVisible(index, ids, highlighted);
}

QRectF LumoGroupBox::separatorRect(int index) const {
    if (index < 0 || index >= separatorCount()) return {};
    const double y = rows_[size_t(index)]->geometry().bottom() + 1;
    return QRectF(inset_, y, std::max(0.0, width() - inset_ - 12), 1);
}

void LumoGroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    // The pane is the same for every group of a size and look: drawn once, then copied.
    const QString look = QStringLiteral("group-pane %1 %2 %3 %4 %5 %6")
                             .arg(int(env.colorScheme))
                             .arg(env.reduceTransparency)
                             .arg(env.theme.page().value_or(env.color(LumoColor::page())).rgba())
                             .arg(LumoDesktopFill::haze(env.theme).rgba())
                             .arg(env.theme.pane().rgba())
                             .arg(env.theme.paneRim().rgba());
    LumoPaint::still(p, size(), look, [&](QPainter& pane) {
        pane.setRenderHint(QPainter::Antialiasing);
        LumoPaint::paneGlass(pane, QRectF(rect()), radius, std::nullopt, LumoShadow::card(), true, env);
    });
    // A separator between the rounded ends lies wholly inside the shape; one that reaches a corner
    // is cut to it (the clip is built only then: it rasterises the whole shape).
    const QRectF shape(rect());
    const double corner = LumoPaint::effectiveRadius(shape, radius);
    const QRectF straight = shape.adjusted(0, corner, 0, -corner);
    const QColor separator = env.theme.separator();
    bool clipped = false;
    for (int i = 0; i < separatorCount(); ++i) {
        if (!separatorVisible(i)) continue;
        const QRectF line = separatorRect(i);
        if (!clipped && !straight.contains(line)) {
            p.setClipPath(LumoPaint::roundedRect(shape, radius));
            clipped = true;
        }
        p.fillRect(line, separator);
    }
}

LumoGroup::LumoGroup(std::optional<QString> header, std::optional<QString> footer, bool iconRows, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (header) {
        header_ = new LumoCaption(*header, LumoType::groupLabel(), true, this);
        column->addWidget(header_);
    }
    box_ = new LumoGroupBox(LumoGroupMetrics::separatorInset(iconRows), this);
    column->addWidget(box_);
    if (footer) {
        footer_ = new LumoCaption(*footer, LumoType::caption(), false, this);
        column->addWidget(footer_);
    }
}

}  // namespace tandril::lumo
