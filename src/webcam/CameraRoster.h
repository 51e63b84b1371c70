#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/Uuid.h"

namespace tandril {

// One phone the virtual camera may list: the phone key and the name shown for it.
struct CameraRosterEntry {
    std::string key;
    std::string name;
    bool operator==(const CameraRosterEntry&) const = default;
};

// The phones whose cameras camera apps should see, as the app last wrote them, with the time of
// writing (seconds since 1970). Both processes derive every per-phone identifier from the key.
struct CameraRoster {
    std::vector<CameraRosterEntry> entries;
    double updated = 0;

    static constexpr double staleSeconds = 15;
    static constexpr std::size_t maxPhones = 8;

    bool operator==(const CameraRoster&) const = default;

    // The entries that count at `now`: none when the roster is more than 15 s away from now, else
    // the first eight with distinct non-empty keys.
    std::vector<CameraRosterEntry> live(double now) const;

    // {"entries":[{"key":…,"name":…}],"updated":…} with no whitespace; nothing when it cannot be encoded.
    static std::optional<std::string> message(const std::vector<CameraRosterEntry>& entries, double now);
    static std::optional<std::string> message(const std::vector<CameraRosterEntry>& entries);
    // The whole text or nothing: all four keys with their types are required, other keys ignored.
    static std::optional<CameraRoster> parse(std::string_view text);

    static Uuid deviceID(std::string_view key);
    static Uuid streamID(std::string_view key);
    static Uuid sinkStreamID(std::string_view key);
    static Uuid deviceUID(const std::optional<std::string>& key);
    static bool isTandrilDevice(std::string_view uid);
    static std::string cameraName(std::string_view displayName);
};

namespace CameraPublishPlan {
// The devices the camera program should have at `now`: device identifier to camera name.
std::map<Uuid, std::string> wanted(const std::optional<CameraRoster>& roster, double now);
}  // namespace CameraPublishPlan

// Seconds since 1970 on the wall clock, with fraction.
double wallClockNow();

}  // namespace tandril
