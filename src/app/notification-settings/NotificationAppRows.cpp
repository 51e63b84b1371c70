#include "app/notification-settings/NotificationAppRows.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/notification-settings/NotificationSettingsRules.h"
#include "lumo-kit/controls/LumoCanvasAccessibility.h"
#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

namespace tandril {

namespace rules = notification_settings;

namespace {

QString toQString(const std::string& text) { return QString::fromStdString(text); }

// The row's parts, left to right: the icon well, the names, then the switch at the right edge.
constexpr double well = lumo::LumoDensity::desktopRowWell;
constexpr double gap = lumo::LumoSpace::space8;
constexpr double namesLeft = well + gap;
// The names keep a spacing, a spacer and a spacing from the switch.
constexpr double beforeSwitch = 3 * lumo::LumoSpace::space8;
constexpr double switchWidth = lumo::LumoDesktopSwitchGeometry::trackWidth;
constexpr double switchHeight = lumo::LumoDesktopSwitchGeometry::trackHeight;

const lumo::LumoTextStyle& titleStyle() {
    static const lumo::LumoTextStyle style = lumo::LumoType::secondary();
    return style;
}
const lumo::LumoTextStyle& packageStyle() {
    static const lumo::LumoTextStyle style = lumo::LumoType::label();
    return style;
}

}  // namespace

// --- NotificationAppModel ----------------------------------------------------------------------

NotificationAppModel::NotificationAppModel(std::shared_ptr<NotificationSettingsSource> source, std::string id,
                                           QObject* parent)
    : QAbstractListModel(parent), source_(std::move(source)), id_(std::move(id)) {}

void NotificationAppModel::setDevice(Device device, const QString& search) {
    beginResetModel();
    device_ = std::move(device);
    rows_ = rules::appListRows(device_, search);
    // An icon the phone has sent again with other bytes is decoded again.
    for (auto it = icons_.begin(); it != icons_.end();) {
        const auto bytes = device_.appIcons.find(it->first);
        const bool same = bytes == device_.appIcons.end() ? it->second.bytes.empty() : bytes->second == it->second.bytes;
        it = same ? std::next(it) : icons_.erase(it);
    }
    allowed_.assign(rows_.size(), false);
    decoded_.assign(rows_.size(), false);
    waiting_ = 0;
    nextWaiting_ = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        allowed_[i] = device_.preferences.allows(rows_[i].package);
        decoded_[i] = icons_.contains(rows_[i].package);
        if (!decoded_[i]) ++waiting_;
    }
    endResetModel();
}

int NotificationAppModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

Qt::ItemFlags NotificationAppModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
}

QVariant NotificationAppModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return toQString(app(row).label);
    case packageRole: return toQString(app(row).package);
    case Qt::CheckStateRole: return allowed(row) ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole: return icon(row) == Icon::picture ? QVariant(picture(row)) : QVariant();
    case iconRole: return int(icon(row));
    default: return {};
    }
}

bool NotificationAppModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount()) return false;
    const bool on = value.toInt() == Qt::Checked;
    if (on != allowed(index.row())) toggle(index.row());
    return true;
}

void NotificationAppModel::toggle(int row) {
    if (row < 0 || row >= rowCount()) return;
    const auto i = std::size_t(row);
    const bool on = !allowed_[i];
    // The row shows its new value at once; the source's next snapshot agrees or corrects it.
    allowed_[i] = on;
    const std::string package = rows_[i].package;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, {Qt::CheckStateRole});
    if (device_.preferences.onlyChosen)
        source_->setAllowed(id_, package, on);
    else
        source_->setBlocked(id_, package, !on);
}

NotificationAppModel::Icon NotificationAppModel::icon(int row) const {
    if (!decoded_[std::size_t(row)]) return Icon::waiting;
    const auto found = icons_.find(app(row).package);
    if (found == icons_.end()) return Icon::waiting;
    return found->second.pixmap.isNull() ? Icon::tile : Icon::picture;
}

QPixmap NotificationAppModel::picture(int row) const {
    const auto found = icons_.find(app(row).package);
    return found == icons_.end() ? QPixmap() : found->second.pixmap;
}

std::optional<int> NotificationAppModel::rowOf(const std::string& package) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].package == package) return int(i);
    return std::nullopt;
}

