#include "app/camera/setup/CameraRecovery.h"

namespace tandril {

std::optional<std::string> CameraRecovery::message(Phase phase) {
    switch (phase) {
    case Phase::none: return std::nullopt;
    case Phase::stuck: return "Tandril Camera didn't start after the update.";
    case Phase::fixing: return "Fixing Tandril Camera…";
    case Phase::waitingForList: return "Starting Tandril Camera…";
    case Phase::reopening: return "Tandril reopens in a moment to finish.";
    case Phase::restart: return "Fix Camera didn't bring Tandril Camera back. Restart your Mac to finish updating it.";
    }
    return std::nullopt;
}

std::optional<std::string> CameraRecovery::actionTitle(Phase phase) {
    switch (phase) {
    case Phase::none: return std::nullopt;
    case Phase::stuck: return "Fix Camera";
    case Phase::fixing: return "Fixing…";
    case Phase::waitingForList: return "Starting…";
    case Phase::reopening: return "Reopening…";
    case Phase::restart: return "Restart…";
    }
    return std::nullopt;
}

bool CameraRecovery::busy(Phase phase) {
    return phase == Phase::fixing || phase == Phase::waitingForList || phase == Phase::reopening;
}

std::string_view CameraRecovery::name(FixResult result) {
    switch (result) {
    case FixResult::ran: return "ran";
    case FixResult::cancelled: return "cancelled";
    case FixResult::failed: return "failed";
    }
    return "failed";
}

CameraRecovery::FixResult CameraRecovery::classify(std::int32_t status, std::string_view stderrText) {
    if (status == 0) return FixResult::ran;
    if (stderrText.find("-128") != std::string_view::npos || stderrText.find("User canceled") != std::string_view::npos)
        return FixResult::cancelled;
    if (stderrText.find("No matching processes") != std::string_view::npos) return FixResult::ran;
    return FixResult::failed;
}

void CameraRecovery::apply(Event event) {
    using K = Event::Kind;
    switch (event.kind) {
    case K::stuck:
        if (phase_ == Phase::none || phase_ == Phase::stuck) phase_ = Phase::stuck;
        break;
    case K::fixPressed:
        if (phase_ == Phase::stuck) phase_ = Phase::fixing;
        break;
    case K::fixCancelled:
        if (phase_ == Phase::fixing) phase_ = Phase::stuck;
        break;
    case K::fixFailed:
        if (phase_ == Phase::fixing) phase_ = Phase::restart;
        break;
    case K::fixRan:
        if (phase_ == Phase::fixing) phase_ = Phase::waitingForList;
        break;
    case K::rebootRequired: phase_ = Phase::restart; break;
    case K::listWaitExpired:
        if (phase_ == Phase::waitingForList) phase_ = Phase::restart;
        break;
    case K::listedFresh:
        if (phase_ == Phase::waitingForList) phase_ = event.inThisApp ? Phase::none : Phase::reopening;
        break;
    case K::attachedHere:
    case K::ready: phase_ = Phase::none; break;
    }
}

}  // namespace tandril
