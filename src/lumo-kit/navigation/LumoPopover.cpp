#include "lumo-kit/navigation/LumoPopover.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace tandril::lumo {
namespace {

constexpr double rowPad = 8, rowRadius = 8, columnSpacing = 8, textSpacing = 2;

LumoTextStyle metaStyle() {
    LumoTextStyle s = LumoType::caption();
    s.tabular = true;
    return s;
}

LumoFontWeight titleWeight(const LumoPopoverRow::Options& o) {
    return o.unread.value_or(false) ? LumoFontWeight::semibold : LumoFontWeight::regular;
}

double ascent(const LumoTextStyle& style, std::optional<LumoFontWeight> weight = std::nullopt) {
    return QFontMetricsF(LumoText::font(style, weight)).ascent();
}

int ceilInt(double v) { return int(std::ceil(v - 1e-9)); }

QSize preferred(const QWidget* w) { return lumoPreferredSize(w); }

}  // namespace

QSizeF LumoCappedHeight::size(const std::optional<QSizeF>& child, std::optional<double> proposedWidth) const {
    if (!child) return {0, 0};
    const double width = proposedWidth ? *proposedWidth : child->width();
    return {width, max < child->height() ? max : child->height()};
}

// Section header ---------------------------------------------------------------------------------

LumoPopoverSectionHeader::LumoPopoverSectionHeader(const QString& title, bool first, QWidget* parent)
    : QWidget(parent), title_(title), first_(first) {
    lumoInstallAccessibility();
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRectF LumoPopoverSectionHeader::textRect() const {
    return QRectF(8, first_ ? 4 : 12, std::max(0, width() - 16), LumoText::height(LumoType::groupLabel()));
}

QSize LumoPopoverSectionHeader::sizeHint() const {
    const LumoTextStyle s = LumoType::groupLabel();
    return {ceilInt(16 + LumoText::width(title_, s)), ceilInt((first_ ? 4 : 12) + LumoText::height(s) + 4)};
}

void LumoPopoverSectionHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    LumoText::draw(p, textRect(), title_, LumoType::groupLabel(), env.theme.ink3());
}

// Empty state ------------------------------------------------------------------------------------

LumoPopoverEmpty::LumoPopoverEmpty(LumoSymbolName symbol, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent), symbol_(symbol), title_(title), message_(message) {
    lumoInstallAccessibility();
    QStringList spoken;
    if (!title.isEmpty()) spoken << title;
    if (!message.isEmpty()) spoken << message;
    setAccessibleName(spoken.join(", "));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int LumoPopoverEmpty::heightForWidth(int width) const {
    const double tw = textWidth(width);
    const int lines = LumoText::lineCount(message_, LumoType::secondary(), tw, 1 << 20);
    return ceilInt(16 + 36 + 8 + LumoText::height(LumoType::strong()) + 8 +
                   LumoText::height(LumoType::secondary(), lines) + 24);
}

QRectF LumoPopoverEmpty::glyphRect() const { return QRectF((width() - 36) / 2.0, 16, 36, 36); }

void LumoPopoverEmpty::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoGlassTheme theme = LumoEnvironment::of(this).theme;
    const QRectF g = glyphRect();
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color("color-key-tint", LumoColor::keyTint()));
    p.drawEllipse(g);
    LumoSymbol::paint(p, QRectF(g.center() - QPointF(10, 10), QSizeF(20, 20)), symbol_, LumoNumber::symbolWeightSemibold,
                      theme.keyInk());
    const double tw = textWidth(width());
    const double th = LumoText::height(LumoType::strong());
    LumoText::draw(p, QRectF(24, g.bottom() + 8, tw, th), title_, LumoType::strong(), theme.ink(), Qt::AlignHCenter | Qt::AlignTop);
    const int lines = LumoText::lineCount(message_, LumoType::secondary(), tw, 1 << 20);
    LumoText::draw(p, QRectF(24, g.bottom() + 8 + th + 8, tw, LumoText::height(LumoType::secondary(), lines)), message_,
                   LumoType::secondary(), theme.ink2(), Qt::AlignHCenter | Qt::AlignTop, lines);
}

// Row --------------------------------------------------------------------------------------------

LumoPopoverRow::LumoPopoverRow(const QString& title, Options options, std::function<void()> action, QWidget* accessory,
                               QWidget* parent)
    : LumoControl(parent), title_(title), options_(std::move(options)), action_(std::move(action)), accessory_(accessory) {
    setText(title);
    setAccessibleName(accessibilityLabel(title_, options_));
    if (accessory_) accessory_->setParent(this);
    if (action_) {
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (action_) action_();
        });
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    resize(sizeHint());
}

