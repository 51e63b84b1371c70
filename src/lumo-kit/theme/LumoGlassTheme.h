#pragma once
// The glass theme every view draws with: colour roles looked up by name in the current wallpaper
// scheme's colour map (role name to CSS colour text), with the LumoColor token of the same name as
// fallback, plus the scheme's palette (the page colour) and the picture's analysis. A theme without
// a scheme draws every role as its token. A value; it caches nothing.

#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/wallpaper/WallpaperRecords.h"

#include <QColor>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tandril::lumo {

// A colour from the CSS text a scheme stores: #rgb, #rrggbb, #rrggbbaa, rgb(r, g, b) and
// rgba(r, g, b, a). Anything else gives none.
std::optional<QColor> lumoCSSColor(std::string_view text);

// A scheme's colour map (role name to CSS colour text), or none. Read like an optional map; its
// copies share one map, since every view copies its theme with its environment at each paint.
class LumoSchemeColors {
public:
    using Map = std::map<std::string, std::string>;
    LumoSchemeColors() = default;
    LumoSchemeColors(std::nullopt_t) {}
    LumoSchemeColors(Map map) : map_(std::make_shared<const Map>(std::move(map))) {}
    LumoSchemeColors(const std::optional<Map>& map) {
        if (map) map_ = std::make_shared<const Map>(*map);
    }

    bool has_value() const { return map_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const Map& operator*() const { return *map_; }
    const Map* operator->() const { return map_.get(); }
    bool operator==(const LumoSchemeColors& other) const {
        return map_ == other.map_ || (map_ && other.map_ && *map_ == *other.map_);
    }

private:
    std::shared_ptr<const Map> map_;
};

struct LumoGlassTheme {
    // The current wallpaper scheme's colour map; none when there is no scheme.
    LumoSchemeColors colors;
    // The appearance the tokens resolve for (set from the environment when a view reads the theme).
    LumoColorScheme scheme = LumoColorScheme::light;
    // The palette of the same mode (source of page()) and the picture's analysis; none without a model.
    std::optional<WallpaperPalette> palette = {};
    std::optional<WallpaperAnalysis> analysis = {};

    // The theme of a wallpaper scheme and palette (each may be absent).
    static LumoGlassTheme of(const std::optional<WallpaperScheme>& scheme, const std::optional<WallpaperPalette>& palette,
                             const std::optional<WallpaperAnalysis>& analysis);

    // The role's colour when the scheme holds the name (exact key; a text that does not read gives
    // the transparent colour), else fallback.
    QColor color(const std::string& key, const QColor& fallback) const;
    QColor color(const std::string& key, const LumoColorToken& fallback) const {
        return color(key, fallback.resolve(scheme));
    }
    // The same lookup with the found text's alpha moved by delta; the fallback is returned unchanged.
    QColor color(const std::string& key, double alphaDelta, const QColor& fallback) const;
    // The palette's opaque backdrop colour; none without a palette.
    std::optional<QColor> page() const;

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
    QColor keyGlass() const { return color("color-key-glass", LumoColor::keyGlass()); }
    QColor keyTint() const { return color("color-key-tint", LumoColor::keyTint()); }
    QColor selected() const { return color("color-selected", LumoColor::selected()); }
    QColor pane() const { return color("color-pane", LumoColor::pane()); }
    QColor tone() const { return color("color-tone", LumoColor::tone()); }
    QColor haze() const { return color("color-haze", LumoColor::haze()); }
    QColor bar() const { return color("color-bar", LumoColor::bar()); }

    bool operator==(const LumoGlassTheme&) const = default;
};

// The four text inks.
enum class LumoInkRole { ink, ink2, ink3, keyInk };
inline QColor lumoInk(LumoInkRole role, const LumoGlassTheme& theme) {
    switch (role) {
    case LumoInkRole::ink2: return theme.ink2();
    case LumoInkRole::ink3: return theme.ink3();
    case LumoInkRole::keyInk: return theme.keyInk();
    case LumoInkRole::ink: break;
    }
    return theme.ink();
}

}  // namespace tandril::lumo
