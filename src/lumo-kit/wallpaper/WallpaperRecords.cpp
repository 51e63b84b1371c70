#include "lumo-kit/wallpaper/WallpaperRecords.h"
#include "platform/common/Ascii.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <regex>
#include <sstream>

namespace tandril::lumo {
namespace {

using nlohmann::json;

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view trimWhite(std::string_view s) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && white(s.front())) s.remove_prefix(1);
    while (!s.empty() && white(s.back())) s.remove_suffix(1);
    return s;
}

// A plain decimal number (optional sign, digits with optional fraction, optional exponent), the
// whole text consumed; NaN and infinity are not read.
std::optional<double> readDecimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view body = s;
    if (body.front() == '+') body.remove_prefix(1);  // from_chars takes no plus sign
    if (body.empty() || body.front() == '+') return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

QColor fromComponents(const std::array<double, 4>& c) {
    QColor color = QColor::fromRgbF(float(c[0] / 255), float(c[1] / 255), float(c[2] / 255),
                                    float(std::clamp(c[3], 0.0, 1.0)));
    return color;
}

// The shortest decimal text that reads back as the same number, with ".0" on integers.
std::string shortestDecimal(double v) {
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    std::string s(buf.data(), ec == std::errc() ? end : buf.data());
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Reading with key paths ---------------------------------------------------------------------------

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw WallpaperDecodeError((path.empty() ? std::string("(root)") : path) + ": " + what);
}