QColor LumoPopoverRow::fill(bool hasAction, bool hovered, bool pressed, LumoColorScheme scheme) {
    if (!hasAction) return Qt::transparent;
    if (pressed) return LumoColor::statePressed().resolve(scheme);
    if (hovered) return LumoColor::stateHover().resolve(scheme);
    return Qt::transparent;
}

QColor LumoPopoverRow::currentFill(const LumoEnvironment& env) const {
    if (!hasAction()) return Qt::transparent;
    if (pressedLook()) return fill(true, false, true, env.colorScheme);
    if (!isEnabled()) return Qt::transparent;
    const double amount = env.showsHover ? 1.0 : hoverAmount();
    return amount > 0 ? scaledAlpha(env.color(LumoColor::stateHover()), amount) : QColor(Qt::transparent);
}

QString LumoPopoverRow::accessibilityLabel(const QString& title, const Options& o) {
    QStringList parts;
    if (o.unread.value_or(false)) parts << QObject::tr("Unread");
    if (o.struck) parts << QObject::tr("Undone");
    if (!title.isEmpty()) parts << title;
    if (o.detail && !o.detail->isEmpty()) parts << *o.detail;
    if (o.meta && !o.meta->isEmpty()) parts << *o.meta;
    return parts.join(", ");
}

int LumoPopoverRow::detailLimit() const {
    // A limit below 1 would hide the detail it was asked to show; it means no limit here.
    if (options_.detailLines < 1) return 1 << 20;
    return int(std::min<long long>(options_.detailLines, 1 << 20));
}

double LumoPopoverRow::accessoryIndent() const {
    return (options_.unread ? 16 : 0) + (options_.symbol ? 32 : 0);
}

LumoPopoverRow::Geometry LumoPopoverRow::layoutFor(double width) const {
    Geometry g;
    const double inner = std::max(0.0, width - 2 * rowPad);
    const QSize acc = preferred(accessory_);
    const bool beside = accessory_ && !options_.accessoryBelow;
    const double mainWidth = beside ? std::max(0.0, inner - acc.width() - columnSpacing) : inner;

    // The content, laid out from (0, 0) of the main part, top-aligned.
    double x = 0, contentHeight = 0;
    if (options_.unread) {
        g.dot = QRectF(x, 8, 8, 8);
        x += 8 + columnSpacing;
        contentHeight = 24;
    }
    if (options_.symbol) {
        g.glyph = QRectF(x, 0, 24, 24);
        x += 24 + columnSpacing;
        contentHeight = 24;
    }
    const double textWidth = std::max(0.0, mainWidth - x);
    const LumoTextStyle titleStyle = LumoType::secondary();
    const LumoFontWeight weight = titleWeight(options_);
    double metaWidth = 0;
    if (options_.meta) metaWidth = LumoText::width(*options_.meta, metaStyle());
    const double titleWidth = std::max(0.0, textWidth - (options_.meta ? metaWidth + columnSpacing : 0));
    g.titleLines = std::max(1, LumoText::lineCount(title_, titleStyle, titleWidth, 2, weight));
    g.title = QRectF(x, textSpacing, titleWidth, LumoText::height(titleStyle, g.titleLines, weight));
    if (options_.meta) {
        // On the title's first baseline.
        const double top = textSpacing + ascent(titleStyle, weight) - ascent(metaStyle());
        g.meta = QRectF(x + titleWidth + columnSpacing, top, metaWidth, LumoText::height(metaStyle()));
    }
    double textBottom = g.title.bottom();
    if (options_.detail && !options_.detail->isEmpty()) {
        g.detailLines = std::max(1, LumoText::lineCount(*options_.detail, LumoType::caption(), textWidth, detailLimit()));
        g.detail = QRectF(x, textBottom + textSpacing, textWidth, LumoText::height(LumoType::caption(), g.detailLines));
        textBottom = g.detail.bottom();
    }
    contentHeight = std::max(contentHeight, textBottom);
    g.main = QRectF(0, 0, mainWidth, contentHeight);

    double arrangement = contentHeight;
    QPointF mainAt(rowPad, rowPad);
    if (beside) {
        arrangement = std::max(contentHeight, double(acc.height()));
        mainAt.ry() += (arrangement - contentHeight) / 2;
        g.accessory = QRectF(rowPad + mainWidth + columnSpacing, rowPad + (arrangement - acc.height()) / 2, acc.width(),
                             acc.height());
    } else if (accessory_) {
        const double indent = accessoryIndent();
        g.accessory = QRectF(rowPad + indent, rowPad + contentHeight + columnSpacing, std::max(0.0, inner - indent),
                             acc.height());
        arrangement = contentHeight + columnSpacing + acc.height();
    }
    for (QRectF* r : {&g.main, &g.dot, &g.glyph, &g.title, &g.meta, &g.detail}) {
        if (!r->isNull()) r->translate(mainAt);
    }
    g.height = arrangement + 2 * rowPad;
    return g;
}

