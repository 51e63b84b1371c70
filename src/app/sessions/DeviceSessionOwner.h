#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/sessions/SessionOutcome.h"
#include "app/sessions/StartWatchdog.h"

namespace tandril {

// One device, one session: the reservations that entitle a route to run a session, the answered
// request taps, the last problem outcome per device and the start watchdogs of starting sessions.
class DeviceSessionOwner {
public:
    using DeviceKeyFunction = std::function<std::string(const std::string& route)>;

    struct Reservation {
        std::string token;  // a fresh random UUID
        std::string route;
        int mode = 0;
        int order = 0;
        std::string device;
        bool operator==(const Reservation&) const = default;
    };

    struct Reserved {
        Reservation reservation;
        bool operator==(const Reserved&) const = default;
    };
    struct AlreadyRunning {
        std::string route;
        bool operator==(const AlreadyRunning&) const = default;
    };
    struct SwitchFrom {
        std::string route;
        bool operator==(const SwitchFrom&) const = default;
    };
    struct Refuse {
        SessionCause cause;
        bool operator==(const Refuse&) const = default;
    };
    using Answer = std::variant<Reserved, AlreadyRunning, SwitchFrom, Refuse>;

    struct Stale {
        int ageTenths;
        bool operator==(const Stale&) const = default;
    };
    struct AnswerRequest {
        bool operator==(const AnswerRequest&) const = default;
    };
    struct Duplicate {
        bool operator==(const Duplicate&) const = default;
    };
    using RequestAdmission = std::variant<Stale, AnswerRequest, Duplicate>;

    static constexpr int remoteMode = 4;
    static constexpr int requestMaxAgeTenths = 100;
    static constexpr int requestFutureSkewTenths = 600;

    explicit DeviceSessionOwner(DeviceKeyFunction deviceKey = nullptr);

    DeviceKeyFunction deviceKey;
    const std::vector<Reservation>& reservations() const { return reservations_; }
    const std::map<std::string, SessionOutcome>& outcomes() const { return outcomes_; }
    const std::map<std::string, StartWatchdog>& watchdogs() const { return watchdogs_; }

    Answer reserve(const std::string& route, int mode, bool explicitRoute,
                   const std::optional<std::vector<std::string>>& cableCandidates);
    static std::optional<std::string> cableRefusal(const std::vector<std::string>& candidateIDs,
                                                   const std::optional<std::string>& selectedID, int mode);
    bool holds(const Reservation& reservation) const;
    std::optional<Reservation> reservation(const std::string& route) const;
    std::vector<std::string> routes(const std::string& sameDeviceAs) const;
    bool busy(const std::string& route) const;

    RequestAdmission admitRequest(const std::optional<std::string>& tap, std::optional<int> sentTenths, int nowTenths,
                                  double now);
    void tapUnanswered(const std::optional<std::string>& tap);
    static int wallClockTenths(std::chrono::system_clock::time_point date = std::chrono::system_clock::now());
    static int wallClockTenths(double secondsSince1970);

    std::optional<SessionOutcome> release(const std::string& token, const SessionEnd& end,
                                          const std::optional<std::string>& requestId = std::nullopt);
    std::optional<SessionOutcome> refused(const std::string& route, int mode, const SessionEnd& end,
                                          const std::optional<std::string>& requestId = std::nullopt);
    std::optional<SessionOutcome> outcome(const std::string& route) const;
    void dismissOutcome(const std::string& route);

    void watch(const Reservation& reservation, StartWatchdog::Route route, bool peerAnswers, double now);
    void reach(const std::string& token, StartWatchdog::Milestone milestone, double now);
    void androidWaits(const std::string& token, bool waiting, double now);
    std::vector<std::pair<Reservation, SessionCause>> expiredStarts(double now);
    std::optional<double> nextStartDeadline() const;
    std::vector<Reservation> rekey();

private:
    std::string keyOf(const std::string& route) const;

    std::vector<Reservation> reservations_;
    int issued_ = 0;
    std::map<std::string, double> answeredTaps_;
    std::map<std::string, SessionOutcome> outcomes_;
    std::map<std::string, StartWatchdog> watchdogs_;
};

}  // namespace tandril
