#pragma once
#include <set>
#include <string>

namespace tandril {

class RememberedDeviceAssociations;
class UserDefaults;

// Removes the per-device settings of devices that are no longer trusted: keys that end in a
// fingerprint outside `keep`, cable owners naming one, paused "peer:" entries, and remembered
// associations. Identities of any other form (cable ids, upper-case hex) are never touched.
namespace DeviceSettingsCleanup {

inline constexpr const char* pausedKey = "device-mode-paused.v1";

bool isFingerprint(const std::string& text);
// The fingerprints whose settings or associations were cleared.
std::set<std::string> prune(const std::set<std::string>& keep, UserDefaults& defaults,
                            RememberedDeviceAssociations& associations);

}  // namespace DeviceSettingsCleanup

}  // namespace tandril
