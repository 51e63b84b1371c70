#pragma once
// Shadow presets: a list of drop-shadow layers for light appearance and one for dark. Drawing them
// (as cached blurred pixmaps) is LumoPaint::shadow in theme/LumoPaint.h.

#include "lumo-kit/tokens/LumoColor.h"

#include <vector>

namespace tandril::lumo {

struct LumoShadowLayer {
    LumoRGBA color;
    double radius = 0;  // blur radius, points
    double x = 0;       // offset to the trailing side, points
    double y = 0;       // offset downwards, points
    bool operator==(const LumoShadowLayer&) const = default;
};

// How far something reaches beyond a view on each edge, in points.
struct LumoEdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    bool operator==(const LumoEdgeInsets&) const = default;
};

struct LumoShadow {
    std::vector<LumoShadowLayer> light;
    std::vector<LumoShadowLayer> dark;

    const std::vector<LumoShadowLayer>& layers(LumoColorScheme scheme) const {
        return scheme == LumoColorScheme::dark ? dark : light;
    }
    // The room a shadow of this preset can take beyond its view in either appearance: per layer
    // 3 × radius around the offset silhouette, rounded up to whole points.
    LumoEdgeInsets reach() const;
    bool operator==(const LumoShadow&) const = default;

    // The eighteen presets; each made once, every read a copy.
    static LumoShadow none();
    static LumoShadow float_();
    static LumoShadow bar();
    static LumoShadow pane();
    static LumoShadow toast();
    static LumoShadow lift();
    static LumoShadow sheet();
    static LumoShadow hairline();
    static LumoShadow phone();
    static LumoShadow raised();
    static LumoShadow toggleKnob();
    static LumoShadow raisedPart();
    static LumoShadow paneButton();
    static LumoShadow character();
    static LumoShadow gloss();
    static LumoShadow glass();
    static LumoShadow card();
    static LumoShadow notify();
};

}  // namespace tandril::lumo
