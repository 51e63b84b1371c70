#include "app/arrangement/ArrangementPane.h"

#include "app/settings/SettingsBlocks.h"
#include "lumo-kit/controls/LumoCanvasAccessibility.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoShadow.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/display/DisplaySystem.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tandril {

using namespace lumo;
using Rect = DisplayArrangement::Rect;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QRectF qrect(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
// Whole points, the fraction dropped; a size a hand-edited store made infinite or huge stays readable.
QString whole(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e15) return QStringLiteral("\u221e");
    return QString::number(qlonglong(std::trunc(v)));
}

// Equal to the bit, NaN matching NaN: a hand-edited store's odd numbers never count as a change.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool same(const Rect& a, const Rect& b) {
    return same(a.x, b.x) && same(a.y, b.y) && same(a.width, b.width) && same(a.height, b.height);
}
bool same(const QRectF& a, const QRectF& b) {
    return same(a.x(), b.x()) && same(a.y(), b.y()) && same(a.width(), b.width()) && same(a.height(), b.height());
}
template <typename R>
bool same(const std::map<std::string, R>& a, const std::map<std::string, R>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && same(x.second, y.second);
           });
}
QRectF between(const QRectF& from, const QRectF& to, double t) {
    const auto at = [t](double a, double b) { return a + (b - a) * t; };
    return QRectF(at(from.x(), to.x()), at(from.y(), to.y()), at(from.width(), to.width()), at(from.height(), to.height()));
}
const std::string screenKey = "screen:";
const std::string deviceKey = "device:";

// The name label of a tile: small text on a floating chip.
void chip(QPainter& p, const QRectF& inside, const QString& text, Qt::Alignment align, const LumoEnvironment& env) {
    QFont font = LumoText::font(LumoType::label());
    const double full = LumoText::width(text, LumoType::label());
    const double room = std::max(0.0, inside.width() - 2 * LumoSpace::space4);
    // Shrinks to 0.7 of its size before it is cut.
    if (full > room && full > 0) font.setPointSizeF(font.pointSizeF() * std::max(0.7, room / full));
    const QFontMetricsF metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
    const QSizeF size(metrics.horizontalAdvance(shown) + 2 * LumoSpace::space4, metrics.height() + LumoSpace::space4);
    const double x = align & Qt::AlignHCenter ? inside.center().x() - size.width() / 2 : inside.left();
    const QRectF box(QPointF(x, inside.bottom() - size.height()), size);
    LumoPaint::fill(p, box, LumoRadius::xs, LumoColor::float_().resolve(env.colorScheme));
    p.setFont(font);
    p.setPen(env.theme.ink());
    p.drawText(box, Qt::AlignCenter, shown);
}

}  // namespace

// ---- the canvas

ArrangementCanvas::ArrangementCanvas(ArrangementPane& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    setMinimumHeight(height);
    setMaximumHeight(height);
    progress_.setOnFrame([this] { update(); });
    // Each screen and device tile is an element of its own for screen readers.
    lumoCanvasAccessibility(this, QAccessible::Grouping, QStringLiteral("Arrangement"), [this] {
        std::vector<LumoCanvasItem> items;
        const auto all = frames();
        const auto m = ArrangementMapping::fit(pane_.screens(), all, width(), QWidget::height());
        if (m.empty) return items;
        for (const auto& screen : pane_.screens()) {
            LumoCanvasItem item;
            item.role = QAccessible::Graphic;
            item.name = pane_.screenName(screen.displayID) + QStringLiteral(", ") + whole(screen.bounds.width) +
                        QStringLiteral(" by ") + whole(screen.bounds.height);
            if (pane_.deviceOnScreen(screen))
                item.description = QStringLiteral("Your desktop places this display. Move it in your desktop\u2019s display settings.");
            item.rect = qrect(m.map(screen.bounds)).toAlignedRect();
            items.push_back(std::move(item));
        }
        for (const auto& device : pane_.devices()) {
            const auto tile = tileRect(device.deviceID);
            if (!tile) continue;
            LumoCanvasItem item;
            item.role = QAccessible::Button;
            item.name = q(device.name) + QStringLiteral(", ") + whole(device.size.width) + QStringLiteral(" by ") +
                        whole(device.size.height);
            item.description = QStringLiteral("Drag to change where this device sits beside your Mac or another device.");
            item.rect = tile->toAlignedRect();
            items.push_back(std::move(item));
        }
        return items;
    });
}

