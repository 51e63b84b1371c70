#include "lumo-kit/containers/LumoListRow.h"

#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tandril::lumo {
namespace {

constexpr double margin = 12, spacing = 8, tileSize = 24, minHeight = 36;
// A subtitle wraps over as many lines as it needs; this only bounds a pathological text.
constexpr int subtitleMaxLines = 64;

LumoTextStyle valueStyle() {
    LumoTextStyle s = LumoType::secondary();
    s.tabular = true;
    return s;
}

}  // namespace

QPainterPath LumoListRowMetrics::highlightShape(const QRectF& rect) {
    return LumoPaint::roundedRect(rect, highlightRadius);
}

QColor LumoListRowMetrics::fill(bool selected, bool hovered, bool pressed, LumoColorScheme scheme) {
    if (pressed) return LumoColor::rowPressed().resolve(scheme);
    if (selected) return LumoColor::rowSelected().resolve(scheme);
    if (hovered) return LumoColor::stateHover().resolve(scheme);
    return Qt::transparent;
}

LumoListRow::LumoListRow(const QString& title, Options options, QWidget* parent)
    : LumoControl(parent), titleText_(title), options_(std::move(options)) {
    setText(title);
    if (options_.icon) tile_ = new LumoGlyphTile(tileSize, *options_.icon, 16, 1.5, 10, this);
    if (options_.accessory) options_.accessory->setParent(this);
    if (options_.action) {
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (options_.action) options_.action();
        });
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
    speak();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    resize(sizeHint());
    lastReport_ = lumoReportsHighlight();
}

void LumoListRow::speak() {
    // One element for assistive technologies: the texts and the accessory's name together.
    QStringList spoken{titleText_};
    if (options_.subtitle) spoken << *options_.subtitle;
    if (options_.value) spoken << *options_.value;
    // An accessory named as the row (a switch for the row's own setting) is not said twice.
    if (options_.accessory && !options_.accessory->accessibleName().isEmpty() && options_.accessory->accessibleName() != titleText_)
        spoken << options_.accessory->accessibleName();
    setAccessibleName(spoken.join(", "));
}

void LumoListRow::setSubtitle(std::optional<QString> subtitle) {
    if (subtitle && subtitle->isEmpty()) subtitle.reset();
    if (subtitle == options_.subtitle) return;
    options_.subtitle = std::move(subtitle);
    speak();
    laidOutSize_ = {};
    updateGeometry();
    update();
}

void LumoListRow::setSelected(bool selected) {
    options_.selected = selected;
    reportChange();
}

QColor LumoListRow::pillColor(const LumoEnvironment& env) const {
    const LumoColorScheme scheme = env.colorScheme;
    if (!interactive()) return options_.selected ? LumoColor::rowSelected().resolve(scheme) : QColor(Qt::transparent);
    const bool pressed = pressedLook();
    if (pressed || options_.selected) return LumoListRowMetrics::fill(options_.selected, false, pressed, scheme);
    // Hover fades with the hover recipe.
    const double amount = hoveredLook() ? std::max(hoverAmount(), env.showsHover ? 1.0 : 0.0) : hoverAmount();
    if (!isEnabled() || amount <= 0) return Qt::transparent;
    return scaledAlpha(LumoColor::stateHover().resolve(scheme), amount);
}

bool LumoListRow::lumoReportsHighlight() const {
    if (!interactive()) return options_.selected;
    return pressedLook() || options_.selected || hoveredLook();
}

void LumoListRow::reportChange() {
    lastReport_ = lumoReportsHighlight();
    LumoRowHighlight::changed(this);
    update();
}

double LumoListRow::textWidth(double rowWidth) const {
    double used = margin * 2;
    if (tile_) used += tileSize + spacing;
    if (options_.chevron) used += LumoType::secondary().size + spacing;
    if (options_.accessory) used += options_.accessory->sizeHint().width() + spacing;
    double text = std::max(0.0, rowWidth - used);
    if (options_.value) text = std::max(0.0, text - std::min(LumoText::width(*options_.value, valueStyle()), std::max(0.0, text - spacing)) - spacing);
    return text;
}

int LumoListRow::subtitleLines(double rowWidth) const {
    if (!options_.subtitle) return 0;
    return LumoText::lineCount(*options_.subtitle, LumoType::caption(), textWidth(rowWidth), subtitleMaxLines);
}

double LumoListRow::contentHeight(double rowWidth) const {
    double h = LumoText::height(LumoType::secondary());
    if (options_.subtitle) h += LumoText::height(LumoType::caption(), subtitleLines(rowWidth));
    if (tile_) h = std::max(h, tileSize);
    if (options_.accessory) h = std::max(h, double(options_.accessory->sizeHint().height()));
    return h;
}

int LumoListRow::rowHeight(double rowWidth) const {
    return int(std::ceil(std::max(minHeight, contentHeight(rowWidth) + 16)));
}

bool LumoListRow::hasHeightForWidth() const { return options_.subtitle.has_value(); }

int LumoListRow::heightForWidth(int width) const { return rowHeight(width); }

