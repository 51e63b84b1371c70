#pragma once
// What a control reads from where it sits: the ground (surface), forced hover, colour scheme,
// accessibility settings and the glass theme. Containers write a value on themselves; a control reads
// it from its nearest ancestor that wrote it (the innermost writer wins), else the process default.
// Main thread only, like the widgets.

#include "lumo-kit/theme/LumoGlassTheme.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include <QString>

#include <string_view>
#include <vector>

class QApplication;
class QWidget;

namespace tandril {
class UserDefaults;
}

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

    // The user's choice: follow the desktop (stored "system"), or always light or dark.
    enum class Choice { automatic, light, dark };
    static constexpr const char* storageKey = "lumo.appearance";
    static const std::vector<Choice>& allCases();
    static std::string_view rawValue(Choice choice);
    static std::optional<Choice> fromRaw(std::string_view raw);  // exactly "system", "light" or "dark"
    static QString title(Choice choice);                         // "Automatic", "Light", "Dark"
    static std::optional<LumoColorScheme> colorScheme(Choice choice);  // none for automatic
    // The stored choice (automatic for no store, no text or any other text); never writes.
    static Choice stored(const UserDefaults* defaults);
    // Sets the process scheme, the application's palette and every top-level window's scheme to the
    // choice (automatic: the desktop's scheme, and the windows' own values removed). No application:
    // nothing happens.
    static void apply(Choice choice, QApplication* application);
    static void apply(Choice choice);  // the running application
    // What automatic follows: the desktop style's own palette (dark when its window colour is dark).
    static LumoColorScheme systemColorScheme();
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
    // Both modes of a wallpaper theme: a view below reads the one of its own colour scheme, so a
    // switch between light and dark needs no new theme. Writing an equal pair changes nothing.
    static void setWallpaperThemes(QWidget* widget, std::optional<std::pair<LumoGlassTheme, LumoGlassTheme>> lightDark);

    QColor color(const LumoColorToken& token) const { return token.resolve(colorScheme); }
};

// One widget's environment kept between its paints: read again only once anything was written on
// any widget, a process setting changed, or the widget hangs from another chain of ancestors. Its
// enabled state and pixel ratio are read each time.
class LumoEnvironmentCache {
public:
    const LumoEnvironment& of(const QWidget* widget) {
        refresh(widget);
        return env_;
    }
    // Brings the kept environment up to date; whether it was read again.
    bool refresh(const QWidget* widget);
    // Whether refresh would read it again (the environment or the widget's ancestry changed),
    // leaving it as it is.
    bool stale(const QWidget* widget) const;
    const LumoEnvironment& environment() const { return env_; }

private:
    LumoEnvironment env_;
    std::uint64_t generation_ = 0;
    std::size_t chain_ = 0;
    bool valid_ = false;
};

// Keeps a text widget's ink (its palette's window text) on `role` of the theme where it sits, so it
// follows the appearance and the wallpaper theme after it is made: resolved again before each paint.
void lumoFollowInk(QWidget& text, LumoInkRole role);

}  // namespace tandril::lumo
