#include "app/settings/SettingsBlocks.h"

#include <utility>
#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QScrollBar>

#include "app/style/AppSymbols.h"
#include "app/style/LumoButtonStyle.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoShadow.h"

namespace tandril {

using lumo::LumoSymbolName;

QLabel* settingsText(const QString& text, const lumo::LumoTextStyle& style, const QColor& ink,
                     std::optional<lumo::LumoFontWeight> weight) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(lumo::LumoText::font(style, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink);
    label->setPalette(palette);
    // An ink of the theme follows the appearance from here on: the text keeps its role, not its colour.
    const auto theme = lumo::LumoEnvironment::of(label).theme;
    for (const auto role : {lumo::LumoInkRole::ink, lumo::LumoInkRole::ink2, lumo::LumoInkRole::ink3, lumo::LumoInkRole::keyInk}) {
        if (lumo::lumoInk(role, theme) == ink) {
            lumo::lumoFollowInk(*label, role);
            break;
        }
    }
    return label;
}

QLabel* settingsText(const QString& text, const lumo::LumoTextStyle& style, lumo::LumoInkRole ink,
                     std::optional<lumo::LumoFontWeight> weight) {
    auto* label = settingsText(text, style, lumo::lumoInk(ink, lumo::LumoEnvironment::of(nullptr).theme), weight);
    lumo::lumoFollowInk(*label, ink);
    return label;
}

const std::unordered_map<std::string, LumoSymbolName>& settingsSymbols() {
    static const std::unordered_map<std::string, LumoSymbolName> table = {
        {"smartphone", LumoSymbolName::objectPhone},
        {"display", LumoSymbolName::objectDisplay},
        {"cable.connector", LumoSymbolName::objectUsb},
        {"wifi", LumoSymbolName::statusWifi},
        {"rectangle.on.rectangle", LumoSymbolName::actionMirror},
        {"keyboard", LumoSymbolName::objectKeyboard},
        {"cursorarrow.click", LumoSymbolName::objectPointer},
        {"speaker.wave.2", LumoSymbolName::audioSpeaker},
        {"web.camera", LumoSymbolName::objectCamera},
        {"camera", LumoSymbolName::objectCamera},
        {"checkmark.shield", LumoSymbolName::objectShieldCheck},
    };
    return table;
}

LumoSymbolName settingsGlyph(std::string_view name) {
    const auto& table = settingsSymbols();
    if (auto found = table.find(std::string(name)); found != table.end()) return found->second;
    return lumoSymbol(name);
}

LumoSymbolName deviceKindGlyph(AndroidDeviceKind kind) {
    switch (kind) {
    case AndroidDeviceKind::tablet: return LumoSymbolName::objectTablet;
    case AndroidDeviceKind::foldable: return LumoSymbolName::objectFoldable;
    case AndroidDeviceKind::phone: break;
    }
    return LumoSymbolName::objectPhone;
}

double SettingsContentHeight::read(const QWidget* root) {
    double value = defaultValue;
    if (!root) return value;
    if (const auto* scroll = dynamic_cast<const SettingsScroll*>(root)) value = reduce(value, scroll->contentHeight());
    // A page column has no meta-object of its own: Qt's search by type would hand over every
    // scroll view, so each is checked for what it is.
    for (const auto* view : root->findChildren<const QScrollArea*>())
        if (const auto* scroll = dynamic_cast<const SettingsScroll*>(view)) value = reduce(value, scroll->contentHeight());
    return value;
}

// ---- SettingsScroll

namespace {
constexpr double pageSide = 28;
constexpr double pageBottom = 28;
}  // namespace

SettingsScroll::SettingsScroll(QWidget* parent) : QScrollArea(parent), column_(new QWidget), layout_(nullptr) {
    layout_ = new QVBoxLayout(column_);
    layout_->setSpacing(int(lumo::LumoSpace::space20));
    layout_->setContentsMargins(int(pageSide), int(lumo::LumoSpace::space8), int(pageSide), int(pageBottom));
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setWidget(column_);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: Tab goes to the page's controls, and the page follows them.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    column_->setAutoFillBackground(false);
    column_->installEventFilter(this);
}

void SettingsScroll::centreSoon(std::function<QWidget*()> target) {
    QTimer::singleShot(0, this, [this, target = std::move(target)] {
        if (QWidget* row = target()) {
            const int middle = row->mapTo(widget(), QPoint(0, row->height() / 2)).y();
            verticalScrollBar()->setValue(middle - viewport()->height() / 2);
        }
    });
}

void SettingsScroll::centreWhenFirstShown(std::function<QWidget*()> target) { firstShown_ = std::move(target); }

void SettingsScroll::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (auto target = std::exchange(firstShown_, nullptr)) centreSoon(std::move(target));
}