void NotificationAppModel::decodeRow(std::size_t row, double scale) {
    const std::string& package = rows_[row].package;
    if (!icons_.contains(package)) {
        Decoded decoded;
        const auto data = device_.appIcons.find(package);
        if (data != device_.appIcons.end()) {
            decoded.bytes = data->second;
            const QImage image = rules::appIcon(data->second);
            if (!image.isNull()) {
                const int side = int(std::ceil(well * scale));
                decoded.pixmap = QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                decoded.pixmap.setDevicePixelRatio(scale);
            }
        }
        icons_.emplace(package, std::move(decoded));
    }
    decoded_[row] = true;
    --waiting_;
    const QModelIndex at = index(int(row));
    Q_EMIT dataChanged(at, at, {Qt::DecorationRole, iconRole});
}

bool NotificationAppModel::decodeIcons(int first, int last, double budgetMs, double scale) {
    QElapsedTimer spent;
    spent.start();
    auto outOfTime = [&] { return double(spent.nsecsElapsed()) / 1e6 >= budgetMs; };
    first = std::clamp(first, 0, rowCount());
    last = std::clamp(last, first, rowCount());
    for (int row = first; row < last && waiting_ > 0; ++row) {
        if (!decoded_[std::size_t(row)]) decodeRow(std::size_t(row), scale);
        if (outOfTime()) return waiting_ == 0;
    }
    for (; nextWaiting_ < rows_.size() && waiting_ > 0; ++nextWaiting_) {
        if (!decoded_[nextWaiting_]) decodeRow(nextWaiting_, scale);
        if (outOfTime()) break;
    }
    return waiting_ == 0;
}

// --- NotificationAppRows -----------------------------------------------------------------------

NotificationAppRows::NotificationAppRows(NotificationAppModel* model, QWidget* parent)
    : QWidget(parent), model_(model), knob_(1) {
    // To assistive technologies, one check box per row, named by its app's label, which the
    // toggle action flips.
    lumo::lumoCanvasAccessibility(
        this, QAccessible::List, QString(), [this] { return model_->rowCount(); },
        [this](int row) {
            lumo::LumoCanvasItem item;
            item.role = QAccessible::CheckBox;
            item.name = toQString(model_->app(row).label);
            item.rect = rowRect(row);
            item.checkable = true;
            item.checked = model_->allowed(row);
            item.focusable = true;
            item.focused = hasFocus() && row == current_;
            item.offscreen = !visibleRegion().boundingRect().intersects(item.rect);
            item.actions = {QAccessibleActionInterface::toggleAction()};
            item.key = row;
            return item;
        },
        [this](const lumo::LumoCanvasItem& item, const QString& action) {
            const int row = item.key.toInt();
            if (action == QAccessibleActionInterface::toggleAction() && row < model_->rowCount()) model_->toggle(row);
        });
    // Reached by Tab, never taken by a click, as the house's controls are.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    knob_.setOnFrame([this] {
        if (const auto row = model_->rowOf(flipped_)) update(switchRect(*row));
    });
    // The keyboard stays on its app when a new snapshot or a search moves it.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        currentPackage_ = current_ < model_->rowCount() ? model_->app(current_).package : std::string();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        pressed_.reset();
        const auto kept = model_->rowOf(currentPackage_);
        current_ = kept ? *kept : std::clamp(current_, 0, std::max(0, model_->rowCount() - 1));
        measure();
        updateGeometry();
        update();
        scheduleDecode();
    });
    connect(model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        update(rowRect(from.row()).united(rowRect(to.row())));
    });
    measure();
}

void NotificationAppRows::measure() {
    // As wide as the widest names, as the rows' own widgets were. Shaping every name of a long list
    // would cost more than the list's first paint, so only the longest few are measured: the widest
    // line is among them but for the rarest mix of narrow and wide letters.
    static constexpr std::size_t measured = 12;
    std::vector<std::pair<std::size_t, QString>> titles, packages;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const auto& app = model_->app(row);
        titles.emplace_back(app.label.size(), toQString(app.label));
        if (app.label != app.package) packages.emplace_back(app.package.size(), toQString(app.package));
    }
    auto longest = [](std::vector<std::pair<std::size_t, QString>>& texts) {
        const auto end = texts.begin() + std::ptrdiff_t(std::min(measured, texts.size()));
        std::partial_sort(texts.begin(), end, texts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        texts.erase(end, texts.end());
    };
    longest(titles);
    longest(packages);
    const QFontMetricsF title(lumo::LumoText::font(titleStyle()));
    const QFontMetricsF package(lumo::LumoText::font(packageStyle(), lumo::LumoFontWeight::regular));
    double widest = 0;
    for (const auto& [length, text] : titles) widest = std::max(widest, title.horizontalAdvance(text));
    for (const auto& [length, text] : packages) widest = std::max(widest, package.horizontalAdvance(text));
    widest_ = int(std::ceil(widest));
}

