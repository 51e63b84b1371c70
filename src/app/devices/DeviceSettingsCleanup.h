#pragma once
#include <set>
#include <string>

#include "platform/defaults/UserDefaults.h"

namespace tandril {

class RememberedDeviceAssociations;

// Removes the per-device settings of devices that are no longer trusted: keys that end in a
// fingerprint outside `keep`, cable owners naming one, paused "peer:" entries, and remembered
// associations. Identities of any other form (cable ids, upper-case hex) are never touched.
namespace DeviceSettingsCleanup {

inline constexpr const char* pausedKey = "device-mode-paused.v1";

bool isFingerprint(const std::string& text);
struct Pruned {
    // The fingerprints whose settings or associations were cleared; none when the change was refused.
    std::set<std::string> cleared;
    SaveResult saved;
};
// The settings go in one change; the associations only once that change was stored.
Pruned prune(const std::set<std::string>& keep, UserDefaults& defaults,
                            RememberedDeviceAssociations& associations);

}  // namespace DeviceSettingsCleanup

}  // namespace tandril
