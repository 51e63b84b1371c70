#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tandril {

class UserDefaults;

// What the central model must do after a camera switch changed.
struct CameraSwitchEffect {
    std::optional<bool> sendSwitch;  // the value to tell the phone
    bool refreshRoster = false;      // the virtual camera's phone list changed
    bool stopCamera = false;         // every running camera of the device must stop
    static CameraSwitchEffect none() { return {}; }
    bool operator==(const CameraSwitchEffect&) const = default;
};

// The camera-switch message (computer to phone) and the phone's report field.
namespace CameraSwitchWire {
inline constexpr const char* type = "camera-switch";
inline constexpr int version = 1;
inline constexpr const char* reportField = "cameraOn";
// {"type": "camera-switch", "version": 1, "on": on}
nlohmann::json message(bool on);
// The phone's switch in a device-permissions message: only a JSON boolean counts.
std::optional<bool> reportedOn(const nlohmann::json& message);
}  // namespace CameraSwitchWire

// Whether a phone starts its camera by itself when asked.
enum class CameraReadiness { automatic, needsTap, unknown };
std::string_view rawValue(CameraReadiness readiness);  // "auto", "needsTap", "unknown"
std::optional<CameraReadiness> cameraReadinessFromRaw(std::string_view raw);
namespace CameraReadinessRules {
// The order in which phones are preferred: auto 0, unknown 1, needsTap 2.
int tier(CameraReadiness readiness);
// auto when both hold, needsTap otherwise; never unknown.
CameraReadiness from(bool startsWithoutAsking, bool cameraAllowed);
}  // namespace CameraReadinessRules

// Whether a phone's camera is listed for camera apps.
namespace CameraRosterPolicy {
bool listed(bool switchOn, bool linked, bool cameraSupported, bool cable);
}

// A phone camera as the device menu shows it.
enum class CameraPhoneState { off, ready, needsTap, offline };
namespace CameraPhoneStates {
CameraPhoneState of(bool switchOn, bool linked, CameraReadiness readiness);
std::string label(CameraPhoneState state);
std::string offDetail(const std::string& phone);
}  // namespace CameraPhoneStates

// This computer's copy of every phone's camera switch, keyed by device key (the peer fingerprint),
// with the live channels that understand camera-switch, the values sent and not yet confirmed, and
// the devices changed here while no channel could tell them. `persisted` and `unsynced` live in
// the app's standard defaults; a device without an entry counts as switched off. Every operation
// that takes a defaults store writes through it when it is given and writes nothing otherwise.
struct CameraSwitches {
    static constexpr const char* byDeviceKey = "camera-switch.by-device.v1";
    static constexpr const char* unsyncedKey = "camera-switch.unsynced.v1";
    static constexpr const char* migratedKey = "camera-switch.migrated-off.v1";

    std::map<std::string, bool> persisted;
    std::map<std::string, std::string> capableChannels;  // channel id -> device key
    std::map<std::string, bool> pending;
    std::set<std::string> unsynced;

    CameraSwitches() = default;
    // Keeps only the unsynced keys that have an entry.
    CameraSwitches(std::map<std::string, bool> persisted, std::set<std::string> unsynced);
    // Reads the stored form; on first use in a defaults domain every remembered switch turns off.
    static CameraSwitches load(UserDefaults& defaults, const std::set<std::string>& existing = {});

    bool isOn(const std::string& key) const;
    bool speaksSwitch(const std::string& channelID) const;

    void registerPaired(const std::set<std::string>& keys, UserDefaults* defaults);
    CameraSwitchEffect set(const std::string& key, bool on, UserDefaults* defaults);
    CameraSwitchEffect receivePermissions(const nlohmann::json& message, const std::string& key,
                                          const std::string& channelID, UserDefaults* defaults);
    void disconnected(const std::string& key, const std::string& channelID, UserDefaults* defaults);
    void forget(const std::string& key, UserDefaults* defaults);
    // The switch of a phone paired again follows it to its new key. Whether the move was stored
    // (nothing to move counts as stored); a refused one changes nothing.
    bool move(const std::string& from, const std::string& to, UserDefaults* defaults);
    void prune(const std::set<std::string>& keeping, UserDefaults* defaults);

    bool operator==(const CameraSwitches&) const = default;

private:
    bool hasCapableChannel(const std::string& key) const;
    // Whether both keys were stored; they are written as one change, so neither is stored alone.
    bool save(UserDefaults* defaults) const;
};

}  // namespace tandril
