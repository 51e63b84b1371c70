#include "lumo-kit/resources/LumoFont.h"

#include "lumo-kit/resources/LumoResources.h"
#include "platform/log/Log.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <mutex>
#include <vector>
#include <system_error>

namespace tandril::lumo {

namespace {

const Logger& log() {
    static const Logger logger("lumo", "fonts");
    return logger;
}

}  // namespace

std::string_view LumoFont::postScriptName(LumoFontWeight weight) {
    switch (weight) {
    case LumoFontWeight::ultraLight:
    case LumoFontWeight::thin:
    case LumoFontWeight::light: return "Figtree-Light";
    case LumoFontWeight::medium: return "Figtree-Medium";
    case LumoFontWeight::semibold: return "Figtree-SemiBold";
    case LumoFontWeight::bold: return "Figtree-Bold";
    case LumoFontWeight::heavy: return "Figtree-ExtraBold";
    case LumoFontWeight::black: return "Figtree-Black";
    case LumoFontWeight::regular: break;
    }
    return "Figtree-Regular";
}

const std::vector<std::string>& LumoFont::faceFiles() {
    static const std::vector<std::string> files{"Figtree-Light.ttf",  "Figtree-Regular.ttf",   "Figtree-Medium.ttf",
                                                "Figtree-SemiBold.ttf", "Figtree-Bold.ttf", "Figtree-ExtraBold.ttf",
                                                "Figtree-Black.ttf"};
    return files;
}

QFont::Weight LumoFont::qtWeight(LumoFontWeight weight) {
    switch (weight) {
    case LumoFontWeight::ultraLight: return QFont::ExtraLight;
    case LumoFontWeight::thin: return QFont::Thin;
    case LumoFontWeight::light: return QFont::Light;
    case LumoFontWeight::medium: return QFont::Medium;
    case LumoFontWeight::semibold: return QFont::DemiBold;
    case LumoFontWeight::bold: return QFont::Bold;
    case LumoFontWeight::heavy: return QFont::ExtraBold;
    case LumoFontWeight::black: return QFont::Black;
    case LumoFontWeight::regular: break;
    }
    return QFont::Normal;
}

bool LumoFont::registerFrom(const std::filesystem::path& bundle) {
    std::vector<std::string> missing, refused;
    for (const std::string& file : faceFiles()) {
        const std::filesystem::path path = bundle / "fonts" / file;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            missing.push_back(file);
            continue;
        }
        if (QFontDatabase::addApplicationFont(QString::fromStdString(path.string())) < 0) refused.push_back(file);
    }
    if (missing.empty() && refused.empty()) return true;
    // One line for the whole set, so a broken bundle is reported once, not per face.
    std::string line = "Figtree faces not registered from " + (bundle / "fonts").string() + ":";
    auto list = [&line](const char* what, const std::vector<std::string>& files) {
        if (files.empty()) return;
        line += std::string(" ") + what;
        for (const auto& f : files) line += " " + f;
        line += ";";
    };
    list("missing", missing);
    list("refused", refused);
    log().error(line + " text falls back to the system font");
    return false;
}

bool LumoFont::register_() {
    static std::mutex mutex;
    static std::optional<bool> result;
    std::lock_guard lock(mutex);
    if (result) return *result;
    if (!QGuiApplication::instance()) return false;
    const auto& found = LumoResources::foundBundle();
    if (!found) {
        log().error("resource bundle not found; text falls back to the system font");
        result = false;
    } else {
        result = registerFrom(*found);
    }
    return *result;
}

QFont lumoFont(const LumoTextStyle& style, std::optional<LumoFontWeight> weightOverride) {
    const LumoFontWeight weight = weightOverride.value_or(style.weight);
    QFont font;
    if (style.design == LumoFontDesign::monospaced) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::Monospace);
    } else if (LumoFont::register_()) {
        font = QFont(QString::fromUtf8(LumoFont::family.data(), int(LumoFont::family.size())));
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    }
    // Points are logical pixels: a pixel size keeps text the same size whatever the screen's DPI.
    font.setPixelSize(std::max(1, int(std::lround(style.size))));
    font.setWeight(LumoFont::qtWeight(weight));
    font.setKerning(true);
    if (style.tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, style.tracking);
    return font;
}

LumoTextAttributes lumoAttributes(const LumoTextStyle& style, std::optional<LumoFontWeight> weight) {
    return {lumoFont(style, weight), style.tracking};
}

}  // namespace tandril::lumo
