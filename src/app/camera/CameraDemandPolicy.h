#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CameraSwitches.h"

namespace tandril {

// The camera the viewers of the virtual camera want: a phone's, or the placeholder's.
struct CameraDemandTarget {
    std::optional<std::string> key;  // absent for the placeholder camera
    static CameraDemandTarget phone(std::string key) { return {std::move(key)}; }
    static CameraDemandTarget placeholder() { return {}; }
    bool operator==(const CameraDemandTarget&) const = default;
};

// What a start attempt does: a phone over Wi-Fi, the cable, or wait (for a phone, or for any).
struct CameraDemandChoice {
    enum class Kind { wifi, wait, cable };
    Kind kind = Kind::wait;
    std::optional<std::string> key;
    static CameraDemandChoice wifi(std::string key) { return {Kind::wifi, std::move(key)}; }
    static CameraDemandChoice wait(std::optional<std::string> key) { return {Kind::wait, std::move(key)}; }
    static CameraDemandChoice cable() { return {Kind::cable, std::nullopt}; }
    bool operator==(const CameraDemandChoice&) const = default;
};

// Viewer counts per roster key; the absent key counts the placeholder camera's viewers.
using CameraViewerCounts = std::map<std::optional<std::string>, int>;

namespace CameraDemandPolicy {

// How long a start for the placeholder waits for the phone used last before taking another.
inline constexpr double lastDeviceGraceSeconds = 8;

// A running camera keeps its place while it is wanted; otherwise the first wanted phone, or the
// placeholder when only it is viewed. Absent when nobody views.
std::optional<CameraDemandTarget> target(const std::vector<std::optional<std::string>>& wanting,
                                         const std::optional<std::string>& runningKey);
bool runningIsViewed(const CameraViewerCounts& counts, const std::optional<std::string>& runningKey,
                     bool startedForPlaceholder);
CameraDemandChoice choose(const std::optional<std::string>& picked, const std::optional<std::string>& last,
                          bool lastKnown, const std::vector<std::string>& wifiReady,
                          const std::optional<std::string>& cableDevice, bool cableAvailable, double waitedSeconds,
                          const std::map<std::string, CameraReadiness>& readiness = {});

}  // namespace CameraDemandPolicy

// Per demand target: whether the current demand was answered, since when attempts are blocked
// and how many were. Times are seconds of the uptime clock.
struct CameraDemandLatch {
    bool answered = false;
    std::optional<double> waitingSince;
    int blockedRetries = 0;

    // Whether a start is to be attempted now.
    bool tick(int viewers, bool running);
    void attempted(bool blocked, double now);
    void reset() { *this = CameraDemandLatch{}; }
    double waited(double now) const { return waitingSince ? now - *waitingSince : 0; }
};

}  // namespace tandril
