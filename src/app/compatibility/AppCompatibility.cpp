#include "app/compatibility/AppCompatibility.h"

#include <cmath>
#include <set>

#include "app/compatibility/AppCompatibilityPolicy.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "trusted-store/UnicodeText.h"

namespace tandril::AppCompatibility {

namespace {

constexpr std::array<std::string_view, 26> wireNames = {
    "managed-files", "file-transfer", "mirror", "external-display", "camera", "notifications",
    "session-request", "usb-control", "flow-composition", "flow-clipboard", "flow-copy-selection",
    "flow-sensitive-fields", "notification-conversations", "notification-app-choice", "mac-display-scale",
    "display-size-range", "flow-device-edges", "flow-scroll-points", "flow-sound", "display-liveness",
    "flow-typing-continues", "sound-lane", "mic-lane", "cable-base-link", "notification-codes",
    "display-replaces-ended",
};

constexpr std::array<std::string_view, 26> titles = {
    "Files",
    "File Transfer",
    "Mirror",
    "External Display",
    "Camera",
    "Notifications",
    "Start from Android",
    "USB Connection",
    "Duzu Live Typing",
    "Duzu Clipboard",
    "Duzu Copy from Android",
    "Duzu Password Fields",
    "Messages from Any App",
    "Choose Apps on the Phone",
    "Recommended Display Zoom",
    "External Display Sizes",
    "Duzu Between Devices",
    "Duzu Smooth Scrolling",
    "Duzu Sound over Wi-Fi",
    "External Display Connection Check",
    "Duzu Typing Keeps Going",
    "Duzu Sound over the Cable",
    "Phone Microphone over the Cable",
    "Messages and Calls over the Cable",
    "Copy Code from Texts and Notifications",
    "External Display Moves to the Cable",
};

// A JSON number (never a boolean), finite, without a fraction, from 1 to `maximum`.
std::optional<std::int64_t> integer(const nlohmann::json& value, std::int64_t maximum) {
    std::int64_t result = 0;
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(maximum)) return std::nullopt;
        result = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        result = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < 1 || d > static_cast<double>(maximum)) return std::nullopt;
        result = static_cast<std::int64_t>(d);
    } else {
        return std::nullopt;
    }
    if (result < 1 || result > maximum) return std::nullopt;
    return result;
}

std::optional<RevisionRange> range(const nlohmann::json& value) {
    if (!value.is_object() || value.size() != 2 || !value.contains("min") || !value.contains("max"))
        return std::nullopt;
    auto minimum = integer(value["min"], 65535), maximum = integer(value["max"], 65535);
    if (!minimum || !maximum) return std::nullopt;
    return RevisionRange::make(*minimum, *maximum);
}

bool validName(const std::string& name) {
    std::u32string scalars;
    if (name.empty() || name.size() > 320 || !decodeUtf8(name, scalars) || scalars.size() > 80) return false;
    if (UnicodeText::isWhitespace(scalars.front()) || UnicodeText::isWhitespace(scalars.back())) return false;
    for (char32_t c : scalars)
        if (isControlOrFormat(c)) return false;
    return true;
}

bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ^[0-9A-Za-z][0-9A-Za-z.+_-]{0,31}\z
bool validVersion(const std::string& version) {
    if (version.empty() || version.size() > 32 || !asciiAlnum(version[0])) return false;
    for (char c : version)
        if (!asciiAlnum(c) && c != '.' && c != '+' && c != '_' && c != '-') return false;
    return true;
}

// ^[a-z][a-z0-9-]{0,47}\z
bool validFeatureName(const std::string& name) {
    if (name.empty() || name.size() > 48 || name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

nlohmann::json rangeObject(const RevisionRange& r) { return {{"min", r.minimum()}, {"max", r.maximum()}}; }

}  // namespace

std::string_view rawValue(Platform platform) { return platform == Platform::mac ? "mac" : "android"; }

std::optional<Platform> platformFromRaw(std::string_view raw) {
    if (raw == "android") return Platform::android;
    if (raw == "mac") return Platform::mac;
    return std::nullopt;
}

std::optional<RevisionRange> RevisionRange::make(std::int64_t minimum, std::int64_t maximum) {
    if (minimum < 1 || minimum > maximum || maximum > 65535) return std::nullopt;
    return RevisionRange(minimum, maximum);
}

const std::array<Feature, 26>& allFeatures() {
    static const std::array<Feature, 26> features = [] {
        std::array<Feature, 26> all{};
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<Feature>(i);
        return all;
    }();
    return features;
}

const std::array<Feature, 10>& flowFeatures() {
    static const std::array<Feature, 10> features = {
        Feature::flowComposition, Feature::flowClipboard,       Feature::flowCopySelection,
        Feature::flowSensitiveFields, Feature::flowDeviceEdges, Feature::flowScrollPoints,
        Feature::flowTypingContinues, Feature::soundLane,       Feature::cableBaseLink,
        Feature::displayReplacesEnded,
    };
    return features;
}

std::string_view rawValue(Feature feature) { return wireNames[static_cast<std::size_t>(feature)]; }

std::string_view title(Feature feature) { return titles[static_cast<std::size_t>(feature)]; }

std::optional<Feature> featureFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < wireNames.size(); ++i)
        if (wireNames[i] == raw) return static_cast<Feature>(i);
    return std::nullopt;
}