std::map<std::string, Rect> ArrangementCanvas::frames() const {
    // Where the desktop places the displays, a device's is one of its screens, and has no tile.
    if (pane_.compositorPlaces()) return {};
    std::vector<std::pair<std::string, DisplayArrangement::Size>> devices;
    for (const auto& d : pane_.devices()) devices.push_back({d.deviceID, d.size});
    std::map<std::string, Rect> out;
    for (const auto& [id, placement] :
         DisplayArrangement::layout(devices, {}, pane_.screens(), [this](const std::string& id) { return pane_.record(id); }))
        out[lowered(id)] = placement.frame;
    return out;
}

ArrangementMapping ArrangementCanvas::mapping() const { return ArrangementMapping::fit(pane_.screens(), frames(), width(), QWidget::height()); }

std::optional<QRectF> ArrangementCanvas::tileRect(const std::string& deviceID) const {
    const auto all = frames();
    const auto it = all.find(lowered(deviceID));
    if (it == all.end()) return std::nullopt;
    const auto m = ArrangementMapping::fit(pane_.screens(), all, width(), QWidget::height());
    QRectF r = qrect(m.map(it->second));
    if (pane_.drag() && pane_.moving().count(lowered(deviceID))) r.translate(pane_.drag()->offset);
    return r;
}

std::map<std::string, QRectF> ArrangementCanvas::resting() const {
    std::map<std::string, QRectF> out;
    const auto all = frames();
    const auto m = ArrangementMapping::fit(pane_.screens(), all, width(), QWidget::height());
    if (m.empty) return out;
    for (const auto& screen : pane_.screens()) out[screenKey + screen.uuid] = qrect(m.map(screen.bounds));
    for (const auto& device : pane_.devices())
        if (const auto tile = tileRect(device.deviceID)) out[deviceKey + lowered(device.deviceID)] = *tile;
    return out;
}

std::optional<QRectF> ArrangementCanvas::drawn(const std::string& key) const {
    const auto to = to_.find(key);
    if (to == to_.end()) return std::nullopt;
    const auto from = from_.find(key);
    if (!progress_.animating() || from == from_.end()) return to->second;
    return between(from->second, to->second, progress_.value());
}

std::optional<QRectF> ArrangementCanvas::drawnRect(const std::string& deviceID) const {
    return drawn(deviceKey + lowered(deviceID));
}

void ArrangementCanvas::retarget() {
    const auto frames = this->frames();
    auto next = resting();
    const bool framesChanged = !same(frames, lastFrames_);
    lastFrames_ = frames;
    names_.clear();
    for (const auto& device : pane_.devices()) names_[deviceKey + lowered(device.deviceID)] = q(device.name);
    if (same(next, to_)) return;
    std::optional<LumoAnimation> animation;
    if (framesChanged)
        animation = LumoRecipe::DragReorder::drop().animation(LumoAccessibility::reduceMotion());
    else if (const auto* transaction = LumoTransaction::current(); transaction && !transaction->disablesAnimations)
        animation = transaction->animation;
    // The first picture, and a canvas not yet on screen, start where they rest.
    if (to_.empty() || !isVisible()) animation.reset();
    if (!animation) {
        from_ = next;
        to_ = std::move(next);
        leaving_.clear();
        progress_.set(1, std::nullopt);
        update();
        return;
    }
    std::map<std::string, QRectF> from;
    for (const auto& [key, rect] : next) from[key] = drawn(key).value_or(rect);
    // Device tiles that went keep their place and fade out; screens that went simply go.
    std::vector<std::pair<QRectF, QString>> leaving;
    for (const auto& [key, rect] : to_) {
        if (next.count(key) || key.rfind(deviceKey, 0) != 0) continue;
        const auto name = names_.find(key);
        if (const auto at = drawn(key)) leaving.push_back({*at, name != names_.end() ? name->second : QString()});
    }
    from_ = std::move(from);
    to_ = std::move(next);
    leaving_ = std::move(leaving);
    progress_.set(0, std::nullopt);
    progress_.set(1, animation);
    update();
}

std::vector<QRectF> ArrangementCanvas::marks() const {
    auto still = frames();
    for (const auto& id : pane_.moving()) still.erase(id);
    const auto m = ArrangementMapping::fit(pane_.screens(), frames(), width(), QWidget::height());
    std::vector<QRectF> out;
    for (const auto& segment : ArrangementMapping::edgeMarks(still, pane_.screens())) {
        const QRectF mapped = qrect(m.map(segment));
        // At least 4 points across either way, centred on the segment.
        const double w = std::max(mapped.width(), 4.0), h = std::max(mapped.height(), 4.0);
        out.push_back(QRectF(mapped.center().x() - w / 2, mapped.center().y() - h / 2, w, h));
    }
    return out;
}

