#include "app/display/DisplayModeInventory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "platform/common/Ascii.h"
#include "platform/crypto/Uuid.h"
#include "platform/common/JsonFields.h"

namespace tandril {
namespace {

using Code = DisplayModeInventory::Rejection::Code;
using json = nlohmann::json;

constexpr std::array<std::pair<Code, std::string_view>, 15> codes{{
    {Code::tooLarge, "payload-too-large"},
    {Code::notJSON, "not-json"},
    {Code::version, "version"},
    {Code::deviceID, "device-id"},
    {Code::nativeSize, "native-size"},
    {Code::zoom, "zoom"},
    {Code::route, "route"},
    {Code::phase, "phase"},
    {Code::modeCount, "mode-count"},
    {Code::modeInvalid, "mode-invalid"},
    {Code::modeDuplicate, "mode-duplicate"},
    {Code::modeBeyondScreen, "mode-beyond-screen"},
    {Code::wifiRate, "wifi-rate"},
    {Code::selectedNotOffered, "selected-not-offered"},
    {Code::wrongRoute, "wrong-route"},
}};

std::string messageFor(Code code) {
    if (code == Code::wrongRoute)
        return "This Android answered for the other connection (cable or Wi-Fi). Stop External Display and start it again.";
    return "This Android sent display settings the Mac cannot read (" +
           std::string(DisplayModeInventory::Rejection::rawValue(code)) +
           "). Update Tandril on both, then start External Display again.";
}

std::optional<std::int64_t> integerMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return jsonInteger(*it);
}

std::optional<DisplayModeChoice> validMode(const json& object, const char* width, const char* height, const char* fps,
                                           const char* profile) {
    auto w = integerMember(object, width);
    auto h = integerMember(object, height);
    auto f = integerMember(object, fps);
    auto p = jsonText(object, profile);
    if (!w || !h || !f || !p) return std::nullopt;
    DisplayModeChoice mode{*w, *h, *f, *p};
    if (!mode.valid()) return std::nullopt;
    return mode;
}

}  // namespace

DisplayModeInventory::Rejection::Rejection(Code code)
    : std::runtime_error(messageFor(code)), code_(code), message_(messageFor(code)) {}

std::string_view DisplayModeInventory::Rejection::rawValue(Code code) {
    for (const auto& [c, raw] : codes)
        if (c == code) return raw;
    return {};
}

std::optional<DisplayModeInventory::Rejection::Code> DisplayModeInventory::Rejection::fromRaw(std::string_view raw) {
    for (const auto& [c, text] : codes)
        if (text == raw) return c;
    return std::nullopt;
}

DisplayModeInventory DisplayModeInventory::check(std::string_view report) {
    if (report.size() > maximumReportBytes) throw Rejection(Code::tooLarge);
    json root = json::parse(report, nullptr, false);
    if (root.is_discarded() || !root.is_object()) throw Rejection(Code::notJSON);

    DisplayModeInventory inventory;
    auto version = integerMember(root, "version");
    if (!version || *version < 1 || *version > 5) throw Rejection(Code::version);
    inventory.version = *version;

    auto device = jsonText(root, "deviceId");
    if (!device || !Uuid::parse(*device)) throw Rejection(Code::deviceID);

    auto width = integerMember(root, "nativeWidth");
    auto height = integerMember(root, "nativeHeight");
    if (!width || !height || *width < 320 || *width > 8192 || *height < 320 || *height > 8192)
        throw Rejection(Code::nativeSize);
    if (*width * *height > 16777216) throw Rejection(Code::nativeSize);

    auto zoom = integerMember(root, "zoomPercent");
    if (!zoom || !DisplayZoom::supported(*zoom)) throw Rejection(Code::zoom);

    auto route = jsonText(root, "route");
    if (!route || (*route != "cable" && *route != "wifi")) throw Rejection(Code::route);
    auto phase = jsonText(root, "phase");
    if (!phase || (*phase != "offered" && *phase != "confirmed")) throw Rejection(Code::phase);

    auto modes = root.find("modes");
    if (modes == root.end() || !modes->is_array() || modes->empty() || modes->size() > 24 ||
        !std::all_of(modes->begin(), modes->end(), [](const json& entry) { return entry.is_object(); }))
        throw Rejection(Code::modeCount);
    for (const json& entry : *modes) {
        auto mode = validMode(entry, "width", "height", "fps", "profile");
        if (!mode) throw Rejection(Code::modeInvalid);
        inventory.modes.push_back(*mode);
    }
    std::set<std::string> seen;
    for (const auto& mode : inventory.modes)
        if (!seen.insert(mode.id()).second) throw Rejection(Code::modeDuplicate);
    for (const auto& mode : inventory.modes)
        if (mode.width > maximumModeAxis(*width) || mode.height > maximumModeAxis(*height))
            throw Rejection(Code::modeBeyondScreen);
    if (*route == "wifi")
        for (const auto& mode : inventory.modes)
            if (mode.fps > 60) throw Rejection(Code::wifiRate);

    auto selected = validMode(root, "selectedWidth", "selectedHeight", "selectedFps", "selectedProfile");
    if (!selected || std::find(inventory.modes.begin(), inventory.modes.end(), *selected) == inventory.modes.end())
        throw Rejection(Code::selectedNotOffered);

    inventory.deviceID = asciiLowercased(*device);
    inventory.nativeWidth = *width;
    inventory.nativeHeight = *height;
    inventory.zoom = *zoom;
    inventory.cable = *route == "cable";
    inventory.selected = *selected;
    inventory.confirmed = *phase == "confirmed";
    return inventory;
}

