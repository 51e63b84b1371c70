#pragma once
#include <optional>

#include "session-causes/SessionCause.h"

namespace tandril {

// Bounds how long the start of one session may take and names the cause when the bound passes.
// Holds no timer; every time comes in as `now` (uptime seconds).
struct StartWatchdog {
    enum class Route { wifi, cable };
    enum class Milestone : int { reserved = 0, helperListening, startSent, androidAnswered, mediaConnected, authenticated };
    static std::optional<Milestone> milestoneFromRaw(int raw);

    static constexpr double bound = 15;
    static constexpr double answerBound = 5;
    static constexpr double waitCap = 120;

    Route route;
    bool peerAnswers;
    Milestone reached = Milestone::reserved;
    double base;
    std::optional<double> startSentAt;
    std::optional<double> waitBegan;

    StartWatchdog(Route route, bool peerAnswers, double now) : route(route), peerAnswers(peerAnswers), base(now) {}

    void reach(Milestone milestone, double now);
    void androidWaits(bool waiting, double now);
    bool waitingOnAndroid() const { return waitBegan.has_value(); }
    bool done() const { return reached == Milestone::authenticated; }
    double deadline() const;
    std::optional<SessionCause> expired(double now) const;
    SessionCause cause() const;

    bool operator==(const StartWatchdog&) const = default;
};

}  // namespace tandril
