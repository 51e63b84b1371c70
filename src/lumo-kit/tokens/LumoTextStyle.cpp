#include "lumo-kit/tokens/LumoTextStyle.h"

namespace tandril::lumo {

namespace {
using W = LumoFontWeight;
}  // namespace

LumoTextStyle LumoType::title() {
    static const LumoTextStyle style{27, W::semibold, 1.222, -0.54};
    return style;
}

LumoTextStyle LumoType::titleWide() {
    static const LumoTextStyle style{33, W::semibold, 1.212, -0.726};
    return style;
}

LumoTextStyle LumoType::section() {
    static const LumoTextStyle style{19, W::semibold, 1.263, -0.228};
    return style;
}

LumoTextStyle LumoType::panelTitle() {
    static const LumoTextStyle style{17, W::semibold, 1.294, -0.136};
    return style;
}

LumoTextStyle LumoType::area() {
    static const LumoTextStyle style{19, W::bold, 1.1, -0.228};
    return style;
}

LumoTextStyle LumoType::body() {
    static const LumoTextStyle style{15, W::regular, 1.333, 0};
    return style;
}

LumoTextStyle LumoType::strong() {
    static const LumoTextStyle style{15, W::semibold, 1.333, 0};
    return style;
}

LumoTextStyle LumoType::secondary() {
    static const LumoTextStyle style{13, W::regular, 1.385, 0.13};
    return style;
}

LumoTextStyle LumoType::caption() {
    static const LumoTextStyle style{12, W::regular, 1.333, 0.18};
    return style;
}

LumoTextStyle LumoType::label() {
    static const LumoTextStyle style{11, W::medium, 1.182, 0.22};
    return style;
}

LumoTextStyle LumoType::groupLabel() {
    static const LumoTextStyle style{13, W::medium, 1.385, 0.13};
    return style;
}

LumoTextStyle LumoType::macBody() {
    static const LumoTextStyle style{13, W::regular, 1.231, 0.13};
    return style;
}

LumoTextStyle LumoType::button() {
    static const LumoTextStyle style{15, W::medium, 1.333, 0};
    return style;
}

LumoTextStyle LumoType::buttonPointer() {
    static const LumoTextStyle style{12, W::medium, 1.25, 0.18};
    return style;
}

LumoTextStyle LumoType::mono() {
    static const LumoTextStyle style{15, W::regular, 1.333, 0, false, LumoFontDesign::monospaced, true};
    return style;
}

}  // namespace tandril::lumo
