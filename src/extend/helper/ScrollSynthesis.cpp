#include "extend/helper/ScrollSynthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "extend/DisplayArrangement.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"

namespace tandril::extend {
namespace {

double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

int takeAxis(double& carry, double step) {
    carry += finiteOr0(step);
    const double whole = std::round(carry);
    carry -= whole;
    if (!(whole >= -2147483647.0 && whole <= 2147483647.0)) {
        carry = 0;
        return 0;
    }
    return static_cast<int>(whole);
}

}  // namespace

ScrollTuning ScrollTuning::load(const std::function<std::optional<double>(std::string_view)>& read) {
    ScrollTuning t;
    const std::pair<const char*, double*> fields[] = {
        {"PellionScrollDecay", &t.decay},
        {"PellionScrollStopSpeed", &t.stopSpeed},
        {"PellionScrollMaxSeconds", &t.maxSeconds},
        {"PellionScrollMinStartSpeed", &t.minStartSpeed},
        {"PellionScrollMaxSpeed", &t.maxSpeed},
        {"PellionScrollGainStartSpeed", &t.gainStartSpeed},
        {"PellionScrollGainFullSpeed", &t.gainFullSpeed},
        {"PellionScrollGainMax", &t.gainMax},
        {"PellionScrollSpeedSmoothing", &t.speedSmoothing},
        {"PellionScrollMinHz", &t.minHz},
        {"PellionScrollMaxHz", &t.maxHz},
    };
    if (!read) return t;
    for (const auto& [key, field] : fields)
        if (auto value = read(key); value && std::isfinite(*value) && *value >= 0) *field = *value;
    return t;
}

const ScrollTuning& ScrollTuning::stored() {
    static const ScrollTuning tuning = [] {
        const auto store = DisplayArrangement::openStore();
        const ScrollTuning t = load([&](std::string_view key) { return store->doubleValue(std::string(key)); });
        char line[200];
        std::snprintf(line, sizeof line,
                      "Extend scroll tuning decay=%.2f gain=%.0f..%.0f\u2192%.2f stop=%.0f max=%.1fs hz=%.0f..%.0f", t.decay,
                      t.gainStartSpeed, t.gainFullSpeed, t.gainMax, t.stopSpeed, t.maxSeconds, t.minHz, t.maxHz);
        static const Logger log("dev.halcyra.extend", "input");
        log.info(line);
        return t;
    }();
    return tuning;
}

double ScrollTuning::gain(double speed) const {
    if (!std::isfinite(speed) || speed <= gainStartSpeed || !(gainFullSpeed > gainStartSpeed)) return 1;
    const double t = std::min(1.0, (speed - gainStartSpeed) / (gainFullSpeed - gainStartSpeed));
    return 1 + (gainMax - 1) * t * t * (3 - 2 * t);
}

double ScrollTuning::tickRate(double refreshHz) const {
    double rate = refreshHz > 0 && std::isfinite(refreshHz) ? refreshHz : 60;
    const double low = minHz > 0 ? minHz : 60;
    const double high = std::max(low, maxHz);
    return std::min(std::max(rate, low), high);
}

std::pair<int, int> ScrollCarry::take(double dx, double dy) { return {takeAxis(x, dx), takeAxis(y, dy)}; }

bool Momentum::start(double startVX, double startVY, const ScrollTuning& tuning) {
    *this = Momentum{};
    if (!std::isfinite(startVX) || !std::isfinite(startVY)) return false;
    const double speed = std::hypot(startVX, startVY);
    if (speed < tuning.minStartSpeed) return false;
    if (speed > tuning.maxSpeed) {
        startVX *= tuning.maxSpeed / speed;
        startVY *= tuning.maxSpeed / speed;
    }
    vx = startVX;
    vy = startVY;
    active = true;
    return true;
}

Momentum::Step Momentum::step(double seconds, const ScrollTuning& tuning, int& dx, int& dy) {
    dx = dy = 0;
    if (!active) return Step::inactive;
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    seconds = std::min(seconds, 0.05);
    const double decay = tuning.decay > 0 ? tuning.decay : 3.0;
    const double f = std::exp(-decay * seconds);
    const double oldVX = vx, oldVY = vy;
    vx *= f;
    vy *= f;
    elapsed += seconds;
    if (begun && (std::hypot(vx, vy) < tuning.stopSpeed || elapsed >= tuning.maxSeconds)) {
        *this = Momentum{};
        return Step::end;
    }
    // The exact distance the decaying velocity covers in the step.
    std::tie(dx, dy) = carry.take(oldVX * (1 - f) / decay, oldVY * (1 - f) / decay);
    if (begun) return Step::proceed;
    begun = true;
    return Step::begin;
}

bool Momentum::cancel() {
    const bool was = begun;
    *this = Momentum{};
    return was;
}

PinchSynthesis::Events PinchSynthesis::feed(int phase, double scale) {
    scale = finiteOr0(scale);
    Events events;
    switch (phase) {
    case 1:
        if (active) events.emplace_back(ended, 0);
        events.emplace_back(began, scale);
        active = true;
        break;
    case 2:
        if (!active) events.emplace_back(began, 0);
        active = true;
        events.emplace_back(changed, scale);
        break;
    case 3:
        if (active) events.emplace_back(ended, scale);
        active = false;
        break;
    default:
        break;
    }
    return events;
}

PinchSynthesis::Events PinchSynthesis::interrupt(bool wasCancelled) {
    Events events;
    if (active) events.emplace_back(wasCancelled ? cancelled : ended, 0);
    active = false;
    return events;
}

bool signalStopsMomentum(const InputSignal& s) {
    if (s.own || !s.hardware) return false;
    if (s.kind == InputSignal::Kind::buttonPress) return true;
    return s.kind == InputSignal::Kind::scroll && (s.scrollPhase == 1 || s.scrollPhase == 128);
}

bool signalEndsPinch(const InputSignal& s) {
    if (s.own || !s.hardware) return false;
    return s.kind == InputSignal::Kind::movement || s.kind == InputSignal::Kind::buttonPress;
}

}  // namespace tandril::extend