std::optional<DisplayModeInventory> DisplayModeInventory::decode(std::string_view report) {
    try {
        return check(report);
    } catch (const Rejection&) {
        return std::nullopt;
    }
}

std::vector<DisplayModeChoice> DisplayModeInventory::resolutions() const {
    std::vector<DisplayModeChoice> ordered = modes;
    std::stable_sort(ordered.begin(), ordered.end(), [](const DisplayModeChoice& a, const DisplayModeChoice& b) {
        return a.width * a.height > b.width * b.height;
    });
    std::vector<DisplayModeChoice> result;
    std::set<std::string> kept;
    for (const auto& mode : ordered)
        if (kept.insert(mode.resolution()).second) result.push_back(mode);
    return result;
}

std::vector<std::int64_t> DisplayModeInventory::rates(const DisplayModeChoice& mode) const {
    std::set<std::int64_t> found;
    for (const auto& m : modes)
        if (m.width == mode.width && m.height == mode.height) found.insert(m.fps);
    return {found.begin(), found.end()};
}

std::optional<DisplayModeChoice> DisplayModeInventory::choice(std::int64_t width, std::int64_t height,
                                                              std::int64_t fps) const {
    std::optional<DisplayModeChoice> other;
    for (const auto& m : modes) {
        if (m.width != width || m.height != height || m.fps != fps) continue;
        if (m.profile == "high") return m;
        if (!other) other = m;
    }
    return other;
}

std::optional<DisplayModeChoice> DisplayModeInventory::changingResolution(const DisplayModeChoice& to,
                                                                          const DisplayModeChoice& from) const {
    const auto offered = rates(to);
    if (offered.empty()) return std::nullopt;
    auto has = [&](std::int64_t rate) { return std::find(offered.begin(), offered.end(), rate) != offered.end(); };
    std::int64_t rate;
    if (has(from.fps)) {
        rate = from.fps;
    } else if (has(60)) {
        rate = 60;
    } else {
        auto below = std::find_if(offered.rbegin(), offered.rend(), [](std::int64_t r) { return r <= 60; });
        rate = below != offered.rend() ? *below : offered.front();
    }
    return choice(to.width, to.height, rate);
}

std::string DisplayModeInventory::displayLabel(const DisplayModeChoice& mode) const {
    const bool native = mode.width == nativeWidth && mode.height == nativeHeight;
    if (zoom > 100 && (mode.width * 100) % zoom == 0 && (mode.height * 100) % zoom == 0) {
        const std::string looks = "Looks like " + std::to_string(mode.width * 100 / zoom) + " \u00d7 " +
                                  std::to_string(mode.height * 100 / zoom);
        const double ratio = static_cast<double>(std::min(mode.width, mode.height)) /
                             static_cast<double>(std::max<std::int64_t>(1, std::min(nativeWidth, nativeHeight)));
        if (native) return "Default \u00b7 " + looks;
        if (mode.width > nativeWidth || mode.height > nativeHeight) return "More Space \u00b7 " + looks;
        if (std::fabs(ratio - 0.85) <= 0.06) return "Larger Text \u00b7 " + looks;
        return looks + " (" + mode.resolution() + ")";
    }
    return native ? mode.resolution() + " (Default)" : mode.resolution();
}

std::string DisplayModeInventory::statusSummary(const DisplayModeChoice& mode) const {
    return displayLabel(mode) + " \u00b7 " + std::to_string(mode.fps) + " Hz";
}

}  // namespace tandril
