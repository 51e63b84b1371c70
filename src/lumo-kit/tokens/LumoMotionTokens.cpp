#include "lumo-kit/tokens/LumoMotionTokens.h"

namespace tandril::lumo {

const LumoSpring& LumoMotion::springSpatialFast() {
    static const LumoSpring spring{0.2221, 0.6, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springSpatialDefault() {
    static const LumoSpring spring{0.3223, 0.8, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springSpatialSlow() {
    static const LumoSpring spring{0.4443, 0.8, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springEffectsFast() {
    static const LumoSpring spring{0.1019, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springEffectsDefault() {
    static const LumoSpring spring{0.1571, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springEffectsSlow() {
    static const LumoSpring spring{0.2221, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springReward() {
    static const LumoSpring spring{0.2565, 0.5, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springLayerCoupled() {
    static const LumoSpring spring{0.4056, 0.85, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springSheet() {
    static const LumoSpring spring{0.345, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springPush() {
    static const LumoSpring spring{0.3, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springTab() {
    static const LumoSpring spring{0.4, 0.85, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springTabSelect() {
    static const LumoSpring spring{0.2, 0.9, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springToggle() {
    static const LumoSpring spring{0.295, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springAlert() {
    static const LumoSpring spring{0.215, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springAlertFade() {
    static const LumoSpring spring{0.275, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springKeyboard() {
    static const LumoSpring spring{0.267, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springContextMenu() {
    static const LumoSpring spring{0.35, 0.85, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springZoom() {
    static const LumoSpring spring{0.33, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springTabContent() {
    static const LumoSpring spring{0.1333, 1.0, 0.0};
    return spring;
}

const LumoSpring& LumoMotion::springList() {
    static const LumoSpring spring{0.3, 1.0, 0.0};
    return spring;
}

const std::vector<LumoMotion::SpringPair>& LumoMotion::springPairs() {
    static const std::vector<SpringPair> pairs{
        {"springSpatialFast", &LumoMotion::springSpatialFast, LumoMotion::durSpringFast},
        {"springSpatialDefault", &LumoMotion::springSpatialDefault, LumoMotion::durSpringDefault},
        {"springSpatialSlow", &LumoMotion::springSpatialSlow, LumoMotion::durSpringSlow},
        {"springEffectsFast", &LumoMotion::springEffectsFast, LumoMotion::durSpringEfxFast},
        {"springEffectsDefault", &LumoMotion::springEffectsDefault, LumoMotion::durSpringEfxDefault},
        {"springEffectsSlow", &LumoMotion::springEffectsSlow, LumoMotion::durSpringEfxSlow},
        {"springReward", &LumoMotion::springReward, LumoMotion::durSpringReward},
        {"springLayerCoupled", &LumoMotion::springLayerCoupled, LumoMotion::durSpringLayerCoupled},
        {"springSheet", &LumoMotion::springSheet, LumoMotion::durSpringSheet},
        {"springPush", &LumoMotion::springPush, LumoMotion::durSpringPush},
        {"springTab", &LumoMotion::springTab, LumoMotion::durSpringTab},
        {"springTabSelect", &LumoMotion::springTabSelect, LumoMotion::durSpringTabSelect},
        {"springToggle", &LumoMotion::springToggle, LumoMotion::durSpringToggle},
        {"springAlert", &LumoMotion::springAlert, LumoMotion::durSpringAlert},
        {"springAlertFade", &LumoMotion::springAlertFade, LumoMotion::durSpringAlertFade},
        {"springKeyboard", &LumoMotion::springKeyboard, LumoMotion::durSpringKeyboard},
        {"springContextMenu", &LumoMotion::springContextMenu, LumoMotion::durSpringContextMenu},
        {"springZoom", &LumoMotion::springZoom, LumoMotion::durSpringZoom},
        {"springTabContent", &LumoMotion::springTabContent, LumoMotion::durSpringTabContent},
        {"springList", &LumoMotion::springList, LumoMotion::durSpringList},
    };
    return pairs;
}

}  // namespace tandril::lumo
