#include "lumo-kit/motion/LumoMotionPhase.h"

#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoEnvironment.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

namespace tandril::lumo {

namespace {

template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [value, name] : table) {
        if (name == raw) return value;
    }
    return std::nullopt;
}

template <typename E, std::size_t N>
std::string_view nameOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [v, name] : table) {
        if (v == value) return name;
    }
    return {};
}

constexpr std::array<std::pair<LumoReducedMode, std::string_view>, 6> kReduced{{
    {LumoReducedMode::noTravel, "no-travel"},
    {LumoReducedMode::crossfade, "crossfade"},
    {LumoReducedMode::shorten, "shorten"},
    {LumoReducedMode::instant, "instant"},
    {LumoReducedMode::static_, "static"},
    {LumoReducedMode::keep, "keep"},
}};

constexpr std::array<std::pair<LumoMotionRepeat, std::string_view>, 2> kRepeat{{
    {LumoMotionRepeat::loop, "loop"},
    {LumoMotionRepeat::pingpong, "pingpong"},
}};

constexpr std::array<std::pair<LumoMotionValueKind, std::string_view>, 9> kKinds{{
    {LumoMotionValueKind::scale, "scale"},
    {LumoMotionValueKind::translate, "translate"},
    {LumoMotionValueKind::rotate, "rotate"},
    {LumoMotionValueKind::blur, "blur"},
    {LumoMotionValueKind::opacity, "opacity"},
    {LumoMotionValueKind::ratio, "ratio"},
    {LumoMotionValueKind::length, "length"},
    {LumoMotionValueKind::time, "time"},
    {LumoMotionValueKind::count, "count"},
}};

bool crossfadeOrShorten(LumoReducedMode m) { return m == LumoReducedMode::crossfade || m == LumoReducedMode::shorten; }
bool instantOrStatic(LumoReducedMode m) { return m == LumoReducedMode::instant || m == LumoReducedMode::static_; }

bool validSpring(double zeta, double stiffness, double mass) {
    return std::isfinite(zeta) && std::isfinite(stiffness) && std::isfinite(mass) && zeta >= 0 && stiffness > 0 &&
           mass > 0;
}

// Speed (derivative of progress) of the unit step response.
double springSpeed(double t, double zeta, double stiffness, double mass) {
    const double w = std::sqrt(stiffness / mass);
    if (zeta < 1) {
        const double wd = w * std::sqrt(1 - zeta * zeta);
        return (w * w / wd) * std::exp(-zeta * w * t) * std::sin(wd * t);
    }
    if (zeta == 1) return w * w * t * std::exp(-w * t);
    const double s = std::sqrt(zeta * zeta - 1);
    const double r1 = -w * (zeta - s), r2 = -w * (zeta + s);
    return -r1 * r2 * (std::exp(r1 * t) - std::exp(r2 * t)) / (r2 - r1);
}

bool atRest(double t, double zeta, double stiffness, double mass) {
    const double x = 1 - lumoSpringProgress(t, zeta, stiffness, mass);
    const double v = springSpeed(t, zeta, stiffness, mass);
    return x * x + (mass / stiffness) * v * v <= 6e-9;
}

}  // namespace

std::optional<LumoReducedMode> LumoReducedModes::fromRaw(std::string_view raw) { return lookup(kReduced, raw); }
std::string_view LumoReducedModes::rawValue(LumoReducedMode mode) { return nameOf(kReduced, mode); }
const std::vector<LumoReducedMode>& LumoReducedModes::allCases() {
    static const std::vector<LumoReducedMode> all{LumoReducedMode::noTravel, LumoReducedMode::crossfade,
                                                  LumoReducedMode::shorten,  LumoReducedMode::instant,
                                                  LumoReducedMode::static_,  LumoReducedMode::keep};
    return all;
}
bool LumoReducedModes::removesTravel(LumoReducedMode m) {
    return m == LumoReducedMode::noTravel || m == LumoReducedMode::crossfade || m == LumoReducedMode::instant;
}