QSize NotificationAppRows::sizeHint() const {
    return {int(namesLeft + beforeSwitch + switchWidth) + widest_, int(rowHeight) * model_->rowCount()};
}

QSize NotificationAppRows::minimumSizeHint() const {
    return {int(namesLeft + beforeSwitch + switchWidth), int(rowHeight) * model_->rowCount()};
}

QRect NotificationAppRows::rowRect(int row) const { return {0, int(rowHeight) * row, width(), int(rowHeight)}; }

QRect NotificationAppRows::switchRect(int row) const {
    const int top = int(rowHeight) * row + int((rowHeight - switchHeight) / 2);
    return {width() - int(switchWidth), top, int(switchWidth), int(switchHeight)};
}

std::optional<int> NotificationAppRows::rowAt(QPoint point) const {
    if (point.x() < 0 || point.x() >= width() || point.y() < 0) return std::nullopt;
    const int row = point.y() / int(rowHeight);
    if (row >= model_->rowCount()) return std::nullopt;
    return row;
}

void NotificationAppRows::paintEvent(QPaintEvent* event) {
    const int rows = model_->rowCount();
    if (rows == 0) return;
    const QRect exposed = event->rect();
    const int first = std::max(0, exposed.top() / int(rowHeight));
    const int last = std::min(rows - 1, exposed.bottom() / int(rowHeight));
    const lumo::LumoEnvironment env = lumo::LumoEnvironment::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int row = first; row <= last; ++row) paintRow(p, row, env);
    scheduleDecode();
}

void NotificationAppRows::paintRow(QPainter& p, int row, const lumo::LumoEnvironment& env) {
    const auto& app = model_->app(row);
    const QRectF line(rowRect(row));
    // The icon well: the app's picture, or its letter tile, once decoded.
    const QRectF wellRect(line.left(), line.center().y() - well / 2, well, well);
    switch (model_->icon(row)) {
    case NotificationAppModel::Icon::waiting: break;
    case NotificationAppModel::Icon::picture: {
        const QPixmap pixmap = model_->picture(row);
        const QSizeF size = pixmap.deviceIndependentSize();
        p.drawPixmap(QPointF(wellRect.center().x() - size.width() / 2, wellRect.center().y() - size.height() / 2), pixmap);
        break;
    }
    case NotificationAppModel::Icon::tile: {
        // A soft wash of ink 3 under the letter in ink: the letter reads at 4.5:1 on it in Light and
        // Dark, where ink 2 on a solid ink 3 read at under 1.5:1.
        QColor wash = env.theme.ink3();
        wash.setAlphaF(float(wash.alphaF() * tileWash));
        lumo::LumoPaint::fill(p, wellRect, 10, wash);
        p.setPen(env.theme.ink());
        p.setFont(lumo::LumoText::font(lumo::LumoType::caption(), lumo::LumoFontWeight::medium));
        p.drawText(wellRect, Qt::AlignCenter, rules::tileLetter(app.label));
        break;
    }
    }
    // The names: the label, and the package under it when they differ, centred as one block.
    const double namesRight = line.right() + 1 - switchWidth - beforeSwitch;
    const QRectF names(line.left() + namesLeft, line.top(), std::max(0.0, namesRight - line.left() - namesLeft), line.height());
    const bool twoLines = app.label != app.package;
    const double titleHeight = lumo::LumoText::height(titleStyle());
    const double packageHeight = twoLines ? lumo::LumoText::height(packageStyle(), 1, lumo::LumoFontWeight::regular) : 0;
    const double top = names.top() + (names.height() - titleHeight - packageHeight) / 2;
    lumo::LumoText::draw(p, QRectF(names.left(), top, names.width(), titleHeight), toQString(app.label), titleStyle(),
                         lumo::lumoInk(lumo::LumoInkRole::ink, env.theme));
    if (twoLines)
        lumo::LumoText::draw(p, QRectF(names.left(), top + titleHeight, names.width(), packageHeight), toQString(app.package),
                             packageStyle(), lumo::lumoInk(lumo::LumoInkRole::ink2, env.theme), Qt::AlignLeft | Qt::AlignVCenter,
                             1, lumo::LumoFontWeight::regular);
    // The switch, its knob lifted while held, and the focus ring along its outline.
    const QRectF track(switchRect(row));
    const bool on = model_->allowed(row);
    double position = on ? 1 : 0;
    if (app.package == flipped_ && knob_.animating()) position = on ? knob_.value() : 1 - knob_.value();
    const auto look = lumo::LumoKnobLook::resolve(pressed_ == row, env.reduceTransparency, env.reduceMotion);
    lumo::LumoDesktopSwitch::paintLook(p, track.topLeft(), position, look, env);
    if (showsFocusRing() && row == current_) {
        p.save();
        p.setClipRect(track);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(env.theme.keyIndicator(), 4));
        p.drawPath(lumo::LumoPaint::capsule(track));
        p.restore();
    }
}

