#include "app/views/DeviceMenuList.h"

#include "app/style/AppSymbols.h"
#include "app/views/MenuButtonStyles.h"
#include "app/views/MenuWidgets.h"
#include "lumo-kit/controls/LumoCanvasAccessibility.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "app/roster/AndroidWait.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tandril {

using namespace lumo;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A row: its content inset from the highlight's edge, the picture, then the lines of text.
constexpr double insetX = 10;
constexpr double insetY = LumoSpace::space8;
constexpr double afterTile = 10;
constexpr double tileSide = LumoSpace::space32;
constexpr double lineGap = 2;  // between the name, the state line and the microphone line
constexpr double iconGap = 5;  // between route icons
constexpr double partGap = LumoSpace::space4;
constexpr double spinnerSide = 14;
constexpr int rowGap = 2;

// A line of text is as tall as its font's line, as a label of it would be.
int nameHeight() {
    static const int height = QFontMetrics(LumoText::font(LumoType::secondary())).height();
    return height;
}
double glyphSide() { return LumoType::caption().size; }
int captionLine() {
    static const int height = std::max(QFontMetrics(LumoText::font(LumoType::caption())).height(), int(std::ceil(glyphSide())));
    return height;
}

int heightOf(const DeviceMenuList::Row& row) {
    const int content = int(2 * insetY) + nameHeight() + int(lineGap) + captionLine() + (row.mic ? int(lineGap) + captionLine() : 0);
    return std::max(int(LumoDensity::touchRow), content);
}

QColor resolved(const LumoColorToken& token, LumoColorScheme scheme) { return token.resolve(scheme); }

// A row that is changing shows a spinner, unless it reports a problem.
bool turnsSpinner(const DeviceMenuList::Row& r) { return !r.state.problem && r.state.working; }

}  // namespace

bool DeviceMenuList::Row::looksLike(const Row& other) const {
    return entry.id == other.entry.id && entry.name == other.entry.name && entry.kind == other.entry.kind &&
           entry.usbID.has_value() == other.entry.usbID.has_value() && entry.networkID.has_value() == other.entry.networkID.has_value() &&
           icons == other.icons && state == other.state && mic == other.mic && selected == other.selected;
}

DeviceMenuList::DeviceMenuList(std::function<void(const DeviceMenuState::DeviceEntry&)> chosen, QWidget* parent)
    : QWidget(parent), chosen_(std::move(chosen)), hoverIn_(0), hoverOut_(0) {
    setObjectName("deviceRows");
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // The list's column takes the keyboard; the rows are chosen by the pointer or the arrow keys there.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    hoverIn_.setOnFrame([this] { updateRow(hovered_); });
    hoverOut_.setOnFrame([this] { updateRow(leaving_); });
    // To assistive technologies, a push button per row, named as the row reads.
    lumoCanvasAccessibility(
        this, QAccessible::List, QStringLiteral("Devices"), [this] { return count(); },
        [this](int index) {
            LumoCanvasItem item;
            item.role = QAccessible::Button;
            item.name = accessibleName(index);
            item.rect = rowRect(index);
            item.selectable = true;
            item.selected = row(index).selected;
            item.offscreen = !visibleRegion().boundingRect().intersects(item.rect);
            item.actions = {QAccessibleActionInterface::pressAction()};
            item.key = q(row(index).entry.id);
            return item;
        },
        [this](const LumoCanvasItem& item, const QString& action) {
            if (action != QAccessibleActionInterface::pressAction()) return;
            if (const auto index = indexOf(item.key.toString().toStdString()); index && chosen_) chosen_(row(*index).entry);
        });
}

DeviceMenuList::~DeviceMenuList() { MenuSpinner::unfollow(this); }

void DeviceMenuList::setRows(std::vector<Row> rows) {
    bool sameShape = rows.size() == rows_.size();
    for (std::size_t i = 0; sameShape && i < rows.size(); ++i) sameShape = heightOf(rows[i]) == heights_[i];
    std::vector<int> changed;
    if (sameShape)
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].looksLike(rows_[i])) changed.push_back(int(i));
    rows_ = std::move(rows);
    if (!pressed_.empty() && !indexOf(pressed_)) pressed_.clear();
    if (sameShape) {
        for (const int i : changed) update(rowRect(i));
    } else {
        layOut();
        updateGeometry();
        update();
    }
    followSpinners();
}

void DeviceMenuList::layOut() {
    tops_.clear();
    heights_.clear();
    int top = 0;
    for (const auto& row : rows_) {
        tops_.push_back(top);
        heights_.push_back(heightOf(row));
        top += heights_.back() + rowGap;
    }
}

