#include "lumo-kit/theme/LumoEnvironment.h"

#include <QEvent>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <memory>

namespace tandril::lumo {

namespace {

std::atomic<bool> reduceMotionSetting{false};
std::atomic<bool> reduceTransparencySetting{false};
std::atomic<int> schemeSetting{int(LumoColorScheme::light)};

constexpr const char* kSurface = "_lumoSurface";
constexpr const char* kShowsHover = "_lumoShowsHover";
constexpr const char* kScheme = "_lumoColorScheme";
constexpr const char* kReduceMotion = "_lumoReduceMotion";
constexpr const char* kReduceTransparency = "_lumoReduceTransparency";
constexpr const char* kTheme = "_lumoTheme";
constexpr const char* kThemeColors = "_lumoThemeColors";
constexpr const char* kWallpaperThemes = "_lumoWallpaperThemes";

using ThemePair = std::pair<LumoGlassTheme, LumoGlassTheme>;

// The value of the nearest ancestor (or the widget itself) that set the property.
QVariant inherited(const QWidget* widget, const char* name) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant v = w->property(name);
        if (v.isValid()) return v;
    }
    return {};
}

void write(QWidget* widget, const char* name, const QVariant& value) {
    if (!widget) return;
    widget->setProperty(name, value);
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

}  // namespace

bool LumoAccessibility::reduceMotion() { return reduceMotionSetting.load(); }
void LumoAccessibility::setReduceMotion(bool on) { reduceMotionSetting.store(on); }
bool LumoAccessibility::reduceTransparency() { return reduceTransparencySetting.load(); }
void LumoAccessibility::setReduceTransparency(bool on) { reduceTransparencySetting.store(on); }

LumoColorScheme LumoAppearance::colorScheme() { return LumoColorScheme(schemeSetting.load()); }
void LumoAppearance::setColorScheme(LumoColorScheme scheme) { schemeSetting.store(int(scheme)); }

LumoEnvironment LumoEnvironment::of(const QWidget* widget) {
    LumoEnvironment env;
    env.colorScheme = LumoAppearance::colorScheme();
    env.reduceMotion = LumoAccessibility::reduceMotion();
    env.reduceTransparency = LumoAccessibility::reduceTransparency();
    if (!widget) {
        env.theme.scheme = env.colorScheme;
        return env;
    }
    if (auto v = inherited(widget, kSurface); v.isValid()) env.surface = LumoSurface(v.toInt());
    if (auto v = inherited(widget, kShowsHover); v.isValid()) env.showsHover = v.toBool();
    if (auto v = inherited(widget, kScheme); v.isValid()) env.colorScheme = LumoColorScheme(v.toInt());
    if (auto v = inherited(widget, kReduceMotion); v.isValid()) env.reduceMotion = v.toBool();
    if (auto v = inherited(widget, kReduceTransparency); v.isValid()) env.reduceTransparency = v.toBool();
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant pair = w->property(kWallpaperThemes);
        if (pair.isValid()) {
            if (auto themes = pair.value<std::shared_ptr<const ThemePair>>()) {
                env.theme = env.colorScheme == LumoColorScheme::dark ? themes->second : themes->first;
            }
            break;
        }
        QVariant set = w->property(kTheme);
        if (!set.isValid()) continue;
        if (set.toBool()) {
            std::map<std::string, std::string> colors;
            const QVariantMap map = w->property(kThemeColors).toMap();
            for (auto it = map.begin(); it != map.end(); ++it) colors[it.key().toStdString()] = it.value().toString().toStdString();
            env.theme.colors = std::move(colors);
        }
        break;
    }
    env.theme.scheme = env.colorScheme;
    env.isEnabled = widget->isEnabled();
    env.displayScale = widget->devicePixelRatioF();
    return env;
}

void LumoEnvironment::setSurface(QWidget* w, std::optional<LumoSurface> s) {
    write(w, kSurface, s ? QVariant(int(*s)) : QVariant());
}
void LumoEnvironment::setShowsHover(QWidget* w, std::optional<bool> on) {
    write(w, kShowsHover, on ? QVariant(*on) : QVariant());
}
void LumoEnvironment::setColorScheme(QWidget* w, std::optional<LumoColorScheme> s) {
    write(w, kScheme, s ? QVariant(int(*s)) : QVariant());
}
void LumoEnvironment::setReduceMotion(QWidget* w, std::optional<bool> on) {
    write(w, kReduceMotion, on ? QVariant(*on) : QVariant());
}
void LumoEnvironment::setReduceTransparency(QWidget* w, std::optional<bool> on) {
    write(w, kReduceTransparency, on ? QVariant(*on) : QVariant());
}
void LumoEnvironment::setWallpaperThemes(QWidget* w, std::optional<ThemePair> lightDark) {
    if (!w) return;
    if (!lightDark) {
        write(w, kWallpaperThemes, QVariant());
        return;
    }
    const QVariant old = w->property(kWallpaperThemes);
    if (old.isValid()) {
        if (auto current = old.value<std::shared_ptr<const ThemePair>>(); current && *current == *lightDark) return;
    }
    write(w, kWallpaperThemes, QVariant::fromValue(std::make_shared<const ThemePair>(std::move(*lightDark))));
}

void LumoEnvironment::setTheme(QWidget* w, std::optional<LumoGlassTheme> theme) {
    if (!w) return;
    if (!theme) {
        w->setProperty(kThemeColors, QVariant());
        write(w, kTheme, QVariant());
        return;
    }
    QVariantMap map;
    if (theme->colors) {
        for (const auto& [k, v] : *theme->colors) map.insert(QString::fromStdString(k), QString::fromStdString(v));
    }
    w->setProperty(kThemeColors, map);
    write(w, kTheme, QVariant(theme->colors.has_value()));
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
