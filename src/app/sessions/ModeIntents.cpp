#include "app/sessions/ModeIntents.h"

#include <charconv>

#include "app/sessions/CableLossPolicy.h"

namespace tandril {

namespace {
constexpr std::array<std::string_view, 7> kClasses{"stop", "keep", "retry", "wake", "unlock", "tap", "you"};
}

std::optional<ResumeClass> resumeClassFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kClasses.size(); ++i)
        if (kClasses[i] == raw) return static_cast<ResumeClass>(i);
    return std::nullopt;
}

std::string_view rawValue(ResumeClass resumeClass) { return kClasses[static_cast<std::size_t>(resumeClass)]; }

const std::array<ResumeClass, 7>& allResumeClasses() {
    static const std::array<ResumeClass, 7> all{ResumeClass::stop,   ResumeClass::keep, ResumeClass::retry,
                                                ResumeClass::wake,   ResumeClass::unlock, ResumeClass::tap,
                                                ResumeClass::you};
    return all;
}

ResumeClass ModeIntent::resume() const {
    return lastCause ? ModeResumePolicy::resumeClass(*lastCause) : ResumeClass::retry;
}

namespace ModeResumePolicy {

const std::set<SessionCause>& transientCauses() {
    static const std::set<SessionCause> causes{
        SessionCause::mediaConnectFailed, SessionCause::androidNotAnswering, SessionCause::linkNotAnswering,
        SessionCause::macHelperFailed,    SessionCause::macHelperHung,       SessionCause::macHelperCrashed,
        SessionCause::captureFailed,      SessionCause::decoderFailed,       SessionCause::displayFailed,
        SessionCause::deviceBusy,         SessionCause::stillStarting,       SessionCause::cableInUse,
        SessionCause::cableNoReader,      SessionCause::cableFailed,         SessionCause::macNoAnswer};
    return causes;
}

const std::set<int>& macStartsOnCableModes() {
    static const std::set<int> modes{1, 3};
    return modes;
}

const std::set<SessionCause>& cableRefusals() { return CableLossPolicy::cableRefusals(); }

ResumeClass resumeClass(SessionCause cause) {
    using C = SessionCause;
    switch (cause.value()) {
        case C::stoppedOnMac: case C::stoppedOnAndroid: case C::consentDeclined: case C::consentNotGiven:
        case C::linkDifferentMac: case C::linkForgottenOnMac: case C::linkUnknownOnMac: case C::linkPausedOnMac:
        case C::linkForgottenOnAndroid: case C::linkDisconnectedOnAndroid: case C::linkOtherMac: case C::linkOff:
        case C::notPaired: case C::scanCancelled:
            return ResumeClass::stop;
        case C::alreadyOn: case C::continuedOverWifi:
            return ResumeClass::keep;
        case C::macAsleep: case C::linkMacAsleep:
            return ResumeClass::wake;
        case C::androidLocked: case C::displayParked: case C::displayFolded:
            return ResumeClass::unlock;
        case C::wifiNeedsShare: case C::backgroundBlocked:
            return ResumeClass::tap;
        case C::authFailed: case C::screenRecording: case C::accessibility: case C::displayUnavailable:
        case C::cameraNeedsWiFi: case C::cameraOff: case C::remoteElsewhere: case C::untrustedCable:
        case C::cableNeedsAndroid11: case C::notificationsOff: case C::batteryRestricted: case C::batteryOptimized:
        case C::storageFull: case C::linkNotAccepted: case C::pairingNoWifi: case C::pairingDifferentNetwork:
        case C::pairingNotFound: case C::pairingUnreachable: case C::pairingExpired: case C::cableUsbMode:
        case C::oldAppInstalled: case C::scanCameraFailed: case C::scanUnavailable: case C::scanNoCode:
        case C::scanNoCodeCable: case C::scanNotPellion: case C::scanExpired: case C::scanTimedOut:
            return ResumeClass::you;
        default:
            return ResumeClass::retry;
    }
}

bool macStartsOnCable(int mode, bool displayMovable) {
    return macStartsOnCableModes().contains(mode) || (mode == 2 && displayMovable);
}

std::optional<std::string> route(const ModeIntent& intent, const std::optional<std::string>& cable,
                                 const std::optional<std::string>& wifi, bool displayMovable) {
    const bool prefersCable = macStartsOnCable(intent.mode, displayMovable) || intent.routeKind == "usb";
    if (cable && prefersCable && (!intent.cableRefused || !wifi)) return cable;
    if (wifi) return wifi;
    return cable;
}

bool movesToCable(const ModeIntent& intent, bool cableUp, bool blocked, bool displayMovable) {
    return intent.running && !intent.attempting && intent.routeKind == "wifi" && cableUp && !blocked &&
           !intent.cableRefused && macStartsOnCable(intent.mode, displayMovable);
}

bool attempts(const ModeIntent& intent, Trigger trigger, bool routeUp, bool blocked, double now) {
    if (intent.running || intent.attempting || !routeUp || blocked) return false;
    switch (intent.resume()) {
        case ResumeClass::retry:
        case ResumeClass::wake:
            switch (trigger) {
                case Trigger::route:
                case Trigger::wake: return true;
                case Trigger::ended: return intent.endedSettled;
                case Trigger::transientRetry: return intent.retryAt && *intent.retryAt <= now;
            }
            return false;
        case ResumeClass::you: return trigger == Trigger::route || trigger == Trigger::wake;
        default: return false;
    }
}

}  // namespace ModeResumePolicy

