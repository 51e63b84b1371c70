#include "lumo-kit/controls/LumoSegmented.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace tandril::lumo {

LumoSegmentedMetrics LumoSegmentedMetrics::of(LumoSegmentedDensity density, double scale) {
    if (density == LumoSegmentedDensity::pointer) {
        const double h = LumoShape::snap(32, scale), inset = LumoShape::snap(4, scale);
        return {h, inset, 0, h - 2 * inset, 12, 8, 14, LumoType::buttonPointer(), LumoFontWeight::semibold,
                LumoFontWeight::medium};
    }
    return {LumoDensity::desktopSegmentedHeight, LumoDensity::desktopSegmentInset, 2, LumoDensity::desktopSegment, 14, 10,
            13, LumoType::caption(), LumoFontWeight::medium, LumoFontWeight::medium};
}

LumoSegmentButton::LumoSegmentButton(LumoSegmented* owner, int index)
    : LumoControl(owner), owner_(owner), index_(index), selectedAmount_(0), lastSelected_(false) {
    const LumoSegmentOption& o = option();
    setAccessibleName(o.title);
    setEnabled(o.isEnabled);
    if (o.help) setPlainToolTip(*this, *o.help);
    else if (glyphAlone()) setPlainToolTip(*this, o.title);
    lastSelected_ = selected();
    selectedAmount_.set(lastSelected_ ? 1 : 0, std::nullopt);
    selectedAmount_.setOnFrame([this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] { owner_->activate(index_); });
}

const LumoSegmentOption& LumoSegmentButton::option() const { return owner_->options()[std::size_t(index_)]; }

bool LumoSegmentButton::selected() const { return owner_->selection() && *owner_->selection() == option().value; }

bool LumoSegmentButton::glyphAlone() const {
    return owner_->labels() == LumoSegmentedLabels::symbols && option().symbol.has_value();
}

QSize LumoSegmentButton::sizeHint() const {
    const LumoSegmentedMetrics m = owner_->metrics();
    const LumoSegmentOption& o = option();
    double w = 0;
    if (o.symbol) w += m.glyphSize;
    if (!glyphAlone()) {
        if (o.symbol) w += 4;
        w += std::max(LumoText::width(o.title, m.style, m.selectedWeight), LumoText::width(o.title, m.style, m.otherWeight));
    }
    w += 2 * (glyphAlone() ? m.glyphPadding : m.titlePadding);
    return {int(std::ceil(w)), int(std::ceil(m.segmentHeight))};
}

QColor LumoSegmentButton::ink(const LumoEnvironment& env) const {
    const QColor other = owner_->density() == LumoSegmentedDensity::pointer ? env.theme.ink2() : env.theme.ink();
    const QColor chosen = env.color(LumoColor::onRaised());
    const double t = std::clamp(selectedAmount_.value(), 0.0, 1.0);
    return QColor::fromRgbF(float(other.redF() + (chosen.redF() - other.redF()) * t),
                            float(other.greenF() + (chosen.greenF() - other.greenF()) * t),
                            float(other.blueF() + (chosen.blueF() - other.blueF()) * t),
                            float(other.alphaF() + (chosen.alphaF() - other.alphaF()) * t));
}

void LumoSegmentButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const bool sel = selected();
    if (sel != lastSelected_) {
        lastSelected_ = sel;
        selectedAmount_.set(sel ? 1 : 0, LumoRecipe::Segmented::label(), env.reduceMotion);
    }
    const LumoSegmentedMetrics m = owner_->metrics();
    const LumoSegmentOption& o = option();
    const QRectF r(rect());
    const QColor color = ink(env);
    const LumoFontWeight weight = selectedAmount_.value() >= 0.5 ? m.selectedWeight : m.otherWeight;
    const double pad = glyphAlone() ? m.glyphPadding : m.titlePadding;
    double contentWidth = o.symbol ? m.glyphSize : 0;
    if (!glyphAlone()) contentWidth += (o.symbol ? 4 : 0) + LumoText::width(o.title, m.style, weight);
    double x = std::max(pad, (r.width() - contentWidth) / 2);
    if (o.symbol) {
        LumoSymbol::paint(p, QRectF(x, (r.height() - m.glyphSize) / 2, m.glyphSize, m.glyphSize), *o.symbol, 1.75, color);
        x += m.glyphSize + 4;
    }
    if (!glyphAlone()) LumoText::draw(p, QRectF(x, 0, r.right() - x, r.height()), o.title, m.style, color,
                                      Qt::AlignLeft | Qt::AlignVCenter, 1, weight);
}

