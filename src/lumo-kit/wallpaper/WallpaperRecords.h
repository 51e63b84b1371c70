#pragma once
// The records that carry a picture's colour analysis and the light and dark themes made from it,
// their one JSON form (keys are the field names; absent optional fields are left out; unknown keys
// are ignored), the stored theme with its source, and the colour-text parser that turns the CSS
// colour texts inside them into colours. Plain values: any thread may make, copy, compare and code them.

#include <nlohmann/json.hpp>

#include <QColor>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandril::lumo {

// A colour from "#rrggbb" or "rgba(r, g, b, a)" (trimmed of spaces and tabs, any case); anything else
// gives the fully transparent colour. Components are not clamped; an rgba piece that does not read
// as a number counts as 0. Components that a QColor cannot hold (red above 255, alpha above 1) are
// kept in lumoCSSComponents.
QColor lumoCSS(std::string_view text);
// An rgba text's alpha replaced by opacity; any other text's opacity multiplied by it.
QColor lumoCSS(std::string_view text, double opacity);
// An rgba text's alpha moved by delta and clamped to 0…1; any other text unchanged.
QColor lumoCSSAlphaDelta(std::string_view text, double delta);
// The four components as read (red, green, blue 0-255 scale, alpha), unclamped; none when the text
// is not a colour.
std::optional<std::array<double, 4>> lumoCSSComponents(std::string_view text);

// A failed read of a record; what() names the key path of the offending value.
class WallpaperDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class WallpaperMode { light, dark };
std::string_view rawValue(WallpaperMode mode);
std::optional<WallpaperMode> wallpaperModeFromRaw(std::string_view raw);

struct WallpaperAnalysis {
    struct Seeds {
        std::string primary, secondary, tertiary, neutral;
        bool operator==(const Seeds&) const = default;
    };
    struct Lstar {
        double mean = 0, p10 = 0, p90 = 0;
        std::optional<double> lo = {}, hi = {};
        std::optional<bool> pixels = {};
        bool operator==(const Lstar&) const = default;
    };
    Seeds seeds;
    std::string mean;
    Lstar lstar;
    bool operator==(const WallpaperAnalysis&) const = default;
};

struct WallpaperScheme {
    struct Layers {
        double toneAlpha = 0, hazeBlur = 0;
        bool operator==(const Layers&) const = default;
    };
    struct Contrast {
        double inkOnHaze = 0, inkOnPane = 0;
        std::optional<double> captionOnPane = {};
        bool operator==(const Contrast&) const = default;
    };
    WallpaperMode mode = WallpaperMode::light;
    std::map<std::string, std::string> colors;
    Layers layers;
    Contrast contrast;
    // The role's colour; opaque black when the scheme lacks the role.
    QColor color(const std::string& role) const;
    bool operator==(const WallpaperScheme&) const = default;
};

struct WallpaperPaletteColor {
    std::string fill, ink, indicator, tint;
    bool operator==(const WallpaperPaletteColor&) const = default;
};

struct WallpaperPalette {
    struct Key {
        std::string fill, ink, indicator, tint;
        double h = 0;
        bool operator==(const Key&) const = default;
    };
    struct Slot {
        std::string fill, ink, indicator, tint;
        double h = 0, L = 0;
        bool operator==(const Slot&) const = default;
    };
    struct Semantic {
        WallpaperPaletteColor success, destructive, warning, info, record;
        bool operator==(const Semantic&) const = default;
    };
    struct Backdrop {
        std::string haze, pane;
        bool operator==(const Backdrop&) const = default;
    };
    WallpaperMode mode = WallpaperMode::light;
    Key key;
    std::string onFill;
    std::vector<Slot> slotList;  // JSON key "slots" (the name is a Qt keyword)
    Semantic semantic;
    double cvdWorst = 0;
    Backdrop backdrop;
    bool operator==(const WallpaperPalette&) const = default;
};

// Where a theme came from: the desktop picture of a screen (its file URL when found), a chosen
// picture file, or a built-in sample by key (with its picture file when known). URLs are URL texts.
struct WallpaperSource {
    enum class Kind { desktop, image, sample };
    Kind kind = Kind::desktop;
    std::optional<std::string> url = {};
    std::string sampleKey = {};

    static WallpaperSource desktop(std::optional<std::string> url) { return {Kind::desktop, std::move(url), {}}; }
    static WallpaperSource image(std::string url) { return {Kind::image, std::move(url), {}}; }
    static WallpaperSource sample(std::string key, std::optional<std::string> url) {
        return {Kind::sample, std::move(url), std::move(key)};
    }
    const std::optional<std::string>& imageURL() const { return url; }
    bool operator==(const WallpaperSource&) const = default;
};

struct WallpaperModelStored {
    WallpaperSource source;
    WallpaperAnalysis analysis;
    std::optional<std::string> brandKey = {};
    WallpaperScheme light, dark;
    WallpaperPalette lightPalette, darkPalette;
    bool operator==(const WallpaperModelStored&) const = default;
};

// JSON form. Reading throws WallpaperDecodeError naming the key path.
nlohmann::json toJson(const WallpaperAnalysis&);
nlohmann::json toJson(const WallpaperScheme&);
nlohmann::json toJson(const WallpaperPalette&);
nlohmann::json toJson(const WallpaperSource&);
nlohmann::json toJson(const WallpaperModelStored&);
// Compact JSON text (as the palette script and the defaults store get it).
std::string toJsonText(const nlohmann::json& value);

template <typename T>
T wallpaperFromJson(const nlohmann::json& value);
template <>
WallpaperAnalysis wallpaperFromJson(const nlohmann::json&);
template <>
WallpaperScheme wallpaperFromJson(const nlohmann::json&);
template <>
WallpaperPalette wallpaperFromJson(const nlohmann::json&);
template <>
WallpaperSource wallpaperFromJson(const nlohmann::json&);
template <>
WallpaperModelStored wallpaperFromJson(const nlohmann::json&);

// Parses text then reads the record; a parse failure is a WallpaperDecodeError too.
template <typename T>
T wallpaperFromJsonText(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) throw WallpaperDecodeError("the data is not valid JSON");
    return wallpaperFromJson<T>(value);
}

// The built-in defaults document: sample keys, the precomputed analysis of each sample, and the
// theme used whenever no saved theme reads. Decoded once, on first use.
struct WallpaperDefaults {
    std::vector<std::string> sampleKeys;
    std::map<std::string, WallpaperAnalysis> sampleAnalyses;
    WallpaperModelStored stored;
    static const WallpaperDefaults& builtIn();
    static std::string_view document();
};

}  // namespace tandril::lumo
