#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "session-causes/SessionCause.h"

namespace tandril {

// The end of a companion sound session beside Duzu: why, what kind, its log line, whether the
// sound reopens, and the notice shown.
namespace CompanionEnd {

enum class Reason {
    requested,
    startTimeout,
    androidStopped,
    androidTooOld,
    androidAppMissing,
    wrongRoute,
    disconnected,
    stopUnconfirmed,
    helperExited,
    cable,
    androidError,
    ended,
    transportLost,
    peerEnded,
    helperHung,
    helperCrashed,
};

enum class Kind { flowSoundWifi, flowSoundCable };

std::optional<Reason> reasonFromRaw(std::string_view raw);
std::string_view rawValue(Reason reason);
const std::array<Reason, 16>& allReasons();
std::optional<Kind> kindFromRaw(std::string_view raw);
std::string_view rawValue(Kind kind);

// The failure reason the device session keeps for a session cause.
Reason reasonFromCause(SessionCause cause);

std::string record(Kind kind, Reason reason, std::optional<bool> hostRunning);
std::string cableFlowSoundNotice(std::string_view phone, bool wifiLinked);
bool reopensSound(Reason reason, bool hostRunning, bool connected);
std::optional<std::string> flowSoundNotice(Reason reason, bool hostRunning, const std::optional<std::string>& androidText);

}  // namespace CompanionEnd

}  // namespace tandril