QSize LumoListRow::sizeHint() const {
    double w = margin * 2;
    if (tile_) w += tileSize + spacing;
    double titleW = LumoText::width(titleText_, LumoType::secondary());
    if (options_.subtitle) titleW = std::max(titleW, LumoText::width(*options_.subtitle, LumoType::caption()));
    w += titleW + spacing;
    if (options_.value) w += LumoText::width(*options_.value, valueStyle()) + spacing;
    if (options_.accessory) w += options_.accessory->sizeHint().width() + spacing;
    if (options_.chevron) w += LumoType::secondary().size + spacing;
    // At its ideal width the subtitle is one line; narrower, the layout asks heightForWidth.
    const int ideal = int(std::ceil(w));
    return {ideal, rowHeight(ideal)};
}

QSize LumoListRow::minimumSizeHint() const {
    const int w = int(margin * 2 + 40);
    // Laid out already: as tall as its subtitle is at its width.
    return {w, width() > w ? rowHeight(width()) : sizeHint().height()};
}

const LumoListRow& LumoListRow::laidOut() const {
    if (laidOutSize_ != size()) const_cast<LumoListRow*>(this)->layoutParts();
    return *this;
}

void LumoListRow::layoutParts() {
    laidOutSize_ = size();
    const double h = height(), mid = h / 2;
    double x = margin, right = width() - margin;
    if (tile_) {
        tile_->move(int(x), int(std::round(mid - tileSize / 2)));
        x += tileSize + spacing;
    }
    const double chev = LumoType::secondary().size;
    if (options_.chevron) {
        chevron_ = QRectF(right - chev, mid - chev / 2, chev, chev);
        right -= chev + spacing;
    } else {
        chevron_ = {};
    }
    if (QWidget* a = options_.accessory) {
        const QSize s = a->sizeHint();
        a->setGeometry(int(std::round(right - s.width())), int(std::round(mid - s.height() / 2.0)), s.width(), s.height());
        right -= s.width() + spacing;
    }
    if (options_.value) {
        const double vw = std::min(LumoText::width(*options_.value, valueStyle()), std::max(0.0, right - x - spacing));
        const double vh = LumoText::height(valueStyle());
        value_ = QRectF(right - vw, mid - vh / 2, vw, vh);
        right -= vw + spacing;
    } else {
        value_ = {};
    }
    const double th = LumoText::height(LumoType::secondary());
    const double tw = std::max(0.0, right - x);
    subtitleLines_ = options_.subtitle ? LumoText::lineCount(*options_.subtitle, LumoType::caption(), tw, subtitleMaxLines) : 0;
    const double sh = options_.subtitle ? LumoText::height(LumoType::caption(), subtitleLines_) : 0;
    const double top = mid - (th + sh) / 2;
    title_ = QRectF(x, top, tw, th);
    subtitle_ = options_.subtitle ? QRectF(x, top + th, tw, sh) : QRectF();
}

void LumoListRow::resizeEvent(QResizeEvent* e) {
    const int lines = subtitleLines_;
    layoutParts();
    // A new width that wraps the subtitle over more or fewer lines changes the height it needs.
    if (lines != subtitleLines_ && options_.subtitle) updateGeometry();
    LumoControl::resizeEvent(e);
}

QPainterPath LumoListRow::focusShape() const {
    // The wide pen is centred on the line: 1 in, it stays within the row's own pixels.
    return LumoListRowMetrics::highlightShape(LumoListRowMetrics::pillRect(QRectF(rect())).adjusted(1, 1, -1, -1));
}

QPainterPath LumoListRow::hitShape() const {
    QPainterPath r;
    if (interactive()) r.addRect(QRectF(rect()));  // the gaps between the parts count too
    return r;
}

void LumoListRow::enterEvent(QEnterEvent* e) {
    LumoControl::enterEvent(e);
    if (interactive()) reportChange();
}

void LumoListRow::leaveEvent(QEvent* e) {
    LumoControl::leaveEvent(e);
    if (interactive()) reportChange();
}

void LumoListRow::changeEvent(QEvent* e) {
    LumoControl::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) reportChange();
}

void LumoListRow::mousePressEvent(QMouseEvent* e) {
    if (!interactive()) {
        e->ignore();
        return;
    }
    LumoControl::mousePressEvent(e);
    reportChange();
}

void LumoListRow::paintControl(QPainter& p, const LumoEnvironment& env) {
    if (lastReport_ != lumoReportsHighlight()) {
        // Hover forced by a container or a release: the box repaints its separators.
        const_cast<LumoListRow*>(this)->reportChange();
    }
    laidOut();
    const QColor pill = pillColor(env);
    if (pill.alpha() > 0) p.fillPath(LumoListRowMetrics::highlightShape(LumoListRowMetrics::pillRect(QRectF(rect()))), pill);
    const LumoGlassTheme& theme = env.theme;
    LumoText::draw(p, title_, titleText_, LumoType::secondary(), theme.ink());
    if (options_.subtitle) {
        LumoText::draw(p, subtitle_, *options_.subtitle, LumoType::caption(), theme.ink2(), Qt::AlignLeft | Qt::AlignTop,
                       std::max(1, subtitleLines_));
    }
    if (options_.value) {
        LumoText::draw(p, value_, *options_.value, valueStyle(), theme.ink2(), Qt::AlignRight | Qt::AlignVCenter);
    }
    if (options_.chevron) LumoSymbol::paint(p, chevron_, LumoSymbolName::navChevronRight, 1.5, theme.ink3());
}

}  // namespace tandril::lumo
