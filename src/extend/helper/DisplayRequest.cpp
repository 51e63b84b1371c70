#include "extend/helper/DisplayRequest.h"

#include <cmath>
#include <limits>
#include <set>

#include "platform/common/Ascii.h"
#include "platform/common/BigEndian.h"
#include "platform/common/Utf8.h"
#include "platform/crypto/Uuid.h"

namespace tandril::extend {
namespace {

using json = nlohmann::json;

constexpr std::int64_t maximumPixels = 16'777'216;
const char* const screenNames[] = {"main", "cover", "inner"};

// A JSON number (never a boolean) that is a whole 32-bit value within min...max; 1920.0 counts.
std::optional<int> integer(const json& value, int min, int max) {
    if (!value.is_number()) return std::nullopt;
    double number = 0;
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        number = static_cast<double>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
        number = static_cast<double>(n);
    } else {
        number = value.get<double>();
        if (!std::isfinite(number) || number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max() || std::trunc(number) != number)
            return std::nullopt;
    }
    const int whole = static_cast<int>(number);
    if (whole < min || whole > max) return std::nullopt;
    return whole;
}

std::optional<int> dimension(const json& value) {
    auto n = integer(value, 320, 8192);
    if (!n || *n % 2 != 0) return std::nullopt;
    return n;
}

std::optional<int> member(const json& object, const char* key, int min, int max) {
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : integer(*it, min, max);
}

std::optional<int> dimensionOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : dimension(*it);
}

std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

std::size_t utf16Units(const std::string& text) {
    std::u32string scalars;
    if (!decodeUtf8(text, scalars)) return std::numeric_limits<std::size_t>::max();
    std::size_t units = 0;
    for (char32_t c : scalars) units += c > 0xFFFF ? 2 : 1;
    return units;
}

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

bool validate(const json& v, std::string* error) {
    if (!v.is_object()) return fail(error, "Invalid display request JSON.");
    std::set<std::string> expected{"version",        "deviceId",      "deviceName",     "nativeWidth",
                                   "nativeHeight",   "modes",         "selectedWidth",  "selectedHeight",
                                   "selectedFps",    "selectedProfile", "zoomPercent"};
    if (member(v, "version", 3, 5)) expected.insert("geometries");
    if (keysOf(v) != expected || !member(v, "version", 1, 5))
        return fail(error, "Unsupported display request version or fields.");

    const auto& id = v.at("deviceId");
    const auto& name = v.at("deviceName");
    if (!id.is_string() || !Uuid::parse(id.get<std::string>()) || !name.is_string() ||
        utf16Units(name.get<std::string>()) > 80)
        return fail(error, "Invalid device identity.");

    const auto nativeWidth = dimensionOf(v, "nativeWidth"), nativeHeight = dimensionOf(v, "nativeHeight");
    if (!nativeWidth || !nativeHeight || std::int64_t{*nativeWidth} * *nativeHeight > maximumPixels)
        return fail(error, "Unsupported native display size.");

    const auto& modes = v.at("modes");
    if (!modes.is_array() || modes.empty() || modes.size() > 24) return fail(error, "Invalid supported display modes.");
    bool matched = false;
    for (const auto& mode : modes) {
        if (!mode.is_object() || keysOf(mode) != std::set<std::string>{"width", "height", "fps", "profile"})
            return fail(error, "Invalid supported display mode.");
        const auto w = dimensionOf(mode, "width"), h = dimensionOf(mode, "height");
        const auto& profile = mode.at("profile");
        if (!w || !h || *w > DisplayRequest::maximumModeAxis(*nativeWidth) ||
            *h > DisplayRequest::maximumModeAxis(*nativeHeight) || !member(mode, "fps", 30, 1000) ||
            !profile.is_string() || (profile != "high" && profile != "baseline"))
            return fail(error, "Invalid supported display mode.");
        if (mode.at("width") == v.at("selectedWidth") && mode.at("height") == v.at("selectedHeight") &&
            mode.at("fps") == v.at("selectedFps") && profile == v.at("selectedProfile"))
            matched = true;
    }

    const auto selectedWidth = dimensionOf(v, "selectedWidth"), selectedHeight = dimensionOf(v, "selectedHeight");
    const auto zoom = member(v, "zoomPercent", 100, 250);
    if (!matched || !selectedWidth || !selectedHeight || !member(v, "selectedFps", 30, 1000) || !zoom ||
        !DisplayRequest::zoomSupported(*zoom))
        return fail(error, "Selected mode is not supported by this device.");
    if (*zoom == 200 && (*selectedWidth % 4 != 0 || *selectedHeight % 4 != 0))
        return fail(error, "This resolution cannot use 200% zoom.");

    if (*member(v, "version", 1, 5) > 2) {
        const auto& geometries = v.at("geometries");
        if (!geometries.is_array() || geometries.empty() || geometries.size() > 8)
            return fail(error, "Invalid display geometries.");
        bool selected = false;
        for (const auto& g : geometries) {
            auto geometry = DisplayRequest::geometry(g, *zoom);
            if (!geometry) return fail(error, "Invalid display geometry.");
            if (geometry->width == *selectedWidth && geometry->height == *selectedHeight) selected = true;
        }
        if (!selected) return fail(error, "Selected size is not an advertised geometry.");
    }
    return true;
}

}  // namespace

