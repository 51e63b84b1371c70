#include "app/devices/DeviceSettingsCleanup.h"

#include <array>
#include <optional>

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

Pruned prune(const std::set<std::string>& keep, UserDefaults& defaults, RememberedDeviceAssociations& associations) {
    // "display-id.pending." comes before "display-id.", so a pending key names its device.
    static const std::array<std::string, 4> prefixes{"device-mode.", "corvane.notification.", "display-id.pending.",
                                                     "display-id."};
    const auto stale = [&](const std::string& identity) { return isFingerprint(identity) && !keep.count(identity); };
    Pruned result;
    std::set<std::string> cleared;
    // One change: every stale key goes, or (when the disk refuses it) every one stays.
    result.saved = defaults.change("the settings of devices no longer trusted", [&](nlohmann::json& contents) {
        cleared.clear();
        if (!contents.is_object()) return;
        for (auto it = contents.begin(); it != contents.end();) {
            const std::string& key = it.key();
            const std::string* prefix = nullptr;
            for (const auto& candidate : prefixes) {
                if (key.rfind(candidate, 0) == 0) {
                    prefix = &candidate;
                    break;
                }
            }
            std::optional<std::string> identity;
            if (prefix) identity = key.substr(prefix->size());
            else if (key.rfind("cable-owner.", 0) == 0 && it.value().is_string()) identity = it.value().get<std::string>();
            if (identity && stale(*identity)) {
                cleared.insert(*identity);
                it = contents.erase(it);
            } else {
                ++it;
            }
        }
        const auto paused = contents.find(pausedKey);
        if (paused == contents.end() || !paused->is_array()) return;
        for (const auto& entry : *paused)
            if (!entry.is_string()) return;
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& entry : *paused) {
            const std::string text = entry.get<std::string>();
            if (text.rfind("peer:", 0) == 0 && stale(text.substr(5))) {
                cleared.insert(text.substr(5));
                continue;
            }
            kept.push_back(text);
        }
        *paused = std::move(kept);
    });
    if (!result.saved.ok()) return result;
    result.cleared = std::move(cleared);
    for (const auto& forgotten : associations.prune(keep)) result.cleared.insert(forgotten);
    return result;
}

}  // namespace tandril::DeviceSettingsCleanup
