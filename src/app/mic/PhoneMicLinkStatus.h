#pragma once
#include <optional>
#include <string>
#include <variant>

#include "app/mic/PhoneMicWire.h"

namespace tandril {

// Whether the phone microphone link should start, stay, stop, or be looked at again shortly. A
// running link survives a pause of less than 3 seconds without a recording app. Main queue; the
// caller passes the uptime, so tests drive it with their own clock.
class PhoneMicDemand {
public:
    static constexpr double stopAfter = 3.0;

    struct Start {
        std::string device;
        bool operator==(const Start&) const = default;
    };
    struct Recheck {
        double after;
        bool operator==(const Recheck&) const = default;
    };
    struct Keep {
        bool operator==(const Keep&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };
    using Decision = std::variant<Start, Recheck, Keep, Stop>;

    Decision decide(bool listening, const std::optional<std::string>& wanted, const std::optional<std::string>& running,
                    double now);
    std::optional<double> quietSince() const { return quietSince_; }

private:
    std::optional<double> quietSince_;
};

// The phone's refusal, carried from the cable lane's status record to the receiver's end.
struct PhoneMicRefusal {
    PhoneMicWire::Reason reason;
    bool operator==(const PhoneMicRefusal&) const = default;
};

// The published phase of one phone's microphone link.
class PhoneMicLinkStatus {
public:
    struct Refused {
        PhoneMicWire::Reason reason;
        bool operator==(const Refused&) const = default;
    };
    enum class Simple { idle, starting, live, silenced, failed };
    using Phase = std::variant<Refused, Simple>;

    PhoneMicLinkStatus() = default;
    explicit PhoneMicLinkStatus(Phase phase) : phase(std::move(phase)) {}
    Phase phase = Simple::idle;
    bool operator==(const PhoneMicLinkStatus&) const = default;

    // The sentence under the device menu's "Phone microphone" row.
    static std::string detail(const std::optional<PhoneMicWire::Peer>& peer,
                              const std::optional<PhoneMicLinkStatus>& status, const std::string& phone,
                              bool driverInstalled, bool reachable);
};

}  // namespace tandril
