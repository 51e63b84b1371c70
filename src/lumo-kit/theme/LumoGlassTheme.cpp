#include "lumo-kit/theme/LumoGlassTheme.h"

#include <charconv>
#include <cctype>
#include <vector>

namespace tandril::lumo {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<int> hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

std::optional<double> number(std::string_view s) {
    s = trim(s);
    bool percent = false;
    if (!s.empty() && s.back() == '%') {
        percent = true;
        s.remove_suffix(1);
    }
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return percent ? v / 100 : v;
}

}  // namespace

std::optional<QColor> lumoCSSColor(std::string_view text) {
    text = trim(text);
    if (text.size() > 1 && text[0] == '#') {
        std::string_view h = text.substr(1);
        std::vector<int> d;
        for (char c : h) {
            auto v = hex(c);
            if (!v) return std::nullopt;
            d.push_back(*v);
        }
        if (d.size() == 3) return QColor(d[0] * 17, d[1] * 17, d[2] * 17);
        if (d.size() == 6 || d.size() == 8) {
            QColor c(d[0] * 16 + d[1], d[2] * 16 + d[3], d[4] * 16 + d[5]);
            if (d.size() == 8) c.setAlpha(d[6] * 16 + d[7]);
            return c;
        }
        return std::nullopt;
    }
    const bool rgba = text.starts_with("rgba(");
    if ((rgba || text.starts_with("rgb(")) && text.ends_with(")")) {
        std::string_view inner = text.substr(rgba ? 5 : 4, text.size() - (rgba ? 6 : 5));
        std::vector<double> parts;
        while (true) {
            const auto comma = inner.find(',');
            auto v = number(inner.substr(0, comma));
            if (!v) return std::nullopt;
            parts.push_back(*v);
            if (comma == std::string_view::npos) break;
            inner.remove_prefix(comma + 1);
        }
        if (parts.size() != (rgba ? 4u : 3u)) return std::nullopt;
        for (int i = 0; i < 3; ++i) {
            if (parts[i] < 0 || parts[i] > 255) return std::nullopt;
        }
        const double alpha = rgba ? parts[3] : 1;
        if (alpha < 0 || alpha > 1) return std::nullopt;
        return QColor::fromRgbF(float(parts[0] / 255), float(parts[1] / 255), float(parts[2] / 255), float(alpha));
    }
    return std::nullopt;
}

LumoGlassTheme LumoGlassTheme::of(const std::optional<WallpaperScheme>& scheme,
                                  const std::optional<WallpaperPalette>& palette,
                                  const std::optional<WallpaperAnalysis>& analysis) {
    LumoGlassTheme theme;
    if (scheme) {
        theme.colors = scheme->colors;
        theme.scheme = scheme->mode == WallpaperMode::dark ? LumoColorScheme::dark : LumoColorScheme::light;
    }
    theme.palette = palette;
    theme.analysis = analysis;
    return theme;
}

QColor LumoGlassTheme::color(const std::string& key, const QColor& fallback) const {
    if (!colors) return fallback;
    auto it = colors->find(key);
    if (it == colors->end()) return fallback;
    return lumoCSS(it->second);
}

QColor LumoGlassTheme::color(const std::string& key, double alphaDelta, const QColor& fallback) const {
    if (!colors) return fallback;
    auto it = colors->find(key);
    if (it == colors->end()) return fallback;
    return lumoCSSAlphaDelta(it->second, alphaDelta);
}

std::optional<QColor> LumoGlassTheme::page() const {
    if (!palette) return std::nullopt;
    return lumoCSS(palette->backdrop.haze);
}

}  // namespace tandril::lumo