QRectF LumoPopoverRow::titleRect() const { return layoutFor(width()).title; }
QRectF LumoPopoverRow::metaRect() const { return layoutFor(width()).meta; }
QRectF LumoPopoverRow::detailRect() const { return layoutFor(width()).detail; }
QRectF LumoPopoverRow::dotRect() const { return layoutFor(width()).dot; }
QRectF LumoPopoverRow::glyphRect() const { return layoutFor(width()).glyph; }

int LumoPopoverRow::heightForWidth(int width) const { return ceilInt(layoutFor(width).height); }

QSize LumoPopoverRow::sizeHint() const {
    const int w = width() > 0 && testAttribute(Qt::WA_Resized) ? width() : 344;
    return {w, heightForWidth(w)};
}

void LumoPopoverRow::resizeEvent(QResizeEvent* e) {
    if (accessory_) accessory_->setGeometry(layoutFor(width()).accessory.toRect());
    LumoControl::resizeEvent(e);
}

void LumoPopoverRow::mousePressEvent(QMouseEvent* e) {
    if (!hasAction()) {
        e->ignore();
        return;
    }
    LumoControl::mousePressEvent(e);
}

void LumoPopoverRow::keyPressEvent(QKeyEvent* e) {
    if (!hasAction()) {
        e->ignore();
        return;
    }
    LumoControl::keyPressEvent(e);
}

void LumoPopoverRow::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QColor f = currentFill(env);
    if (f.alpha() > 0) LumoPaint::fill(p, QRectF(rect()), rowRadius, f);
    const LumoGlassTheme& theme = env.theme;
    const Geometry g = layoutFor(width());
    if (accessory_) accessory_->setGeometry(g.accessory.toRect());
    p.setPen(Qt::NoPen);
    if (options_.unread && *options_.unread) {
        p.setBrush(theme.keyIndicator());
        p.drawEllipse(g.dot);
    }
    if (options_.symbol) {
        p.setBrush(theme.control());
        p.drawEllipse(g.glyph);
        const double s = LumoType::secondary().size;
        LumoSymbol::paint(p, QRectF(g.glyph.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), *options_.symbol, 2.0,
                          options_.struck ? theme.ink3() : theme.keyInk());
    }
    const LumoFontWeight weight = titleWeight(options_);
    const QColor titleInk = options_.struck ? theme.ink3() : theme.ink();
    LumoText::draw(p, g.title, title_, LumoType::secondary(), titleInk, Qt::AlignLeft | Qt::AlignTop, g.titleLines, weight);
    if (options_.struck && !title_.isEmpty()) {
        // A solid line through the middle of each title line, as long as that line's text.
        const LumoTextStyle s = LumoType::secondary();
        const QFontMetricsF fm(LumoText::font(s, weight));
        const double lineHeight = LumoText::height(s, 1, weight) + s.lineSpacing();
        const double full = LumoText::width(title_, s, weight);
        for (int i = 0; i < g.titleLines; ++i) {
            const double len = g.titleLines == 1 ? std::min(full, g.title.width()) : g.title.width();
            const double y = g.title.top() + i * lineHeight + fm.ascent() - fm.xHeight() / 2;
            p.fillRect(QRectF(g.title.left(), y - 0.5, len, 1), theme.ink3());
        }
    }
    if (options_.meta) LumoText::draw(p, g.meta, *options_.meta, metaStyle(), theme.ink3(), Qt::AlignLeft | Qt::AlignTop);
    if (g.detailLines > 0) {
        LumoText::draw(p, g.detail, *options_.detail, LumoType::caption(), theme.ink2(), Qt::AlignLeft | Qt::AlignTop,
                       g.detailLines);
    }
}

// Panel ------------------------------------------------------------------------------------------

double LumoPopoverPanel::headerHeight() {
    const LumoTextStyle s = LumoType::panelTitle();
    return s.size * s.lineHeight + 16 + 8;
}

