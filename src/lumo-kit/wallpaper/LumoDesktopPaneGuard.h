#pragma once
// How opaque a glass pane must be so that every ink on it keeps a contrast target over the desktop
// picture, modelled as a uniform grey of the analysis's low (light mode) or high (dark mode)
// lightness; and which of two fills to use when no opacity is enough. Pure functions, any thread.

#include "lumo-kit/wallpaper/WallpaperRecords.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tandril::lumo {

struct LumoDesktopPaneGuard {
    struct RGBA {
        double r = 0, g = 0, b = 0, a = 1;
        bool operator==(const RGBA&) const = default;
    };
    static double paneAlpha(const RGBA& pane, const std::vector<RGBA>& inks, WallpaperMode mode,
                            const WallpaperAnalysis& analysis, double target);
    static double worstContrast(const RGBA& pane, double alpha, const std::vector<RGBA>& inks, WallpaperMode mode,
                                const WallpaperAnalysis& analysis);
    static RGBA paneFill(const RGBA& pane, const RGBA& floatColor, const std::vector<RGBA>& inks, WallpaperMode mode,
                         const WallpaperAnalysis& analysis, double target);
    // "#rrggbb" or "rgba(r,g,b,a)"; unreadable pieces are dropped (not counted as 0); else none.
    static std::optional<RGBA> rgba(std::string_view css);
    // The grey channel value the picture is modelled as.
    static double backdropGrey(WallpaperMode mode, const WallpaperAnalysis& analysis);
    static double luminance(double r, double g, double b);
};

}  // namespace tandril::lumo
