#include "lumo-kit/motion/LumoAnimator.h"

#include "platform/dispatch/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tandril::lumo {

double LumoAnimation::runLength() const {
    if (kind == Kind::spring) {
        if (!(mass > 0) || !(stiffness > 0)) return 0;
        const double zeta = damping / (2 * std::sqrt(stiffness * mass));
        return LumoMotionPhase::springRunEnd(zeta, stiffness, mass);
    }
    return duration > 0 ? duration : 0;
}

double LumoAnimation::totalLength() const {
    const double run = runLength();
    if (!repeats) return run;
    if (!runs) return std::numeric_limits<double>::infinity();
    return run * double(*runs > 0 ? *runs : 0);
}

double LumoAnimation::progress(double t) const {
    if (!(t > 0)) return 0;
    const double run = runLength();
    auto once = [this, run](double local) -> double {
        switch (kind) {
        case Kind::linear: return run > 0 ? std::min(1.0, local / run) : 1;
        case Kind::timing: return run > 0 ? lumoBezierProgress(local / run, x1, y1, x2, y2) : 1;
        case Kind::spring: {
            if (local >= run) return 1;
            const double zeta = damping / (2 * std::sqrt(stiffness * mass));
            return lumoSpringProgress(local, zeta, stiffness, mass);
        }
        }
        return 1;
    };
    if (!repeats || !(run > 0)) return once(t);
    const double total = totalLength();
    if (t >= total) {
        // Ends where the last run ends: forwards, or back at the start after an even reversing count.
        const std::int64_t n = runs.value_or(1);
        return autoreverses && n % 2 == 0 ? 0 : 1;
    }
    const double index = std::floor(t / run);
    const double local = t - index * run;
    const bool backwards = autoreverses && std::fmod(index, 2) == 1;
    const double p = once(local);
    return backwards ? 1 - p : p;
}

struct LumoFrameClock::Impl {
    QTimer* timer = nullptr;
};

LumoFrameClock& LumoFrameClock::shared() {
    static LumoFrameClock clock;
    return clock;
}

LumoFrameClock::LumoFrameClock() : impl_(std::make_shared<Impl>()) {}

void LumoFrameClock::setClock(tandril::Clock* clock) {
    if (clock_ && listener_) clock_->removeListener(listener_);
    clock_ = clock;
    listener_ = 0;
    if (clock_ && clock_->isManual()) listener_ = clock_->addListener([this] { tick(); });
}

double LumoFrameClock::now() const { return clock_ ? clock_->now() : tandril::uptimeNow(); }

std::size_t LumoFrameClock::subscribe(FrameHandler handler) {
    const std::size_t id = nextId_++;
    handlers_.emplace(id, Subscriber{std::move(handler), 0});
    ensureTimer();
    return id;
}

void LumoFrameClock::unsubscribe(std::size_t id) {
    handlers_.erase(id);
    if (handlers_.empty() && impl_->timer) impl_->timer->stop();
}

void LumoFrameClock::holdUntil(std::size_t id, double time) {
    auto it = handlers_.find(id);
    if (it == handlers_.end()) return;
    it->second.heldUntil = time;
    if (time <= now()) ensureTimer();  // wanted again: no longer wait out a long sleep
}

void LumoFrameClock::tick() {
    const double t = now();
    std::vector<std::size_t> ids;
    ids.reserve(handlers_.size());
    for (const auto& [id, h] : handlers_) ids.push_back(id);
    for (std::size_t id : ids) {
        auto it = handlers_.find(id);
        if (it == handlers_.end()) continue;  // removed by an earlier handler
        // A hold ending within half a frame is due now: the timer is not exact to the millisecond.
        if (it->second.heldUntil > t + frameInterval / 2) continue;
        FrameHandler handler = it->second.handler;  // a handler may unsubscribe itself while running
        if (!handler(t)) handlers_.erase(id);
    }
    scheduleNext(t);
}

void LumoFrameClock::scheduleNext(double t) {
    if (!impl_->timer) return;
    if (handlers_.empty()) {
        impl_->timer->stop();
        return;
    }
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [id, s] : handlers_) next = std::min(next, s.heldUntil);
    const double wait = std::max(frameInterval, next - t);
    impl_->timer->start(int(std::lround(std::min(wait, 3600.0) * 1000)));
}

void LumoFrameClock::ensureTimer() {
    if (clock_ && clock_->isManual()) return;  // frames come with each advance of the test clock
    if (!QCoreApplication::instance()) return;
    if (!impl_->timer) {
        impl_->timer = new QTimer(QCoreApplication::instance());
        impl_->timer->setTimerType(Qt::PreciseTimer);
        impl_->timer->setSingleShot(true);
        QObject::connect(impl_->timer, &QTimer::timeout, [this] { tick(); });
    }
    const int frame = int(std::lround(frameInterval * 1000));
    if (!impl_->timer->isActive() || impl_->timer->remainingTime() > frame) impl_->timer->start(frame);
}

namespace {
thread_local const LumoTransaction* currentTransaction = nullptr;
}

const LumoTransaction* LumoTransaction::current() { return currentTransaction; }