std::optional<LumoMotionRepeat> LumoMotionRepeats::fromRaw(std::string_view raw) { return lookup(kRepeat, raw); }
std::string_view LumoMotionRepeats::rawValue(LumoMotionRepeat r) { return nameOf(kRepeat, r); }

std::optional<LumoMotionValueKind> LumoMotionValueKinds::fromRaw(std::string_view raw) { return lookup(kKinds, raw); }
std::string_view LumoMotionValueKinds::rawValue(LumoMotionValueKind k) { return nameOf(kKinds, k); }
const std::vector<LumoMotionValueKind>& LumoMotionValueKinds::allCases() {
    static const std::vector<LumoMotionValueKind> all = [] {
        std::vector<LumoMotionValueKind> v;
        for (const auto& [k, n] : kKinds) v.push_back(k);
        return v;
    }();
    return all;
}
std::optional<double> LumoMotionValueKinds::spatialIdentity(LumoMotionValueKind k) {
    switch (k) {
    case LumoMotionValueKind::scale: return 1.0;
    case LumoMotionValueKind::translate:
    case LumoMotionValueKind::rotate:
    case LumoMotionValueKind::blur: return 0.0;
    default: return std::nullopt;
    }
}

LumoMotionPhase::LumoMotionPhase(std::string recipe_, std::string name_, Curve curve_, LumoReducedMode reduced_,
                                 std::optional<LumoMotionRepeat> repeat_, std::optional<std::int64_t> count_,
                                 std::optional<double> rest_, std::optional<double> stagger_,
                                 std::vector<std::string> tokens_)
    : recipe(std::move(recipe_)), name(std::move(name_)), curve(curve_), reduced(reduced_), repeat(repeat_),
      count(count_), rest(rest_), stagger(stagger_), tokens(std::move(tokens_)) {}

std::optional<LumoAnimation> LumoMotionPhase::animation(bool reduceMotion) const {
    LumoAnimation a;
    if (reduceMotion && crossfadeOrShorten(reduced)) {
        a.kind = LumoAnimation::Kind::linear;
        a.duration = kLumoReducedMotionDuration;
        return a;
    }
    if (reduceMotion && instantOrStatic(reduced)) return std::nullopt;
    if (curve.isSpring()) {
        a.kind = LumoAnimation::Kind::spring;
        a.mass = curve.mass();
        a.stiffness = curve.stiffness();
        const double product = curve.stiffness() * curve.mass();
        a.damping = curve.dampingRatio() * 2 * std::sqrt(product > 0 ? product : 0);
    } else {
        a.kind = LumoAnimation::Kind::timing;
        a.duration = curve.duration();
        if (repeat == LumoMotionRepeat::pingpong) a.duration /= 2;
        a.x1 = curve.x1();
        a.y1 = curve.y1();
        a.x2 = curve.x2();
        a.y2 = curve.y2();
    }
    if (repeat) {
        a.repeats = true;
        a.autoreverses = *repeat == LumoMotionRepeat::pingpong;
        if (count) a.runs = a.autoreverses ? 2 * *count : *count;
    }
    return a;
}

double LumoMotionPhase::duration(bool reduceMotion) const {
    if (reduceMotion && crossfadeOrShorten(reduced)) return kLumoReducedMotionDuration;
    if (reduceMotion && instantOrStatic(reduced)) return 0;
    return curve.isSpring() ? curve.settle() : curve.duration();
}

LumoTimingFunction LumoMotionPhase::timingFunction() const {
    if (curve.isSpring()) return {0.25f, 1.0f, 0.5f, 1.0f, false};
    return {float(curve.x1()), float(curve.y1()), float(curve.x2()), float(curve.y2()), false};
}

LumoTimingFunction LumoMotionPhase::timingFunction(bool reduceMotion) const {
    if (reduceMotion && crossfadeOrShorten(reduced)) return LumoTimingFunction::linearFunction();
    return timingFunction();
}