std::optional<int> DeviceMenuList::indexOf(const std::string& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].entry.id == id) return int(i);
    return std::nullopt;
}

QString DeviceMenuList::accessibleName(int index) const {
    const Row& r = row(index);
    return q(DeviceMenuState::rowAccessibilityLabel(r.entry, r.state, r.mic));
}

QString DeviceMenuList::statusText(int index) const {
    const auto& s = row(index).state;
    return q(s.problem ? s.text.value_or("") : s.text.value_or(" "));
}

QRect DeviceMenuList::rowRect(int index) const {
    if (index < 0 || index >= count()) return {};
    return {0, tops_[std::size_t(index)], width(), heights_[std::size_t(index)]};
}

DeviceMenuList::Parts DeviceMenuList::parts(int index) const {
    const Row& r = row(index);
    Parts out;
    out.row = QRectF(rowRect(index));
    const QRectF content = out.row.adjusted(insetX, insetY, -insetX, -insetY);
    out.tile = QRectF(content.left(), content.center().y() - tileSide / 2, tileSide, tileSide);
    const double left = out.tile.right() + afterTile;
    const double right = std::max(left, content.right());
    const double lines = nameHeight() + lineGap + captionLine() + (r.mic ? lineGap + captionLine() : 0);
    double y = content.center().y() - lines / 2;
    out.name = QRectF(left, y, right - left, nameHeight());
    y += nameHeight() + lineGap;
    const double glyph = glyphSide();
    const double glyphTop = y + (captionLine() - glyph) / 2;
    double x = left;
    for (std::size_t i = 0; i < r.icons.size(); ++i) {
        out.icons.emplace_back(x, glyphTop, glyph, glyph);
        x += glyph + (i + 1 < r.icons.size() ? iconGap : 0);
    }
    if (!r.icons.empty()) x += partGap;
    if (r.state.problem) {
        out.warning = QRectF(x, glyphTop, glyph, glyph);
        x += glyph + partGap;
    } else if (r.state.working) {
        out.spinner = QRectF(x, y + (captionLine() - spinnerSide) / 2, spinnerSide, spinnerSide);
        x += spinnerSide + partGap;
    }
    out.status = QRectF(std::min(x, right), y, std::max(0.0, right - x), captionLine());
    if (r.mic) {
        y += captionLine() + lineGap;
        out.micIcon = QRectF(left, y + (captionLine() - glyph) / 2, glyph, glyph);
        const double textLeft = std::min(right, left + glyph + partGap);
        out.micText = QRectF(textLeft, y, right - textLeft, captionLine());
    }
    return out;
}

std::optional<int> DeviceMenuList::rowAt(QPoint point) const {
    if (point.x() < 0 || point.x() >= width()) return std::nullopt;
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), point.y());
    if (after == tops_.begin()) return std::nullopt;
    const int index = int(after - tops_.begin()) - 1;
    return rowRect(index).contains(point) ? std::optional(index) : std::nullopt;
}

QColor DeviceMenuList::fillOf(int index) const {
    const Row& r = row(index);
    const std::string& id = r.entry.id;
    const double hover = id == hovered_ ? hoverIn_.value() : id == leaving_ ? hoverOut_.value() : 0;
    return MenuHighlight::fill(r.selected, hover, id == pressed_ && pressInside_, LumoEnvironment::of(this).colorScheme);
}

QSize DeviceMenuList::sizeHint() const {
    const int height = tops_.empty() ? 0 : tops_.back() + heights_.back();
    return {int(2 * insetX + tileSide + afterTile) + 120, height};
}

QSize DeviceMenuList::minimumSizeHint() const { return {0, sizeHint().height()}; }

void DeviceMenuList::paintEvent(QPaintEvent* event) {
    if (rows_.empty()) return;
    const QRegion& exposed = event->region();
    const LumoEnvironment env = LumoEnvironment::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Row by row of what was asked for, not of its bounding rectangle: the spinners of rows far
    // apart turn without the rows between them being drawn again.
    const QRect bounds = exposed.boundingRect();
    // What lies behind a spinner's square is in the window's picture now, drawn before this paint.
    for (int i = 0; i < count(); ++i) {
        const auto spinner = turnsSpinner(row(i)) ? parts(i).spinner : std::nullopt;
        if (spinner) squares_.painted(*this, i, spinner->toAlignedRect(), exposed);
        else squares_.forget(i);
    }
    for (int i = rowAt({0, bounds.top()}).value_or(0); i < count() && tops_[std::size_t(i)] <= bounds.bottom(); ++i) {
        const QRegion inRow = exposed & rowRect(i);
        if (inRow.isEmpty()) continue;
        // A turn of its spinner: the highlight under it and the spinner, nothing else.
        const auto spinner = parts(i).spinner;
        if (spinner && (inRow - spinner->toAlignedRect()).isEmpty()) paintSpinner(p, i, env);
        else paintRow(p, i, env);
    }
}

