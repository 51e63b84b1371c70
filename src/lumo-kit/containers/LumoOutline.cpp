#include "lumo-kit/containers/LumoOutline.h"

#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace tandril::lumo {
namespace {

constexpr double margin = 12, spacing = 8;

LumoTextStyle cellStyle() {
    LumoTextStyle s = LumoType::caption();
    s.tabular = true;
    return s;
}

int up(double v) { return int(std::ceil(v)); }

}  // namespace

double LumoOutlineMetrics::disclosureSize() {
    static const double size = LumoType::secondary().size;
    return size;
}

double LumoOutlineMetrics::indent() {
    static const double value = disclosureSize() + 8;
    return value;
}

double LumoOutlineMetrics::columnsWidth(const std::vector<LumoOutlineColumn>& columns) {
    if (columns.empty()) return 0;
    double w = columnGap * double(columns.size() - 1);
    for (const LumoOutlineColumn& c : columns) w += LumoOutlineColumn::points(c.width);
    return w;
}

LumoOutlineCell::LumoOutlineCell(const LumoOutlineColumn& column, const LumoOutlineValue& value, QWidget* parent)
    : QWidget(parent), column_(column), value_(value) {
    lumoInstallAccessibility();
    setAccessibleName(column.title + QLatin1Char(' ') + value.spoken());
    setFixedSize(up(LumoOutlineColumn::points(column.width)), up(LumoText::height(cellStyle())));
}

QColor LumoOutlineCell::inkColor(const LumoEnvironment& env) const {
    switch (value_.tone) {
        case LumoOutlineTone::quiet: return env.theme.ink3();
        case LumoOutlineTone::strong: return env.theme.ink();
        case LumoOutlineTone::critical: return env.color(LumoColor::destructive());
    }
    return env.theme.ink3();
}

void LumoOutlineCell::paintEvent(QPaintEvent*) {
    if (!value_.text) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    LumoText::draw(p, QRectF(rect()), *value_.text, cellStyle(), inkColor(env), LumoOutlineColumn::alignment(column_.align),
                   1, weight());
}

LumoOutlineCells::LumoOutlineCells(std::vector<LumoOutlineColumn> columns, std::vector<LumoOutlineValue> values,
                                   QWidget* parent)
    : QWidget(parent), columns_(std::move(columns)) {
    double x = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
        // Missing values are blank; values past the last column are not shown.
        auto* cell = new LumoOutlineCell(columns_[i], i < values.size() ? values[i] : LumoOutlineValue::blank(), this);
        cell->move(int(std::round(x)), 0);
        cells_.push_back(cell);
        x += LumoOutlineColumn::points(columns_[i].width) + LumoOutlineMetrics::columnGap;
    }
    setFixedSize(sizeHint());
}

QSize LumoOutlineCells::sizeHint() const {
    return {up(LumoOutlineMetrics::columnsWidth(columns_)), columns_.empty() ? 0 : up(LumoText::height(cellStyle()))};
}

LumoOutlineHeadingRow::LumoOutlineHeadingRow(std::optional<QString> primary, std::vector<LumoOutlineColumn> columns,
                                             double leadingInset, QWidget* parent)
    : QWidget(parent), primary_(std::move(primary)), columns_(std::move(columns)), leadingInset_(leadingInset) {
    lumoInstallAccessibility();
    QStringList spoken;
    if (primary_) spoken << *primary_;
    for (const LumoOutlineColumn& c : columns_) spoken << c.title;
    setAccessibleName(spoken.join(", "));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    resize(sizeHint());
}

QSize LumoOutlineHeadingRow::sizeHint() const {
    double w = margin * 2 + LumoOutlineMetrics::columnsWidth(columns_) + spacing;
    if (primary_) w += leadingInset_ + LumoText::width(*primary_, LumoType::label()) + spacing;
    return {up(w), up(LumoText::height(LumoType::label()) + 16)};
}

QRectF LumoOutlineHeadingRow::columnRect(int i) const {
    if (i < 0 || i >= int(columns_.size())) return {};
    double x = width() - margin - LumoOutlineMetrics::columnsWidth(columns_);
    for (int k = 0; k < i; ++k) x += LumoOutlineColumn::points(columns_[size_t(k)].width) + LumoOutlineMetrics::columnGap;
    const double h = LumoText::height(LumoType::label());
    return QRectF(x, (height() - h) / 2, LumoOutlineColumn::points(columns_[size_t(i)].width), h);
}

QRectF LumoOutlineHeadingRow::primaryRect() const {
    if (!primary_) return {};
    const double h = LumoText::height(LumoType::label());
    const double x = margin + leadingInset_;
    const double right = width() - margin - LumoOutlineMetrics::columnsWidth(columns_) - spacing * 2;
    return QRectF(x, (height() - h) / 2, std::max(0.0, right - x), h);
}

void LumoOutlineHeadingRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const QColor ink = env.theme.ink3();
    if (primary_) LumoText::draw(p, primaryRect(), *primary_, LumoType::label(), ink);
    for (int i = 0; i < int(columns_.size()); ++i) {
        // A title longer than its column is drawn at full length, spilling out by its alignment.
        const LumoOutlineColumn& c = columns_[size_t(i)];
        const QRectF col = columnRect(i);
        const double tw = LumoText::width(c.title, LumoType::label());
        double x = col.left();
        if (c.align == LumoOutlineColumn::Align::center) x = col.center().x() - tw / 2;
        if (c.align == LumoOutlineColumn::Align::trailing) x = col.right() - tw;
        if (c.align == LumoOutlineColumn::Align::leading || tw > col.width()) {
            LumoText::draw(p, QRectF(x, col.top(), std::max(tw, 0.0) + 1, col.height()), c.title, LumoType::label(), ink);
        } else {
            LumoText::draw(p, col, c.title, LumoType::label(), ink, LumoOutlineColumn::alignment(c.align));
        }
    }
}

LumoDisclosureIndicator::LumoDisclosureIndicator(bool expanded, QWidget* parent)
    : QWidget(parent), expanded_(expanded), angle_(expanded ? 90 : 0) {
    lumoInstallAccessibility();
    angle_.setOnFrame([this] { update(); });
    setFixedSize(sizeHint());
}

QSize LumoDisclosureIndicator::sizeHint() const {
    const int s = up(LumoOutlineMetrics::disclosureSize());
    return {s, s};
}

void LumoDisclosureIndicator::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    angle_.set(expanded ? 90 : 0, LumoRecipe::SymbolMorph::morph().animation(LumoEnvironment::of(this).reduceMotion));
    update();
}

void LumoDisclosureIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const QRectF r(0, 0, LumoOutlineMetrics::disclosureSize(), LumoOutlineMetrics::disclosureSize());
    p.translate(r.center());
    p.rotate(angle_.value());
    p.translate(-r.center());
    LumoSymbol::paint(p, r, LumoSymbolName::navChevronRight, 1.5, env.theme.ink3());
}

