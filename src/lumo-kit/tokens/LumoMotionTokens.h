#pragma once
// The motion timing tokens: durations in seconds and the twenty named springs. The motion recipes
// carry the same numbers as their own data; these are the reference table.

#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

namespace tandril::lumo {

// A spring given by its response (seconds), damping fraction and blend duration: a unit mass on a
// spring of stiffness (2π / response)² with damping coefficient 4πζ / response.
struct LumoSpring {
    double response = 0;
    double dampingFraction = 1;
    double blendDuration = 0;

    double stiffness() const {
        const double w = 2 * std::numbers::pi / response;
        return w * w;
    }
    double damping() const { return 4 * std::numbers::pi * dampingFraction / response; }
    bool operator==(const LumoSpring&) const = default;
};

struct LumoMotion {
    // General transitions
    static constexpr double durStandard = 0.32;
    static constexpr double durPress = 0.1;
    static constexpr double durHover = 0.15;
    static constexpr double durFade = 0.12;
    static constexpr double durCrossfade = 0.2;
    static constexpr double durSmooth = 0.36;
    static constexpr double durSnappy = 0.28;
    static constexpr double durBouncy = 0.42;
    static constexpr double durCelebration = 0.42;
    // Duration scale
    static constexpr double durShort = 0.1;
    static constexpr double durMedium = 0.2;
    static constexpr double durLong = 0.3;
    static constexpr double durExtraLong = 0.5;
    // Spring durations (paired by stem with the springs below)
    static constexpr double durSpringFast = 0.35;
    static constexpr double durSpringDefault = 0.415;
    static constexpr double durSpringSlow = 0.57;
    static constexpr double durSpringEfxFast = 0.14;
    static constexpr double durSpringEfxDefault = 0.215;
    static constexpr double durSpringEfxSlow = 0.3;
    static constexpr double durSpringReward = 0.5;
    static constexpr double durSpringLayerCoupled = 0.52;
    static constexpr double durSpringSheet = 0.465;
    static constexpr double durSpringPush = 0.405;
    static constexpr double durSpringTabSelect = 0.185;
    static constexpr double durSpringTab = 0.515;
    static constexpr double durSpringToggle = 0.395;
    static constexpr double durSpringAlert = 0.29;
    static constexpr double durSpringAlertFade = 0.37;
    static constexpr double durSpringKeyboard = 0.36;
    static constexpr double durSpringContextMenu = 0.45;
    static constexpr double durSpringZoom = 0.445;
    static constexpr double durSpringTabContent = 0.18;
    static constexpr double durSpringList = 0.405;
    // Repeating ambient motions (one cycle)
    static constexpr double durBreathe = 1.2;
    static constexpr double durHeroBreathe = 3.0;
    static constexpr double durShapeLoader = 1.8;
    static constexpr double durDotsStagger = 0.4;
    static constexpr double durProgressPulse = 1.8;
    static constexpr double durTipPulse = 2.2;
    static constexpr double durNextPulse = 1.6;
    static constexpr double durSheen = 1.5;
    static constexpr double durGlowPulse = 2.4;
    static constexpr double durGlowBreathe = 3.6;
    static constexpr double durGlowTravel = 1.8;
    static constexpr double durComet = 1.6;
    static constexpr double durShimmer = 1.4;
    static constexpr double durTicker = 0.6;
    // Rings
    static constexpr double durRingSweep = 2.4;
    static constexpr double durRingFill = 1.0;
    static constexpr double durRingSettle = 1.2;
    static constexpr double durRingOpenDelay = 0.2;
    static constexpr double durRingStagger = 0.3;
    // Glyphs, lists and celebration
    static constexpr double durSymbolDraw = 0.36;
    static constexpr double durListStagger = 0.0;
    static constexpr double durCelebrationBurst = 0.9;
    // Reduced motion and level meter
    static constexpr double durReducedMotion = 0.12;
    static constexpr double durLevelAttack = 0.05;
    static constexpr double durLevelRelease = 0.18;
    static constexpr double durLevelReduced = 0.1;
    // Holds and delays
    static constexpr double durTooltipDelay = 0.5;
    static constexpr double durToast = 6.0;
    static constexpr double durConfirmHold = 1.5;
    static constexpr double durLaunchHoldMax = 2.0;
    // Scroll indicator and snapping
    static constexpr double durScrollIndicatorShow = 0.1;
    static constexpr double durScrollIndicatorHold = 0.6;
    static constexpr double durScrollIndicatorFade = 0.3;
    static constexpr double durScrollSnap = 0.3;
    // Idle cycle
    static constexpr double durIdleCycle = 1.6;
    static constexpr double durIdleDrift = 3.2;
    static constexpr double durIdleNudge = 1.2;
    static constexpr double durIdleRest = 1.4;
    static constexpr double durIdleNudgeRest = 2.8;
    static constexpr double durIdleFlipRest = 2.4;
    // Springs, each made once on first read and shared.
    static const LumoSpring& springSpatialFast();
    static const LumoSpring& springSpatialDefault();
    static const LumoSpring& springSpatialSlow();
    static const LumoSpring& springEffectsFast();
    static const LumoSpring& springEffectsDefault();
    static const LumoSpring& springEffectsSlow();
    static const LumoSpring& springReward();
    static const LumoSpring& springLayerCoupled();
    static const LumoSpring& springSheet();
    static const LumoSpring& springPush();
    static const LumoSpring& springTab();
    static const LumoSpring& springTabSelect();
    static const LumoSpring& springToggle();
    static const LumoSpring& springAlert();
    static const LumoSpring& springAlertFade();
    static const LumoSpring& springKeyboard();
    static const LumoSpring& springContextMenu();
    static const LumoSpring& springZoom();
    static const LumoSpring& springTabContent();
    static const LumoSpring& springList();

    // Each spring beside its paired duration token, in declaration order (for checks and tools).
    struct SpringPair {
        std::string_view name;
        const LumoSpring& (*spring)();
        double duration;
    };
    static const std::vector<SpringPair>& springPairs();
};

}  // namespace tandril::lumo
