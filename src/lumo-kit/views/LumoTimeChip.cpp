#include "lumo-kit/views/LumoTimeChip.h"

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"

#include <QPainter>

#include <cmath>

namespace tandril::lumo {
namespace {

LumoTextStyle chipStyle() {
    LumoTextStyle s = LumoType::label();
    s.tabular = true;
    return s;
}

}  // namespace

LumoTimeChip::LumoTimeChip(const QString& time, std::function<void()> action, QWidget* parent)
    : LumoControl(parent), time_(time) {
    setText(time);
    setAccessibleName(QObject::tr("Play from %1").arg(time));
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    resize(sizeHint());
}

std::optional<QColor> LumoTimeChip::stateLayer(const LumoEnvironment& env) const {
    if (!isEnabled()) return std::nullopt;
    if (pressedLook()) return env.color(LumoColor::statePressed());
    if (hoveredLook()) return env.color(LumoColor::stateHover());
    return std::nullopt;
}

QSize LumoTimeChip::sizeHint() const {
    return {int(std::ceil(LumoText::width(time_, chipStyle()) + 16)), 20};
}

QPainterPath LumoTimeChip::hitShape() const { return LumoPaint::capsule(QRectF(rect())); }

void LumoTimeChip::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    LumoPaint::fill(p, r, 1e9, env.theme.keyTint());
    LumoText::draw(p, r.adjusted(8, 0, -8, 0), time_, chipStyle(), env.theme.keyInk(), Qt::AlignCenter);
    if (auto layer = stateLayer(env)) LumoPaint::fill(p, r, 1e9, *layer);
}

}  // namespace tandril::lumo