detail::TransactionScope::TransactionScope(LumoTransaction transaction)
    : previous_(currentTransaction), transaction_(std::move(transaction)) {
    currentTransaction = &transaction_;
}

detail::TransactionScope::~TransactionScope() { currentTransaction = previous_; }

LumoAnimatedValue::LumoAnimatedValue(double initial, std::function<void()> onFrame)
    : from_(initial), target_(initial), onFrame_(std::move(onFrame)) {}

LumoAnimatedValue::~LumoAnimatedValue() { stop(); }

void LumoAnimatedValue::setWatched(bool watched) {
    if (watched == watched_) return;
    watched_ = watched;
    if (!subscription_) return;
    auto& clock = LumoFrameClock::shared();
    if (watched) {
        clock.holdUntil(subscription_, 0);
    } else {
        clock.holdUntil(subscription_, clock.now() + 1);
    }
}

bool LumoAnimatedValue::gapPassed(double t) const {
    // Half a frame of leeway: the clock's ticks come on its grid, not to the microsecond.
    return t >= shownAt_ + frameGap_ - LumoFrameClock::frameInterval / 2;
}

double LumoAnimatedValue::nextVisibleChange(double now, double shown) const {
    if (!animation_ || !(frameStep_ > 0)) return 0;
    const double end = animation_->totalLength();
    // Looks a second ahead at most, frame by frame: a value that creeps slower than that still
    // gets a frame a second.
    for (int i = 1; i <= 62; ++i) {
        const double t = now + i * LumoFrameClock::frameInterval;
        if (t - start_ >= end) return start_ + end;
        if (!gapPassed(t)) continue;
        const double v = from_ + (target_ - from_) * animation_->progress(t - start_);
        if (std::abs(v - shown) >= frameStep_) return t;
    }
    return now + 1;
}

void LumoAnimatedValue::stop() {
    if (subscription_) LumoFrameClock::shared().unsubscribe(subscription_);
    subscription_ = 0;
}

double LumoAnimatedValue::value() const {
    if (!animation_ || !subscription_) return target_;
    const double t = LumoFrameClock::shared().now() - start_;
    if (animation_->finished(t)) return from_ + (target_ - from_) * animation_->progress(t);
    return from_ + (target_ - from_) * animation_->progress(t);
}

void LumoAnimatedValue::set(double target) {
    const LumoTransaction* tx = LumoTransaction::current();
    if (tx && !tx->disablesAnimations && tx->animation) set(target, tx->animation);
    else set(target, std::nullopt);
}

void LumoAnimatedValue::set(double target, const std::optional<LumoAnimation>& animation) {
    if (!std::isfinite(target)) target = target_;  // a NaN or infinite target is no move at all
    const double current = value();
    if (target == target_ && (!animation || !animating())) {
        if (!animation) {
            stop();
            from_ = target_;
        }
        return;
    }
    stop();
    target_ = target;
    if (!animation || animation->totalLength() <= 0) {
        from_ = target;
        animation_.reset();
        if (onFrame_) onFrame_();
        return;
    }
    from_ = current;
    animation_ = animation;
    start_ = LumoFrameClock::shared().now();
    subscription_ = LumoFrameClock::shared().subscribe([this](double now) {
        auto& clock = LumoFrameClock::shared();
        if (animation_->finished(now - start_)) {
            if (onFrame_) onFrame_();
            from_ = from_ + (target_ - from_) * animation_->progress(now - start_);
            subscription_ = 0;
            animation_.reset();
            return false;
        }
        if (!watched_) {
            clock.holdUntil(subscription_, now + 1);
            return true;
        }
        const double v = from_ + (target_ - from_) * animation_->progress(now - start_);
        if (frameStep_ > 0 && (std::abs(v - shown_) < frameStep_ || !gapPassed(now))) {
            clock.holdUntil(subscription_, nextVisibleChange(now, shown_));
            return true;
        }
        shown_ = v;
        shownAt_ = now;
        if (onFrame_) onFrame_();
        if (frameStep_ > 0 && subscription_) clock.holdUntil(subscription_, nextVisibleChange(now, v));
        return true;
    });
    shown_ = current;
    shownAt_ = start_;
    if (!watched_) LumoFrameClock::shared().holdUntil(subscription_, start_ + 1);
    if (onFrame_) onFrame_();
}

void lumoRun(const LumoMotionPhase& phase, bool reduceMotion, const std::function<void()>& changes,
             std::function<void()> completion) {
    auto animation = phase.animation(reduceMotion);
    if (!animation) {
        {
            detail::TransactionScope scope(LumoTransaction{std::nullopt, true});
            if (changes) changes();
        }
        if (completion) completion();
        return;
    }
    {
        detail::TransactionScope scope(LumoTransaction{animation, false});
        if (changes) changes();
    }
    if (!completion) return;
    const double length = animation->totalLength();
    if (!std::isfinite(length)) return;
    auto& clock = LumoFrameClock::shared();
    const double end = clock.now() + length;
    auto pending = std::make_shared<std::function<void()>>(std::move(completion));
    clock.subscribe([end, pending](double now) {
        if (now < end) return true;
        auto done = std::move(*pending);
        done();
        return false;
    });
}

}  // namespace tandril::lumo
