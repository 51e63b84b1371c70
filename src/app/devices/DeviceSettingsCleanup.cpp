#include "app/devices/DeviceSettingsCleanup.h"

#include <array>

#include "trusted-store/RememberedDeviceAssociations.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril::DeviceSettingsCleanup {

bool isFingerprint(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::set<std::string> prune(const std::set<std::string>& keep, UserDefaults& defaults,
                            RememberedDeviceAssociations& associations) {
    // "display-id.pending." comes before "display-id.", so a pending key names its device.
    static const std::array<std::string, 4> prefixes{"device-mode.", "corvane.notification.", "display-id.pending.",
                                                     "display-id."};
    const auto stale = [&](const std::string& identity) { return isFingerprint(identity) && !keep.count(identity); };
    std::set<std::string> cleared;
    const nlohmann::json snapshot = defaults.dictionaryRepresentation();
    for (const auto& [key, value] : snapshot.items()) {
        const std::string* prefix = nullptr;
        for (const auto& candidate : prefixes) {
            if (key.rfind(candidate, 0) == 0) {
                prefix = &candidate;
                break;
            }
        }
        if (prefix) {
            const std::string identity = key.substr(prefix->size());
            if (stale(identity)) {
                defaults.remove(key);
                cleared.insert(identity);
            }
        } else if (key.rfind("cable-owner.", 0) == 0 && value.is_string() && stale(value.get<std::string>())) {
            defaults.remove(key);
            cleared.insert(value.get<std::string>());
        }
    }
    if (const auto paused = defaults.object(pausedKey); paused && paused->is_array()) {
        bool allStrings = true;
        for (const auto& entry : *paused) allStrings = allStrings && entry.is_string();
        if (allStrings) {
            nlohmann::json kept = nlohmann::json::array();
            for (const auto& entry : *paused) {
                const std::string text = entry.get<std::string>();
                if (text.rfind("peer:", 0) == 0 && stale(text.substr(5))) {
                    cleared.insert(text.substr(5));
                    continue;
                }
                kept.push_back(text);
            }
            if (kept != *paused) defaults.setObject(pausedKey, kept);
        }
    }
    for (const auto& forgotten : associations.prune(keep)) cleared.insert(forgotten);
    return cleared;
}

}  // namespace tandril::DeviceSettingsCleanup
