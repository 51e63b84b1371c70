#pragma once
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "session-causes/SessionCause.h"

namespace tandril {

// How a session cause affects resuming.
enum class ResumeClass { stop, keep, retry, wake, unlock, tap, you };
std::optional<ResumeClass> resumeClassFromRaw(std::string_view raw);
std::string_view rawValue(ResumeClass resumeClass);
const std::array<ResumeClass, 7>& allResumeClasses();

// One device's intent: the mode it should run and how it last ran.
struct ModeIntent {
    int mode;
    std::string routeKind;
    bool running;
    bool attempting = false;
    std::optional<SessionCause> lastCause;
    int failures = 0;
    std::optional<double> runningSince;
    bool endedSettled = false;
    bool cableRefused = false;
    int transientTries = 0;
    std::optional<double> retryAt;

    ModeIntent(int mode, std::string routeKind, bool running)
        : mode(mode), routeKind(std::move(routeKind)), running(running) {}
    ResumeClass resume() const;
    bool operator==(const ModeIntent&) const = default;
};

namespace ModeResumePolicy {

enum class Trigger { route, wake, ended, transientRetry };

inline constexpr double coalesce = 1.5;
inline constexpr std::array<double, 3> transientRetry{5, 15, 45};
inline constexpr double settledAfter = 20;
const std::set<SessionCause>& transientCauses();
const std::set<int>& macStartsOnCableModes();
const std::set<SessionCause>& cableRefusals();

ResumeClass resumeClass(SessionCause cause);
bool macStartsOnCable(int mode, bool displayMovable);
std::optional<std::string> route(const ModeIntent& intent, const std::optional<std::string>& cable,
                                 const std::optional<std::string>& wifi, bool displayMovable = false);
bool movesToCable(const ModeIntent& intent, bool cableUp, bool blocked, bool displayMovable = false);
bool attempts(const ModeIntent& intent, Trigger trigger, bool routeUp, bool blocked, double now);

}  // namespace ModeResumePolicy

// Per device key, the mode that should run; persisted as "mode,routeKind" texts.
class ModeIntents {
public:
    struct Waiting {
        ResumeClass resumeClass;
        bool operator==(const Waiting&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Forgotten {
        bool operator==(const Forgotten&) const = default;
    };
    using Step = std::variant<Waiting, None, Forgotten>;

    ModeIntents() = default;
    explicit ModeIntents(const std::map<std::string, std::string>& persisted);
    std::map<std::string, std::string> persisted() const;

    std::optional<ModeIntent> intent(const std::string& device) const;
    void ran(const std::string& device, int mode, const std::string& routeKind, double now);
    // `refused`: a helper refused the request; the intent is forgotten like a stop, whatever the cause.
    Step ended(const std::string& device, int mode, SessionCause cause, bool stillHeld, double now,
               bool refused = false);
    void attempted(const std::string& device);
    void attemptNotStarted(const std::string& device);
    void cableGone(const std::string& device);
    bool cancel(const std::string& device);
    void rekey(const std::string& from, const std::string& to);
    std::optional<double> nextRetry(const std::set<std::string>& among) const;
    std::vector<std::string> waitingDevices() const;

    const std::map<std::string, ModeIntent>& intents() const { return intents_; }
    bool operator==(const ModeIntents&) const = default;

private:
    std::map<std::string, ModeIntent> intents_;
};

}  // namespace tandril
