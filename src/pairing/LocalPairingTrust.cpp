// The same-device question, forgetting and pausing.
#include <algorithm>

#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

std::set<std::string> LocalPairingController::answeredSameDevice() const {
    std::set<std::string> answered;
    if (!answerDefaults) return answered;
    const auto value = answerDefaults->object(answeredKey);
    if (!value || !value->is_array()) return answered;
    for (const auto& item : *value) {
        if (!item.is_string()) return {};
        answered.insert(item.get<std::string>());
    }
    return answered;
}

void LocalPairingController::setAnsweredSameDevice(const std::set<std::string>& answered) {
    if (!answerDefaults) return;
    nlohmann::json array = nlohmann::json::array();
    for (const auto& fingerprint : answered) array.push_back(fingerprint);  // std::set is already ascending
    answerDefaults->setObject(answeredKey, array);
}

void LocalPairingController::considerSameDevice(const std::string& fingerprint, const std::set<std::string>& connected,
                                                const std::string& shownName) {
    if (sameDeviceQuestion.get() || denied_.count(fingerprint)) return;
    const auto& list = peers.get();
    const auto peer = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.fingerprint == fingerprint; });
    if (peer == list.end()) return;
    const auto candidate = DeviceIdentity::sameDeviceCandidate(*peer, list, connected, answeredSameDevice());
    if (!candidate) return;
    sameDeviceQuestion = SameDeviceQuestion{peer->fingerprint, candidate->fingerprint, shownName};
    changed();
}

void LocalPairingController::answerSameDevice(bool same) {
    if (!sameDeviceQuestion.get()) return;
    const auto question = *sameDeviceQuestion.get();
    sameDeviceQuestion = std::nullopt;
    auto answered = answeredSameDevice();
    answered.insert(question.fresh);
    setAnsweredSameDevice(answered);
    if (!same) {
        changed();
        return;
    }
    denied_.insert(question.old);
    if (!moveSettings(question.old, question.fresh)) {
        // Its settings are still its own, so the pairing stays stored (blocked for now).
        notifyPeersChanged();
        changed();
        return;
    }
    try {
        persistRevocation_(question.old);
        removePeer(question.old);
        error = std::nullopt;
        status = "Replaced earlier pairing of " + question.name + ".";
    } catch (...) {
        error = std::string("An earlier pairing is blocked, but its removal could not be saved. Forget it in Settings.");
    }
    notifyPeersChanged();
    changed();
}

void LocalPairingController::forget(const std::string& fingerprint) {
    invalidate(PairingRefusal::declined);
    denied_.insert(fingerprint);
    notifyPeersChanged();
    try {
        persistRevocation_(fingerprint);
        removePeer(fingerprint);
        error = std::nullopt;
        status = std::string("Local pairing removed.");
    } catch (...) {
        error = std::string("Access is blocked now, but removal could not be saved. Retry Forget before restarting the app.");
    }
    changed();
}

void LocalPairingController::setPaused(const std::string& fingerprint, bool paused) {
    if (denied_.count(fingerprint)) return;
    const auto& list = peers.get();
    const auto peer =
        std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.fingerprint == fingerprint && p.modes.count(1); });
    if (peer == list.end()) return;
    TrustedConnectionPeer updated = *peer;
    updated.paused = paused;
    try {
        admit(updated, true);
        error = std::nullopt;
    } catch (...) {
        denied_.insert(fingerprint);
        error = std::string("Could not save connection preference securely. Access is blocked; forget and pair again.");
    }
    notifyPeersChanged();
    changed();
}

}  // namespace tandril