LumoDisclosureRow::LumoDisclosureRow(const QString& title, LumoFlag isExpanded, Options options, QWidget* parent)
    : LumoControl(parent), titleText_(title), flag_(std::move(isExpanded)), options_(std::move(options)) {
    setText(title);
    expanded_ = flag_.get && flag_.get();
    indicator_ = new LumoDisclosureIndicator(expanded_, this);
    if (options_.trailing) options_.trailing->setParent(this);
    QStringList spoken{title};
    if (options_.count) spoken << QString::number(*options_.count);
    if (options_.detail) spoken << *options_.detail;
    if (options_.trailing && !options_.trailing->accessibleName().isEmpty()) spoken << options_.trailing->accessibleName();
    setAccessibleName(spoken.join(", "));
    setAccessibleDescription(accessibleHint());
    connect(this, &QAbstractButton::clicked, this, [this] { toggle(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    resize(sizeHint());
}

QString LumoDisclosureRow::accessibleHint() const {
    return options_.onToggleAll ? QStringLiteral("Alt-click to expand or collapse all") : QString();
}

LumoTextStyle LumoDisclosureRow::titleStyle() const {
    return options_.style == Style::row ? LumoType::secondary() : LumoType::groupLabel();
}

std::optional<LumoFontWeight> LumoDisclosureRow::titleWeight() const {
    if (options_.style == Style::row) return LumoFontWeight::medium;
    return std::nullopt;
}

QRectF LumoDisclosureRow::lineRect() const {
    // section: the button sits 12 points in from each side and pads its line 4 points vertically;
    // row: the line is padded 12 and 8 inside the button, like a list row.
    if (options_.style == Style::section) return QRectF(rect()).adjusted(margin, 4, -margin, -4);
    return QRectF(rect()).adjusted(margin, 8, -margin, -8);
}

QSize LumoDisclosureRow::sizeHint() const {
    double w = margin * 2 + LumoOutlineMetrics::disclosureSize() + spacing;
    if (options_.dot) w += 8 + spacing;
    w += LumoText::width(titleText_, titleStyle(), titleWeight()) + spacing;
    if (options_.count) w += LumoText::width(QString::number(*options_.count), cellStyle()) + spacing;
    if (options_.detail) w += LumoText::width(*options_.detail, LumoType::caption()) + spacing;
    if (options_.trailing) w += options_.trailing->sizeHint().width() + spacing;
    double h = std::max(LumoText::height(titleStyle(), 1, titleWeight()), LumoOutlineMetrics::disclosureSize());
    if (options_.trailing) h = std::max(h, double(options_.trailing->sizeHint().height()));
    if (options_.style == Style::section) return {up(w), up(h + 8)};
    return {up(w), up(std::max(36.0, h + 16))};
}

const LumoDisclosureRow& LumoDisclosureRow::laidOut() const {
    if (laidOutSize_ != size()) const_cast<LumoDisclosureRow*>(this)->layoutParts();
    return *this;
}

void LumoDisclosureRow::layoutParts() {
    laidOutSize_ = size();
    const QRectF line = lineRect();
    const double mid = line.center().y();
    double x = line.left(), right = line.right();
    const double ds = LumoOutlineMetrics::disclosureSize();
    indicator_->move(int(std::round(x)), int(std::round(mid - ds / 2)));
    x += ds + spacing;
    if (options_.dot) {
        dot_ = QRectF(x, mid - 4, 8, 8);
        x += 8 + spacing;
    }
    if (QWidget* t = options_.trailing) {
        const QSize s = t->sizeHint();
        t->setGeometry(int(std::round(right - s.width())), int(std::round(mid - s.height() / 2.0)), s.width(), s.height());
        right -= s.width() + spacing;
    }
    right -= spacing;  // the spacer's least length
    // The title keeps its width first; the count and then the detail give way.
    const double th = LumoText::height(titleStyle(), 1, titleWeight());
    const double tw = std::min(LumoText::width(titleText_, titleStyle(), titleWeight()), std::max(0.0, right - x));
    title_ = QRectF(x, mid - th / 2, tw, th);
    x += tw + spacing;
    const double ch = LumoText::height(LumoType::caption());
    if (options_.count) {
        const double cw = std::min(LumoText::width(QString::number(*options_.count), cellStyle()), std::max(0.0, right - x));
        count_ = QRectF(x, mid - ch / 2, cw, ch);
        x += cw + spacing;
    }
    if (options_.detail) {
        const double dw = std::min(LumoText::width(*options_.detail, LumoType::caption()), std::max(0.0, right - x));
        detail_ = QRectF(x, mid - ch / 2, dw, ch);
    }
}

void LumoDisclosureRow::resizeEvent(QResizeEvent* e) {
    layoutParts();
    LumoControl::resizeEvent(e);
}

QPainterPath LumoDisclosureRow::hitShape() const {
    QPainterPath r;
    r.addRect(options_.style == Style::section ? QRectF(rect()).adjusted(margin, 0, -margin, 0) : QRectF(rect()));
    return r;
}

bool LumoDisclosureRow::lumoReportsHighlight() const {
    return options_.style == Style::row && (pressedLook() || hoveredLook());
}

void LumoDisclosureRow::mouseReleaseEvent(QMouseEvent* e) {
    clickModifiers_ = e->modifiers();
    LumoControl::mouseReleaseEvent(e);
    clickModifiers_.reset();
    LumoRowHighlight::changed(this);
}

void LumoDisclosureRow::keyReleaseEvent(QKeyEvent* e) {
    clickModifiers_ = e->modifiers();
    LumoControl::keyReleaseEvent(e);
    clickModifiers_.reset();
}

void LumoDisclosureRow::enterEvent(QEnterEvent* e) {
    LumoControl::enterEvent(e);
    LumoRowHighlight::changed(this);
}

void LumoDisclosureRow::leaveEvent(QEvent* e) {
    LumoControl::leaveEvent(e);
    LumoRowHighlight::changed(this);
}

void LumoDisclosureRow::toggle() {
    const bool next = !(flag_.get && flag_.get());
    const Qt::KeyboardModifiers mods = clickModifiers_.value_or(QGuiApplication::queryKeyboardModifiers());
    const bool all = LumoOutlineMetrics::togglesAll(mods, bool(options_.onToggleAll));
    withLumoMotion(LumoRecipe::ListStagger::enter(), environment().reduceMotion, [&] {
        if (all) options_.onToggleAll(next);
        else if (flag_.set) flag_.set(next);
    });
    refresh();
}

void LumoDisclosureRow::refresh() {
    expanded_ = flag_.get && flag_.get();
    indicator_->setExpanded(expanded_);
    update();
}

void LumoDisclosureRow::paintControl(QPainter& p, const LumoEnvironment& env) {
    if (options_.style == Style::section) {
        const QRectF button = QRectF(rect()).adjusted(margin, 0, -margin, 0);
        std::optional<QColor> plate;
        if (pressedLook()) plate = env.color(LumoColor::statePressed());
        else if (isEnabled() && (hoverAmount() > 0 || hoveredLook())) {
            plate = scaledAlpha(env.color(LumoColor::stateHover()), hoveredLook() ? std::max(hoverAmount(), env.showsHover ? 1.0 : 0.0) : hoverAmount());
        }
        if (plate) LumoPaint::fill(p, button, 8, *plate);
    } else {
        const bool pressed = pressedLook();
        QColor pill = LumoListRowMetrics::fill(false, false, pressed, env.colorScheme);
        if (!pressed && isEnabled()) {
            const double amount = hoveredLook() ? std::max(hoverAmount(), env.showsHover ? 1.0 : 0.0) : hoverAmount();
            if (amount > 0) pill = scaledAlpha(env.color(LumoColor::stateHover()), amount);
        }
        if (pill.alpha() > 0) p.fillPath(LumoListRowMetrics::highlightShape(LumoListRowMetrics::pillRect(QRectF(rect()))), pill);
    }
    laidOut();
    if (options_.dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(*options_.dot);
        p.drawEllipse(dot_);
    }
    const LumoGlassTheme& theme = env.theme;
    LumoText::draw(p, title_, titleText_, titleStyle(), theme.ink(), Qt::AlignLeft | Qt::AlignVCenter, 1, titleWeight());
    if (options_.count) LumoText::draw(p, count_, QString::number(*options_.count), cellStyle(), theme.ink3());
    if (options_.detail) LumoText::draw(p, detail_, *options_.detail, LumoType::caption(), theme.ink3());
}

LumoOutlineSection::LumoOutlineSection(const QString& title, LumoFlag isExpanded, Options options, QWidget* parent)
    : QWidget(parent), flag_(std::move(isExpanded)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    // The row writes the caller's flag and then this section shows or hides its box.
    LumoFlag rowFlag{flag_.get, [this](bool v) {
                         if (flag_.set) flag_.set(v);
                         refresh();
                     }};
    row_ = new LumoDisclosureRow(title, rowFlag,
                                 {options.dot, options.count, options.detail, LumoDisclosureRow::Style::section,
                                  std::move(options.onToggleAll), nullptr},
                                 this);
    top->addWidget(row_, 1);
    if (options.trailing) top->addWidget(options.trailing);
    column->addLayout(top);
    group_ = new LumoGroup(std::nullopt, std::nullopt, false, this);
    if (options.primaryHeading || !options.columns.empty()) {
        heading_ = new LumoOutlineHeadingRow(options.primaryHeading, options.columns, options.headingInset);
        group_->addRow(heading_);
    }
    column->addWidget(group_);
    refresh();
}

void LumoOutlineSection::refresh() {
    const bool open = flag_.get && flag_.get();
    group_->setVisible(open);
    row_->refresh();
}

LumoHighlightRow::LumoHighlightRow(QWidget* content, bool selected, QWidget* parent)
    : QWidget(parent), selected_(selected), hover_(0) {
    setAttribute(Qt::WA_Hover);
    hover_.setOnFrame([this] { update(); });
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    if (content) l->addWidget(content);
}

void LumoHighlightRow::setSelected(bool selected) {
    selected_ = selected;
    LumoRowHighlight::changed(this);
    update();
}

void LumoHighlightRow::setPointerInside(bool inside) {
    if (inside == hovered_) return;
    hovered_ = inside;
    hover_.set(inside ? 1 : 0, (inside ? LumoRecipe::Hover::in() : LumoRecipe::Hover::out())
                                   .animation(LumoEnvironment::of(this).reduceMotion));
    LumoRowHighlight::changed(this);
    update();
}

QColor LumoHighlightRow::pillColor(const LumoEnvironment& env) const {
    if (selected_) return env.color(LumoColor::rowSelected());
    const double amount = env.showsHover ? 1.0 : hover_.value();
    if (amount <= 0) return Qt::transparent;
    return scaledAlpha(env.color(LumoColor::stateHover()), amount);
}

bool LumoHighlightRow::lumoReportsHighlight() const {
    return selected_ || hovered_ || LumoEnvironment::of(this).showsHover;
}

void LumoHighlightRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor pill = pillColor(LumoEnvironment::of(this));
    if (pill.alpha() > 0) p.fillPath(LumoListRowMetrics::highlightShape(LumoListRowMetrics::pillRect(QRectF(rect()))), pill);
}

void LumoHighlightRow::enterEvent(QEnterEvent* e) {
    setPointerInside(true);
    QWidget::enterEvent(e);
}

void LumoHighlightRow::leaveEvent(QEvent* e) {
    setPointerInside(false);
    QWidget::leaveEvent(e);
}

}  // namespace tandril::lumo