void SettingsScroll::addContent(QWidget* child) {
    // Children take the full width of the column.
    layout_->addWidget(child);
    report();
}

double SettingsScroll::contentHeight() const {
    const int width = viewport()->width() > 0 ? viewport()->width() : column_->sizeHint().width();
    if (layout_->hasHeightForWidth()) return layout_->totalHeightForWidth(width);
    return layout_->totalSizeHint().height();
}

bool SettingsScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == column_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) report();
    return QScrollArea::eventFilter(watched, event);
}

void SettingsScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    report();
}

void SettingsScroll::report() {
    reportedHeight.setIfChanged(contentHeight());
}

// ---- SettingsGroup

SettingsGroup::SettingsGroup(std::optional<QString> title, std::optional<QString> footer, bool iconRows,
                             QWidget* parent)
    : LumoGroup(std::move(title), std::move(footer), iconRows, parent), iconRows_(iconRows) {}

// ---- SettingsRow

SettingsRow::SettingsRow(std::optional<std::string> icon, const QString& title, std::optional<QString> detail,
                         Options options, QWidget* trailing, QWidget* parent)
    : QWidget(parent), highlighted_(options.highlighted) {
    lumo::LumoListRow::Options row;
    if (detail && !detail->isEmpty()) row.subtitle = *detail;
    if (icon) row.icon = lumoSymbol(*icon);
    row.accessory = trailing;
    row_ = new lumo::LumoListRow(title, std::move(row), this);
    // Only a row without a glyph lines its title up with the glyph rows.
    leadingInset_ = !icon && options.indented ? lumo::LumoDensity::desktopRowWell + lumo::LumoSpace::space8 : 0;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(int(leadingInset_), 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(row_);
}

void SettingsRow::setDetail(std::optional<QString> detail) { row_->setSubtitle(std::move(detail)); }

std::optional<QRectF> SettingsRow::highlightRect() const {
    if (!highlighted_) return std::nullopt;
    const double inset = lumo::LumoLayout::rowHighlightInset;
    return QRectF(rect()).adjusted(inset, 0, -inset, 0);
}

void SettingsRow::paintEvent(QPaintEvent*) {
    const auto pill = highlightRect();
    if (!pill) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto env = lumo::LumoEnvironment::of(this);
    p.fillPath(lumo::LumoListRowMetrics::highlightShape(*pill), lumo::LumoColor::rowSelected().resolve(env.colorScheme));
}

// ---- NextStepCard

NextStepCard::NextStepCard(const QString& title, const QString& detail, const QString& action, bool enabled,
                           std::function<void()> perform, QWidget* parent)
    : QWidget(parent) {
    const auto env = lumo::LumoEnvironment::of(this);
    const auto body = lumo::LumoType::body();
    glyph_ = new lumo::LumoSymbolView(LumoSymbolName::statusInfoCircle, body.size, lumo::LumoNumber::symbolWeightMedium);
    glyph_->setColor(lumo::LumoColor::warningText().resolve(env.colorScheme));
    glyph_->setFixedSize(int(body.size), int(body.size));

    title_ = new QLabel(title);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(lumo::LumoText::font(lumo::LumoType::secondary(), lumo::LumoFontWeight::medium));
    QPalette titleInk = title_->palette();
    titleInk.setColor(QPalette::WindowText, env.theme.ink());
    title_->setPalette(titleInk);

    detail_ = new QLabel(detail);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    detail_->setFont(lumo::LumoText::font(lumo::LumoType::caption()));
    QPalette detailInk = detail_->palette();
    detailInk.setColor(QPalette::WindowText, env.theme.ink2());
    detail_->setPalette(detailInk);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(title_);
    texts->addWidget(detail_);

    button_ = LumoButtonStyle{true}.make(action);
    button_->setEnabled(enabled);
    QObject::connect(button_, &QAbstractButton::clicked, this, [perform = std::move(perform)] {
        if (perform) perform();
    });

    const int gap = int(lumo::LumoSpace::space12);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(gap, gap, gap, gap);
    row->setSpacing(gap);
    row->addWidget(glyph_, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addSpacing(int(lumo::LumoSpace::space8));
    row->addWidget(button_, 0, Qt::AlignVCenter);

    setAccessibleName(QStringLiteral("Next step: %1").arg(title));
}

void NextStepCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto env = lumo::LumoEnvironment::of(this);
    QColor tint = lumo::LumoColor::warningInk().resolve(env.colorScheme);
    tint.setAlphaF(0.1f);
    lumo::LumoPaint::paneGlass(p, QRectF(rect()), lumo::LumoRadius::groupDesktop, tint, lumo::LumoShadow::pane(), true,
                               env);
}

// ---- StateChip

StateChip::StateChip(const QString& text, Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    switch (kind) {
    case Kind::success:
        content_ = new lumo::LumoTag(text, lumo::LumoTagMeaning::success, LumoSymbolName::statusCheck, this);
        break;
    case Kind::attention: content_ = new lumo::LumoTag(text, lumo::LumoTagMeaning::warning, std::nullopt, this); break;
    case Kind::neutral: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(lumo::LumoText::font(lumo::LumoType::caption()));
        QPalette ink = label->palette();
        ink.setColor(QPalette::WindowText, lumo::LumoEnvironment::of(this).theme.ink2());
        label->setPalette(ink);
        content_ = label;
        break;
    }
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize StateChip::sizeHint() const {
    return content_->sizeHint();
}

// ---- SidebarDeviceRow

SidebarDeviceRow::SidebarDeviceRow(const QString& name, AndroidDeviceKind kind, const QString& status, bool selected,
                                   std::function<void()> action, QWidget* parent)
    : LumoSidebarRow(name, deviceKindGlyph(kind),
                     [&] {
                         Options options;
                         options.subtitle = status;
                         options.selected = selected;
                         return options;
                     }(),
                     std::move(action), parent) {}

// ---- SettingsDeviceGlyph

SettingsDeviceGlyph::Drawing SettingsDeviceGlyph::drawing(AndroidDeviceKind kind, QSizeF frame) {
    const double side = std::max(0.0, std::min(frame.width(), frame.height()));
    return {deviceKindGlyph(kind), side, side >= 28 ? 1.5 : 1.75};
}

SettingsDeviceGlyph::SettingsDeviceGlyph(AndroidDeviceKind kind, QWidget* parent)
    : QWidget(parent), kind_(kind), symbol_(new lumo::LumoSymbolView(deviceKindGlyph(kind), 0, 1.75, this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SettingsDeviceGlyph::resizeEvent(QResizeEvent*) {
    const auto d = drawing(kind_, QSizeF(size()));
    symbol_->setSize(d.size);
    symbol_->setWeight(d.weight);
    const int side = int(d.size);
    symbol_->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}

// ---- SettingsSpinner

SettingsSpinner::SettingsSpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(16, 16);
    timer_->setInterval(50);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void SettingsSpinner::showEvent(QShowEvent*) {
    timer_->start();
}

void SettingsSpinner::hideEvent(QHideEvent*) {
    timer_->stop();
}

void SettingsSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(lumo::LumoEnvironment::of(this).theme.ink2(), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
}

// ---- SettingsIcon

SettingsIcon::SettingsIcon(std::string_view name, double size, double weight, QWidget* parent)
    : LumoSymbolView(settingsGlyph(name), size, weight, parent) {}

}  // namespace tandril
