#pragma once
// Text style tokens and the type scale. Turning a style into a font and drawing text with it lives
// in resources/LumoText.h; this header is plain data.

#include <algorithm>

namespace tandril::lumo {

enum class LumoFontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
enum class LumoFontDesign { standard, monospaced, rounded, serif };

struct LumoTextStyle {
    double size = 13;
    LumoFontWeight weight = LumoFontWeight::regular;
    double lineHeight = 1.2;  // line height as a multiple of size
    double tracking = 0;      // extra space between characters, points
    bool uppercase = false;
    LumoFontDesign design = LumoFontDesign::standard;
    bool tabular = false;

    // Space to add between lines so that a line is lineHeight × size, given that the font's own
    // line is 1.2 × size; never negative.
    double lineSpacing() const { return std::max(0.0, size * lineHeight + size * -1.2); }
    bool operator==(const LumoTextStyle&) const = default;
};

// The fifteen styles. Each is made once on first use; every read returns a copy.
struct LumoType {
    static LumoTextStyle title();
    static LumoTextStyle titleWide();
    static LumoTextStyle section();
    static LumoTextStyle panelTitle();
    static LumoTextStyle area();
    static LumoTextStyle body();
    static LumoTextStyle strong();
    static LumoTextStyle secondary();
    static LumoTextStyle caption();
    static LumoTextStyle label();
    static LumoTextStyle groupLabel();
    static LumoTextStyle macBody();
    static LumoTextStyle button();
    static LumoTextStyle buttonPointer();
    static LumoTextStyle mono();
};

}  // namespace tandril::lumo