void ArrangementCanvas::paintEvent(QPaintEvent*) {
    retarget();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    for (const auto& screen : pane_.screens()) {
        const auto drawnTile = drawn(screenKey + screen.uuid);
        if (!drawnTile) continue;
        const QRectF tile = *drawnTile;
        LumoPaint::shadow(p, tile, LumoRadius::md, LumoShadow::float_(), env.colorScheme);
        LumoPaint::paneGlass(p, tile, LumoRadius::md, std::nullopt, LumoShadow::none(), true, env);
        p.save();
        p.setClipPath(LumoPaint::roundedRect(tile, LumoRadius::md));
        if (screen.main) p.fillRect(QRectF(tile.left(), tile.top(), tile.width(), LumoSpace::space8), LumoColor::dimModal().resolve(env.colorScheme));
        const double glyph = LumoSpace::space24;
        const bool device = pane_.deviceOnScreen(screen).has_value();
        LumoSymbol::paint(p, QRectF(tile.center().x() - glyph / 2, tile.center().y() - glyph / 2, glyph, glyph),
                          device ? LumoSymbolName::objectPhone : LumoSymbolName::objectDisplay, 1.5,
                          device ? env.theme.ink2() : env.theme.ink3());
        chip(p, tile.adjusted(LumoSpace::space8, LumoSpace::space8, -LumoSpace::space8, -LumoSpace::space8),
             pane_.screenName(screen.displayID), Qt::AlignLeft, env);
        p.restore();
        LumoPaint::strokeInside(p, tile, LumoRadius::md, device ? LumoSize::borderFocus : 2,
                                (device ? LumoColor::selectedAccent() : LumoColor::controlRim()).resolve(env.colorScheme));
    }
    const auto deviceTile = [&](const QRectF& tile, const QString& name) {
        LumoPaint::glass(p, tile, LumoRadius::md, std::nullopt, false, LumoGlassState::rest, LumoControlMaterial::glass, env);
        const double glyph = LumoSpace::space20;
        LumoSymbol::paint(p, QRectF(tile.center().x() - glyph / 2, tile.center().y() - glyph / 2, glyph, glyph),
                          LumoSymbolName::objectPhone, 1.5, env.theme.ink2());
        chip(p, tile.adjusted(LumoSpace::space4, LumoSpace::space4, -LumoSpace::space4, -LumoSpace::space4), name,
             Qt::AlignHCenter, env);
        LumoPaint::strokeInside(p, tile, LumoRadius::md, LumoSize::borderFocus, LumoColor::selectedAccent().resolve(env.colorScheme));
    };
    const double shown = std::clamp(progress_.animating() ? progress_.value() : 1.0, 0.0, 1.0);
    if (!leaving_.empty() && shown < 1) {
        p.save();
        p.setOpacity(1 - shown);
        for (const auto& [tile, name] : leaving_) deviceTile(tile, name);
        p.restore();
    }
    const auto moving = pane_.moving();
    // Moving tiles are drawn last, above everything else.
    for (const bool drawMoving : {false, true}) {
        for (const auto& device : pane_.devices()) {
            const std::string key = lowered(device.deviceID);
            const auto tile = drawn(deviceKey + key);
            if (!tile || (moving.count(key) > 0) != drawMoving) continue;
            deviceTile(*tile, q(device.name));
        }
    }
    // The marks show where tiles rest: they come in as the tiles arrive.
    p.setPen(Qt::NoPen);
    p.setOpacity(shown);
    for (const auto& mark : marks()) LumoPaint::fill(p, mark, 1e9, LumoColor::keyIndicator().resolve(env.colorScheme));
}

void ArrangementCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new size refits the picture at once.
    from_.clear();
    to_.clear();
    retarget();
}

std::optional<std::string> ArrangementCanvas::deviceAt(QPointF point) const {
    // The topmost tile wins: the list is drawn in order, so look from its end.
    const auto& devices = pane_.devices();
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
        if (const auto r = drawnRect(it->deviceID); r && r->contains(point)) return it->deviceID;
    return std::nullopt;
}

void ArrangementCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = deviceAt(event->position());
    pressAt_ = event->position();
    pressScale_ = mapping().scale;
}

void ArrangementCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF translation = event->position() - pressAt_;
    if (!pane_.drag() && std::hypot(translation.x(), translation.y()) < dragThreshold) return;
    pane_.setDrag(ArrangementPane::Drag{*pressed_, translation});
}

void ArrangementCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed || !pane_.drag()) return;
    const QPointF translation = event->position() - pressAt_;
    // Canvas points back to global points, with the scale of the pass the drag began on.
    const QPointF shift(translation.x() / pressScale_, translation.y() / pressScale_);
    const auto placed = frames();
    const auto it = placed.find(lowered(*pressed));
    if (it == placed.end()) {
        pane_.setDrag(std::nullopt);
        return;
    }
    Rect dropped = it->second;
    dropped.x += shift.x();
    dropped.y += shift.y();
    pane_.place(*pressed, dropped, placed, shift);
}

void ArrangementCanvas::contextMenuEvent(QContextMenuEvent* event) {
    const auto device = deviceAt(event->pos());
    if (!device) return;
    QMenu menu(this);
    const std::string id = *device;
    menu.addAction(QStringLiteral("Remove from Arrangement"), this, [this, id] { pane_.remove(id); });
    menu.exec(event->globalPos());
}

// ---- the pane

QString ArrangementPane::sizeText(DisplayArrangement::Size size) {
    return whole(size.width) + QStringLiteral(" \u00d7 ") + whole(size.height);
}

ArrangementPane::ArrangementPane(Services services, QWidget* parent) : SettingsScroll(parent), services_(std::move(services)) {
    auto* canvasGroup = new SettingsGroup(std::nullopt, explanation(), true);
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(int(LumoSpace::space16), int(LumoSpace::space16), int(LumoSpace::space16), int(LumoSpace::space16));
    canvas_ = new ArrangementCanvas(*this, holder);
    holderLayout->addWidget(canvas_);
    canvasGroup->addRow(holder);
    addContent(canvasGroup);
    listHolder_ = new QWidget;
    listLayout_ = new QVBoxLayout(listHolder_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    addContent(listHolder_);

    reload();
    // Sessions that run meanwhile remember devices and names; a drag keeps its frame of reference.
    refresh_.setInterval(2000);
    connect(&refresh_, &QTimer::timeout, this, [this] {
        if (!drag_) reload();
    });
    // A change of the screens reloads at once, also during a drag.
    const auto screensChanged = [this] { reload(); };
    connect(qApp, &QGuiApplication::screenAdded, this, screensChanged);
    connect(qApp, &QGuiApplication::screenRemoved, this, screensChanged);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, screensChanged);
    for (QScreen* screen : QGuiApplication::screens()) connect(screen, &QScreen::geometryChanged, this, screensChanged);
}

void ArrangementPane::showEvent(QShowEvent* event) {
    SettingsScroll::showEvent(event);
    if (services_.standard) DisplayArrangement::pruneStale(*services_.standard, services_.store.get());
    reload();
    refresh_.start();  // only while the page is shown
}

void ArrangementPane::hideEvent(QHideEvent* event) {
    SettingsScroll::hideEvent(event);
    refresh_.stop();
}

void ArrangementPane::reload() {
    screens_ = services_.system ? DisplayArrangement::screens(*services_.system) : std::vector<DisplayArrangement::Screen>{};
    if (services_.compositorDisplays) {
        // The answer comes on the bus's thread; the page may be gone by the time it reaches the main one.
        std::weak_ptr<char> alive = alive_;
        services_.compositorDisplays([this, alive](std::vector<Rect> placed) {
            QMetaObject::invokeMethod(qApp, [this, alive, placed = std::move(placed)] {
                if (!alive.lock()) return;
                const bool changed = placed.size() != placedByDesktop_.size() ||
                                     !std::equal(placed.begin(), placed.end(), placedByDesktop_.begin(),
                                                 [](const Rect& a, const Rect& b) { return same(a, b); });
                if (!changed) return;
                placedByDesktop_ = placed;
                canvas_->update();
            }, Qt::QueuedConnection);
        });
    }
    if (services_.compositorNames) {
        std::weak_ptr<char> alive = alive_;
        services_.compositorNames([this, alive](Services::NamedScreens named) {
            QMetaObject::invokeMethod(qApp, [this, alive, named = std::move(named)] {
                if (!alive.lock() || named == namedByDesktop_) return;
                namedByDesktop_ = named;
                rebuildList();
                canvas_->update();
            }, Qt::QueuedConnection);
        });
    }
    devices_.clear();
    if (services_.standard)
        for (const auto& remembered : DisplayArrangement::rememberedSizes(*services_.standard))
            devices_.push_back({remembered.deviceID, remembered.name, remembered.size});
    if (!list_ || devices_ != listed_) rebuildList();
    canvas_->retarget();
}

