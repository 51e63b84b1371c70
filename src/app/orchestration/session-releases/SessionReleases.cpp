// Session starts watched to their bound, the phone's answer held for the outcome, and reservations
// released with their outcome.
#include "app/orchestration/session-releases/SessionReleases.h"

#include <algorithm>

#include "app/orchestration/SessionLedger.h"
#include "app/sessions/ModeSession.h"
#include "app/sessions/ModeSwitcher.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

SessionReleases::SessionReleases(Services services) : services_(std::move(services)) {}

void SessionReleases::record(const std::string& category, const std::string& message) const {
    if (services_.record) services_.record(category, message);
}

void SessionReleases::awaitAnswer(const std::string& token, Reply reply) {
    requireMainQueue(services_.main);
    if (reply) answers_[token] = std::move(reply);
}

void SessionReleases::watch(const Reservation& reservation, bool cable, bool peerAnswers) {
    requireMainQueue(services_.main);
    services_.owner.watch(reservation, cable ? StartWatchdog::Route::cable : StartWatchdog::Route::wifi, peerAnswers,
                          services_.uptime());
    schedule();
}

void SessionReleases::reached(const Reservation& reservation, bool cable, StartWatchdog::Milestone milestone) {
    requireMainQueue(services_.main);
    services_.owner.reach(reservation.token, milestone, services_.uptime());
    if (milestone == StartWatchdog::Milestone::authenticated) {
        // The running session is the request's answer: a waiting reply is dropped.
        answers_.erase(reservation.token);
        if (services_.authenticated) services_.authenticated(reservation, cable);
    }
    schedule();
}

void SessionReleases::androidWaits(const std::string& token, bool waiting) {
    requireMainQueue(services_.main);
    services_.owner.androidWaits(token, waiting, services_.uptime());
    schedule();
}

void SessionReleases::schedule() {
    requireMainQueue(services_.main);
    if (check_) check_->cancel();
    check_.reset();
    const auto deadline = services_.owner.nextStartDeadline();
    if (!deadline) return;
    // The handle lives in the area and cancels the work when the area goes.
    check_ = services_.main.after(std::max(0.05, *deadline - services_.uptime()), [this] { checkStarts(); });
}

void SessionReleases::checkStarts() {
    // The running item's own handle is kept until the check is done, never cancelled mid-run.
    auto running = std::move(check_);
    check_.reset();
    const auto expired = services_.owner.expiredStarts(services_.uptime());
    for (const auto& [reservation, cause] : expired) {
        std::string line = "start bound passed ";
        line += ModeSwitcher::routeKind(reservation.route);
        line += " ";
        line += cause.rawValue();
        record("outcome", line);
        // Only the session of the expired reservation ends: a newer session on the route (another
        // token) keeps running, on the cable as over Wi-Fi.
        const auto current = services_.sessions.session(reservation.route);
        if (current && services_.sessions.token(reservation.route) == reservation.token) current->end(cause);
    }
    schedule();
}

void SessionReleases::release(const std::string& token, const SessionEnd& end,
                              const std::optional<std::string>& requestId) {
    requireMainQueue(services_.main);
    Reply pending;
    if (auto node = answers_.extract(token)) pending = std::move(node.mapped());
    std::optional<Reservation> reservation;
    for (const auto& r : services_.owner.reservations())
        if (r.token == token) {
            reservation = r;
            break;
        }
    const auto outcome = services_.owner.release(token, end, requestId);
    services_.ownerChanged();
    const bool resumes = reservation && services_.resumes(reservation->route, reservation->mode, end);
    if (outcome) {
        std::string line = ModeSwitcher::routeKind(outcome->route);
        line += " ";
        line += outcome->cause().rawValue();
        record("outcome", line);
        if (pending) pending(outcome->cause());
        if (!resumes && services_.present) services_.present(*outcome, pending != nullptr);
    }
    schedule();
}

}  // namespace tandril
