#pragma once
// The palette engine: runs the palette script ("lumo-wallpaper.js" in the resource bundle) in one
// JavaScript engine and turns its JSON answers into the theme records. The JavaScript engine lives
// on the engine's own worker thread (it may only be used on the thread that made it); the four
// operations may be called from any thread except that worker and run strictly one after another.
// Every call has a deadline: a script that runs past it is interrupted and the call fails.
//
// What the script must provide: a global object LumoWallpaper with analyzePixels(px),
// analyzeSeeds(seeds, l), buildScheme(analysis, mode, options) and buildPalette(analysis, mode,
// options), each returning an object that decodes as the matching record. A call fails when the
// script throws or sets the global __lumoError.

#include "lumo-kit/wallpaper/WallpaperRecords.h"

#include "platform/log/Log.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandril::lumo {

class WallpaperEngineError : public std::runtime_error {
public:
    enum class Kind { script, decode, missingBundle };
    static WallpaperEngineError script(const std::string& text) { return {Kind::script, "wallpaper engine: " + text}; }
    static WallpaperEngineError decode(const std::string& text) {
        return {Kind::decode, "wallpaper engine result: " + text};
    }
    static WallpaperEngineError missingBundle() {
        return {Kind::missingBundle, "lumo-wallpaper.js is missing from the LumoUI bundle"};
    }
    Kind kind() const { return kind_; }
    // The description (the same as what()).
    std::string description() const { return what(); }

private:
    WallpaperEngineError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// The library's wallpaper log (category "wallpaper").
const Logger& wallpaperLog();

class LumoWallpaperEngine {
public:
    struct Script {
        QString text;
        std::optional<QString> url;  // the script's file, named in the engine's error texts
    };
    using Source = std::function<std::optional<Script>()>;

    static constexpr double defaultDeadline = 10.0;  // seconds per call, the first load included

    // Nothing is read or evaluated until the first call.
    explicit LumoWallpaperEngine(Source source = &LumoWallpaperEngine::bundledSource, double deadlineSeconds = defaultDeadline);
    ~LumoWallpaperEngine();
    LumoWallpaperEngine(const LumoWallpaperEngine&) = delete;
    LumoWallpaperEngine& operator=(const LumoWallpaperEngine&) = delete;

    // The one engine of the process, made on first use with the bundled script.
    static LumoWallpaperEngine& shared();
    // The built-in defaults document.
    static const WallpaperDefaults& defaults() { return WallpaperDefaults::builtIn(); }
    // The script in the library's resource bundle, or none when it is absent or unreadable.
    static std::optional<Script> bundledSource();
    // The glue evaluated right after the script; every call goes through its global __lumo.
    static const QString& glue();

    const WallpaperAnalysis& defaultAnalysis() const { return defaults().stored.analysis; }
    const std::vector<std::string>& sampleKeys() const { return defaults().sampleKeys; }
    const std::map<std::string, WallpaperAnalysis>& sampleAnalyses() const { return defaults().sampleAnalyses; }

    // Each throws WallpaperEngineError; an argument that cannot be written as JSON (a number that
    // is not finite) throws std::domain_error before the engine is touched.
    WallpaperAnalysis analyze(const std::vector<std::uint8_t>& pixels);
    WallpaperAnalysis analyze(const std::map<std::string, std::string>& seeds, double lstarMean);
    WallpaperScheme scheme(const WallpaperAnalysis& analysis, WallpaperMode mode,
                           const std::optional<std::string>& brandKey);
    WallpaperPalette palette(const WallpaperAnalysis& analysis, WallpaperMode mode,
                             const std::optional<std::string>& brandKey);

    // How many times the source was asked for the script (at most once per engine).
    int loads() const;

private:
    struct Argument;
    std::string run(const std::string& name, std::vector<Argument> arguments);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::lumo