std::optional<DisplayGeometry> DisplayRequest::geometry(const json& g, int zoom) {
    if (!g.is_object() || keysOf(g) != std::set<std::string>{"screen", "rotation", "width", "height"}) return std::nullopt;
    const auto& screen = g.at("screen");
    if (!screen.is_string() || (screen != "main" && screen != "cover" && screen != "inner")) return std::nullopt;
    const auto rotation = member(g, "rotation", 0, 270);
    const auto w = dimensionOf(g, "width"), h = dimensionOf(g, "height");
    if (!rotation || *rotation % 90 != 0 || !w || !h || std::int64_t{*w} * *h > maximumPixels) return std::nullopt;
    if (zoom == 200 && (*w % 4 != 0 || *h % 4 != 0)) return std::nullopt;
    return DisplayGeometry{screen.get<std::string>(), *rotation, *w, *h};
}

std::optional<DisplayRequest> DisplayRequest::parsePacket(ByteView packet, std::string* error) {
    if (packet.size() < 2 || packet.size() > maximumPacket || packet[0] != requestType) {
        fail(error, "Display request missing or too large. Update both apps.");
        return std::nullopt;
    }
    json values = json::parse(packet.begin() + 1, packet.end(), nullptr, false);
    if (values.is_discarded()) {
        fail(error, "Invalid display request JSON.");
        return std::nullopt;
    }
    if (!validate(values, error)) return std::nullopt;
    return DisplayRequest(std::move(values));
}

int DisplayRequest::version() const { return *integer(values_.at("version"), 1, 5); }
int DisplayRequest::width() const { return *dimension(values_.at("selectedWidth")); }
int DisplayRequest::height() const { return *dimension(values_.at("selectedHeight")); }
int DisplayRequest::fps() const { return *integer(values_.at("selectedFps"), 30, 1000); }
int DisplayRequest::zoom() const { return *integer(values_.at("zoomPercent"), 100, 250); }
std::string DisplayRequest::profile() const { return values_.at("selectedProfile").get<std::string>(); }
std::string DisplayRequest::deviceID() const { return asciiLowercased(values_.at("deviceId").get<std::string>()); }
std::string DisplayRequest::deviceName() const { return values_.at("deviceName").get<std::string>(); }
int DisplayRequest::nativeWidth() const { return *dimension(values_.at("nativeWidth")); }
int DisplayRequest::nativeHeight() const { return *dimension(values_.at("nativeHeight")); }

std::vector<DisplayGeometry> DisplayRequest::geometries() const {
    std::vector<DisplayGeometry> list;
    if (!supportsGeometryUpdates()) return list;
    for (const auto& g : values_.at("geometries")) list.push_back(*geometry(g, zoom()));
    return list;
}

Bytes DisplayRequest::configurationPacket(std::uint32_t width, std::uint32_t height, bool inputEnabled) const {
    Bytes packet(12, 0);
    packet[0] = configurationType;
    storeBigEndian(packet.data() + 1, static_cast<std::uint16_t>(width));
    storeBigEndian(packet.data() + 3, static_cast<std::uint16_t>(height));
    packet[5] = 0x01;
    packet[6] = inputEnabled ? 1 : 0;
    packet[7] = 0x01;
    packet[8] = supportsFling() ? 0x07 : 0x01;
    storeBigEndian(packet.data() + 9, static_cast<std::uint16_t>(fps()));
    packet[11] = profile() == "high" ? 1 : 2;
    const std::size_t length = version() >= 5 ? 12 : supportsGeometryUpdates() ? 9 : supportsSurfaceRefresh() ? 8 : 7;
    packet.resize(length);
    return packet;
}

Bytes DisplayRequest::configurationPacket(bool inputEnabled) const {
    return configurationPacket(static_cast<std::uint32_t>(width()), static_cast<std::uint32_t>(height()), inputEnabled);
}

std::uint32_t DisplayRequest::surfaceRefreshSerial(ByteView packet) const {
    if (!supportsSurfaceRefresh() || packet.size() != 5 || packet[0] != surfaceRefreshType) return 0;
    return loadBigEndian<std::uint32_t>(packet.data() + 1);
}

std::optional<DisplayGeometry> DisplayRequest::geometryUpdate(ByteView packet) const {
    if (!supportsGeometryUpdates() || packet.size() != 8 || packet[0] != geometryUpdateType || packet[1] != 0x01 ||
        packet[2] > 2 || packet[3] > 3)
        return std::nullopt;
    const json g = {{"screen", screenNames[packet[2]]},
                    {"rotation", packet[3] * 90},
                    {"width", loadBigEndian<std::uint16_t>(packet.data() + 4)},
                    {"height", loadBigEndian<std::uint16_t>(packet.data() + 6)}};
    return geometry(g, zoom());
}

bool DisplayRequest::allows(int w, int h) const {
    if (w == width() && h == height()) return true;
    for (const auto& g : geometries())
        if (g.width == w && g.height == h) return true;
    return false;
}

bool DisplayRequest::isCompatible(const DisplayRequest& other) const {
    return deviceID() == other.deviceID() && allows(other.width(), other.height()) && fps() == other.fps() &&
           zoom() == other.zoom() && profile() == other.profile();
}

}  // namespace tandril::extend
