#include "lumo-kit/theme/LumoEnvironment.h"

#include <QEvent>
#include <QPalette>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace tandril::lumo {

namespace {

std::atomic<bool> reduceMotionSetting{false};
std::atomic<bool> reduceTransparencySetting{false};
std::atomic<int> schemeSetting{int(LumoColorScheme::light)};
// Counts every change anything could read through LumoEnvironment::of, for the caches of it.
std::atomic<std::uint64_t> generation{1};

using ThemePair = std::pair<LumoGlassTheme, LumoGlassTheme>;
using ThemeColors = LumoSchemeColors;

// What a container wrote on itself. Kept beside the widgets rather than in Qt's named properties:
// a control reads its environment at every paint, and looking a name up on each ancestor (the
// meta-object's properties first, then the dynamic ones) was most of the cost of a small repaint.
struct Written {
    std::optional<LumoSurface> surface;
    std::optional<bool> showsHover;
    std::optional<LumoColorScheme> scheme;
    std::optional<bool> reduceMotion;
    std::optional<bool> reduceTransparency;
    // The theme written here: both modes of a wallpaper, else one theme's colours (none: no scheme).
    std::shared_ptr<const ThemePair> wallpaperThemes;
    std::optional<ThemeColors> themeColors;
};

std::unordered_map<const QWidget*, Written>& table() {
    static std::unordered_map<const QWidget*, Written> t;
    return t;
}

// The entry of a widget, made on its first write and dropped when the widget goes.
Written& writtenOn(QWidget* widget) {
    auto& t = table();
    auto it = t.find(widget);
    if (it != t.end()) return it->second;
    QObject::connect(widget, &QObject::destroyed, [widget] { table().erase(widget); });
    return t[widget];
}

// Everything inside the widget draws again with the new value.
void changed(QWidget* widget) {
    ++generation;
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

template <typename T>
void write(QWidget* widget, std::optional<T> Written::*field, std::optional<T> value) {
    if (!widget) return;
    writtenOn(widget).*field = value;
    changed(widget);
}

}  // namespace

bool LumoAccessibility::reduceMotion() { return reduceMotionSetting.load(); }
void LumoAccessibility::setReduceMotion(bool on) {
    reduceMotionSetting.store(on);
    ++generation;
}
bool LumoAccessibility::reduceTransparency() { return reduceTransparencySetting.load(); }
void LumoAccessibility::setReduceTransparency(bool on) {
    reduceTransparencySetting.store(on);
    ++generation;
}

LumoColorScheme LumoAppearance::colorScheme() { return LumoColorScheme(schemeSetting.load()); }
void LumoAppearance::setColorScheme(LumoColorScheme scheme) {
    schemeSetting.store(int(scheme));
    ++generation;
}

LumoEnvironment LumoEnvironment::of(const QWidget* widget) {
    LumoEnvironment env;
    env.colorScheme = LumoAppearance::colorScheme();
    env.reduceMotion = LumoAccessibility::reduceMotion();
    env.reduceTransparency = LumoAccessibility::reduceTransparency();
    if (!widget) {
        env.theme.scheme = env.colorScheme;
        return env;
    }
    // The innermost writer of each value wins.
    std::optional<LumoSurface> surface;
    std::optional<bool> showsHover, reduceMotion, reduceTransparency;
    std::optional<LumoColorScheme> scheme;
    const Written* theme = nullptr;
    const auto& t = table();
    if (!t.empty()) {
        for (const QWidget* w = widget; w; w = w->parentWidget()) {
            const auto it = t.find(w);
            if (it == t.end()) continue;
            const Written& v = it->second;
            if (!surface) surface = v.surface;
            if (!showsHover) showsHover = v.showsHover;
            if (!scheme) scheme = v.scheme;
            if (!reduceMotion) reduceMotion = v.reduceMotion;
            if (!reduceTransparency) reduceTransparency = v.reduceTransparency;
            if (!theme && (v.wallpaperThemes || v.themeColors)) theme = &v;
        }
    }
    if (surface) env.surface = *surface;
    if (showsHover) env.showsHover = *showsHover;
    if (scheme) env.colorScheme = *scheme;
    if (reduceMotion) env.reduceMotion = *reduceMotion;
    if (reduceTransparency) env.reduceTransparency = *reduceTransparency;
    if (theme && theme->wallpaperThemes) {
        env.theme = env.colorScheme == LumoColorScheme::dark ? theme->wallpaperThemes->second : theme->wallpaperThemes->first;
    } else if (theme) {
        env.theme.colors = *theme->themeColors;
    }
    env.theme.scheme = env.colorScheme;
    env.isEnabled = widget->isEnabled();
    env.displayScale = widget->devicePixelRatioF();
    return env;
}

namespace {
std::size_t ancestry(const QWidget* widget) {
    std::size_t chain = 0;
    for (const QWidget* w = widget; w; w = w->parentWidget()) chain = chain * 31 + std::hash<const void*>()(w);
    return chain;
}
}  // namespace

bool LumoEnvironmentCache::stale(const QWidget* widget) const {
    return !valid_ || generation.load() != generation_ || ancestry(widget) != chain_;
}

bool LumoEnvironmentCache::refresh(const QWidget* widget) {
    const std::size_t chain = ancestry(widget);
    const std::uint64_t now = generation.load();
    const bool stale = !valid_ || now != generation_ || chain != chain_;
    if (stale) {
        env_ = LumoEnvironment::of(widget);
        generation_ = now;
        chain_ = chain;
        valid_ = true;
    } else if (widget) {
        env_.isEnabled = widget->isEnabled();
        env_.displayScale = widget->devicePixelRatioF();
    }
    return stale;
}

void LumoEnvironment::setSurface(QWidget* w, std::optional<LumoSurface> s) { write(w, &Written::surface, s); }
void LumoEnvironment::setShowsHover(QWidget* w, std::optional<bool> on) { write(w, &Written::showsHover, on); }
void LumoEnvironment::setColorScheme(QWidget* w, std::optional<LumoColorScheme> s) { write(w, &Written::scheme, s); }
void LumoEnvironment::setReduceMotion(QWidget* w, std::optional<bool> on) { write(w, &Written::reduceMotion, on); }
void LumoEnvironment::setReduceTransparency(QWidget* w, std::optional<bool> on) {
    write(w, &Written::reduceTransparency, on);
}
void LumoEnvironment::setWallpaperThemes(QWidget* w, std::optional<ThemePair> lightDark) {
    if (!w) return;
    Written& written = writtenOn(w);
    if (lightDark && written.wallpaperThemes && *written.wallpaperThemes == *lightDark) return;
    written.wallpaperThemes = lightDark ? std::make_shared<const ThemePair>(std::move(*lightDark)) : nullptr;
    changed(w);
}

void LumoEnvironment::setTheme(QWidget* w, std::optional<LumoGlassTheme> theme) {
    if (!w) return;
    Written& written = writtenOn(w);
    if (theme) written.themeColors = theme->colors;
    else written.themeColors.reset();
    changed(w);
}

namespace {

class InkFollower : public QObject {
public:
    InkFollower(QWidget* text, LumoInkRole role) : QObject(text), role_(role) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint || event->type() == QEvent::Show) {
            auto* text = static_cast<QWidget*>(watched);
            const QColor ink = lumoInk(role_, LumoEnvironment::of(text).theme);
            if (text->palette().color(QPalette::WindowText) != ink) {
                QPalette palette = text->palette();
                palette.setColor(QPalette::WindowText, ink);
                text->setPalette(palette);
            }
        }
        return false;
    }

private:
    LumoInkRole role_;
};

}  // namespace

void lumoFollowInk(QWidget& text, LumoInkRole role) {
    QPalette palette = text.palette();
    palette.setColor(QPalette::WindowText, lumoInk(role, LumoEnvironment::of(&text).theme));
    text.setPalette(palette);
    text.installEventFilter(new InkFollower(&text, role));
}

}  // namespace tandril::lumo
