#include "app/mic/PhoneMicLinkStatus.h"

namespace tandril {

PhoneMicDemand::Decision PhoneMicDemand::decide(bool listening, const std::optional<std::string>& wanted,
                                                const std::optional<std::string>& running, double now) {
    if (listening && wanted) {
        quietSince_.reset();
        if (running == wanted) return Keep{};
        return Start{*wanted};
    }
    if (!running) {
        quietSince_.reset();
        return Keep{};
    }
    if (listening) {
        quietSince_.reset();
        return Stop{};
    }
    if (!quietSince_) {
        quietSince_ = now;
        return Recheck{stopAfter};
    }
    const double elapsed = now - *quietSince_;
    if (elapsed < stopAfter) return Recheck{stopAfter - elapsed};
    quietSince_.reset();
    return Stop{};
}

std::string PhoneMicLinkStatus::detail(const std::optional<PhoneMicWire::Peer>& peer,
                                       const std::optional<PhoneMicLinkStatus>& status, const std::string& phone,
                                       bool driverInstalled, bool reachable) {
    using PhoneMicWire::Permission;
    using PhoneMicWire::Reason;
    if (!reachable) return "Connect " + phone + " to this Mac’s Wi‑Fi, or start a mode on the cable, to use its microphone.";
    if (!peer) return "Update Tandril on " + phone + " to use its microphone.";
    if (peer->permission == Permission::blocked && !peer->switchOn) return "Allow Microphone for Tandril in " + phone + "’s Settings › Apps › Tandril › Permissions.";
    const Phase phase = status ? status->phase : Phase(Simple::idle);
    if (const auto* refused = std::get_if<Refused>(&phase)) {
        switch (refused->reason) {
        case Reason::off: return "Microphone is off for this mode on " + phone + ". Turn it on here or in Tandril on the phone.";
        case Reason::needsPermission: return "Allow the microphone on " + phone + ": open Tandril there.";
        case Reason::needsPhone: return "Open Tandril on " + phone + " once, or tap its notification there.";
        case Reason::busy: return "A call or another app on " + phone + " has its microphone. Try again after.";
        case Reason::failed: return "The connection to " + phone + "’s microphone dropped. It reconnects when an app records again.";
        }
    }
    switch (std::get<Simple>(phase)) {
    case Simple::failed: return "The connection to " + phone + "’s microphone dropped. It reconnects when an app records again.";
    case Simple::idle:
        if (peer->switchOn) {
            if (!driverInstalled) return "On, but Tandril Microphone isn’t installed on this Mac yet.";
            if (peer->ready) return "On. Choose Tandril Microphone in any Mac app; the phone listens only while it records.";
            return "On. Choose Tandril Microphone in any Mac app. If it asks, open Tandril on " + phone + " once.";
        }
        if (peer->permission == Permission::granted) return "Use " + phone + " as a Mac microphone.";
        return "Use " + phone + " as a Mac microphone. It asks once on the phone.";
    case Simple::starting: return "Starting " + phone + "’s microphone…";
    case Simple::live:
        if (driverInstalled) return "In use. Your Mac app hears " + phone + "’s microphone.";
        return "On, but Tandril Microphone isn’t installed on this Mac yet.";
    case Simple::silenced: return "A call or another app on " + phone + " has its microphone for now.";
    }
    return "The connection to " + phone + "’s microphone dropped. It reconnects when an app records again.";
}

}  // namespace tandril
