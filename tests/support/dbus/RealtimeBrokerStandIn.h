#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A stand-in for the desktop's real-time broker on a test's own bus. Granting, it does what the real
// one does: checks the level against its maximum, the thread against the process, and the process's
// RLIMIT_RTTIME against its maximum, then sets SCHED_RR | SCHED_RESET_ON_FORK on the thread (which
// the test process, as root, may do for any of its threads).
namespace tandril::test {

struct RealtimeRequest {
    std::string method;             // "MakeThreadRealtimeWithPID" or "MakeThreadRealtime"
    std::uint64_t process = 0;      // 0 for the call without one
    std::uint64_t thread = 0;
    std::uint32_t priority = 0;
    std::uint64_t rtTimeHard = 0;   // the process's RLIMIT_RTTIME when the call came
    std::uint64_t rtTimeSoft = 0;
    bool granted = false;
};

class RealtimeBrokerStandIn {
public:
    // `olderGrant` grants as a broker from before MakeThreadRealtimeWithPID, which it lacks;
    // `silent` never answers anything (until it goes); `grantLate` sets the level at once and
    // answers `lateBy` later, as a busy broker's answer comes.
    enum class Answer { grant, refuse, olderGrant, silent, grantLate };
    static constexpr double lateBy = 0.3;
    static constexpr std::int32_t maxRealtimePriority = 20;
    static constexpr std::int64_t rtTimeUSecMax = 200000;

    RealtimeBrokerStandIn(const std::string& address, Answer answer);
    ~RealtimeBrokerStandIn();
    RealtimeBrokerStandIn(const RealtimeBrokerStandIn&) = delete;
    RealtimeBrokerStandIn& operator=(const RealtimeBrokerStandIn&) = delete;

    std::vector<RealtimeRequest> requests() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tandril::test