std::string child(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

const json& object(const json& v, const std::string& path) {
    if (!v.is_object()) fail(path, "expected an object");
    return v;
}

const json* optionalMember(const json& v, const std::string& key) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& member(const json& v, const std::string& key, const std::string& path) {
    auto it = v.find(key);
    if (it == v.end()) fail(child(path, key), "required key is missing");
    if (it->is_null()) fail(child(path, key), "expected a value, found null");
    return *it;
}

std::string text(const json& v, const std::string& key, const std::string& path) {
    const json& m = member(v, key, path);
    if (!m.is_string()) fail(child(path, key), "expected a string");
    return m.get<std::string>();
}

double number(const json& v, const std::string& path) {
    if (!v.is_number()) fail(path, "expected a number");
    return v.get<double>();
}

double number(const json& v, const std::string& key, const std::string& path) {
    return number(member(v, key, path), child(path, key));
}

std::optional<double> optionalNumber(const json& v, const std::string& key, const std::string& path) {
    const json* m = optionalMember(v, key);
    if (!m) return std::nullopt;
    return number(*m, child(path, key));
}

WallpaperMode mode(const json& v, const std::string& path) {
    const std::string raw = text(v, "mode", path);
    auto m = wallpaperModeFromRaw(raw);
    if (!m) fail(child(path, "mode"), "\"" + raw + "\" is not a mode (light or dark)");
    return *m;
}

std::string urlText(const json& v, const std::string& path) {
    if (!v.is_string()) fail(path, "expected a URL string");
    const std::string s = v.get<std::string>();
    const QUrl url(QString::fromStdString(s), QUrl::StrictMode);
    if (s.empty() || !url.isValid() || url.scheme().isEmpty()) fail(path, "\"" + s + "\" is not a URL");
    return s;
}

WallpaperAnalysis readAnalysis(const json& v, const std::string& path) {
    object(v, path);
    WallpaperAnalysis a;
    const std::string sp = child(path, "seeds");
    const json& seeds = object(member(v, "seeds", path), sp);
    a.seeds = {text(seeds, "primary", sp), text(seeds, "secondary", sp), text(seeds, "tertiary", sp),
               text(seeds, "neutral", sp)};
    a.mean = text(v, "mean", path);
    const std::string lp = child(path, "lstar");
    const json& l = object(member(v, "lstar", path), lp);
    a.lstar.mean = number(l, "mean", lp);
    a.lstar.p10 = number(l, "p10", lp);
    a.lstar.p90 = number(l, "p90", lp);
    a.lstar.lo = optionalNumber(l, "lo", lp);
    a.lstar.hi = optionalNumber(l, "hi", lp);
    if (const json* px = optionalMember(l, "pixels")) {
        if (!px->is_boolean()) fail(child(lp, "pixels"), "expected a boolean");
        a.lstar.pixels = px->get<bool>();
    }
    return a;
}

WallpaperScheme readScheme(const json& v, const std::string& path) {
    object(v, path);
    WallpaperScheme s;
    s.mode = mode(v, path);
    const std::string cp = child(path, "colors");
    const json& colors = object(member(v, "colors", path), cp);
    for (auto it = colors.begin(); it != colors.end(); ++it) {
        if (!it->is_string()) fail(child(cp, it.key()), "expected a string");
        s.colors[it.key()] = it->get<std::string>();
    }
    const std::string yp = child(path, "layers");
    const json& layers = object(member(v, "layers", path), yp);
    s.layers = {number(layers, "toneAlpha", yp), number(layers, "hazeBlur", yp)};
    const std::string kp = child(path, "contrast");
    const json& c = object(member(v, "contrast", path), kp);
    s.contrast = {number(c, "inkOnHaze", kp), number(c, "inkOnPane", kp), optionalNumber(c, "captionOnPane", kp)};
    return s;
}

WallpaperPaletteColor readFamily(const json& v, const std::string& path) {
    object(v, path);
    return {text(v, "fill", path), text(v, "ink", path), text(v, "indicator", path), text(v, "tint", path)};
}

WallpaperPalette readPalette(const json& v, const std::string& path) {
    object(v, path);
    WallpaperPalette p;
    p.mode = mode(v, path);
    const std::string kp = child(path, "key");
    const json& key = member(v, "key", path);
    const WallpaperPaletteColor kf = readFamily(key, kp);
    p.key = {kf.fill, kf.ink, kf.indicator, kf.tint, number(key, "h", kp)};
    p.onFill = text(v, "onFill", path);
    const std::string sp = child(path, "slots");
    const json& slotArray = member(v, "slots", path);
    if (!slotArray.is_array()) fail(sp, "expected an array");
    for (size_t i = 0; i < slotArray.size(); ++i) {
        const std::string ip = sp + "[" + std::to_string(i) + "]";
        const WallpaperPaletteColor f = readFamily(slotArray[i], ip);
        p.slotList.push_back({f.fill, f.ink, f.indicator, f.tint, number(slotArray[i], "h", ip), number(slotArray[i], "L", ip)});
    }
    const std::string mp = child(path, "semantic");
    const json& sem = object(member(v, "semantic", path), mp);
    p.semantic = {readFamily(member(sem, "success", mp), child(mp, "success")),
                  readFamily(member(sem, "destructive", mp), child(mp, "destructive")),
                  readFamily(member(sem, "warning", mp), child(mp, "warning")),
                  readFamily(member(sem, "info", mp), child(mp, "info")),
                  readFamily(member(sem, "record", mp), child(mp, "record"))};
    p.cvdWorst = number(v, "cvdWorst", path);
    const std::string bp = child(path, "backdrop");
    const json& b = object(member(v, "backdrop", path), bp);
    p.backdrop = {text(b, "haze", bp), text(b, "pane", bp)};
    return p;
}

WallpaperSource readSource(const json& v, const std::string& path) {
    object(v, path);
    int counted = 0;
    for (const char* k : {"desktop", "image", "sample"}) counted += v.contains(k) ? 1 : 0;
    if (counted != 1) fail(path, "Invalid number of keys found, expected one.");
    if (v.contains("desktop")) {
        const std::string p = child(path, "desktop");
        const json& inner = object(v["desktop"], p);
        const json* u = optionalMember(inner, "_0");
        return WallpaperSource::desktop(u ? std::optional(urlText(*u, child(p, "_0"))) : std::nullopt);
    }
    if (v.contains("image")) {
        const std::string p = child(path, "image");
        const json& inner = object(v["image"], p);
        return WallpaperSource::image(urlText(member(inner, "_0", p), child(p, "_0")));
    }
    const std::string p = child(path, "sample");
    const json& inner = object(v["sample"], p);
    const std::string key = text(inner, "_0", p);
    const json* u = optionalMember(inner, "_1");
    return WallpaperSource::sample(key, u ? std::optional(urlText(*u, child(p, "_1"))) : std::nullopt);
}

WallpaperModelStored readStored(const json& v, const std::string& path) {
    object(v, path);
    WallpaperModelStored s;
    s.source = readSource(member(v, "source", path), child(path, "source"));
    s.analysis = readAnalysis(member(v, "analysis", path), child(path, "analysis"));
    if (const json* b = optionalMember(v, "brandKey")) {
        if (!b->is_string()) fail(child(path, "brandKey"), "expected a string");
        s.brandKey = b->get<std::string>();
    }
    s.light = readScheme(member(v, "light", path), child(path, "light"));
    s.dark = readScheme(member(v, "dark", path), child(path, "dark"));
    s.lightPalette = readPalette(member(v, "lightPalette", path), child(path, "lightPalette"));
    s.darkPalette = readPalette(member(v, "darkPalette", path), child(path, "darkPalette"));
    return s;
}

json family(const std::string& fill, const std::string& ink, const std::string& indicator, const std::string& tint) {
    return json{{"fill", fill}, {"ink", ink}, {"indicator", indicator}, {"tint", tint}};
}
json family(const WallpaperPaletteColor& c) { return family(c.fill, c.ink, c.indicator, c.tint); }

}  // namespace

