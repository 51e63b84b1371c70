#include "app/devices/DeviceSettingsCleanup.h"

#include <array>
#include <map>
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

namespace {

// The record's fingerprints of each profile; a record or an entry of another shape counts as none.
std::map<std::string, std::set<std::string>> recordedProfiles(const nlohmann::json& record) {
    std::map<std::string, std::set<std::string>> out;
    if (!record.is_object()) return out;
    for (const auto& [profile, list] : record.items()) {
        if (!list.is_array()) continue;
        auto& kept = out[profile];
        for (const auto& entry : list)
            if (entry.is_string() && isFingerprint(entry.get<std::string>())) kept.insert(entry.get<std::string>());
    }
    return out;
}

}  // namespace

Keeping keeping(const std::set<std::string>& keep, const std::string& profile, const UserDefaults& defaults) {
    Keeping out;
    out.kept = keep;
    out.profile = profile;
    for (const auto& fingerprint : keep)
        if (isFingerprint(fingerprint)) out.recorded.insert(fingerprint);
    const auto record = defaults.object(profilesKey);
    const auto profiles = recordedProfiles(record ? *record : nlohmann::json());
    for (const auto& [other, kept] : profiles)
        if (other != profile) out.kept.insert(kept.begin(), kept.end());
    if (!profile.empty()) {
        const auto found = profiles.find(profile);
        out.own = found != profiles.end() ? found->second : std::set<std::string>{};
    }
    return out;
}

Pruned prune(const Keeping& keeping, UserDefaults& defaults, RememberedDeviceAssociations& associations) {
    // "display-id.pending." comes before "display-id.", so a pending key names its device.
    static const std::array<std::string, 4> prefixes{"device-mode.", "corvane.notification.", "display-id.pending.",
                                                     "display-id."};
    const auto stale = [&](const std::string& identity) { return isFingerprint(identity) && keeping.clears(identity); };
    Pruned result;
    std::set<std::string> cleared;
    // One change: every stale key goes, or (when the disk refuses it) every one stays.
    result.saved = defaults.change("the settings of devices no longer trusted", [&](nlohmann::json& contents) {
        cleared.clear();
        if (!contents.is_object()) return;
        auto& record = contents[profilesKey];
        if (!record.is_object()) record = nlohmann::json::object();
        record[keeping.profile] = nlohmann::json(keeping.recorded);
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
    // The associations of phones this start may not clear stay as they are.
    std::set<std::string> keepLocal = keeping.kept;
    for (const auto& [usb, local] : associations.usbToLocal())
        if (!keeping.clears(local)) keepLocal.insert(local);
    for (const auto& [local, account] : associations.localToAccount())
        if (!keeping.clears(local)) keepLocal.insert(local);
    for (const auto& forgotten : associations.prune(keepLocal)) result.cleared.insert(forgotten);
    return result;
}

}  // namespace tandril::DeviceSettingsCleanup
