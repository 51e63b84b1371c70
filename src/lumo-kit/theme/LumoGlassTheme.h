#pragma once
// The least form of the glass theme: colour roles looked up in the current wallpaper scheme's
// colour map (role key to CSS colour text), with the LumoColor token of the same name as fallback.
// The wallpaper analysis that fills the map is built on top of this type.

#include "lumo-kit/tokens/LumoColor.h"

#include <QColor>

#include <map>
#include <optional>
#include <string>

namespace tandril::lumo {

// A colour from the CSS text a scheme stores: #rgb, #rrggbb, #rrggbbaa, rgb(r, g, b) and
// rgba(r, g, b, a). Anything else gives none.
std::optional<QColor> lumoCSSColor(std::string_view text);

struct LumoGlassTheme {
    // The current wallpaper scheme's colours; none when there is no scheme.
    std::optional<std::map<std::string, std::string>> colors;
    LumoColorScheme scheme = LumoColorScheme::light;

    // The colour of a role key in the scheme, or fallback when the scheme lacks it or it does not parse.
    QColor color(const std::string& key, const QColor& fallback) const;
    QColor color(const std::string& key, const LumoColorToken& fallback) const {
        return color(key, fallback.resolve(scheme));
    }

    QColor ink() const { return color("color-ink", LumoColor::ink()); }
    QColor ink2() const { return color("color-ink-2", LumoColor::ink2()); }
    QColor ink3() const { return color("color-ink-3", LumoColor::ink3()); }
    QColor keyInk() const { return color("color-key-ink", LumoColor::keyInk()); }
    QColor key() const { return color("color-key", LumoColor::key()); }
    QColor onKey() const { return color("color-on-key", LumoColor::onKey()); }
    QColor keyIndicator() const { return color("color-key-indicator", LumoColor::keyIndicator()); }
    QColor onSelected() const { return color("color-on-selected", LumoColor::onSelected()); }
    QColor separator() const { return color("color-separator", LumoColor::separator()); }
    QColor control() const { return color("color-control", LumoColor::control()); }
    QColor controlRim() const { return color("color-control-rim", LumoColor::controlRim()); }
    QColor paneRim() const { return color("color-pane-rim", LumoColor::paneRim()); }

    bool operator==(const LumoGlassTheme&) const = default;
};

}  // namespace tandril::lumo
