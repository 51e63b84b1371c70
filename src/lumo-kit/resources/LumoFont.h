#pragma once
// The Figtree faces: registration for this process (once) and the face for each weight.
//
// The bundle carries Figtree as static faces, one TrueType file per weight, named by PostScript
// name (fonts/Figtree-Regular.ttf ...). Qt 6.4 registers the named instances of a variable font
// unreliably and cannot pick a weight of it by PostScript name, while static faces register with
// their own weight and name, so text asks for family "Figtree" at a weight and gets exactly the
// face of the table below.

#include "lumo-kit/tokens/LumoTextStyle.h"

#include <QFont>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::lumo {

struct LumoFont {
    static constexpr std::string_view family = "Figtree";

    // True when every face file was registered. The first call does the work (and logs once when a
    // file is missing or refused); later calls give the same answer. Needs a QGuiApplication: before
    // one exists it answers false and tries again on the next call.
    static bool register_();
    // Registers the faces found in bundle/fonts; true when all were taken. Logs each refusal.
    static bool registerFrom(const std::filesystem::path& bundle);

    static std::string_view postScriptName(LumoFontWeight weight);
    // The face files, in registration order.
    static const std::vector<std::string>& faceFiles();
    static QFont::Weight qtWeight(LumoFontWeight weight);
};

// The Qt font of a style (an AppKit-like font for Qt text views): the given weight replaces the
// style's. Monospaced styles take the system fixed font; others the Figtree face for the weight, or
// the system font of that size and weight when the face is not available. Sizes are in points,
// which are logical pixels here.
QFont lumoFont(const LumoTextStyle& style, std::optional<LumoFontWeight> weight = std::nullopt);

// The text attributes of a style: exactly its font and its kerning (tracking).
struct LumoTextAttributes {
    QFont font;
    double kerning = 0;
};
LumoTextAttributes lumoAttributes(const LumoTextStyle& style, std::optional<LumoFontWeight> weight = std::nullopt);

}  // namespace tandril::lumo
