#include "app/camera/CameraSwitches.h"

#include <vector>

#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace {

using Json = nlohmann::json;

std::map<std::string, bool> storedMap(const UserDefaults& defaults) {
    const auto value = defaults.object(CameraSwitches::byDeviceKey);
    if (!value || !value->is_object()) return {};
    std::map<std::string, bool> out;
    for (const auto& [key, on] : value->items()) {
        if (!on.is_boolean()) return {};  // one bad value spoils the whole map
        out[key] = on.get<bool>();
    }
    return out;
}

std::set<std::string> storedUnsynced(const UserDefaults& defaults) {
    const auto value = defaults.object(CameraSwitches::unsyncedKey);
    if (!value || !value->is_array()) return {};
    std::set<std::string> out;
    for (const auto& key : *value) {
        if (!key.is_string()) return {};
        out.insert(key.get<std::string>());
    }
    return out;
}

Json mapJson(const std::map<std::string, bool>& map) {
    Json out = Json::object();
    for (const auto& [key, on] : map) out[key] = on;
    return out;
}

}  // namespace

// ---- Wire ----

Json CameraSwitchWire::message(bool on) {
    return {{"type", CameraSwitchWire::type}, {"version", CameraSwitchWire::version}, {"on", on}};
}

std::optional<bool> CameraSwitchWire::reportedOn(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto found = message.find(reportField);
    if (found == message.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// ---- Readiness, roster, menu state ----

std::string_view rawValue(CameraReadiness readiness) {
    switch (readiness) {
        case CameraReadiness::automatic: return "auto";
        case CameraReadiness::needsTap: return "needsTap";
        case CameraReadiness::unknown: return "unknown";
    }
    return "unknown";
}

std::optional<CameraReadiness> cameraReadinessFromRaw(std::string_view raw) {
    for (auto r : {CameraReadiness::automatic, CameraReadiness::needsTap, CameraReadiness::unknown})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

int CameraReadinessRules::tier(CameraReadiness readiness) {
    switch (readiness) {
        case CameraReadiness::automatic: return 0;
        case CameraReadiness::unknown: return 1;
        case CameraReadiness::needsTap: return 2;
    }
    return 1;
}

CameraReadiness CameraReadinessRules::from(bool startsWithoutAsking, bool cameraAllowed) {
    return startsWithoutAsking && cameraAllowed ? CameraReadiness::automatic : CameraReadiness::needsTap;
}

bool CameraRosterPolicy::listed(bool switchOn, bool linked, bool cameraSupported, bool cable) {
    return switchOn && linked && (cameraSupported || cable);
}

CameraPhoneState CameraPhoneStates::of(bool switchOn, bool linked, CameraReadiness readiness) {
    if (!switchOn) return CameraPhoneState::off;
    if (!linked) return CameraPhoneState::offline;
    return readiness == CameraReadiness::needsTap ? CameraPhoneState::needsTap : CameraPhoneState::ready;
}

std::string CameraPhoneStates::label(CameraPhoneState state) {
    switch (state) {
        case CameraPhoneState::off: return "Off";
        case CameraPhoneState::ready: return "Ready";
        case CameraPhoneState::needsTap: return "Needs a tap on the phone";
        case CameraPhoneState::offline: return "Offline";
    }
    return "Offline";
}

std::string CameraPhoneStates::offDetail(const std::string& phone) { return "Camera is off for " + phone + "."; }

// ---- Switches ----

CameraSwitches::CameraSwitches(std::map<std::string, bool> persisted, std::set<std::string> unsynced)
    : persisted(std::move(persisted)) {
    for (const auto& key : unsynced)
        if (this->persisted.count(key)) this->unsynced.insert(key);
}

CameraSwitches CameraSwitches::load(UserDefaults& defaults, const std::set<std::string>& existing) {
    auto stored = storedMap(defaults);
    if (defaults.boolValue(migratedKey).value_or(false)) {
        bool added = false;
        for (const auto& key : existing) added |= stored.emplace(key, false).second;
        if (added) defaults.setObject(byDeviceKey, mapJson(stored));
        return CameraSwitches(std::move(stored), storedUnsynced(defaults));
    }
    // Once per defaults domain: every remembered switch starts off.
    std::map<std::string, bool> off;
    for (const auto& key : existing) off[key] = false;
    for (const auto& [key, on] : stored) off[key] = false;
    // One write: a map turned off without the mark would be turned off again at the next start.
    defaults.setAll({{byDeviceKey, mapJson(off)}, {migratedKey, true}});
    return CameraSwitches(std::move(off), {});
}

bool CameraSwitches::isOn(const std::string& key) const {
    const auto found = persisted.find(key);
    return found != persisted.end() && found->second;
}

bool CameraSwitches::speaksSwitch(const std::string& channelID) const { return capableChannels.count(channelID) > 0; }

bool CameraSwitches::hasCapableChannel(const std::string& key) const {
    for (const auto& [channel, device] : capableChannels)
        if (device == key) return true;
    return false;
}

bool CameraSwitches::save(UserDefaults* defaults) const {
    if (!defaults) return true;
    Json list = Json::array();
    for (const auto& key : unsynced) list.push_back(key);  // a std::set is already sorted
    // Both keys in one write: a switch stored without its unsynced mark would read as the phone's
    // to decide, and one refused in part would come back at the next start.
    return defaults->setAll({{byDeviceKey, mapJson(persisted)}, {unsyncedKey, list}}).ok();
}

void CameraSwitches::registerPaired(const std::set<std::string>& keys, UserDefaults* defaults) {
    bool added = false;
    for (const auto& key : keys) added |= persisted.emplace(key, false).second;
    if (added) save(defaults);
}

CameraSwitchEffect CameraSwitches::set(const std::string& key, bool on, UserDefaults* defaults) {
    const bool old = isOn(key);
    const bool hadEntry = persisted.count(key) > 0;
    const CameraSwitches before = *this;
    persisted[key] = on;
    if (on != old) {
        if (hasCapableChannel(key)) pending[key] = on;
        else unsynced.insert(key);
        // A change the disk refused is neither shown nor sent: the switch stays as it was stored.
        if (!SettingSaves::stored(save(defaults), "camera switch")) {
            *this = before;
            return CameraSwitchEffect::none();
        }
        return {on, true, !on};
    }
    if (!hadEntry) save(defaults);
    return CameraSwitchEffect::none();
}

CameraSwitchEffect CameraSwitches::receivePermissions(const Json& message, const std::string& key,
                                                      const std::string& channelID, UserDefaults* defaults) {
    const auto reported = CameraSwitchWire::reportedOn(message);
    if (!reported) return CameraSwitchEffect::none();
    const bool known = hasCapableChannel(key);
    capableChannels[channelID] = key;
    if (!known) {
        if (unsynced.erase(key)) {
            // The change made here while the phone was away wins.
            save(defaults);
            const bool mine = isOn(key);
            if (*reported != mine) {
                pending[key] = mine;
                return {mine, false, false};
            }
            pending.erase(key);
            return CameraSwitchEffect::none();
        }
        pending.erase(key);
    } else if (const auto waiting = pending.find(key); waiting != pending.end()) {
        if (waiting->second == *reported) pending.erase(waiting);
        return CameraSwitchEffect::none();
    }
    // The phone's value wins.
    if (*reported != isOn(key)) {
        persisted[key] = *reported;
        save(defaults);
        return {std::nullopt, true, !*reported};
    }
    if (!persisted.count(key)) {
        persisted[key] = *reported;
        save(defaults);
    }
    return CameraSwitchEffect::none();
}

void CameraSwitches::disconnected(const std::string& key, const std::string& channelID, UserDefaults* defaults) {
    capableChannels.erase(channelID);
    if (hasCapableChannel(key)) return;
    if (!pending.erase(key)) return;
    // A change the phone never confirmed lost its last channel: tell it on its next report.
    unsynced.insert(key);
    save(defaults);
}

void CameraSwitches::forget(const std::string& key, UserDefaults* defaults) {
    pending.erase(key);
    unsynced.erase(key);
    std::erase_if(capableChannels, [&](const auto& entry) { return entry.second == key; });
    if (persisted.erase(key)) save(defaults);
}

bool CameraSwitches::move(const std::string& from, const std::string& to, UserDefaults* defaults) {
    const auto found = persisted.find(from);
    if (found == persisted.end()) return true;
    const CameraSwitches before = *this;
    const bool value = found->second;
    persisted.erase(found);
    // The new key's own switch stays when it is on, when a change made here waits for the phone, or
    // when the phone told it over a live channel; the off switch a new pairing is given at first
    // takes the one the phone had.
    const auto own = persisted.find(to);
    if (own == persisted.end() ||
        (!own->second && !unsynced.count(to) && !pending.count(to) && !hasCapableChannel(to)))
        persisted[to] = value;
    if (unsynced.erase(from)) unsynced.insert(to);
    pending.erase(from);
    // A move the disk refused leaves the switch with the old key, where the next move finds it.
    if (save(defaults)) return true;
    *this = before;
    return false;
}

void CameraSwitches::prune(const std::set<std::string>& keeping, UserDefaults* defaults) {
    const auto before = persisted.size();
    std::erase_if(persisted, [&](const auto& entry) { return !keeping.count(entry.first); });
    std::erase_if(unsynced, [&](const std::string& key) { return !persisted.count(key); });
    if (persisted.size() != before) save(defaults);
}

}  // namespace tandril