LumoPopoverPanel::LumoPopoverPanel(const QString& title, bool isEmpty, QWidget* trailing, std::vector<QWidget*> rows,
                                   QWidget* empty, QWidget* parent)
    : QWidget(parent), title_(title), isEmpty_(isEmpty), trailing_(trailing), empty_(empty), rows_(std::move(rows)) {
    lumoInstallAccessibility();
    LumoEnvironment::setSurface(this, LumoSurface::float_);
    if (trailing_) trailing_->setParent(this);
    listContent_ = new QWidget;
    auto* column = new QVBoxLayout(listContent_);
    column->setContentsMargins(8, 0, 8, 8);
    column->setSpacing(0);
    for (QWidget* row : rows_) {
        if (row) column->addWidget(row);
    }
    list_ = new QScrollArea(this);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setWidgetResizable(true);
    list_->setWidget(listContent_);
    list_->viewport()->setAutoFillBackground(false);
    listContent_->setAutoFillBackground(false);
    if (empty_) empty_->setParent(this);
    list_->setVisible(!isEmpty_);
    if (empty_) empty_->setVisible(isEmpty_);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    resize(sizeHint());
}

QRectF LumoPopoverPanel::titleRect() const {
    const LumoTextStyle s = LumoType::panelTitle();
    double room = LumoLayout::desktopPopoverWidth - 32 - 16;  // spacing and the spacer's least length
    if (trailing_) room -= preferred(trailing_).width() + 8;
    room = std::max(0.0, room);
    const int lines = std::max(1, LumoText::lineCount(title_, s, room, 1 << 20));
    return QRectF(16, 16, room, LumoText::height(s, lines));
}

double LumoPopoverPanel::titleLineHeight() const {
    const QRectF t = titleRect();
    double bottom = t.bottom();
    if (trailing_) {
        const double firstLine = LumoText::height(LumoType::panelTitle());
        const double h = preferred(trailing_).height();
        bottom = std::max(bottom, 16 + (firstLine - h) / 2 + h);
        bottom = std::max(bottom, 16 + h);
    }
    return bottom + 8;
}

double LumoPopoverPanel::rowsHeight() const {
    const int inner = int(LumoLayout::desktopPopoverWidth) - 16;
    double h = 8;
    for (QWidget* row : rows_) {
        if (!row) continue;
        h += row->hasHeightForWidth() ? row->heightForWidth(inner) : preferred(row).height();
    }
    return h;
}

int LumoPopoverPanel::heightForWidth(int) const {
    double content = 0;
    if (isEmpty_) {
        if (empty_) content = empty_->hasHeightForWidth() ? empty_->heightForWidth(int(LumoLayout::desktopPopoverWidth))
                                                         : preferred(empty_).height();
    } else {
        const LumoCappedHeight cap{listCap()};
        content = cap.size(QSizeF(LumoLayout::desktopPopoverWidth, rowsHeight()), LumoLayout::desktopPopoverWidth).height();
    }
    return ceilInt(titleLineHeight() + content);
}

QSize LumoPopoverPanel::sizeHint() const { return {int(LumoLayout::desktopPopoverWidth), heightForWidth(0)}; }

void LumoPopoverPanel::place() {
    const double top = titleLineHeight();
    const int w = int(LumoLayout::desktopPopoverWidth);
    if (trailing_) {
        const QSize s = preferred(trailing_);
        const double firstLine = LumoText::height(LumoType::panelTitle());
        trailing_->setGeometry(w - 16 - s.width(), int(std::round(16 + std::max(0.0, (firstLine - s.height()) / 2))),
                               s.width(), s.height());
    }
    if (isEmpty_) {
        if (empty_) empty_->setGeometry(0, int(std::round(top)), w, std::max(0, height() - int(std::round(top))));
    } else {
        list_->setGeometry(0, int(std::round(top)), w, std::max(0, height() - int(std::round(top))));
    }
}

void LumoPopoverPanel::resizeEvent(QResizeEvent*) { place(); }

void LumoPopoverPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const QRectF t = titleRect();
    LumoText::draw(p, t, title_, LumoType::panelTitle(), env.theme.ink(), Qt::AlignLeft | Qt::AlignTop,
                   std::max(1, LumoText::lineCount(title_, LumoType::panelTitle(), t.width(), 1 << 20)));
}

// Glass ------------------------------------------------------------------------------------------

QColor LumoPopoverGlass::color(const LumoEnvironment& env) {
    QColor c = env.theme.color("color-float-sheet", LumoColor::floatSheet().resolve(env.colorScheme));
    if (!env.reduceTransparency) c.setAlphaF(float(c.alphaF() * 0.94));
    return c;
}

LumoPopoverGlass::LumoPopoverGlass(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content_) layout->addWidget(content_);
    if (!parent) setAttribute(Qt::WA_TranslucentBackground);
}

void LumoPopoverGlass::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A translucent window takes the colour as it is; inside another view it lies over what is below.
    if (isWindow()) p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), color(LumoEnvironment::of(this)));
}

}  // namespace tandril::lumo