void DeviceMenuList::paintSpinner(QPainter& p, int index, const LumoEnvironment& env) {
    const Parts at = parts(index);
    const QColor fill = fillOf(index);
    if (fill.alpha() > 0) p.fillPath(MenuHighlight::shape(at.row), fill);
    MenuSpinner::paint(p, at.spinner->topLeft(), resolved(LumoColor::ink3(), env.colorScheme));
}

void DeviceMenuList::setFocusRing(bool shown) {
    if (ring_ == shown) return;
    ring_ = shown;
    update();
}

void DeviceMenuList::paintRow(QPainter& p, int index, const LumoEnvironment& env) {
    const Row& r = row(index);
    const Parts at = parts(index);
    const LumoColorScheme scheme = env.colorScheme;
    const std::string& id = r.entry.id;
    const double hover = id == hovered_ ? hoverIn_.value() : id == leaving_ ? hoverOut_.value() : 0;
    const QColor fill = MenuHighlight::fill(r.selected, hover, id == pressed_ && pressInside_, scheme);
    if (fill.alpha() > 0) p.fillPath(MenuHighlight::shape(at.row), fill);
    const bool anySelected = std::any_of(rows_.begin(), rows_.end(), [](const Row& each) { return each.selected; });
    if (ring_ && (r.selected || (!anySelected && index == 0))) {
        const double w = LumoSize::borderFocus;
        p.strokePath(MenuHighlight::shape(at.row.adjusted(w / 2, w / 2, -w / 2, -w / 2)), QPen(env.theme.keyIndicator(), w));
    }

    p.drawPixmap(at.tile.topLeft(), tile(r.entry.kind, env, p.device()->devicePixelRatioF()));

    LumoText::draw(p, at.name, q(r.entry.name), LumoType::secondary(), resolved(LumoColor::ink(), scheme));
    const QColor ink3 = lumoInk(LumoInkRole::ink3, env.theme);
    for (std::size_t i = 0; i < r.icons.size(); ++i)
        LumoSymbol::paint(p, at.icons[i], lumoSymbol(r.icons[i].symbol), AppIcon::defaultWeight(), ink3);
    if (at.warning)
        LumoSymbol::paint(p, *at.warning, LumoSymbolName::statusWarning, LumoNumber::symbolWeightMedium,
                          resolved(LumoColor::warningText(), scheme));
    if (at.spinner) MenuSpinner::paint(p, at.spinner->topLeft(), resolved(LumoColor::ink3(), scheme));
    LumoText::draw(p, at.status, statusText(index), LumoType::caption(),
                   resolved(r.state.problem ? LumoColor::warningText() : LumoColor::ink3(), scheme));
    if (r.mic) {
        LumoSymbol::paint(p, *at.micIcon, lumoSymbol("mic.fill"), AppIcon::defaultWeight(), env.theme.ink());
        LumoText::draw(p, *at.micText, QStringLiteral("Phone microphone on"), LumoType::caption(), resolved(LumoColor::ink(), scheme));
    }
}

const QPixmap& DeviceMenuList::tile(AndroidDeviceKind kind, const LumoEnvironment& env, double scale) {
    const QString look = QStringLiteral("%1 %2 %3 %4 %5")
                             .arg(int(kind))
                             .arg(env.theme.control().rgba())
                             .arg(env.theme.paneRim().rgba())
                             .arg(env.theme.ink().rgba())
                             .arg(scale);
    const std::string key = look.toStdString();
    if (const auto found = tiles_.find(key); found != tiles_.end()) return found->second;
    // The looks of one appearance and scale are few; a change of wallpaper or appearance starts afresh.
    if (tiles_.size() >= 8) tiles_.clear();
    QPixmap picture(QSize(int(std::ceil(tileSide * scale)), int(std::ceil(tileSide * scale))));
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, tileSide, tileSide);
    LumoPaint::fill(p, square, LumoRadius::concentricMin, env.theme.control());
    LumoPaint::strokeInside(p, square, LumoRadius::concentricMin, 1, env.theme.paneRim());
    const double symbol = LumoType::body().size;
    const QPointF c = square.center();
    LumoSymbol::paint(p, QRectF(c.x() - symbol / 2, c.y() - symbol / 2, symbol, symbol), AndroidWaitDevice::symbol(kind),
                      LumoNumber::symbolWeightMedium, env.theme.ink());
    p.end();
    return tiles_.emplace(key, std::move(picture)).first->second;
}