double LumoMotionPhase::value(double t) const {
    if (!(t > 0)) return 0;  // also NaN
    if (curve.isSpring()) {
        if (repeat && t > springRunEnd(curve.dampingRatio(), curve.stiffness(), curve.mass())) return 0;
        return lumoSpringProgress(t, curve.dampingRatio(), curve.stiffness(), curve.mass());
    }
    const double d = curve.duration();
    auto eased = [this](double p) { return lumoBezierProgress(p, curve.x1(), curve.y1(), curve.x2(), curve.y2()); };
    if (!(d > 0)) return repeat ? 0 : 1;
    if (!repeat) return t >= d ? 1 : eased(t / d);
    if (*repeat == LumoMotionRepeat::loop) {
        if (t > d) return 0;
        if (t == d) return 1;
        return eased(t / d);
    }
    const double half = d / 2;
    if (t <= half) return eased(t / half);
    if (t <= d) return 1 - eased((t - half) / half);
    return 0;
}

double lumoBezierProgress(double p, double x1, double y1, double x2, double y2) {
    if (std::isnan(p) || p <= 0) return 0;
    if (p >= 1) return 1;
    auto X = [&](double u) { return 3 * x1 * u * (1 - u) * (1 - u) + 3 * x2 * u * u * (1 - u) + u * u * u; };
    auto Y = [&](double u) { return 3 * y1 * u * (1 - u) * (1 - u) + 3 * y2 * u * u * (1 - u) + u * u * u; };
    auto dX = [&](double u) {
        return 3 * x1 * (1 - u) * (1 - u) + 6 * (x2 - x1) * u * (1 - u) + 3 * (1 - x2) * u * u;
    };
    double u = p;
    for (int i = 0; i < 8; ++i) {
        const double e = X(u) - p;
        if (std::abs(e) < 1e-7) return Y(u);
        const double d = dX(u);
        if (std::abs(d) < 1e-6) break;
        u -= e / d;
    }
    double low = 0, high = 1;
    u = p;
    for (int i = 0; i < 60; ++i) {
        const double x = X(u);
        if (std::abs(x - p) < 1e-9) break;
        if (x < p) low = u;
        else high = u;
        u = (low + high) / 2;
    }
    return Y(u);
}

double lumoSpringProgress(double t, double zeta, double stiffness, double mass) {
    if (!(t > 0)) return 0;
    if (!validSpring(zeta, stiffness, mass)) return 1;  // a spring that cannot move is at its target
    const double w = std::sqrt(stiffness / mass);
    if (zeta < 1) {
        const double wd = w * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * w * t) * (std::cos(wd * t) + (zeta * w / wd) * std::sin(wd * t));
    }
    if (zeta == 1) return 1 - std::exp(-w * t) * (1 + w * t);
    const double s = std::sqrt(zeta * zeta - 1);
    const double r1 = -w * (zeta - s), r2 = -w * (zeta + s);
    return 1 - (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

double LumoMotionPhase::springRunEnd(double zeta, double stiffness, double mass) {
    if (!validSpring(zeta, stiffness, mass)) return 0;
    // Bisection is 60 rounds of exponentials; views ask often, so remember each spring's answer.
    static std::mutex mutex;
    static std::map<std::tuple<double, double, double>, double> cache;
    const auto key = std::make_tuple(zeta, stiffness, mass);
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    double T = 0.25;
    while (!atRest(T, zeta, stiffness, mass) && T < 60) T *= 2;
    double low = 0, high = T;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        if (atRest(mid, zeta, stiffness, mass)) high = mid;
        else low = mid;
    }
    std::lock_guard lock(mutex);
    cache.emplace(key, high);
    return high;
}

bool LumoMotionPhase::systemReduceMotion() { return LumoAccessibility::reduceMotion(); }

}  // namespace tandril::lumo
