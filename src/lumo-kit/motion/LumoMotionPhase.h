#pragma once
// Motion as data: a phase (one named movement with its reduce-motion rule) and a value (one named
// tuning number). The runtime that plays phases is LumoAnimator.h; the named phases are LumoRecipe.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::lumo {

// What a phase or value becomes when the user asks to reduce motion.
enum class LumoReducedMode { noTravel, crossfade, shorten, instant, static_, keep };

struct LumoReducedModes {
    static std::optional<LumoReducedMode> fromRaw(std::string_view raw);
    static std::string_view rawValue(LumoReducedMode mode);
    static const std::vector<LumoReducedMode>& allCases();
    // True for noTravel, crossfade and instant.
    static bool removesTravel(LumoReducedMode mode);
};

enum class LumoMotionRepeat { loop, pingpong };

struct LumoMotionRepeats {
    static std::optional<LumoMotionRepeat> fromRaw(std::string_view raw);
    static std::string_view rawValue(LumoMotionRepeat repeat);
};

enum class LumoMotionValueKind { scale, translate, rotate, blur, opacity, ratio, length, time, count };

struct LumoMotionValueKinds {
    static std::optional<LumoMotionValueKind> fromRaw(std::string_view raw);
    static std::string_view rawValue(LumoMotionValueKind kind);
    static const std::vector<LumoMotionValueKind>& allCases();
    // The number at which a spatial effect does nothing: 1 for scale, 0 for translate, rotate and
    // blur; none for the other kinds.
    static std::optional<double> spatialIdentity(LumoMotionValueKind kind);
};

// One named tuning number. The number itself is `number` (the design calls it the value; C++ cannot
// give a field and the reduce-motion reader the same name).
struct LumoMotionValue {
    std::string_view token;
    LumoMotionValueKind kind;
    double number;
    LumoReducedMode reduced;

    // The number to use: a spatial kind whose mode removes travel falls back to its identity under
    // reduce motion; everything else keeps its number.
    constexpr double value(bool reduceMotion) const {
        if (reduceMotion && removesTravel(reduced)) {
            switch (kind) {
            case LumoMotionValueKind::scale: return 1;
            case LumoMotionValueKind::translate:
            case LumoMotionValueKind::rotate:
            case LumoMotionValueKind::blur: return 0;
            default: break;
            }
        }
        return number;
    }
    constexpr bool operator==(const LumoMotionValue&) const = default;

private:
    static constexpr bool removesTravel(LumoReducedMode m) {
        return m == LumoReducedMode::noTravel || m == LumoReducedMode::crossfade || m == LumoReducedMode::instant;
    }
};

// A cubic-Bézier timing function (single-precision control points, as the platform keeps them).
struct LumoTimingFunction {
    float x1 = 0, y1 = 0, x2 = 1, y2 = 1;
    bool linear = false;
    bool operator==(const LumoTimingFunction&) const = default;
    static LumoTimingFunction linearFunction() { return {0, 0, 1, 1, true}; }
};

struct LumoAnimation;

class LumoMotionPhase {
public:
    // The movement: a spring (dampingRatio, stiffness, mass, settle) or a timing curve
    // (duration, x1, y1, x2, y2).
    class Curve {
    public:
        enum class Kind { spring, timing };
        static Curve spring(double dampingRatio, double stiffness, double mass, double settle) {
            return Curve(Kind::spring, {dampingRatio, stiffness, mass, settle, 0});
        }
        static Curve timing(double duration, double x1, double y1, double x2, double y2) {
            return Curve(Kind::timing, {duration, x1, y1, x2, y2});
        }
        Kind kind() const { return kind_; }
        bool isSpring() const { return kind_ == Kind::spring; }
        // spring
        double dampingRatio() const { return n_[0]; }
        double stiffness() const { return n_[1]; }
        double mass() const { return n_[2]; }
        double settle() const { return n_[3]; }
        // timing
        double duration() const { return n_[0]; }
        double x1() const { return n_[1]; }
        double y1() const { return n_[2]; }
        double x2() const { return n_[3]; }
        double y2() const { return n_[4]; }
        bool operator==(const Curve&) const = default;

    private:
        Curve(Kind kind, std::array<double, 5> n) : kind_(kind), n_(n) {}
        Kind kind_;
        std::array<double, 5> n_;
    };

    LumoMotionPhase(std::string recipe, std::string name, Curve curve, LumoReducedMode reduced,
                    std::optional<LumoMotionRepeat> repeat, std::optional<std::int64_t> count,
                    std::optional<double> rest, std::optional<double> stagger, std::vector<std::string> tokens);

    std::string recipe;
    std::string name;
    Curve curve;
    LumoReducedMode reduced;
    std::optional<LumoMotionRepeat> repeat;
    std::optional<std::int64_t> count;
    std::optional<double> rest;
    std::optional<double> stagger;
    std::vector<std::string> tokens;

    bool operator==(const LumoMotionPhase&) const = default;

    // The animation that plays this phase, or none when the change is to happen at once.
    std::optional<LumoAnimation> animation(bool reduceMotion) const;
    // The phase's length in seconds (a spring's settle, a timing curve's duration; 0.12 or 0 when
    // reduced).
    double duration(bool reduceMotion) const;
    LumoTimingFunction timingFunction() const;
    LumoTimingFunction timingFunction(bool reduceMotion) const;
    // Progress at t seconds from the start: 0 at the start, 1 at the target. NaN gives 0.
    double value(double at) const;

    // When a spring released at the start comes to rest (within 64 s). Arguments that are not
    // positive and finite give 0: such a spring does not move.
    static double springRunEnd(double dampingRatio, double stiffness, double mass);
    // The reduce-motion setting of this desktop, read anew on each call (LumoAccessibility).
    static bool systemReduceMotion();
};

// The eased progress at p of the cubic Bézier curve (0,0), (x1,y1), (x2,y2), (1,1).
double lumoBezierProgress(double p, double x1, double y1, double x2, double y2);
// The unit step response of a spring at time t (no cut-off).
double lumoSpringProgress(double t, double dampingRatio, double stiffness, double mass);

// The length of the reduced animation (the duration token of the same name).
inline constexpr double kLumoReducedMotionDuration = 0.12;

}  // namespace tandril::lumo
