#include "app/sessions/HelperWatchdog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>

#include "app/sessions/SessionLiveness.h"
#include "platform/common/Identifiers.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {

std::shared_ptr<HelperWatchdog> HelperWatchdog::create(double timeout, std::shared_ptr<Queue> queue, ClockFunction clock) {
    if (!queue) queue = std::make_shared<SerialQueue>(identifiers::developer(".pellion.helper-watchdog"));
    if (!clock) clock = [] { return uptimeNow(); };
    return std::shared_ptr<HelperWatchdog>(new HelperWatchdog(timeout, std::move(queue), std::move(clock)));
}

HelperWatchdog::HelperWatchdog(double timeout, std::shared_ptr<Queue> queue, ClockFunction clock)
    : timeout_(timeout), queue_(std::move(queue)), clock_(std::move(clock)) {}

HelperWatchdog::~HelperWatchdog() {
    std::optional<Deadline> timer;
    {
        std::lock_guard guard(lock_);
        timer = std::move(timer_);
        timer_.reset();
    }
    if (timer) timer->cancel();
}

std::optional<SessionCause> HelperWatchdog::exitCause(bool fired, bool killedBySignal, bool stopping) {
    if (fired) return SessionCause::macHelperHung;
    if (killedBySignal && !stopping) return SessionCause::macHelperCrashed;
    return std::nullopt;
}

double HelperWatchdog::interval(double timeout) { return std::min(1.0, timeout / 4.0); }

double HelperWatchdog::leeway(double timeout) { return std::floor(interval(timeout) * 100.0) / 1000.0; }

void HelperWatchdog::watch(int pid) {
    {
        std::lock_guard guard(lock_);
        if (cancelled_ || pid_ != 0 || pid <= 0) return;
        pid_ = pid;
        process_ = process::ProcessReference::open(pid);
    }
    std::weak_ptr<HelperWatchdog> weak = weak_from_this();
    auto timer = queue_->every(
        interval(timeout_),
        [weak] {
            if (auto self = weak.lock()) self->check();
        },
        leeway(timeout_));
    std::lock_guard guard(lock_);
    if (cancelled_ || hasFired_) return;  // the handle's destruction cancels the timer
    timer_ = std::move(timer);
}

void HelperWatchdog::check() {
    std::optional<Deadline> timer;
    {
        std::lock_guard guard(lock_);
        if (cancelled_ || hasFired_ || pid_ <= 0 || !lastAlive_) return;
        const double elapsed = clock_() - *lastAlive_;
        if (timeout_ > elapsed) return;
        hasFired_ = true;
        timer = std::move(timer_);
        timer_.reset();
    }
    if (timer) timer->cancel();
    // Why the helper ends is said before it is ended: its exit, which the owner may finish with at
    // once, then finds the reason recorded rather than an end of no known cause.
    std::function<void()> onHung;
    {
        std::lock_guard guard(hungLock_);
        onHung = onHung_;
    }
    if (onHung) onHung();
    std::lock_guard guard(lock_);
    // Only through the pidfd: without one the owner ends the helper itself on onHung.
    if (process_) process_->sendSignal(SIGKILL);
}

bool HelperWatchdog::receive(std::string_view line, std::string_view prefix) {
    if (!SessionLiveness::isAliveLine(line, prefix)) return false;
    std::lock_guard guard(lock_);
    lastAlive_ = clock_();
    return true;
}

void HelperWatchdog::cancel() {
    std::optional<Deadline> timer;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        timer = std::move(timer_);
        timer_.reset();
    }
    if (timer) timer->cancel();
}

bool HelperWatchdog::fired() const {
    std::lock_guard guard(lock_);
    return hasFired_;
}

void HelperWatchdog::setOnHung(std::function<void()> onHung) {
    std::lock_guard guard(hungLock_);
    onHung_ = std::move(onHung);
}

}  // namespace tandril
