#include "lumo-kit/wallpaper/LumoDesktopPaneGuard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tandril::lumo {
namespace {

using RGBA = LumoDesktopPaneGuard::RGBA;

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

double paneLuminance(const RGBA& pane, double alpha, double grey) {
    auto over = [&](double c) { return c * alpha + grey * (1 - alpha); };
    return LumoDesktopPaneGuard::luminance(over(pane.r), over(pane.g), over(pane.b));
}

bool allPass(const RGBA& pane, double alpha, const std::vector<RGBA>& inks, double grey, double target) {
    const double back = paneLuminance(pane, alpha, grey);
    for (const RGBA& ink : inks) {
        const double c = contrast(LumoDesktopPaneGuard::luminance(ink.r, ink.g, ink.b), back);
        if (!(c >= target)) return false;  // NaN fails too
    }
    return true;
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

double LumoDesktopPaneGuard::luminance(double r, double g, double b) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

double LumoDesktopPaneGuard::backdropGrey(WallpaperMode mode, const WallpaperAnalysis& analysis) {
    const double L = mode == WallpaperMode::dark ? analysis.lstar.hi.value_or(analysis.lstar.p90)
                                                 : analysis.lstar.lo.value_or(analysis.lstar.p10);
    const double Y = L > 8 ? std::pow((L + 16) / 116, 3) : L / 903.3;
    return Y <= 0.0031308 ? 12.92 * Y : 1.055 * std::pow(Y, 1 / 2.4) - 0.055;
}

double LumoDesktopPaneGuard::paneAlpha(const RGBA& pane, const std::vector<RGBA>& inks, WallpaperMode mode,
                                       const WallpaperAnalysis& analysis, double target) {
    const double grey = backdropGrey(mode, analysis);
    if (allPass(pane, pane.a, inks, grey, target)) return pane.a;
    double lo = pane.a, hi = 1.0;
    for (int i = 0; i < 24; ++i) {
        const double mid = (hi + lo) * 0.5;
        if (allPass(pane, mid, inks, grey, target)) hi = mid;
        else lo = mid;
    }
    return hi;
}

double LumoDesktopPaneGuard::worstContrast(const RGBA& pane, double alpha, const std::vector<RGBA>& inks,
                                           WallpaperMode mode, const WallpaperAnalysis& analysis) {
    if (inks.empty()) return 0;
    const double back = paneLuminance(pane, alpha, backdropGrey(mode, analysis));
    std::vector<double> values;
    values.reserve(inks.size());
    for (const RGBA& ink : inks) values.push_back(contrast(luminance(ink.r, ink.g, ink.b), back));
    return *std::min_element(values.begin(), values.end());
}

RGBA LumoDesktopPaneGuard::paneFill(const RGBA& pane, const RGBA& floatColor, const std::vector<RGBA>& inks,
                                    WallpaperMode mode, const WallpaperAnalysis& analysis, double target) {
    const double a1 = paneAlpha(pane, inks, mode, analysis, target);
    if (worstContrast(pane, a1, inks, mode, analysis) >= target) return {pane.r, pane.g, pane.b, a1};
    const RGBA start{floatColor.r, floatColor.g, floatColor.b, pane.a};
    return {floatColor.r, floatColor.g, floatColor.b, paneAlpha(start, inks, mode, analysis, target)};
}

std::optional<RGBA> LumoDesktopPaneGuard::rgba(std::string_view css) {
    std::string s(trimSpaces(css));
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (s.size() == 7 && s[0] == '#') {
        std::uint32_t v = 0;
        const auto [end, ec] = std::from_chars(s.data() + 1, s.data() + 7, v, 16);
        if (ec == std::errc() && end == s.data() + 7) {
            return RGBA{((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, 1};
        }
    }
    if (s.rfind("rgba(", 0) == 0 && s.size() >= 6 && s.back() == ')') {
        const std::string_view inner = std::string_view(s).substr(5, s.size() - 6);
        std::vector<double> numbers;
        size_t start = 0;
        while (true) {
            const size_t comma = inner.find(',', start);
            std::string_view piece = trimSpaces(inner.substr(start, comma == inner.npos ? inner.npos : comma - start));
            if (!piece.empty()) {
                if (piece.front() == '+') piece.remove_prefix(1);
                double v = 0;
                const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
                if (ec == std::errc() && end == piece.data() + piece.size() && std::isfinite(v)) numbers.push_back(v);
            }
            if (comma == inner.npos) break;
            start = comma + 1;
        }
        if (numbers.size() == 4) return RGBA{numbers[0] / 255, numbers[1] / 255, numbers[2] / 255, numbers[3]};
    }
    return std::nullopt;
}

}  // namespace tandril::lumo
