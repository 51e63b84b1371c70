// Names, device keys and the retirement of earlier pairings of one device.
#include <algorithm>

#include "pairing/LocalPairingController.h"
#include "trusted-store/UnicodeText.h"

namespace tandril {

std::string LocalPairingController::cleanName(const std::string& name) {
    std::vector<char32_t> kept;
    for (const auto c : UnicodeText::decode(name)) {
        if (UnicodeText::isControlOrFormat(c)) continue;
        kept.push_back(c);
        if (kept.size() == 80) break;
    }
    return UnicodeText::trimmed(UnicodeText::encode(kept));
}

void LocalPairingController::updateDevice(const std::string& fingerprint, const std::string& name,
                                          const std::optional<std::string>& deviceKey,
                                          const std::optional<std::string>& ownName, const SuccessorMap& cableSuccessor) {
    if (!allowedFingerprints().count(fingerprint)) return;
    const auto& list = peers.get();
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.fingerprint == fingerprint; });
    if (found == list.end()) return;
    TrustedConnectionPeer updated = *found;

    const auto cleanedName = cleanName(name);
    std::optional<std::string> cleanedOwn;
    if (ownName) {
        auto own = cleanName(*ownName);
        if (!own.empty()) cleanedOwn = std::move(own);
    }
    std::optional<std::string> key;
    if (deviceKey && DeviceIdentity::isKey(*deviceKey)) key = deviceKey;

    bool didChange = false;
    if (!cleanedName.empty() && cleanedName != updated.displayName) {
        updated.displayName = cleanedName;
        didChange = true;
    }
    if (key && !updated.deviceKey) {
        updated.deviceKey = key;
        didChange = true;
    }
    if (cleanedOwn && cleanedOwn != updated.ownName) {
        updated.ownName = cleanedOwn;
        didChange = true;
    }
    if (!didChange) {
        if (!DeviceIdentity::replaced(fingerprint, peers.get(), cableSuccessor).empty()) replaceEarlier(fingerprint, cableSuccessor);
        return;
    }
    try {
        admit(updated);
    } catch (...) {
        denied_.insert(fingerprint);
        notifyPeersChanged();
        error = std::string("Could not save this phone's name securely. Access is blocked; forget and pair it again.");
        changed();
        return;
    }
    replaceEarlier(fingerprint, cableSuccessor);
    changed();
}

void LocalPairingController::updateName(const std::string& fingerprint, const std::string& name) {
    updateDevice(fingerprint, name, std::nullopt, std::nullopt, {});
}

void LocalPairingController::replaceEarlier(const std::string& fingerprint, const SuccessorMap& cableSuccessor) {
    const auto earlier = DeviceIdentity::replaced(fingerprint, peers.get(), cableSuccessor);
    if (earlier.empty()) return;
    for (const auto& old : earlier) {
        denied_.insert(old);
        // Its settings are still its own: the pairing stays stored (blocked) so nothing prunes
        // them, and it is replaced again when this device next reports itself.
        if (!moveSettings(old, fingerprint)) continue;
        try {
            persistRevocation_(old);
        } catch (...) {
            error = std::string(
                "An earlier pairing of this device is blocked, but its removal could not be saved. Forget it in Settings.");
            continue;
        }
        removePeer(old);
    }
    notifyPeersChanged();
    if (!error.get()) status = std::string("Replaced the earlier pairing of this device.");
    changed();
}

}  // namespace tandril