// Colour texts -------------------------------------------------------------------------------------

std::optional<std::array<double, 4>> lumoCSSComponents(std::string_view raw) {
    const std::string s = asciiLowercased(trimSpaces(raw));
    if (s.size() == 7 && s[0] == '#') {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(s.data() + 1, s.data() + 7, value, 16);
        if (ec != std::errc() || end != s.data() + 7) return std::nullopt;
        return std::array<double, 4>{double((value >> 16) & 0xff), double((value >> 8) & 0xff), double(value & 0xff), 1};
    }
    if (s.rfind("rgba(", 0) == 0 && s.size() >= 6 && s.back() == ')') {
        const std::string_view inner = std::string_view(s).substr(5, s.size() - 6);
        std::vector<double> numbers;
        size_t start = 0;
        while (start <= inner.size()) {
            const size_t comma = inner.find(',', start);
            const std::string_view piece = inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start);
            if (!piece.empty()) numbers.push_back(readDecimal(trimWhite(piece)).value_or(0));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        if (numbers.size() != 4) return std::nullopt;
        return std::array<double, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
    }
    return std::nullopt;
}

QColor lumoCSS(std::string_view text) {
    const auto c = lumoCSSComponents(text);
    return c ? fromComponents(*c) : QColor(0, 0, 0, 0);
}

