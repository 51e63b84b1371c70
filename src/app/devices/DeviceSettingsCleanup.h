#pragma once
#include <optional>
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

// The settings file serves every storage profile, while each profile trusts phones of its own: a
// start keeps what every other profile kept at its own last start, and under a named profile it
// clears only phones that profile once kept. Each start records what its profile keeps, under
// the profile's store suffix ("" for none), in the same change as the clearing.
inline constexpr const char* profilesKey = "device-settings.profiles.v1";
struct Keeping {
    std::set<std::string> kept;                // never cleared
    std::optional<std::set<std::string>> own;  // when given, nothing else is cleared
    std::string profile;                       // the store suffix of this start's profile
    std::set<std::string> recorded;            // what this profile keeps, for the other profiles' starts
    bool clears(const std::string& identity) const { return !kept.count(identity) && (!own || own->count(identity)); }
};
// What a start of `profile` (a store suffix) that keeps `keep` keeps, from the profiles' record.
Keeping keeping(const std::set<std::string>& keep, const std::string& profile, const UserDefaults& defaults);

struct Pruned {
    // The fingerprints whose settings or associations were cleared; none when the change was refused.
    std::set<std::string> cleared;
    SaveResult saved;
};
// The settings and the profile's record go in one change; the associations only once that change
// was stored.
Pruned prune(const Keeping& keeping, UserDefaults& defaults, RememberedDeviceAssociations& associations);

}  // namespace DeviceSettingsCleanup

}  // namespace tandril
