#pragma once
// The motion runtime: our own frame-driven animator. One process-wide frame clock drives every
// running animation (a single repaint timer, not one per widget); an animated value computes where it
// is from its animation's progress at the clock's time, so paints, tests and benchmarks all read the
// same value at the same time. Everything here runs on the main (GUI) thread.

#include "lumo-kit/motion/LumoMotionPhase.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tandril {
class Clock;
}

namespace tandril::lumo {

// A playable animation, as `LumoMotionPhase::animation` makes it.
struct LumoAnimation {
    enum class Kind { timing, spring, linear };
    Kind kind = Kind::linear;
    double duration = 0;                       // timing and linear: one run, seconds
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;     // timing: control points
    double mass = 1, stiffness = 0, damping = 0;  // spring: damping coefficient
    double initialVelocity = 0;
    std::optional<std::int64_t> runs;  // repetition: total runs; none with `repeats` = for ever
    bool repeats = false;
    bool autoreverses = false;

    bool operator==(const LumoAnimation&) const = default;

    // Length of one run: the duration, or for a spring the time it comes to rest.
    double runLength() const;
    // Total length; infinity for an animation that repeats for ever.
    double totalLength() const;
    // Progress of the whole animation at t seconds after its start (1 at the target).
    double progress(double t) const;
    bool finished(double t) const { return t >= totalLength(); }
};

// The clock animations are measured on, and the frame heartbeat that repaints what moves.
class LumoFrameClock {
public:
    static LumoFrameClock& shared();

    // Tests hand in a ManualClock: advancing it delivers a frame at once. Null restores the system
    // uptime clock.
    void setClock(tandril::Clock* clock);
    double now() const;

    using FrameHandler = std::function<bool(double now)>;  // return false when done
    std::size_t subscribe(FrameHandler handler);
    void unsubscribe(std::size_t id);
    std::size_t activeCount() const { return handlers_.size(); }
    // A subscriber that knows it will show nothing new before `time` (clock seconds) is given no
    // frame until then; when no subscriber wants the next frame the timer sleeps until the first
    // that does. A later call replaces an earlier one; a time in the past wants the next frame.
    void holdUntil(std::size_t id, double time);
    // Delivers one frame to every subscriber not held past now. The GUI timer calls it about 60
    // times a second while anything animates; tests may call it too.
    void tick();
    static constexpr double frameInterval = 0.016;

private:
    LumoFrameClock();
    void ensureTimer();
    void scheduleNext(double now);
    struct Impl;
    struct Subscriber {
        FrameHandler handler;
        double heldUntil = 0;
    };
    std::shared_ptr<Impl> impl_;
    tandril::Clock* clock_ = nullptr;
    std::size_t listener_ = 0;
    std::size_t nextId_ = 1;
    std::map<std::size_t, Subscriber> handlers_;
};

// The animation that state changes made right now pick up: set by withLumoMotion and
// LumoMotionPhase::run for the length of their body.
struct LumoTransaction {
    std::optional<LumoAnimation> animation;
    bool disablesAnimations = false;
    static const LumoTransaction* current();
};

// A number that moves to its target along an animation.
class LumoAnimatedValue {
public:
    explicit LumoAnimatedValue(double initial = 0, std::function<void()> onFrame = {});
    ~LumoAnimatedValue();
    LumoAnimatedValue(const LumoAnimatedValue&) = delete;
    LumoAnimatedValue& operator=(const LumoAnimatedValue&) = delete;

    // Called on every frame while moving (a widget passes its update()).
    void setOnFrame(std::function<void()> onFrame) { onFrame_ = std::move(onFrame); }
    // The least change worth a frame: while moving, onFrame comes only once the value has moved at
    // least this far from where the last frame showed it (and at the end), and the frame clock is
    // not woken in between. 0, the default, is every frame.
    void setFrameStep(double step) { frameStep_ = step > 0 ? step : 0; }
    // With a frame step, the least time from one onFrame to the next while moving (the end still
    // shows at once): a small mark that reads the same at a lower rate wakes the loop less often.
    void setFrameGap(double seconds) { frameGap_ = seconds > 0 ? seconds : 0; }
    // Whether anyone sees the motion (a view that is hidden says no): without watchers the value
    // moves on all the same, as the clock goes, but wakes nobody, save a look once a second.
    void setWatched(bool watched);
    // Moves to target with the given animation; none (or a non-finite target) jumps at once.
    void set(double target, const std::optional<LumoAnimation>& animation);
    // Moves to target with the animation of the current transaction, or jumps without one.
    void set(double target);
    // Moves with a phase's animation under the given reduce-motion flag.
    void set(double target, const LumoMotionPhase& phase, bool reduceMotion) {
        set(target, phase.animation(reduceMotion));
    }
    double value() const;
    double target() const { return target_; }
    bool animating() const { return subscription_ != 0; }

private:
    void stop();
    // When the value will next have moved a frame step from `shown`, on the frame grid after now.
    double nextVisibleChange(double now, double shown) const;
    // Whether a frame at time t comes the frame gap after the last one shown.
    bool gapPassed(double t) const;
    double from_ = 0;
    double target_ = 0;
    double start_ = 0;
    std::optional<LumoAnimation> animation_;
    std::size_t subscription_ = 0;
    std::function<void()> onFrame_;
    double frameStep_ = 0;
    double shown_ = 0;  // the value the last onFrame showed
    double frameGap_ = 0;
    double shownAt_ = -1e9;  // and when
    bool watched_ = true;
};

// Runs body with the phase's animation as the current transaction; with no animation, inside a
// transaction that disables animation, so no enclosing transaction animates it either. A throw from
// body passes through.
template <typename Body>
decltype(auto) withLumoMotion(const LumoMotionPhase& phase, bool reduceMotion, Body&& body);

// Performs changes animated by the phase and then calls completion. With no animation both run
// before this returns; otherwise the completion runs on the frame clock when the animation ends
// (never for an animation that repeats for ever).
void lumoRun(const LumoMotionPhase& phase, bool reduceMotion, const std::function<void()>& changes,
             std::function<void()> completion = {});

namespace detail {
class TransactionScope {
public:
    explicit TransactionScope(LumoTransaction transaction);
    ~TransactionScope();
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

private:
    const LumoTransaction* previous_;
    LumoTransaction transaction_;
};
}  // namespace detail

template <typename Body>
decltype(auto) withLumoMotion(const LumoMotionPhase& phase, bool reduceMotion, Body&& body) {
    auto animation = phase.animation(reduceMotion);
    detail::TransactionScope scope(LumoTransaction{animation, !animation.has_value()});
    return std::forward<Body>(body)();
}

}  // namespace tandril::lumo
