#include "app/sessions/CompanionEnd.h"

#include "app/sessions/SessionText.h"

namespace tandril::CompanionEnd {

namespace {

constexpr std::array<std::string_view, 16> kReasons{
    "requested", "start-timeout", "android-stopped", "android-too-old", "android-app-missing", "wrong-route",
    "disconnected", "stop-unconfirmed", "helper-exited", "cable", "android-error", "ended", "transport-lost",
    "peer-ended", "helper-hung", "helper-crashed",
};

}  // namespace

std::optional<Reason> reasonFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kReasons.size(); ++i)
        if (kReasons[i] == raw) return static_cast<Reason>(i);
    return std::nullopt;
}

std::string_view rawValue(Reason reason) { return kReasons[static_cast<std::size_t>(reason)]; }

const std::array<Reason, 16>& allReasons() {
    static const std::array<Reason, 16> all = [] {
        std::array<Reason, 16> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<Reason>(i);
        return a;
    }();
    return all;
}

std::optional<Kind> kindFromRaw(std::string_view raw) {
    if (raw == "flow-sound route=wifi") return Kind::flowSoundWifi;
    if (raw == "flow-sound route=cable") return Kind::flowSoundCable;
    return std::nullopt;
}

std::string_view rawValue(Kind kind) {
    return kind == Kind::flowSoundWifi ? "flow-sound route=wifi" : "flow-sound route=cable";
}

Reason reasonFromCause(SessionCause cause) {
    switch (cause.value()) {
        case SessionCause::cableUnplugged:
        case SessionCause::usbModeChanged:
        case SessionCause::cableNoReader:
        case SessionCause::cableFailed: return Reason::cable;
        case SessionCause::androidNotAnswering: return Reason::stopUnconfirmed;
        case SessionCause::authFailed: return Reason::wrongRoute;
        case SessionCause::macHelperFailed: return Reason::startTimeout;
        case SessionCause::macHelperHung: return Reason::helperHung;
        case SessionCause::macHelperCrashed: return Reason::helperCrashed;
        default: return Reason::disconnected;
    }
}

std::string record(Kind kind, Reason reason, std::optional<bool> hostRunning) {
    std::string line = "end ";
    line += rawValue(kind);
    line += " reason=";
    line += rawValue(reason);
    if (hostRunning) line += *hostRunning ? " host=running" : " host=gone";
    return line;
}

std::string cableFlowSoundNotice(std::string_view phone, bool wifiLinked) {
    if (wifiLinked) return "Duzu’s sound plays over Wi‑Fi. Unplug the cable and Duzu continues over Wi‑Fi with sound.";
    return std::string("Duzu’s sound plays over Wi‑Fi. Connect ") + std::string(phone) + " to this Mac’s Wi‑Fi to hear it here.";
}

bool reopensSound(Reason reason, bool hostRunning, bool connected) {
    if (!hostRunning || !connected) return false;
    return reason == Reason::disconnected || reason == Reason::ended || reason == Reason::transportLost ||
           reason == Reason::peerEnded;
}

std::optional<std::string> flowSoundNotice(Reason reason, bool hostRunning, const std::optional<std::string>& androidText) {
    if (!hostRunning) return std::nullopt;
    switch (reason) {
        case Reason::requested: return std::nullopt;
        case Reason::androidStopped:
        case Reason::ended: return "Android stopped Duzu’s sound. Stop and start Duzu to hear it here.";
        case Reason::androidTooOld:
        case Reason::androidAppMissing: return "Duzu’s sound stopped. Update Tandril on Android, then stop and start Duzu.";
        case Reason::androidError:
            // The phone's own words are shown as plain text by the menu.
            if (androidText && !androidText->empty() && sessiontext::graphemeCount(*androidText) <= 160)
                return "Duzu’s sound stopped: " + *androidText;
            return "Duzu’s sound stopped on Android. Stop and start Duzu to hear it here.";
        default: return "Duzu’s sound stopped on this Mac. Stop and start Duzu to hear it here.";
    }
}

}  // namespace tandril::CompanionEnd
