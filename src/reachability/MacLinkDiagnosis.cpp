#include "reachability/MacLinkDiagnosis.h"

namespace tandril::MacLinkDiagnosis {

MacLinkCause cause(bool paused, std::optional<LinkClosing> goodbye, double offlineFor) {
    if (paused) return MacLinkCause::cause(SessionCause::linkPausedOnMac);
    if (goodbye == LinkClosing::forgottenOnAndroid || goodbye == LinkClosing::disconnectedOnAndroid ||
        goodbye == LinkClosing::otherMac) {
        return MacLinkCause::cause(LinkClosingWire::cause(*goodbye));
    }
    // NaN (an unknown offline time) does not count as within the bound.
    if (offlineFor < waitBound) return MacLinkCause::waiting();
    return MacLinkCause::cause(SessionCause::linkNotReconnecting);
}

std::string message(const MacLinkCause& cause, const std::string& phone) {
    if (cause.isWaiting()) return "Offline \u00B7 waiting for " + phone + " to reconnect";
    return text(std::get<SessionCause>(cause.value), phone);
}

std::string text(SessionCause cause, const std::string& phone) {
    auto sentence = cause.macSentence("", phone);
    if (const auto step = cause.macStep("", phone)) sentence += " " + step->label + ".";
    return sentence;
}

std::optional<SessionCause> cabledWithoutWifi(bool cablePresent, bool paired, bool linkUp, bool paused,
                                              const std::optional<MacLinkCause>& link) {
    if (!cablePresent || linkUp) return std::nullopt;
    if (!paired) return SessionCause::notPaired;
    if (paused) return SessionCause::linkPausedOnMac;
    if (!link) return SessionCause::linkNotReconnecting;
    if (link->isWaiting()) return std::nullopt;
    return std::get<SessionCause>(link->value);
}

std::string pairedRoutes(bool cablePresent, bool linkUp) {
    if (cablePresent && linkUp) return "Paired \u00B7 USB and Wi\u2011Fi";
    if (cablePresent) return "Paired \u00B7 USB";
    if (linkUp) return "Paired \u00B7 Wi\u2011Fi";
    return "Paired";
}

std::string unreachable(const std::string& phone) { return text(SessionCause::linkNotAnswering, phone); }

}  // namespace tandril::MacLinkDiagnosis
