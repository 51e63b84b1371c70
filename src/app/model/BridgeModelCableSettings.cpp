// Per-device settings upkeep and this machine's hardware identity: the one-time pruning of the
// settings of devices no longer trusted, and the hardware id behind the device keys.
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/devices/DeviceSettingsCleanup.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/MachineID.h"
#include "platform/crypto/Crypto.h"
#include "trusted-store/DeviceIdentity.h"

namespace tandril {

std::string BridgeModel::hardwareID(const std::string& machineIDFile) {
    const auto id = machineIDFile == "/etc/machine-id" ? machineID() : readMachineID(machineIDFile);
    if (!id) return {};
    // The machine id is a secret of the machine; peers only ever see this app's keyed hash of it.
    static const std::string label = "tandril.hardware-id.v1";
    return toHex(crypto::hmacSha256(asBytes(label), asBytes(*id)));
}

std::optional<std::string> BridgeModel::deviceKey(const std::string& fingerprint) const {
    return DeviceIdentity::key(identities_.hardwareID, fingerprint);
}

void BridgeModel::pruneStaleDeviceSettingsIfSettled() {
    const auto pairing = local_.pairing.get();
    if (identities_.settingsPruned || !pairing) return;
    // With an account the registry must have loaded first: its devices keep their settings.
    const bool settled = !account_.client || account_.registryLoaded;
    if (!settled) return;
    identities_.settingsPruned = true;
    std::set<std::string> keep;
    for (const auto& peer : pairing->peers.get()) keep.insert(peer.fingerprint);
    for (const auto& [fingerprint, name] : account_.deviceNames) keep.insert(fingerprint);
    const std::set<std::string> direct = keep;
    for (const auto& [local, account] : identities_.remembered->localToAccount())
        if (direct.contains(local)) keep.insert(account);
    // The phone camera's per-device switches come with the camera; nothing of them is kept here.
    const auto cleared = DeviceSettingsCleanup::prune(keep, defaults(), *identities_.remembered);
    if (cleared.empty()) return;
    orchestration_.flowPause = std::make_unique<FlowPausePolicy>(environment_.defaults);
    record("pairing", "cleared settings of " + std::to_string(cleared.size()) + " device(s) no longer trusted");
}

}  // namespace tandril
