#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tandril::extend {

// The tunable constants of scroll acceleration, momentum and its tick rate.
struct ScrollTuning {
    double decay = 3.0;          // momentum velocity decays as e^(-decay × seconds)
    double stopSpeed = 10;       // momentum ends below this speed (pixels per second)
    double maxSeconds = 2;       // and after this long
    double minStartSpeed = 50;   // a slower fling starts none
    double maxSpeed = 12000;     // a faster one is scaled down to this
    double gainStartSpeed = 300;
    double gainFullSpeed = 1500;
    double gainMax = 1.75;
    double speedSmoothing = 0.4;  // weight of the newest speed sample
    double minHz = 60;
    double maxHz = 120;

    // Each field from its defaults key ("PellionScrollDecay" ...) when that reads as a finite,
    // non-negative number; else the default.
    static ScrollTuning load(const std::function<std::optional<double>(std::string_view key)>& read);
    // The tuning the helper scrolls with: loaded once per process from the helper's own settings
    // (the arrangement suite), and logged.
    static const ScrollTuning& stored();
    // Acceleration for a stroke of this speed: a smoothstep from 1 to gainMax.
    double gain(double speed) const;
    // The momentum tick rate for a display refreshing at `refreshHz` (0 when unknown).
    double tickRate(double refreshHz) const;
};

// Fractional pixels kept between steps, so slow strokes still add up to whole wheel steps.
struct ScrollCarry {
    double x = 0, y = 0;
    // Adds the step and returns the whole pixels to post (rounded, halves away from zero).
    std::pair<int, int> take(double dx, double dy);
};

// Momentum after a fling: exponential decay, stopped by speed or time.
struct Momentum {
    enum class Step { inactive = 0, begin = 1, proceed = 2, end = 3 };
    double vx = 0, vy = 0, elapsed = 0;
    bool active = false, begun = false;
    ScrollCarry carry;

    bool start(double vx, double vy, const ScrollTuning& tuning);
    // One tick of `seconds` (capped at 0.05 s); the whole pixels to post in dx, dy.
    Step step(double seconds, const ScrollTuning& tuning, int& dx, int& dy);
    // Clears the record; whether momentum had begun (an end event is then owed).
    bool cancel();
};

// Pinch phases to gesture events: at most two (phase, magnification) pairs per feed.
struct PinchSynthesis {
    enum Phase { began = 1, changed = 2, ended = 4, cancelled = 8 };
    using Events = std::vector<std::pair<int, double>>;
    bool active = false;

    Events feed(int phase, double scale);  // phase 1 began, 2 changed, 3 ended
    Events interrupt(bool wasCancelled);
};

// What the real mouse did, as the observer of the desktop's own input sees it.
struct InputSignal {
    enum class Kind { movement = 3, buttonPress = 4, scroll = 5 };
    Kind kind = Kind::movement;
    bool own = false;       // posted by this helper
    bool hardware = false;  // from a real device
    int scrollPhase = 0;
};
bool signalStopsMomentum(const InputSignal& signal);
bool signalEndsPinch(const InputSignal& signal);

}  // namespace tandril::extend