QColor lumoCSS(std::string_view text, double opacity) {
    if (text.rfind("rgba(", 0) == 0) {
        static const std::regex lastAlpha(R"(,\s*[\d.]+\)$)");
        std::string alpha = ",";
        alpha += shortestDecimal(opacity);
        alpha += ')';
        const std::string replaced = std::regex_replace(std::string(text), lastAlpha, alpha);
        return lumoCSS(replaced);
    }
    QColor c = lumoCSS(text);
    c.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

QColor lumoCSSAlphaDelta(std::string_view raw, double delta) {
    const std::string_view s = trimWhite(raw);
    if (s.rfind("rgba(", 0) == 0) {
        const size_t comma = s.rfind(',');
        if (comma != std::string_view::npos && comma + 1 < s.size()) {
            std::string_view last = s.substr(comma + 1);
            last.remove_suffix(1);
            if (auto alpha = readDecimal(trimWhite(last))) {
                return lumoCSS(s, std::min(1.0, std::max(0.0, *alpha + delta)));
            }
        }
    }
    return lumoCSS(s);
}

std::string_view rawValue(WallpaperMode mode) { return mode == WallpaperMode::dark ? "dark" : "light"; }

std::optional<WallpaperMode> wallpaperModeFromRaw(std::string_view raw) {
    if (raw == "light") return WallpaperMode::light;
    if (raw == "dark") return WallpaperMode::dark;
    return std::nullopt;
}

QColor WallpaperScheme::color(const std::string& role) const {
    auto it = colors.find(role);
    return lumoCSS(it == colors.end() ? std::string_view("#000000") : std::string_view(it->second));
}

// Writing ------------------------------------------------------------------------------------------

json toJson(const WallpaperAnalysis& a) {
    json lstar{{"mean", a.lstar.mean}, {"p10", a.lstar.p10}, {"p90", a.lstar.p90}};
    if (a.lstar.lo) lstar["lo"] = *a.lstar.lo;
    if (a.lstar.hi) lstar["hi"] = *a.lstar.hi;
    if (a.lstar.pixels) lstar["pixels"] = *a.lstar.pixels;
    return json{{"seeds",
                 {{"primary", a.seeds.primary},
                  {"secondary", a.seeds.secondary},
                  {"tertiary", a.seeds.tertiary},
                  {"neutral", a.seeds.neutral}}},
                {"mean", a.mean},
                {"lstar", lstar}};
}

json toJson(const WallpaperScheme& s) {
    json contrast{{"inkOnHaze", s.contrast.inkOnHaze}, {"inkOnPane", s.contrast.inkOnPane}};
    if (s.contrast.captionOnPane) contrast["captionOnPane"] = *s.contrast.captionOnPane;
    return json{{"mode", std::string(rawValue(s.mode))},
                {"colors", s.colors},
                {"layers", {{"toneAlpha", s.layers.toneAlpha}, {"hazeBlur", s.layers.hazeBlur}}},
                {"contrast", contrast}};
}

json toJson(const WallpaperPalette& p) {
    json key = family(p.key.fill, p.key.ink, p.key.indicator, p.key.tint);
    key["h"] = p.key.h;
    json slotArray = json::array();
    for (const auto& s : p.slotList) {
        json slot = family(s.fill, s.ink, s.indicator, s.tint);
        slot["h"] = s.h;
        slot["L"] = s.L;
        slotArray.push_back(slot);
    }
    return json{{"mode", std::string(rawValue(p.mode))},
                {"key", key},
                {"onFill", p.onFill},
                {"slots", slotArray},
                {"semantic",
                 {{"success", family(p.semantic.success)},
                  {"destructive", family(p.semantic.destructive)},
                  {"warning", family(p.semantic.warning)},
                  {"info", family(p.semantic.info)},
                  {"record", family(p.semantic.record)}}},
                {"cvdWorst", p.cvdWorst},
                {"backdrop", {{"haze", p.backdrop.haze}, {"pane", p.backdrop.pane}}}};
}

json toJson(const WallpaperSource& s) {
    json inner = json::object();
    switch (s.kind) {
    case WallpaperSource::Kind::desktop:
        if (s.url) inner["_0"] = *s.url;
        return json{{"desktop", inner}};
    case WallpaperSource::Kind::image:
        inner["_0"] = s.url.value_or(std::string());
        return json{{"image", inner}};
    case WallpaperSource::Kind::sample:
        inner["_0"] = s.sampleKey;
        if (s.url) inner["_1"] = *s.url;
        return json{{"sample", inner}};
    }
    return json::object();
}

json toJson(const WallpaperModelStored& s) {
    json out{{"source", toJson(s.source)},
             {"analysis", toJson(s.analysis)},
             {"light", toJson(s.light)},
             {"dark", toJson(s.dark)},
             {"lightPalette", toJson(s.lightPalette)},
             {"darkPalette", toJson(s.darkPalette)}};
    if (s.brandKey) out["brandKey"] = *s.brandKey;
    return out;
}

std::string toJsonText(const json& value) { return value.dump(); }

template <>
WallpaperAnalysis wallpaperFromJson(const json& v) { return readAnalysis(v, ""); }
template <>
WallpaperScheme wallpaperFromJson(const json& v) { return readScheme(v, ""); }
template <>
WallpaperPalette wallpaperFromJson(const json& v) { return readPalette(v, ""); }
template <>
WallpaperSource wallpaperFromJson(const json& v) { return readSource(v, ""); }
template <>
WallpaperModelStored wallpaperFromJson(const json& v) { return readStored(v, ""); }

const WallpaperDefaults& WallpaperDefaults::builtIn() {
    static const WallpaperDefaults defaults = [] {
        const json doc = json::parse(document());
        WallpaperDefaults d;
        const json& keys = doc.at("sampleKeys");
        for (const auto& k : keys) d.sampleKeys.push_back(k.get<std::string>());
        const json& analyses = doc.at("sampleAnalyses");
        for (auto it = analyses.begin(); it != analyses.end(); ++it) {
            d.sampleAnalyses[it.key()] = readAnalysis(*it, "sampleAnalyses." + it.key());
        }
        d.stored = readStored(doc.at("stored"), "stored");
        return d;
    }();
    return defaults;
}

}  // namespace tandril::lumo