RevisionRange macRevisions(Feature feature) {
    return *RevisionRange::make(1, feature == Feature::camera ? 3 : 1);
}

std::optional<Manifest> decode(const nlohmann::json& message) {
    static const std::set<std::string> keys = {"type",       "version", "platform", "deviceName",
                                               "appVersion", "build",   "control",  "features"};
    if (!message.is_object() || message.size() != keys.size()) return std::nullopt;
    for (auto it = message.begin(); it != message.end(); ++it)
        if (!keys.contains(it.key())) return std::nullopt;
    auto version = integer(message["version"], 1);
    if (!version || *version != schemaVersion) return std::nullopt;
    const auto& platformValue = message["platform"];
    if (!platformValue.is_string()) return std::nullopt;
    auto platform = platformFromRaw(platformValue.get<std::string>());
    if (!platform) return std::nullopt;
    const auto& type = message["type"];
    if (!type.is_string() || type.get<std::string>() != (*platform == Platform::mac ? macReply : androidAdvertisement))
        return std::nullopt;
    const auto& name = message["deviceName"];
    if (!name.is_string() || !validName(name.get<std::string>())) return std::nullopt;
    const auto& appVersion = message["appVersion"];
    if (!appVersion.is_string() || !validVersion(appVersion.get<std::string>())) return std::nullopt;
    auto build = integer(message["build"], 2147483647);
    if (!build) return std::nullopt;
    auto control = range(message["control"]);
    if (!control) return std::nullopt;
    const auto& features = message["features"];
    if (!features.is_object() || features.size() > maximumFeatures) return std::nullopt;
    try {
        if (message.dump().size() > maximumMessageBytes) return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // not writable, for example text that is not UTF-8
    }
    Manifest manifest{{*platform, name.get<std::string>(), appVersion.get<std::string>()}, *build, *control, {}};
    for (auto it = features.begin(); it != features.end(); ++it) {
        if (!validFeatureName(it.key())) return std::nullopt;
        auto revisions = range(it.value());
        if (!revisions) return std::nullopt;
        manifest.features.emplace(it.key(), *revisions);
    }
    return manifest;
}

std::optional<nlohmann::json> encode(const Manifest& manifest) {
    if (!manifest.endpoint.appVersion) return std::nullopt;
    auto features = nlohmann::json::object();
    for (const auto& [name, revisions] : manifest.features) features[name] = rangeObject(revisions);
    nlohmann::json message = {
        {"type", manifest.endpoint.platform == Platform::mac ? macReply : androidAdvertisement},
        {"version", schemaVersion},
        {"platform", rawValue(manifest.endpoint.platform)},
        {"deviceName", manifest.endpoint.deviceName},
        {"appVersion", *manifest.endpoint.appVersion},
        {"build", manifest.build},
        {"control", rangeObject(manifest.control)},
        {"features", features},
    };
    auto readBack = decode(message);
    if (!readBack || !(*readBack == manifest)) return std::nullopt;
    return message;
}

std::string safeDeviceName(std::string_view name, std::string_view fallback) {
    std::u32string kept;
    for (char32_t c : decodeUtf8Replacing(name)) {
        if (isControlOrFormat(c)) continue;
        if (kept.size() == 80) break;
        kept.push_back(c);
    }
    std::size_t from = 0, to = kept.size();
    while (from < to && UnicodeText::isWhitespace(kept[from])) ++from;
    while (to > from && UnicodeText::isWhitespace(kept[to - 1])) --to;
    if (from == to) return std::string(fallback);
    return encodeUtf8(std::u32string_view(kept).substr(from, to - from));
}

std::optional<std::int64_t> cameraRevision(const Manifest& local, const Manifest& peer) {
    auto resolution = AppCompatibilityPolicy::resolve(Feature::camera, local, AppCompatibilityPolicy::Peer::advertised(peer),
                                                      AppCompatibilityPolicy::Connection::authenticated);
    if (resolution.kind != AppCompatibilityPolicy::Resolution::Kind::compatible) return std::nullopt;
    return resolution.revision;
}

}  // namespace tandril::AppCompatibility
