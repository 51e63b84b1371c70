#pragma once
// Every named motion of the library: recipes of phases (LumoMotionPhase, built once on first read)
// and values (LumoMotionValue constants). Views name their motion by member, never by numbers of
// their own; `all()` is the catalogue of every phase in declaration order.

#include "lumo-kit/motion/LumoMotionPhase.h"

#include <vector>

namespace tandril::lumo {

struct LumoRecipe {
    struct Press {
        static const LumoMotionPhase& down();
        static const LumoMotionPhase& up();
        static constexpr LumoMotionValue scale{"motion-press-scale", LumoMotionValueKind::scale, 1.0, LumoReducedMode::noTravel};
    };
    struct PressGlass {
        static const LumoMotionPhase& down();
        static const LumoMotionPhase& up();
        static constexpr LumoMotionValue scale{"motion-glass-press-scale", LumoMotionValueKind::scale, 0.96, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue fill{"glass-press-fill-delta", LumoMotionValueKind::ratio, 0.12, LumoReducedMode::noTravel};
    };
    struct PressCard {
        static const LumoMotionPhase& down();
        static const LumoMotionPhase& up();
        static constexpr LumoMotionValue scale{"motion-card-press-scale", LumoMotionValueKind::scale, 0.98, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue fill{"glass-press-fill-delta", LumoMotionValueKind::ratio, 0.12, LumoReducedMode::noTravel};
    };
    struct PressSymbol {
        static const LumoMotionPhase& down();
        static const LumoMotionPhase& up();
        static constexpr LumoMotionValue scale{"motion-symbol-press-scale", LumoMotionValueKind::scale, 0.88, LumoReducedMode::noTravel};
    };
    struct LayerCoupling {
        static const LumoMotionPhase& push();
        static const LumoMotionPhase& release();
        static const LumoMotionPhase& dragRelease();
        static constexpr LumoMotionValue pushScale{"motion-layer-push-scale", LumoMotionValueKind::scale, 1.0, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue pushY{"motion-layer-push-y", LumoMotionValueKind::translate, 0.0, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue dragCouple{"motion-layer-drag-couple", LumoMotionValueKind::ratio, 0.0, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue dragMax{"motion-layer-drag-max", LumoMotionValueKind::translate, 0.0, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue dragFalloff{"motion-layer-drag-falloff", LumoMotionValueKind::ratio, 0.5, LumoReducedMode::noTravel};
    };
    struct LongPressLift {
        static const LumoMotionPhase& lift();
        static const LumoMotionPhase& scrim();
        static const LumoMotionPhase& settle();
        static constexpr LumoMotionValue hold{"context-menu-hold", LumoMotionValueKind::time, 0.417, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue slop{"touch-slop", LumoMotionValueKind::length, 8.0, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue scale{"context-lift-scale", LumoMotionValueKind::scale, 1.03, LumoReducedMode::noTravel};
    };
    struct DragReorder {
        static const LumoMotionPhase& lift();
        static const LumoMotionPhase& neighbours();
        static const LumoMotionPhase& drop();
        static constexpr LumoMotionValue scale{"context-lift-scale", LumoMotionValueKind::scale, 1.03, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue tilt{"motion-drag-tilt", LumoMotionValueKind::rotate, 2.0, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue fill{"glass-drag-fill-delta", LumoMotionValueKind::ratio, 0.1, LumoReducedMode::noTravel};
    };
    struct SwipeRow {
        static const LumoMotionPhase& settle();
        static const LumoMotionPhase& commit();
        static const LumoMotionPhase& collapse();
        static constexpr LumoMotionValue reveal{"swipe-reveal-threshold", LumoMotionValueKind::length, 72.0, LumoReducedMode::shorten};
        static constexpr LumoMotionValue commitAt{"threshold-distance", LumoMotionValueKind::ratio, 0.4, LumoReducedMode::shorten};
        static constexpr LumoMotionValue velocity{"threshold-velocity", LumoMotionValueKind::length, 800.0, LumoReducedMode::shorten};
        static constexpr LumoMotionValue rubberBand{"rubber-band", LumoMotionValueKind::ratio, 0.55, LumoReducedMode::shorten};
        static constexpr LumoMotionValue slop{"touch-slop", LumoMotionValueKind::length, 8.0, LumoReducedMode::shorten};
    };
    struct PageSwipe {
        static const LumoMotionPhase& settle();
        static const LumoMotionPhase& dot();
        static constexpr LumoMotionValue commitAt{"threshold-distance", LumoMotionValueKind::ratio, 0.4, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue velocity{"threshold-velocity", LumoMotionValueKind::length, 800.0, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue rubberBand{"rubber-band", LumoMotionValueKind::ratio, 0.55, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue slop{"touch-slop", LumoMotionValueKind::length, 8.0, LumoReducedMode::crossfade};
    };
    struct PullRefresh {
        static const LumoMotionPhase& settle();
        static constexpr LumoMotionValue arm{"pull-refresh-threshold", LumoMotionValueKind::length, 173.0, LumoReducedMode::shorten};
        static constexpr LumoMotionValue rubberBand{"rubber-band", LumoMotionValueKind::ratio, 0.55, LumoReducedMode::shorten};
    };
    struct DragDismiss {
        static const LumoMotionPhase& settle();
        static const LumoMotionPhase& commit();
        static constexpr LumoMotionValue minScale{"page-scale-drag-dismiss", LumoMotionValueKind::scale, 0.85, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue commitAt{"threshold-distance", LumoMotionValueKind::ratio, 0.4, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue velocity{"threshold-velocity", LumoMotionValueKind::length, 800.0, LumoReducedMode::crossfade};
    };
    struct Toggle {
        static const LumoMotionPhase& knob();
        static const LumoMotionPhase& press();
        static constexpr LumoMotionValue widen{"motion-toggle-knob-widen", LumoMotionValueKind::scale, 1.2, LumoReducedMode::instant};
    };
    struct KnobLift {
        static const LumoMotionPhase& lift();
        static const LumoMotionPhase& settle();
        static constexpr LumoMotionValue scale{"motion-knob-lift-scale", LumoMotionValueKind::scale, 1.15, LumoReducedMode::instant};
    };
    struct Segmented {
        static const LumoMotionPhase& thumb();
        static const LumoMotionPhase& press();
        static const LumoMotionPhase& label();
        static constexpr LumoMotionValue widen{"motion-segment-press-widen", LumoMotionValueKind::scale, 1.08, LumoReducedMode::instant};
    };
    struct SliderThumb {
        static const LumoMotionPhase& hover();
        static const LumoMotionPhase& lift();
        static constexpr LumoMotionValue hoverScale{"motion-slider-thumb-hover-scale", LumoMotionValueKind::scale, 1.15, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue liftScale{"context-lift-scale", LumoMotionValueKind::scale, 1.03, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue fineRatio{"scrub-fine-ratio", LumoMotionValueKind::ratio, 0.25, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue fineDistance{"scrub-fine-distance", LumoMotionValueKind::length, 48.0, LumoReducedMode::noTravel};
    };
    struct PickerWheel {
        static const LumoMotionPhase& snap();
        static constexpr LumoMotionValue decay{"picker-deceleration", LumoMotionValueKind::ratio, 0.9936, LumoReducedMode::keep};
    };
    struct PinchZoom {
        static const LumoMotionPhase& settle();
        static constexpr LumoMotionValue doubleTap{"zoom-double-tap-scale", LumoMotionValueKind::scale, 2.0, LumoReducedMode::shorten};
        static constexpr LumoMotionValue max{"zoom-max-scale", LumoMotionValueKind::scale, 4.0, LumoReducedMode::shorten};
        static constexpr LumoMotionValue window{"double-tap-window", LumoMotionValueKind::time, 0.3, LumoReducedMode::shorten};
        static constexpr LumoMotionValue rubberBand{"rubber-band", LumoMotionValueKind::ratio, 0.55, LumoReducedMode::shorten};
    };
    struct Push {
        static const LumoMotionPhase& push();
        static const LumoMotionPhase& fade();
        static const LumoMotionPhase& back();
        static constexpr LumoMotionValue parallax{"parallax-beneath", LumoMotionValueKind::ratio, 0.33, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue slideAndroid{"motion-push-slide-android", LumoMotionValueKind::translate, 30.0, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue slideDesktop{"motion-push-slide-desktop", LumoMotionValueKind::translate, 24.0, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue underlayDim{"motion-back-underlay-dim", LumoMotionValueKind::opacity, 0.1, LumoReducedMode::noTravel};
    };
    struct BackEdgeSwipe {
        static const LumoMotionPhase& settle();
        static constexpr LumoMotionValue parallax{"parallax-beneath", LumoMotionValueKind::ratio, 0.33, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue underlayDim{"motion-back-underlay-dim", LumoMotionValueKind::opacity, 0.1, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue commitAt{"threshold-distance", LumoMotionValueKind::ratio, 0.4, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue velocity{"threshold-velocity", LumoMotionValueKind::length, 800.0, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue edge{"back-swipe-edge", LumoMotionValueKind::length, 6.0, LumoReducedMode::crossfade};
    };
    struct BackPredictive {
        static const LumoMotionPhase& settle();
        static constexpr LumoMotionValue scale{"page-scale-predictive-back", LumoMotionValueKind::scale, 0.9, LumoReducedMode::keep};
    };
    struct TabSwitch {
        static const LumoMotionPhase& disc();
        static const LumoMotionPhase& content();
        static constexpr LumoMotionValue contentScale{"fade-through-scale", LumoMotionValueKind::scale, 1.0, LumoReducedMode::crossfade};
    };
    struct Sheet {
        static const LumoMotionPhase& present();
        static const LumoMotionPhase& behind();
        static const LumoMotionPhase& detent();
        static const LumoMotionPhase& dismiss();
        static const LumoMotionPhase& grabber();
        static constexpr LumoMotionValue behindScale{"motion-layer-below-scale", LumoMotionValueKind::scale, 1.0, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue depthBlur{"motion-depth-blur-under-float", LumoMotionValueKind::blur, 4.0, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue detentMedium{"sheet-detent-medium", LumoMotionValueKind::ratio, 0.5, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue dismissAt{"threshold-distance", LumoMotionValueKind::ratio, 0.4, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue velocity{"threshold-velocity", LumoMotionValueKind::length, 800.0, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue rubberBand{"rubber-band", LumoMotionValueKind::ratio, 0.55, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue slop{"touch-slop", LumoMotionValueKind::length, 8.0, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue grabberWiden{"motion-grabber-press-widen", LumoMotionValueKind::scale, 1.25, LumoReducedMode::crossfade};
    };
    struct LayerRise {
        static const LumoMotionPhase& rise();
        static const LumoMotionPhase& settle();
        static const LumoMotionPhase& fade();
        static constexpr LumoMotionValue riseScale{"motion-layer-rise-scale", LumoMotionValueKind::scale, 0.96, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue belowScale{"motion-layer-below-scale", LumoMotionValueKind::scale, 1.0, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue belowDim{"motion-layer-below-dim", LumoMotionValueKind::opacity, 0.2, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue belowBlur{"motion-depth-blur-under-float", LumoMotionValueKind::blur, 4.0, LumoReducedMode::noTravel};
    };
    struct Zoom {
        static const LumoMotionPhase& push();
        static const LumoMotionPhase& pop();
        static const LumoMotionPhase& fade();
        static constexpr LumoMotionValue dismissAt{"threshold-distance", LumoMotionValueKind::ratio, 0.4, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue velocity{"threshold-velocity", LumoMotionValueKind::length, 800.0, LumoReducedMode::noTravel};
    };
    struct Menu {
        static const LumoMotionPhase& in();
        static const LumoMotionPhase& fade();
        static const LumoMotionPhase& out();
        static constexpr LumoMotionValue startScale{"motion-menu-start-scale", LumoMotionValueKind::scale, 0.92, LumoReducedMode::crossfade};
    };
    struct Dialog {
        static const LumoMotionPhase& in();
        static const LumoMotionPhase& fade();
        static const LumoMotionPhase& out();
        static constexpr LumoMotionValue startScale{"motion-dialog-start-scale", LumoMotionValueKind::scale, 1.16, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue depthBlur{"motion-depth-blur-under-float", LumoMotionValueKind::blur, 4.0, LumoReducedMode::crossfade};
    };
    struct Toast {
        static const LumoMotionPhase& in();
        static const LumoMotionPhase& out();
        static const LumoMotionPhase& replace();
        static constexpr LumoMotionValue drop{"motion-toast-out-drop", LumoMotionValueKind::translate, 0.0, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue hold{"dur-toast", LumoMotionValueKind::time, 6.0, LumoReducedMode::crossfade};
    };
    struct Tooltip {
        static const LumoMotionPhase& in();
        static const LumoMotionPhase& fade();
        static const LumoMotionPhase& out();
        static constexpr LumoMotionValue delay{"dur-tooltip-delay", LumoMotionValueKind::time, 0.5, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue startScale{"motion-tooltip-start-scale", LumoMotionValueKind::scale, 1.0, LumoReducedMode::crossfade};
    };
    struct ThemeCrossfade {
        static const LumoMotionPhase& crossfade();
    };
    struct Banner {
        static const LumoMotionPhase& in();
        static const LumoMotionPhase& out();
    };
    struct Hover {
        static const LumoMotionPhase& in();
        static const LumoMotionPhase& out();
        static constexpr LumoMotionValue fill{"glass-hover-fill-delta", LumoMotionValueKind::ratio, 0.06, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue rim{"glass-hover-rim-delta", LumoMotionValueKind::ratio, 0.15, LumoReducedMode::noTravel};
        static constexpr LumoMotionValue anticipate{"motion-hover-anticipate", LumoMotionValueKind::scale, 1.06, LumoReducedMode::noTravel};
    };
    struct StateLayers {
        static const LumoMotionPhase& change();
        static constexpr LumoMotionValue disabled{"state-disabled-opacity", LumoMotionValueKind::opacity, 0.4, LumoReducedMode::keep};
        static constexpr LumoMotionValue drag{"glass-drag-fill-delta", LumoMotionValueKind::ratio, 0.1, LumoReducedMode::keep};
    };
    struct FocusRing {
        static constexpr LumoMotionValue width{"size-border-focus", LumoMotionValueKind::length, 2.0, LumoReducedMode::keep};
        static constexpr LumoMotionValue offset{"size-focus-offset", LumoMotionValueKind::length, 2.0, LumoReducedMode::keep};
    };
    struct ProgressAlive {
        static const LumoMotionPhase& value();
        static const LumoMotionPhase& indeterminate();
        static constexpr LumoMotionValue haloDim{"motion-breathe-dim", LumoMotionValueKind::opacity, 0.35, LumoReducedMode::static_};
    };
    struct LoadingToContent {
        static const LumoMotionPhase& crossfade();
    };
    struct LoadingDots {
        static const LumoMotionPhase& pulse();
        static constexpr LumoMotionValue dim{"motion-breathe-dim", LumoMotionValueKind::opacity, 0.35, LumoReducedMode::static_};
    };
    struct ListStagger {
        static const LumoMotionPhase& enter();
        static const LumoMotionPhase& exit();
        static constexpr LumoMotionValue count{"motion-list-stagger-count", LumoMotionValueKind::count, 6.0, LumoReducedMode::instant};
        static constexpr LumoMotionValue rise{"motion-list-rise", LumoMotionValueKind::translate, 0.0, LumoReducedMode::instant};
    };
    struct ConfirmInPlace {
        static const LumoMotionPhase& morph();
        static const LumoMotionPhase& content();
        static const LumoMotionPhase& draw();
        static const LumoMotionPhase& close();
        static const LumoMotionPhase& fail();
        static constexpr LumoMotionValue hold{"dur-confirm-hold", LumoMotionValueKind::time, 1.5, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue glyphScale{"motion-symbol-replace-scale", LumoMotionValueKind::scale, 0.6, LumoReducedMode::crossfade};
    };
    struct Celebration {
        static const LumoMotionPhase& pop();
        static const LumoMotionPhase& settle();
        static const LumoMotionPhase& draw();
        static const LumoMotionPhase& burst();
        static constexpr LumoMotionValue start{"motion-reward-start", LumoMotionValueKind::scale, 0.3, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue peak{"motion-reward-pop", LumoMotionValueKind::scale, 1.25, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue count{"celebration-burst-count", LumoMotionValueKind::count, 8.0, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue radius{"size-celebration-radius", LumoMotionValueKind::translate, 28.0, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue particle{"size-celebration-particle", LumoMotionValueKind::length, 6.0, LumoReducedMode::crossfade};
    };
    struct RecordMorph {
        static const LumoMotionPhase& morph();
        static const LumoMotionPhase& glyph();
        static const LumoMotionPhase& ring();
        static constexpr LumoMotionValue radius{"motion-record-morph-radius", LumoMotionValueKind::ratio, 0.28, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue ringScale{"motion-record-breathe-scale", LumoMotionValueKind::scale, 1.12, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue ringAlpha{"record-ring-alpha", LumoMotionValueKind::opacity, 0.6, LumoReducedMode::crossfade};
        static constexpr LumoMotionValue glyphScale{"motion-symbol-replace-scale", LumoMotionValueKind::scale, 0.6, LumoReducedMode::crossfade};
    };
    struct LevelWave {
        static const LumoMotionPhase& attack();
        static const LumoMotionPhase& release();
        static constexpr LumoMotionValue reducedInterval{"dur-level-reduced", LumoMotionValueKind::time, 0.1, LumoReducedMode::instant};
    };
    struct SymbolMorph {
        static const LumoMotionPhase& morph();
        static const LumoMotionPhase& colour();
        static const LumoMotionPhase& replace();
        static const LumoMotionPhase& reward();
        static constexpr LumoMotionValue replaceScale{"motion-symbol-replace-scale", LumoMotionValueKind::scale, 0.6, LumoReducedMode::instant};
        static constexpr LumoMotionValue replaceBlur{"motion-symbol-replace-blur", LumoMotionValueKind::blur, 2.0, LumoReducedMode::instant};
        static constexpr LumoMotionValue anticipate{"motion-hover-anticipate", LumoMotionValueKind::scale, 1.06, LumoReducedMode::instant};
        static constexpr LumoMotionValue rewardPeak{"motion-reward-pop", LumoMotionValueKind::scale, 1.25, LumoReducedMode::instant};
    };
    struct HeroIdle {
        static const LumoMotionPhase& pop();
    };
    struct ScrollEdgeFade {
        static constexpr LumoMotionValue screenTop{"edge-soft-top", LumoMotionValueKind::length, 16.0, LumoReducedMode::keep};
        static constexpr LumoMotionValue screenBottom{"edge-soft-bottom", LumoMotionValueKind::length, 16.0, LumoReducedMode::keep};
        static constexpr LumoMotionValue scrollTop{"edge-scroll-fade-top", LumoMotionValueKind::length, 20.0, LumoReducedMode::keep};
        static constexpr LumoMotionValue scrollBottom{"edge-scroll-fade-bottom", LumoMotionValueKind::length, 28.0, LumoReducedMode::keep};
    };
    struct ScrollIndicator {
        static const LumoMotionPhase& show();
        static const LumoMotionPhase& hide();
        static const LumoMotionPhase& widen();
        static constexpr LumoMotionValue hold{"dur-scroll-indicator-hold", LumoMotionValueKind::time, 0.6, LumoReducedMode::instant};
        static constexpr LumoMotionValue touch{"size-scroll-indicator-touch", LumoMotionValueKind::length, 5.0, LumoReducedMode::instant};
        static constexpr LumoMotionValue pointer{"size-scroll-indicator-pointer", LumoMotionValueKind::length, 6.0, LumoReducedMode::instant};
        static constexpr LumoMotionValue pointerActive{"size-scroll-indicator-pointer-active", LumoMotionValueKind::length, 10.0, LumoReducedMode::instant};
        static constexpr LumoMotionValue hit{"size-scroll-indicator-hit", LumoMotionValueKind::length, 16.0, LumoReducedMode::instant};
        static constexpr LumoMotionValue minLength{"size-scroll-indicator-min", LumoMotionValueKind::length, 36.0, LumoReducedMode::instant};
        static constexpr LumoMotionValue squeezeMin{"size-scroll-indicator-squeeze-min", LumoMotionValueKind::length, 12.0, LumoReducedMode::instant};
        static constexpr LumoMotionValue inset{"space-scroll-indicator-inset-trailing", LumoMotionValueKind::length, 3.0, LumoReducedMode::instant};
        static constexpr LumoMotionValue endInset{"space-scroll-indicator-inset-end", LumoMotionValueKind::length, 4.0, LumoReducedMode::instant};
    };
    struct Parallax {
        static constexpr LumoMotionValue ratio{"parallax-hero", LumoMotionValueKind::ratio, 1.0, LumoReducedMode::static_};
    };
    // Holds nothing yet; it keeps its place in the order of recipes.
    struct LargeTitle {};

    // Every phase of the recipes above, in the order of the recipes and of their members (100).
    static const std::vector<LumoMotionPhase>& all();
};

}  // namespace tandril::lumo
