#include "lumo-kit/controls/LumoToolbar.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QPainter>
#include <QPointer>

#include <cmath>

namespace tandril::lumo {

LumoDesktopToolbarGroup::LumoDesktopToolbarGroup(QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
    lumoInstallAccessibility();
    layout_->setSpacing(0);
    layout_->setContentsMargins(int(inset), 6, int(inset), 6);
    layout_->setSizeConstraint(QLayout::SetFixedSize);
}

void LumoDesktopToolbarGroup::addItem(QWidget* item) { layout_->addWidget(item, 0, Qt::AlignVCenter); }

QSize LumoDesktopToolbarGroup::sizeHint() const {
    int w = 0;
    for (int i = 0; i < layout_->count(); ++i) {
        if (auto* wi = layout_->itemAt(i)->widget()) w += wi->sizeHint().width();
    }
    return {int(w + 2 * inset), 36};
}

void LumoDesktopToolbarGroup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    LumoPaint::glass(p, QRectF(rect()), 1e9, std::nullopt, true, LumoGlassState::rest, LumoControlMaterial::glass, env);
}

LumoDesktopToolbarItem::LumoDesktopToolbarItem(const QString& label, LumoSymbolName symbol, bool on,
                                               std::function<void()> action, QWidget* parent)
    : LumoControl(parent), symbol_(symbol), on_(on) {
    setAccessibleName(label);
    setPlainToolTip(*this, label);
    setFixedSize(sizeHint());
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

void LumoDesktopToolbarItem::setOn(bool on) {
    on_ = on;
    update();
}

QColor LumoDesktopToolbarItem::ink(const LumoEnvironment& env) const {
    return isEnabled() ? env.theme.ink() : env.theme.ink3();
}

std::optional<QColor> LumoDesktopToolbarItem::plate(const LumoEnvironment& env) const {
    if (on_) return env.theme.control();
    if (pressedLook()) return env.color(LumoColor::statePressed());
    if (hoveredLook() || hoverAmount() > 0) {
        QColor c = env.color(LumoColor::stateHover());
        c.setAlphaF(float(c.alphaF() * std::clamp(hoverAmount(), 0.0, 1.0)));
        return c;
    }
    return std::nullopt;
}

void LumoDesktopToolbarItem::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    if (auto c = plate(env)) LumoPaint::fill(p, r, 1e9, *c);
    const QPointF c = r.center();
    LumoSymbol::paint(p, QRectF(c.x() - iconSize / 2, c.y() - iconSize / 2, iconSize, iconSize), symbol_, 1.75, ink(env));
}

std::optional<QString> LumoBadgeCount::text(long long count, long long cap) {
    if (count < 1) return std::nullopt;
    if (count > cap) return QString::number(cap) + QStringLiteral("+");
    return QString::number(count);
}

namespace {
LumoTextStyle badgeStyle() {
    LumoTextStyle s = LumoType::label();
    s.weight = LumoFontWeight::semibold;
    s.tabular = true;
    return s;
}
}  // namespace

LumoToolbarBadge::LumoToolbarBadge(const QString& text, QWidget* parent) : QWidget(parent), text_(text), presence_(1) {
    lumoInstallAccessibility();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    presence_.setOnFrame([this] { update(); });
}

void LumoToolbarBadge::enter() {
    leaving_ = false;
    presence_.set(0, std::nullopt);
    presence_.set(1, LumoRecipe::Press::up(), LumoEnvironment::of(this).reduceMotion);
}

void LumoToolbarBadge::leave() {
    if (leaving_) return;
    leaving_ = true;
    setProperty("_lumoBadgeHost", QVariant());
    lumoRun(LumoRecipe::Press::up(), LumoEnvironment::of(this).reduceMotion, [this] { presence_.set(0); },
            [self = QPointer<LumoToolbarBadge>(this)] {
                if (self) self->deleteLater();
            });
}

void LumoToolbarBadge::setText(const QString& text) {
    text_ = text;
    setFixedSize(sizeHint());
    update();
}

QSize LumoToolbarBadge::sizeHint() const {
    const double w = std::max(16.0, LumoText::width(text_, badgeStyle()) + 4);
    return {int(std::ceil(w)), 16};
}

void LumoToolbarBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double presence = std::clamp(presence_.value(), 0.0, 1.5);
    p.setOpacity(std::min(1.0, presence));
    const QPointF centre = QRectF(rect()).center();
    p.translate(centre);
    p.scale(presence, presence);
    p.translate(-centre);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const QRectF r(rect());
    LumoPaint::fill(p, r, 1e9, env.color(LumoColor::badge()));
    // Never truncated: the badge is as wide as its text needs.
    LumoText::draw(p, r.adjusted(2, 0, -2, 0), text_, badgeStyle(), env.color(LumoColor::onBadge()), Qt::AlignCenter, 1);
}

LumoToolbarBadge* lumoToolbarBadge(QWidget* host, long long count, long long cap, double d, const QString& noun) {
    if (!host) return nullptr;
    // The badge reaches above the host's top edge, so it is the host's sibling (a child would be
    // clipped), placed over it and passing clicks through to it.
    QWidget* layer = host->parentWidget() ? host->parentWidget() : host;
    const QPoint origin = layer == host ? QPoint() : host->pos();
    LumoToolbarBadge* badge = nullptr;
    // (No moc for these classes, so look them up with dynamic_cast rather than findChildren.)
    for (QObject* child : layer->children()) {
        auto* b = dynamic_cast<LumoToolbarBadge*>(child);
        if (b && b->property("_lumoBadgeHost").value<QObject*>() == host) badge = b;
    }
    host->setProperty("_lumoAccessibleValue", count < 1 ? QString() : QString::number(count) + QLatin1Char(' ') + noun);
    const auto text = LumoBadgeCount::text(count, cap);
    if (!text) {
        if (badge) badge->leave();
        return nullptr;
    }
    if (!badge) {
        badge = new LumoToolbarBadge(*text, layer);
        badge->setProperty("_lumoBadgeHost", QVariant::fromValue<QObject*>(host));
        // A badge whose host goes away goes with it.
        QObject::connect(host, &QObject::destroyed, badge, [b = QPointer<LumoToolbarBadge>(badge)] {
            if (b) b->deleteLater();
        });
        badge->enter();
    } else {
        badge->setText(*text);
    }
    const double inset = LumoToolbarBadgeMetrics::inset(d);
    badge->move(origin + QPoint(int(std::lround(d - inset - 8)), int(std::lround(inset - 8))));
    badge->show();
    badge->raise();
    return badge;
}

}  // namespace tandril::lumo
