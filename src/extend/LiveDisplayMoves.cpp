#include <cmath>
#include <limits>

#include "extend/DisplayArrangement.h"
#include "platform/common/Ascii.h"
#include "platform/crypto/Crypto.h"

namespace tandril {
namespace {

constexpr std::size_t displayListCapacity = 32;

std::uint32_t word(const crypto::Digest& digest, std::size_t i) {
    const std::uint32_t value = static_cast<std::uint32_t>(digest[i]) | static_cast<std::uint32_t>(digest[i + 1]) << 8 |
                                static_cast<std::uint32_t>(digest[i + 2]) << 16 |
                                static_cast<std::uint32_t>(digest[i + 3]) << 24;
    return value == 0 ? 1 : value;
}

// An EDID's product code has 16 bits, so a display published through one carries the low half of
// the model number: compare that half.
bool sameModel(std::uint32_t shown, std::uint32_t model) { return (shown & 0xFFFF) == (model & 0xFFFF); }

}  // namespace

std::pair<std::uint32_t, std::uint32_t> DisplayArrangement::virtualDisplayNumbers(const std::string& deviceID) {
    const auto digest = crypto::sha256(asBytes(asciiLowercased(deviceID)));
    return {word(digest, 0), word(digest, 4)};
}

std::vector<DisplayArrangement::Screen> DisplayArrangement::screens(display::DisplaySystem& system) {
    std::vector<Screen> list;
    auto active = system.activeDisplays(displayListCapacity);
    if (active.error != 0) return list;
    const display::DisplayID main = system.mainDisplay();
    for (auto id : active.ids) {
        if (system.vendorNumber(id) == virtualVendor) continue;
        auto uuid = system.uuid(id);
        if (!uuid) continue;
        list.push_back({*uuid, id, system.bounds(id), id == main});
    }
    return list;
}

std::optional<display::DisplayID> DisplayArrangement::virtualDisplay(display::DisplaySystem& system,
                                                                     const std::optional<std::string>& deviceID,
                                                                     bool online) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> numbers;
    if (deviceID) numbers = virtualDisplayNumbers(*deviceID);
    auto list = online ? system.onlineDisplays(displayListCapacity) : system.activeDisplays(displayListCapacity);
    if (list.error != 0) return std::nullopt;
    for (auto id : list.ids) {
        if (system.vendorNumber(id) != virtualVendor) continue;
        if (numbers && (system.serialNumber(id) != numbers->first || !sameModel(system.modelNumber(id), numbers->second)))
            continue;
        return id;
    }
    return std::nullopt;
}

void DisplayArrangement::moveLiveDisplay(display::DisplaySystem& system, const std::string& deviceID, double x, double y) {
    auto id = virtualDisplay(system, deviceID, false);
    if (!id) return;
    const double rx = std::round(x), ry = std::round(y);  // halves away from zero
    constexpr double low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
    if (!(rx >= low && rx <= high && ry >= low && ry <= high)) return;  // no such origin (or not a number)
    auto configuration = system.beginConfiguration();
    if (!configuration) return;
    configuration->setOrigin(*id, static_cast<std::int32_t>(rx), static_cast<std::int32_t>(ry));
    if (configuration->complete(display::Configuration::Scope::permanent) != 0) configuration->cancel();
}

}  // namespace tandril

namespace tandril {

std::vector<DisplayArrangement::LiveDeviceDisplay> DisplayArrangement::liveDeviceDisplays(
    display::DisplaySystem& system, const std::vector<std::string>& knownIDs, std::optional<display::DisplayID> excluded) {
    std::vector<LiveDeviceDisplay> live;
    auto active = system.activeDisplays(32);
    if (active.error != 0) return live;
    std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> known;
    for (const auto& id : knownIDs) known.emplace_back(asciiLowercased(id), virtualDisplayNumbers(id));
    for (auto id : active.ids) {
        if (excluded && id == *excluded) continue;
        if (system.vendorNumber(id) != virtualVendor) continue;
        const std::uint32_t serial = system.serialNumber(id), model = system.modelNumber(id);
        // Two ids with the same numbers cannot be told apart: the first known one wins.
        std::string name = "display:" + std::to_string(id);
        for (const auto& [device, theirs] : known)
            if (theirs.first == serial && sameModel(model, theirs.second)) {
                name = device;
                break;
            }
        live.push_back({std::move(name), system.bounds(id), id});
    }
    return live;
}

}  // namespace tandril