void ArrangementPane::rebuildList() {
    listed_ = devices_;
    if (list_) list_->deleteLater();
    removeButtons_.clear();
    rows_.clear();
    SettingsGroup* group;
    if (devices_.empty()) {
        group = new SettingsGroup(std::nullopt, std::nullopt, true);
        // Where the desktop places the displays there is no Duzu either.
        const QString detail = compositorPlaces() ? QStringLiteral("Use External Display on a device once, and it appears here.")
                                                  : QStringLiteral("Use Duzu or External Display on a device once, and it appears here.");
        group->addRow(new SettingsRow(std::string("display"), QStringLiteral("No Android Devices Yet"), detail));
        rows_.push_back({QStringLiteral("No Android Devices Yet"), detail});
    } else {
        group = new SettingsGroup(QStringLiteral("Devices"),
                                  compositorPlaces()
                                      ? QStringLiteral("A removed device comes back the next time you use External Display with it.")
                                      : QStringLiteral("A removed device comes back the next time you use Duzu or External Display with it."),
                                  true);
        for (const auto& device : devices_) {
            auto* remove = new LumoDesktopButton(QStringLiteral("Remove"));
            remove->setAccessibleName(QStringLiteral("Remove ") + q(device.name) + QStringLiteral(" from Arrangement"));
            const std::string id = device.deviceID;
            connect(remove, &QAbstractButton::clicked, this, [this, id] { this->remove(id); });
            group->addRow(new SettingsRow(std::string("smartphone"), q(device.name), sizeText(device.size), SettingsRow::Options{}, remove));
            removeButtons_[id] = remove;
            rows_.push_back({q(device.name), sizeText(device.size)});
        }
    }
    list_ = group;
    listLayout_->addWidget(group);
}

std::vector<std::pair<QString, QString>> ArrangementPane::rows() const { return rows_; }

QWidget* ArrangementPane::removeButton(const std::string& deviceID) const {
    const auto it = removeButtons_.find(deviceID);
    return it == removeButtons_.end() ? nullptr : it->second;
}

void ArrangementPane::remove(const std::string& deviceID) {
    // A removal the disk refused keeps the row and tile as stored, and the person is told.
    if (services_.standard)
        (void)SettingSaves::stored(DisplayArrangement::forget(deviceID, *services_.standard, services_.store.get()),
                                   "display arrangement");
    // The device's row and tile leave with the drop motion.
    withLumoMotion(LumoRecipe::DragReorder::drop(), LumoAccessibility::reduceMotion(), [this] { reload(); });
}

std::optional<DisplayArrangement::Record> ArrangementPane::record(const std::string& deviceID) const {
    return DisplayArrangement::saved(deviceID, services_.store.get());
}

std::set<std::string> ArrangementPane::carried(const std::string& deviceID) const {
    std::vector<std::string> among;
    for (const auto& d : devices_) among.push_back(d.deviceID);
    return DisplayArrangement::descendants(deviceID, among, [this](const std::string& id) { return record(id); });
}

std::set<std::string> ArrangementPane::moving() const {
    if (!drag_) return {};
    auto ids = carried(drag_->id);
    ids.insert(lowered(drag_->id));
    return ids;
}

void ArrangementPane::setDrag(std::optional<Drag> drag) {
    drag_ = std::move(drag);
    canvas_->retarget();
}