LumoSegmented::LumoSegmented(const QString& label, std::vector<LumoSegmentOption> options,
                             std::optional<QString> selection, LumoSegmentedDensity density, LumoSegmentedTrack track,
                             LumoSegmentedLabels labels, std::function<void(const QString&)> select, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), selection_(std::move(selection)), density_(density), track_(track),
      labels_(labels), select_(std::move(select)), thumbX_(0), thumbW_(0) {
    lumoInstallAccessibility();
    setAccessibleName(label);
    for (int i = 0; i < int(options_.size()); ++i) segments_.push_back(new LumoSegmentButton(this, i));
    thumbX_.setOnFrame([this] { update(); });
    thumbW_.setOnFrame([this] { update(); });
    setFixedSize(sizeHint());
    layoutSegments();
    if (auto t = targetThumb()) {
        thumbX_.set(t->x(), std::nullopt);
        thumbW_.set(t->width(), std::nullopt);
        thumbShown_ = true;
    }
}

LumoSegmentedMetrics LumoSegmented::metrics() const {
    return LumoSegmentedMetrics::of(density_, LumoEnvironment::of(this).displayScale);
}

QSize LumoSegmented::sizeHint() const {
    const LumoSegmentedMetrics m = metrics();
    double w = 2 * m.inset;
    for (std::size_t i = 0; i < segments_.size(); ++i) w += segments_[i]->sizeHint().width() + (i ? m.spacing : 0);
    return {int(std::ceil(w)), int(std::ceil(m.controlHeight))};
}

void LumoSegmented::layoutSegments() {
    const LumoSegmentedMetrics m = metrics();
    double x = m.inset;
    for (LumoSegmentButton* s : segments_) {
        const QSize hint = s->sizeHint();
        s->setGeometry(int(std::lround(x)), int(std::lround((height() - m.segmentHeight) / 2)), hint.width(),
                       int(std::lround(m.segmentHeight)));
        x += hint.width() + m.spacing;
    }
}

void LumoSegmented::resizeEvent(QResizeEvent* e) {
    layoutSegments();
    QWidget::resizeEvent(e);
}

void LumoSegmented::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(e);
}

std::optional<QRectF> LumoSegmented::targetThumb() const {
    if (!selection_) return std::nullopt;
    for (LumoSegmentButton* s : segments_) {
        if (s->option().value == *selection_) return QRectF(s->geometry());
    }
    return std::nullopt;
}

std::optional<QRectF> LumoSegmented::thumbRect() const {
    auto t = targetThumb();
    if (!t) return std::nullopt;
    return QRectF(thumbX_.value(), t->y(), thumbW_.value(), t->height());
}

void LumoSegmented::setSelection(std::optional<QString> selection) {
    selection_ = std::move(selection);
    const bool reduce = LumoEnvironment::of(this).reduceMotion;
    if (auto t = targetThumb()) {
        if (thumbShown_) {
            thumbX_.set(t->x(), LumoRecipe::Segmented::thumb(), reduce);
            thumbW_.set(t->width(), LumoRecipe::Segmented::thumb(), reduce);
        } else {
            thumbX_.set(t->x(), std::nullopt);
            thumbW_.set(t->width(), std::nullopt);
        }
        thumbShown_ = true;
    } else {
        thumbShown_ = false;
    }
    for (LumoSegmentButton* s : segments_) s->update();
    update();
}

void LumoSegmented::activate(int index) {
    if (index < 0 || index >= int(options_.size()) || !isEnabled()) return;
    const LumoSegmentOption& o = options_[std::size_t(index)];
    if (!o.isEnabled) return;
    if (selection_ && *selection_ == o.value) return;
    if (select_) select_(o.value);
}

void LumoSegmented::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    if (!isEnabled()) p.setOpacity(LumoNumber::stateDisabledOpacity);
    const QRectF r(rect());
    if (track_ == LumoSegmentedTrack::solid) LumoPaint::fill(p, r, 1e9, env.theme.color("color-float", LumoColor::float_()));
    if (env.colorScheme == LumoColorScheme::light) {
        LumoPaint::fill(p, r, 1e9, env.theme.separator());
        LumoPaint::strokeInside(p, r, 1e9, 1, env.theme.separator());
    } else {
        LumoPaint::fill(p, r, 1e9, env.theme.control());
        LumoPaint::strokeInside(p, r, 1e9, 1, env.theme.controlRim());
    }
    if (auto thumb = thumbRect()) {
        // A disabled selected option keeps its thumb, faded like its label.
        const bool optionEnabled = [&] {
            for (const auto& o : options_) {
                if (selection_ && o.value == *selection_) return o.isEnabled;
            }
            return true;
        }();
        if (!optionEnabled) p.setOpacity(p.opacity() * LumoNumber::stateDisabledOpacity);
        LumoPaint::shadow(p, *thumb, 1e9, LumoShadow::raisedPart(), env.colorScheme);
        LumoPaint::fill(p, *thumb, 1e9, env.color(LumoColor::raised()));
        LumoPaint::strokeInside(p, *thumb, 1e9, 1, env.color(LumoColor::raisedRim()));
    }
}

}  // namespace tandril::lumo
