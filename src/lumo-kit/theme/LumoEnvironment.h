#pragma once
// What a control reads from where it sits: the ground (surface), forced hover, colour scheme,
// accessibility settings and the glass theme. Containers write a value on themselves; a control reads
// it from its nearest ancestor that wrote it (the innermost writer wins), else the process default.
// Main thread only, like the widgets.

#include "lumo-kit/theme/LumoGlassTheme.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <optional>

class QWidget;

namespace tandril::lumo {

// The ground a control sits on.
enum class LumoSurface { page, pane, float_ };
// The interaction state a glass or control fill draws.
enum class LumoGlassState { rest, hovered, pressed, dragged };
// Glass or plain control fill.
enum class LumoControlMaterial { glass, fill };

struct LumoControlMaterials {
    // glass only for a functional control on the page; fill on panes, floats and for the rest.
    static LumoControlMaterial resolve(LumoSurface surface, bool functional) {
        return surface == LumoSurface::page && functional ? LumoControlMaterial::glass : LumoControlMaterial::fill;
    }
};

// The state rule every interactive style shares.
inline LumoGlassState lumoGlassState(bool enabled, bool pressed, bool hovered) {
    if (!enabled) return LumoGlassState::rest;
    if (pressed) return LumoGlassState::pressed;
    if (hovered) return LumoGlassState::hovered;
    return LumoGlassState::rest;
}

// The process's own accessibility settings. Linux desktops have no common reduce-motion or
// reduce-transparency switch, so the app keeps its own (default off) and sets them here.
struct LumoAccessibility {
    static bool reduceMotion();
    static void setReduceMotion(bool on);
    static bool reduceTransparency();
    static void setReduceTransparency(bool on);
};

// The app's appearance (light or dark); Qt 6.4 has no colour-scheme query of its own.
struct LumoAppearance {
    static LumoColorScheme colorScheme();
    static void setColorScheme(LumoColorScheme scheme);
};

struct LumoEnvironment {
    LumoSurface surface = LumoSurface::page;
    bool showsHover = false;
    LumoColorScheme colorScheme = LumoColorScheme::light;
    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool isEnabled = true;
    double displayScale = 1;
    LumoGlassTheme theme;

    // The environment at widget (null: the process defaults).
    static LumoEnvironment of(const QWidget* widget);

    // Writers: set on a container for everything inside it; nullopt removes the container's value.
    static void setSurface(QWidget* widget, std::optional<LumoSurface> surface);
    static void setShowsHover(QWidget* widget, std::optional<bool> on);
    static void setColorScheme(QWidget* widget, std::optional<LumoColorScheme> scheme);
    static void setReduceMotion(QWidget* widget, std::optional<bool> on);
    static void setReduceTransparency(QWidget* widget, std::optional<bool> on);
    static void setTheme(QWidget* widget, std::optional<LumoGlassTheme> theme);

    QColor color(const LumoColorToken& token) const { return token.resolve(colorScheme); }
};

}  // namespace tandril::lumo
