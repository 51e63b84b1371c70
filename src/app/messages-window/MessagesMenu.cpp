#include "app/messages-window/MessagesMenu.h"

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QMenu>

namespace tandril {

using namespace lumo;

namespace {

// The colour as seen over `under`: a menu is its own window, so it paints no translucency.
QColor over(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)), float(top.greenF() * a + under.greenF() * (1 - a)),
                            float(top.blueF() * a + under.blueF() * (1 - a)));
}

QString css(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

QColor MessagesMenu::surface(LumoColorScheme scheme) {
    return over(LumoColor::float_().resolve(scheme), LumoColor::page().resolve(scheme));
}

void MessagesMenu::dress(QMenu& menu) {
    const LumoColorScheme scheme = LumoAppearance::colorScheme();
    const QColor surface = MessagesMenu::surface(scheme);
    const QColor selected = over(LumoColor::keyTint().resolve(scheme), surface);
    menu.setFont(LumoText::font(LumoType::secondary()));
    menu.setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: 5px; }"
                                      "QMenu::item { color: %3; background: transparent; padding: 4px 24px 4px 12px; border-radius: 5px; }"
                                      "QMenu::item:selected { background: %4; color: %3; }"
                                      "QMenu::item:disabled { color: %5; }"
                                      "QMenu::separator { height: 1px; background: %6; margin: 4px 8px; }")
                           .arg(css(surface), css(over(LumoColor::paneRim().resolve(scheme), surface)),
                                css(LumoColor::ink().resolve(scheme)), css(selected),
                                css(over(LumoColor::ink3().resolve(scheme), surface)),
                                css(over(LumoColor::separator().resolve(scheme), surface))));
}

}  // namespace tandril
