#pragma once
#include <optional>
#include <string>
#include <variant>

#include "control-link/LinkClosing.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// What the Mac can say about a paired device whose network link is down: a session cause, or
// still waiting for it to come back.
struct MacLinkCause {
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    std::variant<SessionCause, Waiting> value;

    static MacLinkCause cause(SessionCause c) { return MacLinkCause{c}; }
    static MacLinkCause waiting() { return MacLinkCause{Waiting{}}; }
    bool isWaiting() const { return std::holds_alternative<Waiting>(value); }
    bool operator==(const MacLinkCause&) const = default;
};

namespace MacLinkDiagnosis {

// Seconds during which a device that went offline without a reason counts as waiting.
inline constexpr double waitBound = 60.0;

MacLinkCause cause(bool paused, std::optional<LinkClosing> goodbye, double offlineFor);
std::string message(const MacLinkCause& cause, const std::string& phone);
std::string text(SessionCause cause, const std::string& phone);
std::optional<SessionCause> cabledWithoutWifi(bool cablePresent, bool paired, bool linkUp, bool paused,
                                              const std::optional<MacLinkCause>& link);
std::string pairedRoutes(bool cablePresent, bool linkUp);
std::string unreachable(const std::string& phone);

}  // namespace MacLinkDiagnosis
}  // namespace tandril