void ArrangementPane::place(const std::string& deviceID, const Rect& dropped, const std::map<std::string, Rect>& placed,
                            QPointF shift) {
    auto moved = carried(deviceID);
    const std::string self = lowered(deviceID);
    moved.insert(self);
    std::map<std::string, Rect> others;
    std::vector<Rect> otherFrames, carriedFrames;
    for (const auto& [key, frame] : placed) {
        if (!moved.count(key)) {
            others[key] = frame;
            otherFrames.push_back(frame);
        } else if (key != self) {
            Rect r = frame;
            r.x += shift.x();
            r.y += shift.y();
            carriedFrames.push_back(r);
        }
    }
    if (const auto next = DisplayArrangement::snap(dropped, screens_, otherFrames, others, carriedFrames)) {
        // A parent device whose place was never saved keeps its laid-out place, snapped against the
        // screens alone, before a device hangs on it.
        std::vector<std::pair<std::string, DisplayArrangement::Record>> places;
        if (const auto parent = DisplayArrangement::anchoredDevice(next->anchor)) {
            const auto at = others.find(lowered(*parent));
            if (!record(*parent) && at != others.end())
                if (const auto own = DisplayArrangement::snap(at->second, screens_, {}, {}, {}))
                    places.emplace_back(*parent, *own);
        }
        places.emplace_back(deviceID, *next);
        // One write for the drop: a place the disk refused is not taken, the tiles go back to what
        // is stored, and the device's display stays where it was.
        const bool stored =
            SettingSaves::stored(DisplayArrangement::save(places, services_.store.get()), "display arrangement");
        if (const auto frame = DisplayArrangement::frame(*next, {dropped.width, dropped.height}, screens_);
            stored && frame && services_.system)
            DisplayArrangement::moveLiveDisplay(*services_.system, deviceID, frame->x, frame->y);
    }
    // The tiles glide to their saved places, or back to where they were when nothing was saved.
    withLumoMotion(LumoRecipe::DragReorder::drop(), LumoAccessibility::reduceMotion(), [this] { setDrag(std::nullopt); });
}

QString ArrangementPane::explanation() const {
    if (compositorPlaces())
        return QStringLiteral("Your desktop places each display, a device\u2019s too: it shows here where it is. Move it in your "
                              "desktop\u2019s display settings. Sizes match what each screen shows, including its zoom.");
    return QStringLiteral("Drag a device to where it sits on your desk, beside a screen or another device. "
                          "With Duzu, move the pointer past that edge to use it. Sizes match what each "
                          "screen shows, including its zoom.");
}

// A screen the desktop placed where it placed a device's display is that display: named after the
// remembered device of its size (either way up), else as any phone.
std::optional<QString> ArrangementPane::deviceOnScreen(const DisplayArrangement::Screen& screen) const {
    if (!compositorPlaces()) return std::nullopt;
    const auto near = [](double a, double b) { return std::fabs(a - b) <= 1; };
    const Rect& b = screen.bounds;
    const bool placed = std::any_of(placedByDesktop_.begin(), placedByDesktop_.end(), [&](const Rect& r) {
        return near(r.x, b.x) && near(r.y, b.y) && near(r.width, b.width) && near(r.height, b.height);
    });
    if (!placed) return std::nullopt;
    for (const auto& device : devices_)
        if ((near(device.size.width, b.width) && near(device.size.height, b.height)) ||
            (near(device.size.width, b.height) && near(device.size.height, b.width)))
            return q(device.name);
    return QStringLiteral("Android phone");
}

QString ArrangementPane::screenName(std::uint32_t displayID) const {
    for (const auto& screen : screens_)
        if (screen.displayID == displayID)
            if (const auto device = deviceOnScreen(screen)) return *device;
    if (services_.screenName)
        if (const auto name = services_.screenName(displayID)) return *name;
    // The desktop's own name for the screen at that place (its X outputs have none of their own).
    for (const auto& screen : screens_) {
        if (screen.displayID != displayID) continue;
        for (const auto& [rect, name] : namedByDesktop_)
            if (!name.empty() && std::abs(rect.x - screen.bounds.x) < 1 && std::abs(rect.y - screen.bounds.y) < 1 &&
                std::abs(rect.width - screen.bounds.width) < 1)
                return q(name);
    }
    // The screen whose place matches: its maker and model as the display reports them, else its
    // connector. Qt places screens from the root window's corner, the arrangement from the main
    // screen's, and the two differ once a display sits left of or above the main screen.
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QPoint origin = primary ? primary->geometry().topLeft() : QPoint();
    for (const auto& screen : screens_) {
        if (screen.displayID != displayID) continue;
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect g = s->geometry().translated(-origin);
            if (g.x() != int(screen.bounds.x) || g.y() != int(screen.bounds.y) || g.width() != int(screen.bounds.width)) continue;
            const QString model = (s->manufacturer() + QStringLiteral(" ") + s->model()).trimmed();
            return model.isEmpty() ? s->name() : model;
        }
    }
    return QStringLiteral("Display");
}

}  // namespace tandril
