#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tandril {

// The feature manifest the Mac and the companion app exchange: the platform, a device name, the
// app's version and build, the revision range of the compatibility protocol itself and one
// revision range per feature. Value types and pure functions only.
namespace AppCompatibility {

enum class Platform { android, mac };
std::string_view rawValue(Platform platform);
std::optional<Platform> platformFromRaw(std::string_view raw);

// 1 <= minimum <= maximum <= 65535, always.
class RevisionRange {
public:
    static std::optional<RevisionRange> make(std::int64_t minimum, std::int64_t maximum);
    std::int64_t minimum() const { return minimum_; }
    std::int64_t maximum() const { return maximum_; }
    bool operator==(const RevisionRange&) const = default;

private:
    RevisionRange(std::int64_t minimum, std::int64_t maximum) : minimum_(minimum), maximum_(maximum) {}
    std::int64_t minimum_;
    std::int64_t maximum_;
};

// One side of an exchange. Without an app version it only names a peer whose manifest is not
// known yet, and cannot be encoded.
struct Endpoint {
    Platform platform = Platform::android;
    std::string deviceName;
    std::optional<std::string> appVersion;
    bool operator==(const Endpoint&) const = default;
};

// Feature names stay text: a peer may advertise features this Mac does not know.
struct Manifest {
    Endpoint endpoint;
    std::int64_t build = 1;
    RevisionRange control;
    std::map<std::string, RevisionRange> features;
    bool operator==(const Manifest&) const = default;
};

enum class Feature {
    managedFiles,
    fileTransfer,
    mirror,
    externalDisplay,
    camera,
    notifications,
    sessionRequest,
    usbControl,
    flowComposition,
    flowClipboard,
    flowCopySelection,
    flowSensitiveFields,
    notificationConversations,
    notificationAppChoice,
    macDisplayScale,
    displaySizeRange,
    flowDeviceEdges,
    flowScrollPoints,
    flowSound,
    displayLiveness,
    flowTypingContinues,
    soundLane,
    micLane,
    cableBaseLink,
    notificationCodes,
    displayReplacesEnded,
};
const std::array<Feature, 26>& allFeatures();
// The Duzu features whose support is remembered per device and per cable.
const std::array<Feature, 10>& flowFeatures();
std::string_view rawValue(Feature feature);
std::optional<Feature> featureFromRaw(std::string_view raw);
// The feature's name as the user sees it.
std::string_view title(Feature feature);
// The Mac's revisions of a feature: 1 to 3 for the camera, 1 to 1 for every other.
RevisionRange macRevisions(Feature feature);

constexpr std::int64_t schemaVersion = 1;
constexpr std::size_t maximumFeatures = 32;
constexpr std::size_t maximumMessageBytes = 8192;
constexpr std::string_view androidAdvertisement = "app-compatibility-capabilities";
constexpr std::string_view macReply = "app-compatibility";
// Lowest agreed camera revisions for switching cameras and for the cable camera lane.
constexpr std::int64_t cameraSwitchRevision = 2;
constexpr std::int64_t cameraLaneRevision = 3;

// The strict reader of a manifest message (either platform); none when any rule is broken.
std::optional<Manifest> decode(const nlohmann::json& message);
// The message for a manifest, or none when its own reader would refuse it or read back another
// manifest: a manifest is withheld rather than repaired.
std::optional<nlohmann::json> encode(const Manifest& manifest);
// Control and format characters dropped, the first 80 scalars kept, white space trimmed; the
// fallback when nothing is left.
std::string safeDeviceName(std::string_view name, std::string_view fallback);
// The highest camera revision both sides support, when they agree on one.
std::optional<std::int64_t> cameraRevision(const Manifest& local, const Manifest& peer);

}  // namespace AppCompatibility

}  // namespace tandril
