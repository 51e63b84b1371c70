#pragma once
// The glyph outline table, generated at build time by tools/GlyphConverter.cpp from the glyph map
// and the icon set. Constant data; LumoSymbolData assembles part records from it.

#include <cstddef>

namespace tandril::lumo::glyphtable {

struct PartRecord {
    const double* points;
    std::size_t count;
    bool closed;
    bool fill;
    bool ink;
    bool knockout;
    double knockoutWidth;
};

struct GlyphRecord {
    const char* rawName;
    std::size_t firstPart;
    std::size_t partCount;
};

extern const PartRecord parts[];
extern const GlyphRecord glyphs[];
extern const int glyphCount;
extern const int partCount;

}  // namespace tandril::lumo::glyphtable