ModeIntents::ModeIntents(const std::map<std::string, std::string>& persisted) {
    for (const auto& [device, value] : persisted) {
        std::vector<std::string> pieces;
        std::size_t at = 0;
        while (at <= value.size()) {
            const auto comma = value.find(',', at);
            const auto end = comma == std::string::npos ? value.size() : comma;
            if (end > at) pieces.push_back(value.substr(at, end - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        if (pieces.size() != 2) continue;
        int mode = 0;
        const auto& digits = pieces[0];
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mode);
        if (ec != std::errc() || ptr != digits.data() + digits.size() || mode < 1 || mode > 3) continue;
        ModeIntent intent{mode, pieces[1], false};
        intent.lastCause = SessionCause::macQuit;
        intents_.insert_or_assign(device, intent);
    }
}

std::map<std::string, std::string> ModeIntents::persisted() const {
    std::map<std::string, std::string> out;
    for (const auto& [device, intent] : intents_) out[device] = std::to_string(intent.mode) + "," + intent.routeKind;
    return out;
}

std::optional<ModeIntent> ModeIntents::intent(const std::string& device) const {
    const auto it = intents_.find(device);
    if (it == intents_.end()) return std::nullopt;
    return it->second;
}

void ModeIntents::ran(const std::string& device, int mode, const std::string& routeKind, double now) {
    if (mode < 1 || mode > 3) return;
    std::optional<ModeIntent> previous;
    if (const auto it = intents_.find(device); it != intents_.end() && it->second.mode == mode) previous = it->second;
    ModeIntent next{mode, routeKind, true};
    next.failures = previous ? previous->failures : 0;
    next.runningSince = now;
    next.cableRefused = routeKind == "wifi" && previous && previous->cableRefused;
    next.transientTries = previous ? previous->transientTries : 0;
    intents_.insert_or_assign(device, next);
}

ModeIntents::Step ModeIntents::ended(const std::string& device, int mode, SessionCause cause, bool stillHeld, double now,
                                     bool refused) {
    const auto it = intents_.find(device);
    if (it == intents_.end()) return None{};
    const auto resumeClass = ModeResumePolicy::resumeClass(cause);
    if (resumeClass == ResumeClass::stop || (refused && it->second.mode == mode)) {
        if (stillHeld) return None{};
        intents_.erase(it);
        return Forgotten{};
    }
    if (resumeClass == ResumeClass::keep) return None{};
    auto& intent = it->second;
    if (intent.mode != mode) return None{};
    const bool settled = intent.running && intent.runningSince && now - *intent.runningSince >= ModeResumePolicy::settledAfter;
    if (settled) {
        intent.failures = 0;
        intent.transientTries = 0;
    } else if (intent.running || intent.attempting) {
        ++intent.failures;
    }
    intent.running = false;
    intent.attempting = false;
    intent.lastCause = cause;
    intent.runningSince.reset();
    intent.endedSettled = settled;
    if (ModeResumePolicy::cableRefusals().contains(cause)) intent.cableRefused = true;
    if (!settled && ModeResumePolicy::transientCauses().contains(cause) && intent.transientTries < 3) {
        intent.retryAt = now + ModeResumePolicy::transientRetry[static_cast<std::size_t>(intent.transientTries)];
        ++intent.transientTries;
    } else {
        intent.retryAt.reset();
    }
    return Waiting{resumeClass};
}

void ModeIntents::attempted(const std::string& device) {
    const auto it = intents_.find(device);
    if (it == intents_.end()) return;
    it->second.attempting = true;
    it->second.endedSettled = false;
    it->second.retryAt.reset();
}

void ModeIntents::attemptNotStarted(const std::string& device) {
    const auto it = intents_.find(device);
    if (it == intents_.end() || !it->second.attempting) return;
    it->second.attempting = false;
    ++it->second.failures;
}

void ModeIntents::cableGone(const std::string& device) {
    const auto it = intents_.find(device);
    if (it != intents_.end()) it->second.cableRefused = false;
}

bool ModeIntents::cancel(const std::string& device) { return intents_.erase(device) > 0; }

void ModeIntents::rekey(const std::string& from, const std::string& to) {
    if (from == to) return;
    auto node = intents_.extract(from);
    if (!node) return;
    if (intents_.contains(to)) return;  // the target keeps its own intent
    node.key() = to;
    intents_.insert(std::move(node));
}

std::optional<double> ModeIntents::nextRetry(const std::set<std::string>& among) const {
    std::optional<double> earliest;
    for (const auto& [device, intent] : intents_) {
        if (!among.contains(device) || intent.running || intent.attempting || !intent.retryAt) continue;
        if (!earliest || *intent.retryAt < *earliest) earliest = intent.retryAt;
    }
    return earliest;
}

std::vector<std::string> ModeIntents::waitingDevices() const {
    std::vector<std::string> out;
    for (const auto& [device, intent] : intents_)
        if (!intent.running) out.push_back(device);  // std::map iterates in ascending order
    return out;
}

}  // namespace tandril