bool DeviceMenuList::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    // A route icon says what it stands for; a state line that reports a problem reads whole.
    auto* help = static_cast<QHelpEvent*>(event);
    const auto index = rowAt(help->pos());
    if (index) {
        const Parts at = parts(*index);
        const QPointF point(help->pos());
        for (std::size_t i = 0; i < at.icons.size(); ++i) {
            if (!at.icons[i].contains(point)) continue;
            QToolTip::showText(help->globalPos(), plainToolTipText(q(row(*index).icons[i].tooltip)), this, at.icons[i].toAlignedRect());
            return true;
        }
        if (row(*index).state.problem && at.status.contains(point)) {
            QToolTip::showText(help->globalPos(), plainToolTipText(statusText(*index)), this, at.status.toAlignedRect());
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

void DeviceMenuList::updateRow(const std::string& id) {
    if (id.empty()) return;
    if (const auto index = indexOf(id)) update(rowRect(*index));
}

void DeviceMenuList::hover(std::optional<int> index) {
    const std::string id = index ? row(*index).entry.id : std::string();
    if (id == hovered_) return;
    const bool reduce = LumoEnvironment::of(this).reduceMotion;
    if (!hovered_.empty()) {
        updateRow(leaving_);
        leaving_ = hovered_;
        hoverOut_.set(hoverIn_.value(), std::nullopt);
        hoverOut_.set(0, LumoRecipe::Hover::out(), reduce);
    }
    hovered_ = id;
    hoverIn_.set(0, std::nullopt);
    if (!id.empty()) hoverIn_.set(1, LumoRecipe::Hover::in(), reduce);
    updateRow(leaving_);
    updateRow(hovered_);
}

void DeviceMenuList::mousePressEvent(QMouseEvent* event) {
    setFocusRing(false);  // the pointer took over from the keyboard
    const auto index = rowAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index) {
        event->ignore();
        return;
    }
    pressed_ = row(*index).entry.id;
    pressInside_ = true;
    updateRow(pressed_);
}

void DeviceMenuList::mouseMoveEvent(QMouseEvent* event) {
    const auto index = rowAt(event->position().toPoint());
    hover(index);
    if (!pressed_.empty()) {
        const bool inside = index && row(*index).entry.id == pressed_;
        if (inside != pressInside_) {
            pressInside_ = inside;
            updateRow(pressed_);
        }
    }
}

void DeviceMenuList::mouseReleaseEvent(QMouseEvent* event) {
    const std::string pressed = std::exchange(pressed_, std::string());
    if (pressed.empty()) {
        event->ignore();
        return;
    }
    updateRow(pressed);
    const auto index = rowAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index && row(*index).entry.id == pressed && chosen_) chosen_(row(*index).entry);
}

void DeviceMenuList::leaveEvent(QEvent* event) {
    hover(std::nullopt);
    QWidget::leaveEvent(event);
}

void DeviceMenuList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followSpinners();
}

void DeviceMenuList::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    followSpinners();
}

void DeviceMenuList::followSpinners() {
    // A row that is changing turns its spinner with every other spinner of the menu; a hidden list
    // wakes nothing.
    const bool spinning = isVisible() && std::any_of(rows_.begin(), rows_.end(), turnsSpinner);
    if (spinning == spinning_) return;
    spinning_ = spinning;
    if (!spinning) {
        MenuSpinner::unfollow(this);
        return;
    }
    MenuSpinner::follow(this, [this] { turnSpinners(); });
}

void DeviceMenuList::turnSpinners() {
    // The spinners in sight; those that cannot go straight are drawn at once in one paint, so the
    // tick that moved them is the only wake and what lies under them is drawn once for all.
    const QRegion visible = visibleRegion();
    const LumoEnvironment env = LumoEnvironment::of(this);
    QRegion through;
    for (int i = 0; i < count(); ++i) {
        // Only a changing row has one: the others' parts are not laid out for nothing.
        if (!turnsSpinner(row(i))) continue;
        const auto spinner = parts(i).spinner;
        if (!spinner) continue;
        const QRect square = spinner->toAlignedRect();
        if (!visible.intersects(square)) continue;
        if (!squares_.turn(*this, i, square, [&](QPainter& p) { paintSpinner(p, i, env); })) through += square;
    }
    through &= visible;
    if (!through.isEmpty()) squares_.repaintKeeping(*this, through);
}

}  // namespace tandril
