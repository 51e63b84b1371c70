#include "lumo-kit/motion/LumoRecipe.h"

namespace tandril::lumo {

const LumoMotionPhase& LumoRecipe::Press::down() {
    static const LumoMotionPhase phase{"press", "down", LumoMotionPhase::Curve::timing(0.1, 0.2, 0.9, 0.25, 1.0), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-press", "ease-press"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Press::up() {
    static const LumoMotionPhase phase{"press", "up", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PressGlass::down() {
    static const LumoMotionPhase phase{"press-glass", "down", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PressGlass::up() {
    static const LumoMotionPhase phase{"press-glass", "up", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PressCard::down() {
    static const LumoMotionPhase phase{"press-card", "down", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PressCard::up() {
    static const LumoMotionPhase phase{"press-card", "up", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PressSymbol::down() {
    static const LumoMotionPhase phase{"press-symbol", "down", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PressSymbol::up() {
    static const LumoMotionPhase phase{"press-symbol", "up", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LayerCoupling::push() {
    static const LumoMotionPhase phase{"layer-coupling", "push", LumoMotionPhase::Curve::spring(0.85, 240.0, 1.0, 0.52), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-layer-coupled"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LayerCoupling::release() {
    static const LumoMotionPhase phase{"layer-coupling", "release", LumoMotionPhase::Curve::spring(0.85, 240.0, 1.0, 0.52), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-layer-coupled"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LayerCoupling::dragRelease() {
    static const LumoMotionPhase phase{"layer-coupling", "dragRelease", LumoMotionPhase::Curve::spring(0.85, 240.0, 1.0, 0.52), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-layer-coupled"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LongPressLift::lift() {
    static const LumoMotionPhase phase{"long-press-lift", "lift", LumoMotionPhase::Curve::spring(0.85, 322.3, 1.0, 0.45), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-context-menu"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LongPressLift::scrim() {
    static const LumoMotionPhase phase{"long-press-lift", "scrim", LumoMotionPhase::Curve::spring(0.85, 322.3, 1.0, 0.45), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-context-menu"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LongPressLift::settle() {
    static const LumoMotionPhase phase{"long-press-lift", "settle", LumoMotionPhase::Curve::spring(0.85, 322.3, 1.0, 0.45), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-context-menu"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::DragReorder::lift() {
    static const LumoMotionPhase phase{"drag-reorder", "lift", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::DragReorder::neighbours() {
    static const LumoMotionPhase phase{"drag-reorder", "neighbours", LumoMotionPhase::Curve::spring(1.0, 438.6, 1.0, 0.405), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-list"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::DragReorder::drop() {
    static const LumoMotionPhase phase{"drag-reorder", "drop", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::SwipeRow::settle() {
    static const LumoMotionPhase phase{"swipe-row", "settle", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::shorten, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::SwipeRow::commit() {
    static const LumoMotionPhase phase{"swipe-row", "commit", LumoMotionPhase::Curve::timing(0.2, 0.2, 0.0, 0.0, 1.0), LumoReducedMode::shorten, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-medium", "ease-fallback-standard"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::SwipeRow::collapse() {
    static const LumoMotionPhase phase{"swipe-row", "collapse", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::shorten, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PageSwipe::settle() {
    static const LumoMotionPhase phase{"page-swipe", "settle", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PageSwipe::dot() {
    static const LumoMotionPhase phase{"page-swipe", "dot", LumoMotionPhase::Curve::spring(0.85, 246.7, 1.0, 0.515), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-tab"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PullRefresh::settle() {
    static const LumoMotionPhase phase{"pull-refresh", "settle", LumoMotionPhase::Curve::timing(0.3, 0.36, 0.0, 0.64, 1.0), LumoReducedMode::shorten, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-scroll-snap", "ease-scroll-snap"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::DragDismiss::settle() {
    static const LumoMotionPhase phase{"drag-dismiss", "settle", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::DragDismiss::commit() {
    static const LumoMotionPhase phase{"drag-dismiss", "commit", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Toggle::knob() {
    static const LumoMotionPhase phase{"toggle", "knob", LumoMotionPhase::Curve::spring(1.0, 453.6, 1.0, 0.395), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-toggle"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Toggle::press() {
    static const LumoMotionPhase phase{"toggle", "press", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::KnobLift::lift() {
    static const LumoMotionPhase phase{"knob-lift", "lift", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::KnobLift::settle() {
    static const LumoMotionPhase phase{"knob-lift", "settle", LumoMotionPhase::Curve::spring(1.0, 1600.0, 1.0, 0.215), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Segmented::thumb() {
    static const LumoMotionPhase phase{"segmented", "thumb", LumoMotionPhase::Curve::spring(0.85, 246.7, 1.0, 0.515), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-tab"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Segmented::press() {
    static const LumoMotionPhase phase{"segmented", "press", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Segmented::label() {
    static const LumoMotionPhase phase{"segmented", "label", LumoMotionPhase::Curve::spring(1.0, 1600.0, 1.0, 0.215), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::SliderThumb::hover() {
    static const LumoMotionPhase phase{"slider-thumb", "hover", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::SliderThumb::lift() {
    static const LumoMotionPhase phase{"slider-thumb", "lift", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PickerWheel::snap() {
    static const LumoMotionPhase phase{"picker-wheel", "snap", LumoMotionPhase::Curve::timing(0.3, 0.36, 0.0, 0.64, 1.0), LumoReducedMode::keep, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-scroll-snap", "ease-scroll-snap"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::PinchZoom::settle() {
    static const LumoMotionPhase phase{"pinch-zoom", "settle", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::shorten, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Push::push() {
    static const LumoMotionPhase phase{"push", "push", LumoMotionPhase::Curve::spring(1.0, 438.6, 1.0, 0.405), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-push"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Push::fade() {
    static const LumoMotionPhase phase{"push", "fade", LumoMotionPhase::Curve::spring(1.0, 522.0, 1.0, 0.37), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-alert-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Push::back() {
    static const LumoMotionPhase phase{"push", "back", LumoMotionPhase::Curve::spring(1.0, 438.6, 1.0, 0.405), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-push"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::BackEdgeSwipe::settle() {
    static const LumoMotionPhase phase{"back-edge-swipe", "settle", LumoMotionPhase::Curve::spring(1.0, 438.6, 1.0, 0.405), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-push"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::BackPredictive::settle() {
    static const LumoMotionPhase phase{"back-predictive", "settle", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::keep, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::TabSwitch::disc() {
    static const LumoMotionPhase phase{"tab-switch", "disc", LumoMotionPhase::Curve::spring(0.9, 987.0, 1.0, 0.185), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-tab-select"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::TabSwitch::content() {
    static const LumoMotionPhase phase{"tab-switch", "content", LumoMotionPhase::Curve::spring(1.0, 2221.8, 1.0, 0.18), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-tab-content"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Sheet::present() {
    static const LumoMotionPhase phase{"sheet", "present", LumoMotionPhase::Curve::spring(1.0, 331.7, 1.0, 0.465), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-sheet"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Sheet::behind() {
    static const LumoMotionPhase phase{"sheet", "behind", LumoMotionPhase::Curve::spring(1.0, 331.7, 1.0, 0.465), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-sheet"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Sheet::detent() {
    static const LumoMotionPhase phase{"sheet", "detent", LumoMotionPhase::Curve::spring(1.0, 331.7, 1.0, 0.465), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-sheet"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Sheet::dismiss() {
    static const LumoMotionPhase phase{"sheet", "dismiss", LumoMotionPhase::Curve::spring(1.0, 331.7, 1.0, 0.465), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-sheet"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Sheet::grabber() {
    static const LumoMotionPhase phase{"sheet", "grabber", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LayerRise::rise() {
    static const LumoMotionPhase phase{"layer-rise", "rise", LumoMotionPhase::Curve::spring(1.0, 331.7, 1.0, 0.465), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-sheet"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LayerRise::settle() {
    static const LumoMotionPhase phase{"layer-rise", "settle", LumoMotionPhase::Curve::spring(1.0, 331.7, 1.0, 0.465), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-sheet"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LayerRise::fade() {
    static const LumoMotionPhase phase{"layer-rise", "fade", LumoMotionPhase::Curve::spring(1.0, 522.0, 1.0, 0.37), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-alert-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Zoom::push() {
    static const LumoMotionPhase phase{"zoom", "push", LumoMotionPhase::Curve::spring(1.0, 362.5, 1.0, 0.445), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-zoom"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Zoom::pop() {
    static const LumoMotionPhase phase{"zoom", "pop", LumoMotionPhase::Curve::spring(1.0, 362.5, 1.0, 0.445), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-zoom"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Zoom::fade() {
    static const LumoMotionPhase phase{"zoom", "fade", LumoMotionPhase::Curve::spring(1.0, 522.0, 1.0, 0.37), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-alert-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Menu::in() {
    static const LumoMotionPhase phase{"menu", "in", LumoMotionPhase::Curve::spring(0.85, 322.3, 1.0, 0.45), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-context-menu"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Menu::fade() {
    static const LumoMotionPhase phase{"menu", "fade", LumoMotionPhase::Curve::spring(0.85, 322.3, 1.0, 0.45), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-context-menu"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Menu::out() {
    static const LumoMotionPhase phase{"menu", "out", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Dialog::in() {
    static const LumoMotionPhase phase{"dialog", "in", LumoMotionPhase::Curve::spring(1.0, 522.0, 1.0, 0.37), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-alert-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Dialog::fade() {
    static const LumoMotionPhase phase{"dialog", "fade", LumoMotionPhase::Curve::spring(1.0, 522.0, 1.0, 0.37), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-alert-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Dialog::out() {
    static const LumoMotionPhase phase{"dialog", "out", LumoMotionPhase::Curve::spring(1.0, 522.0, 1.0, 0.37), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-alert-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Toast::in() {
    static const LumoMotionPhase phase{"toast", "in", LumoMotionPhase::Curve::spring(1.0, 331.7, 1.0, 0.465), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-sheet"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Toast::out() {
    static const LumoMotionPhase phase{"toast", "out", LumoMotionPhase::Curve::spring(1.0, 522.0, 1.0, 0.37), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-alert-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Toast::replace() {
    static const LumoMotionPhase phase{"toast", "replace", LumoMotionPhase::Curve::timing(0.2, 0.2, 0.8, 0.2, 1.0), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-crossfade", "ease-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Tooltip::in() {
    static const LumoMotionPhase phase{"tooltip", "in", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Tooltip::fade() {
    static const LumoMotionPhase phase{"tooltip", "fade", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Tooltip::out() {
    static const LumoMotionPhase phase{"tooltip", "out", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ThemeCrossfade::crossfade() {
    static const LumoMotionPhase phase{"theme-crossfade", "crossfade", LumoMotionPhase::Curve::timing(0.36, 0.2, 0.8, 0.2, 1.0), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-smooth", "ease-smooth"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Banner::in() {
    static const LumoMotionPhase phase{"banner", "in", LumoMotionPhase::Curve::spring(1.0, 331.7, 1.0, 0.465), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-sheet"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Banner::out() {
    static const LumoMotionPhase phase{"banner", "out", LumoMotionPhase::Curve::spring(1.0, 331.7, 1.0, 0.465), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-sheet"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Hover::in() {
    static const LumoMotionPhase phase{"hover", "in", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Hover::out() {
    static const LumoMotionPhase phase{"hover", "out", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::noTravel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::StateLayers::change() {
    static const LumoMotionPhase phase{"state-layers", "change", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::keep, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ProgressAlive::value() {
    static const LumoMotionPhase phase{"progress-alive", "value", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::static_, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ProgressAlive::indeterminate() {
    static const LumoMotionPhase phase{"progress-alive", "indeterminate", LumoMotionPhase::Curve::timing(1.6, 0.4, 0.0, 0.2, 1.0), LumoReducedMode::static_, LumoMotionRepeat::loop, std::nullopt, std::nullopt, std::nullopt, {"dur-comet", "ease-ring-sweep"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LoadingToContent::crossfade() {
    static const LumoMotionPhase phase{"loading-to-content", "crossfade", LumoMotionPhase::Curve::timing(0.2, 0.2, 0.8, 0.2, 1.0), LumoReducedMode::static_, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-crossfade", "ease-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LoadingDots::pulse() {
    static const LumoMotionPhase phase{"loading-dots", "pulse", LumoMotionPhase::Curve::timing(1.2, 0.4, 0.0, 0.6, 1.0), LumoReducedMode::static_, LumoMotionRepeat::pingpong, std::nullopt, std::nullopt, 0.4, {"dur-breathe", "ease-breathe"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ListStagger::enter() {
    static const LumoMotionPhase phase{"list-stagger", "enter", LumoMotionPhase::Curve::spring(1.0, 438.6, 1.0, 0.405), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, 0.0, {"spring-list"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ListStagger::exit() {
    static const LumoMotionPhase phase{"list-stagger", "exit", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ConfirmInPlace::morph() {
    static const LumoMotionPhase phase{"confirm-in-place", "morph", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ConfirmInPlace::content() {
    static const LumoMotionPhase phase{"confirm-in-place", "content", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ConfirmInPlace::draw() {
    static const LumoMotionPhase phase{"confirm-in-place", "draw", LumoMotionPhase::Curve::timing(0.36, 0.05, 0.7, 0.1, 1.0), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-symbol-draw", "ease-fallback-enter"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ConfirmInPlace::close() {
    static const LumoMotionPhase phase{"confirm-in-place", "close", LumoMotionPhase::Curve::spring(1.0, 1600.0, 1.0, 0.215), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ConfirmInPlace::fail() {
    static const LumoMotionPhase phase{"confirm-in-place", "fail", LumoMotionPhase::Curve::spring(1.0, 1600.0, 1.0, 0.215), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Celebration::pop() {
    static const LumoMotionPhase phase{"celebration", "pop", LumoMotionPhase::Curve::spring(0.5, 600.0, 1.0, 0.5), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-reward"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Celebration::settle() {
    static const LumoMotionPhase phase{"celebration", "settle", LumoMotionPhase::Curve::spring(0.6, 800.0, 1.0, 0.35), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Celebration::draw() {
    static const LumoMotionPhase phase{"celebration", "draw", LumoMotionPhase::Curve::timing(0.36, 0.05, 0.7, 0.1, 1.0), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-symbol-draw", "ease-fallback-enter"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::Celebration::burst() {
    static const LumoMotionPhase phase{"celebration", "burst", LumoMotionPhase::Curve::timing(0.9, 0.05, 0.7, 0.1, 1.0), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-celebration-burst", "ease-fallback-enter"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::RecordMorph::morph() {
    static const LumoMotionPhase phase{"record-morph", "morph", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::RecordMorph::glyph() {
    static const LumoMotionPhase phase{"record-morph", "glyph", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::crossfade, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::RecordMorph::ring() {
    static const LumoMotionPhase phase{"record-morph", "ring", LumoMotionPhase::Curve::timing(1.2, 0.4, 0.0, 0.6, 1.0), LumoReducedMode::crossfade, LumoMotionRepeat::loop, std::nullopt, std::nullopt, std::nullopt, {"dur-breathe", "ease-breathe"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LevelWave::attack() {
    static const LumoMotionPhase phase{"level-wave", "attack", LumoMotionPhase::Curve::timing(0.05, 0.5, 1.0, 0.89, 1.0), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-level-attack", "ease-level"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::LevelWave::release() {
    static const LumoMotionPhase phase{"level-wave", "release", LumoMotionPhase::Curve::timing(0.18, 0.5, 1.0, 0.89, 1.0), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-level-release", "ease-level"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::SymbolMorph::morph() {
    static const LumoMotionPhase phase{"symbol-morph", "morph", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::SymbolMorph::colour() {
    static const LumoMotionPhase phase{"symbol-morph", "colour", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::SymbolMorph::replace() {
    static const LumoMotionPhase phase{"symbol-morph", "replace", LumoMotionPhase::Curve::spring(0.8, 380.0, 1.0, 0.415), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-spatial-default"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::SymbolMorph::reward() {
    static const LumoMotionPhase phase{"symbol-morph", "reward", LumoMotionPhase::Curve::spring(0.5, 600.0, 1.0, 0.5), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-reward"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::HeroIdle::pop() {
    static const LumoMotionPhase phase{"hero-idle", "pop", LumoMotionPhase::Curve::spring(0.5, 600.0, 1.0, 0.5), LumoReducedMode::static_, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-reward"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ScrollIndicator::show() {
    static const LumoMotionPhase phase{"scroll-indicator", "show", LumoMotionPhase::Curve::timing(0.1, 0.2, 0.8, 0.2, 1.0), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-scroll-indicator-show", "ease-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ScrollIndicator::hide() {
    static const LumoMotionPhase phase{"scroll-indicator", "hide", LumoMotionPhase::Curve::timing(0.3, 0.2, 0.8, 0.2, 1.0), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"dur-scroll-indicator-fade", "ease-fade"}};
    return phase;
}

const LumoMotionPhase& LumoRecipe::ScrollIndicator::widen() {
    static const LumoMotionPhase phase{"scroll-indicator", "widen", LumoMotionPhase::Curve::spring(1.0, 3800.0, 1.0, 0.14), LumoReducedMode::instant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"spring-effects-fast"}};
    return phase;
}

const std::vector<LumoMotionPhase>& LumoRecipe::all() {
    static const std::vector<LumoMotionPhase> phases{
        Press::down(),
        Press::up(),
        PressGlass::down(),
        PressGlass::up(),
        PressCard::down(),
        PressCard::up(),
        PressSymbol::down(),
        PressSymbol::up(),
        LayerCoupling::push(),
        LayerCoupling::release(),
        LayerCoupling::dragRelease(),
        LongPressLift::lift(),
        LongPressLift::scrim(),
        LongPressLift::settle(),
        DragReorder::lift(),
        DragReorder::neighbours(),
        DragReorder::drop(),
        SwipeRow::settle(),
        SwipeRow::commit(),
        SwipeRow::collapse(),
        PageSwipe::settle(),
        PageSwipe::dot(),
        PullRefresh::settle(),
        DragDismiss::settle(),
        DragDismiss::commit(),
        Toggle::knob(),
        Toggle::press(),
        KnobLift::lift(),
        KnobLift::settle(),
        Segmented::thumb(),
        Segmented::press(),
        Segmented::label(),
        SliderThumb::hover(),
        SliderThumb::lift(),
        PickerWheel::snap(),
        PinchZoom::settle(),
        Push::push(),
        Push::fade(),
        Push::back(),
        BackEdgeSwipe::settle(),
        BackPredictive::settle(),
        TabSwitch::disc(),
        TabSwitch::content(),
        Sheet::present(),
        Sheet::behind(),
        Sheet::detent(),
        Sheet::dismiss(),
        Sheet::grabber(),
        LayerRise::rise(),
        LayerRise::settle(),
        LayerRise::fade(),
        Zoom::push(),
        Zoom::pop(),
        Zoom::fade(),
        Menu::in(),
        Menu::fade(),
        Menu::out(),
        Dialog::in(),
        Dialog::fade(),
        Dialog::out(),
        Toast::in(),
        Toast::out(),
        Toast::replace(),
        Tooltip::in(),
        Tooltip::fade(),
        Tooltip::out(),
        ThemeCrossfade::crossfade(),
        Banner::in(),
        Banner::out(),
        Hover::in(),
        Hover::out(),
        StateLayers::change(),
        ProgressAlive::value(),
        ProgressAlive::indeterminate(),
        LoadingToContent::crossfade(),
        LoadingDots::pulse(),
        ListStagger::enter(),
        ListStagger::exit(),
        ConfirmInPlace::morph(),
        ConfirmInPlace::content(),
        ConfirmInPlace::draw(),
        ConfirmInPlace::close(),
        ConfirmInPlace::fail(),
        Celebration::pop(),
        Celebration::settle(),
        Celebration::draw(),
        Celebration::burst(),
        RecordMorph::morph(),
        RecordMorph::glyph(),
        RecordMorph::ring(),
        LevelWave::attack(),
        LevelWave::release(),
        SymbolMorph::morph(),
        SymbolMorph::colour(),
        SymbolMorph::replace(),
        SymbolMorph::reward(),
        HeroIdle::pop(),
        ScrollIndicator::show(),
        ScrollIndicator::hide(),
        ScrollIndicator::widen(),
    };
    return phases;
}

}  // namespace tandril::lumo
