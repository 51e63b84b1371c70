#include "lumo-kit/tokens/LumoShadow.h"

#include <algorithm>
#include <cmath>

namespace tandril::lumo {

namespace {

// Plain sRGB colours fixed at creation, not appearance-dependent.
LumoRGBA navy(double alpha) { return {0.0863, 0.1294, 0.2431, alpha}; }
LumoRGBA black(double alpha) { return {0, 0, 0, alpha}; }
LumoRGBA mist(double alpha) { return {0.8941, 0.9059, 0.9333, alpha}; }

const LumoShadow& elevated() {
    static const LumoShadow shadow{{{navy(0.06), 3, 0, 2}, {navy(0.16), 16, 0, 12}}, {{black(0.45), 16, 0, 12}}};
    return shadow;
}

const LumoShadow& smallPart() {
    static const LumoShadow shadow{{{black(0.06), 0.5, 0, 1}, {black(0.16), 3, 0, 2}},
                                   {{black(0.35), 1, 0, 1}, {black(0.35), 4, 0, 3}}};
    return shadow;
}

}  // namespace

LumoEdgeInsets LumoShadow::reach() const {
    LumoEdgeInsets r;
    auto visit = [&r](const LumoShadowLayer& layer) {
        const double h = 3 * layer.radius;
        r.top = std::max(r.top, h - layer.y);
        r.bottom = std::max(r.bottom, h + layer.y);
        r.leading = std::max(r.leading, h - layer.x);
        r.trailing = std::max(r.trailing, h + layer.x);
    };
    std::for_each(light.begin(), light.end(), visit);
    std::for_each(dark.begin(), dark.end(), visit);
    return {std::ceil(r.top), std::ceil(r.leading), std::ceil(r.bottom), std::ceil(r.trailing)};
}

LumoShadow LumoShadow::none() { return {}; }
LumoShadow LumoShadow::float_() { return elevated(); }
LumoShadow LumoShadow::bar() { return elevated(); }
LumoShadow LumoShadow::pane() { return elevated(); }
LumoShadow LumoShadow::toast() { return elevated(); }
LumoShadow LumoShadow::lift() { return elevated(); }
LumoShadow LumoShadow::sheet() { return elevated(); }

LumoShadow LumoShadow::hairline() {
    static const LumoShadow shadow{{{mist(1), 0, 0, 1}}, {}};
    return shadow;
}

LumoShadow LumoShadow::phone() {
    static const LumoShadow shadow{{{navy(0.1), 30, 0, 24}, {navy(0.05), 3, 0, 2}},
                                   {{navy(0.1), 30, 0, 24}, {navy(0.05), 3, 0, 2}}};
    return shadow;
}

LumoShadow LumoShadow::raised() {
    static const LumoShadow shadow{{{navy(0.06), 1, 0, 1}, {navy(0.06), 6, 0, 4}}, {}};
    return shadow;
}

LumoShadow LumoShadow::toggleKnob() { return smallPart(); }
LumoShadow LumoShadow::raisedPart() { return smallPart(); }
LumoShadow LumoShadow::paneButton() { return smallPart(); }

LumoShadow LumoShadow::character() {
    static const LumoShadow shadow{{{navy(0.22), 1, 0, 0.5}}, {}};
    return shadow;
}

LumoShadow LumoShadow::gloss() {
    static const LumoShadow shadow{{{navy(0.45), 8, 0, 6}}, {{black(0.6), 8, 0, 6}}};
    return shadow;
}

LumoShadow LumoShadow::glass() {
    static const LumoShadow shadow{{{black(0.14), 10, 0, 6}}, {{black(0.4), 10, 0, 6}}};
    return shadow;
}

LumoShadow LumoShadow::card() {
    static const LumoShadow shadow{{{navy(0.06), 1.5, 0, 1}, {navy(0.07), 7, 0, 4}},
                                   {{black(0.22), 4, 0, 2}, {black(0.24), 10, 0, 8}}};
    return shadow;
}

LumoShadow LumoShadow::notify() {
    static const LumoShadow shadow{{{navy(0.1), 1, 0, 1}, {navy(0.12), 8, 0, 8}, {navy(0.22), 24, 0, 24}},
                                   {{black(0.4), 1, 0, 1}, {black(0.35), 8, 0, 8}, {black(0.55), 24, 0, 24}}};
    return shadow;
}

}  // namespace tandril::lumo
