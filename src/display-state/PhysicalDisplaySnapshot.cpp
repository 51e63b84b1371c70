#include "display-state/PhysicalDisplaySnapshot.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "display-state/DisplayStateWords.h"
#include "platform/crypto/Crypto.h"

namespace tandril::displaystate {
namespace {

constexpr std::size_t maximumProfileBytes = 16777216;
constexpr std::uint32_t maximumGammaSamples = 16384;

std::string digestHex(ByteView bytes) {
    const auto digest = crypto::sha256(bytes);
    return toHex(digest);
}

std::uint32_t bigEndian(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

json profileObservation(const std::optional<display::ColorProfile>& profile) {
    if (!profile) return unavailable("ColorSync did not return the active display profile");
    if (!profile->data || profile->data->empty() || profile->data->size() > maximumProfileBytes)
        return unavailable("Profile bytes absent or exceed 16 MiB diagnostic limit");
    return available({{"name", profileName(profile->description)}, {"sha256", digestHex(*profile->data)}});
}

json colorimetryObservation(const std::optional<display::ColorProfile>& profile) {
    if (!profile) return unavailable("ColorSync did not return the active display profile");
    if (!profile->data) return unavailable("Profile bytes absent");
    auto digest = colorimetryDigest(*profile->data);
    if (!digest) return unavailable("Profile too small or too large");
    return available(*digest);
}

json hdrObservation(display::DisplaySystem& system, display::DisplayID id) {
    using display::HdrFunction;
    if (!system.hasHdrFunction(HdrFunction::supported) || !system.hasHdrFunction(HdrFunction::enabled))
        return unavailable("SkyLight HDR query unavailable");
    const bool supported = system.hdrSupported(id);
    const bool enabled = supported && system.hdrEnabled(id);
    return available({{"supported", supported}, {"enabled", enabled ? 1 : 0}});
}

json gammaObservation(display::DisplaySystem& system, display::DisplayID id) {
    const std::uint32_t capacity = system.gammaCapacity(id);
    if (capacity == 0 || capacity > maximumGammaSamples)
        return unavailable("Gamma readback unsupported or exceeds 16384 samples");
    display::GammaTable table;
    try {
        table = system.gamma(id, capacity);
    } catch (const std::bad_alloc&) {
        return unavailable("Gamma readback allocation failed");
    }
    const std::uint32_t n = table.samples;
    if (table.error != 0 || n == 0 || n > capacity || table.red.size() < n || table.green.size() < n ||
        table.blue.size() < n) {
        json failed = unavailable("Gamma readback failed or returned no samples");
        failed["cgError"] = table.error;
        return failed;
    }
    Bytes samples;
    samples.reserve(12 * static_cast<std::size_t>(n));
    for (const auto* channel : {&table.red, &table.green, &table.blue})
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint8_t raw[4];
            std::memcpy(raw, &(*channel)[i], 4);  // the machine's byte order (little-endian)
            samples.insert(samples.end(), raw, raw + 4);
        }
    return available({{"samples", n}, {"sha256", digestHex(samples)}});
}

json edrObservation(display::DisplaySystem& system, display::DisplayID id, bool edr) {
    if (!edr) return unavailable("AppKit EDR observation disabled");
    if (!onMainThread()) return unavailable("EDR requires main-thread AppKit observation");
    auto headroom = system.edrHeadroom(id);
    if (!headroom || !std::isfinite(*headroom) || *headroom < 1) return unavailable("No matching NSScreen or EDR API");
    return available(*headroom);
}

json entry(display::DisplaySystem& system, display::DisplayID id, bool edr) {
    json display = json::object();
    auto mode = system.currentMode(id);
    const display::Rect bounds = system.bounds(id);
    const display::DisplayID source = system.mirrorsDisplay(id);
    display["edrHeadroom"] = edrObservation(system, id, edr);
    auto profile = system.profile(id);
    display["profile"] = profileObservation(profile);
    display["colorimetry"] = colorimetryObservation(system.profile(id));  // opened twice, as each reading stands alone
    display["hdr"] = hdrObservation(system, id);
    display["gamma"] = gammaObservation(system, id);
    display["main"] = available(system.isMain(id) ? 1 : 0);
    display["displayID"] = id;
    display["builtin"] = system.builtin(id) ? 1 : 0;
    display["active"] = system.active(id) ? 1 : 0;
    display["mode"] = mode ? available(modeValues(*mode)) : unavailable("No readable display mode");
    display["origin"] = available({{"x", bounds.x}, {"y", bounds.y}});
    std::string target = "none";
    if (source != 0) target = system.uuid(source).value_or("unavailable");
    display["mirror"] = available({{"inMirrorSet", system.inMirrorSet(id) ? 1 : 0}, {"targetUUID", target}});
    return display;
}

}  // namespace

json available(json value) { return {{"status", "available"}, {"value", std::move(value)}}; }
json unavailable(std::string_view reason) { return {{"status", "unavailable"}, {"reason", reason}}; }

bool onMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

json modeValues(const display::Mode& mode) {
    return {{"logicalWidth", mode.logicalWidth},
            {"logicalHeight", mode.logicalHeight},
            {"pixelWidth", mode.pixelWidth},
            {"pixelHeight", mode.pixelHeight},
            {"refreshHz", mode.refreshHz}};
}

std::string profileName(const std::string& description) {
    std::size_t units = 0, at = 0;
    while (at < description.size()) {
        const auto lead = static_cast<unsigned char>(description[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        const std::size_t cost = length == 4 ? 2 : 1;  // a scalar beyond U+FFFF takes two UTF-16 units
        if (units + cost > 128 || at + length > description.size()) break;
        units += cost;
        at += length;
    }
    return description.substr(0, at);
}

std::optional<std::string> colorimetryDigest(ByteView profile) {
    if (profile.size() < 132 || profile.size() > maximumProfileBytes) return std::nullopt;
    Bytes buffer(profile.begin(), profile.end());
    std::memset(&buffer[24], 0, 12);  // creation date and time
    std::memset(&buffer[84], 0, 16);  // profile id
    const std::uint32_t count = bigEndian(buffer, 128);
    for (std::uint32_t i = 0; i < count && buffer.size() >= 144 + 12 * static_cast<std::size_t>(i); ++i) {
        const std::size_t at = 132 + 12 * static_cast<std::size_t>(i);
        const std::size_t offset = bigEndian(buffer, at + 4), size = bigEndian(buffer, at + 8);
        const bool text = std::memcmp(&buffer[at], "desc", 4) == 0 || std::memcmp(&buffer[at], "dscm", 4) == 0 ||
                          std::memcmp(&buffer[at], "cprt", 4) == 0;
        if (text && offset <= buffer.size() && size <= buffer.size() - offset)
            std::memset(buffer.data() + offset, 0, size);
    }
    return digestHex(buffer);
}

display::DisplayID displayForUUID(display::DisplaySystem& system, const std::string& uuid) {
    auto list = system.onlineDisplays(onlineDisplayCapacity);
    if (list.error != 0) return 0;
    for (auto id : list.ids)
        if (system.uuid(id) == uuid) return id;
    return 0;
}

json physicalDisplaySnapshot(display::DisplaySystem& system, bool edr) {
    json snapshot = {{"schema", schema},
                     {"scope", scope},
                     {"edrMeaning", edrMeaning},
                     {"displays", json::object()},
                     {"status", "available"}};
    snapshot["timestamp"] =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto list = system.onlineDisplays(onlineDisplayCapacity);
    if (list.error != 0) {
        snapshot["status"] = "unavailable";
        snapshot["reason"] = "CGGetOnlineDisplayList failed";
        snapshot["cgError"] = list.error;
        return snapshot;
    }
    if (list.ids.size() == onlineDisplayCapacity) snapshot["enumerationLimitReached"] = true;
    unsigned missing = 0;
    for (auto id : list.ids) {
        if (system.vendorNumber(id) == excludedVendor) continue;
        auto uuid = system.uuid(id);
        if (!uuid) {
            ++missing;
            continue;
        }
        snapshot["displays"][*uuid] = entry(system, id, edr);
    }
    if (missing > 0) {
        snapshot["missingUUIDCount"] = missing;
        snapshot["status"] = "partial";
    }
    if (snapshot["displays"].empty()) {
        snapshot["status"] = "unavailable";
        snapshot["reason"] = noEligibleDisplays;
    }
    return snapshot;
}

}  // namespace tandril::displaystate