void NotificationAppRows::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Rows shown out of the page's sight are not painted: their icons come a frame later anyway.
    QTimer::singleShot(16, this, [this] { scheduleDecode(); });
}

void NotificationAppRows::scheduleDecode() {
    if (decodePending_ || model_->iconsComplete()) return;
    decodePending_ = true;
    // After the paint that asked: the rows in sight first, a slice of a frame a turn.
    QTimer::singleShot(0, this, [this] {
        decodePending_ = false;
        const QRect seen = visibleRegion().boundingRect();
        const int first = seen.isEmpty() ? 0 : seen.top() / int(rowHeight);
        const int last = seen.isEmpty() ? 0 : seen.bottom() / int(rowHeight) + 1;
        if (!model_->decodeIcons(first, last, 4, devicePixelRatioF())) scheduleDecode();
    });
}

void NotificationAppRows::flip(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    flipped_ = model_->app(row).package;
    knob_.set(0, std::nullopt);
    knob_.set(1, lumo::LumoRecipe::Toggle::knob(), lumo::LumoEnvironment::of(this).reduceMotion);
    model_->toggle(row);
    lumo::lumoCanvasItemChecked(this, row);
}

void NotificationAppRows::mousePressEvent(QMouseEvent* event) {
    const auto row = rowAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !row ||
        !lumo::LumoPaint::capsule(QRectF(switchRect(*row))).contains(event->position())) {
        event->ignore();
        return;
    }
    pressed_ = row;
    update(switchRect(*row));
}

void NotificationAppRows::mouseReleaseEvent(QMouseEvent* event) {
    const auto pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed) {
        event->ignore();
        return;
    }
    update(switchRect(*pressed));
    if (event->button() == Qt::LeftButton && QRectF(switchRect(*pressed)).contains(event->position())) flip(*pressed);
}

void NotificationAppRows::setCurrent(int row, bool reveal) {
    const int rows = model_->rowCount();
    if (rows == 0) return;
    row = std::clamp(row, 0, rows - 1);
    update(switchRect(current_));
    current_ = row;
    update(switchRect(current_));
    // The row the keyboard is on comes into the page's sight.
    for (QWidget* up = reveal ? parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up); scroll && scroll->widget() && scroll->widget()->isAncestorOf(this)) {
            scroll->ensureWidgetVisible(this);
            break;
        }
    }
    if (hasFocus()) lumo::lumoCanvasItemFocused(this, row);
}

void NotificationAppRows::keyPressEvent(QKeyEvent* event) {
    const int rows = model_->rowCount();
    switch (event->key()) {
    case Qt::Key_Up: setCurrent(current_ - 1); break;
    case Qt::Key_Down: setCurrent(current_ + 1); break;
    case Qt::Key_Home: setCurrent(0); break;
    case Qt::Key_End: setCurrent(rows - 1); break;
    case Qt::Key_Space:
        // The switch's own key; a held key flips it once.
        if (!event->isAutoRepeat() && current_ < rows) flip(current_);
        break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void NotificationAppRows::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        keyboardFocus_ = true;
    else if (reason == Qt::MouseFocusReason)
        keyboardFocus_ = false;
    // Tab comes to the first row's switch, Shift+Tab back to the last's, as to a column of switches.
    if (reason == Qt::TabFocusReason) setCurrent(0);
    else if (reason == Qt::BacktabFocusReason) setCurrent(model_->rowCount() - 1);
    else setCurrent(current_, false);
    QWidget::focusInEvent(event);
}

void NotificationAppRows::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update(switchRect(current_));
}

QVariant NotificationAppRows::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Where the keyboard is: a scroll area that brings the focus into sight shows this row.
    if (query == Qt::ImCursorRectangle) return rowRect(current_);
    return QWidget::inputMethodQuery(query);
}

bool NotificationAppRows::focusNextPrevChild(bool next) {
    // Each row's switch is a stop of its own; past the first or last the focus leaves the list.
    if (hasFocus()) {
        if (next && current_ + 1 < model_->rowCount()) {
            setCurrent(current_ + 1);
            return true;
        }
        if (!next && current_ > 0) {
            setCurrent(current_ - 1);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

}  // namespace tandril
