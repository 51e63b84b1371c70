#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extend/DisplayArrangement.h"
#include "flow/FlowDeviceEdges.h"
#include "flow/FlowGeometry.h"
#include "flow/FlowPackets.h"

namespace tandril::display {
class DisplaySystem;
}

// Where the device sits in the shared display arrangement, from the arrangement solver the extend
// helper uses: its frame, the display side it hangs on and the stretch of that side it shares, and
// everything it borders.
namespace tandril::flow {

struct FlowPlacement {
    struct Display {
        std::uint32_t displayID = 0;
        Rect bounds;
        bool screen = false;  // a physical screen; else another device's virtual display
        bool operator==(const Display&) const = default;
    };

    std::uint32_t displayID = 0;
    std::string edge;  // "right", "bottom", "left", "top"; empty when no display side touches it
    Rect anchorBounds;
    Rect virtualBounds;
    double overlapStart = 0;
    double overlapEnd = 0;
    bool usedSaved = false;
    // Every display the device may border: the physical screens, then the virtual displays of
    // other devices.
    std::vector<Display> displays;
    // The other running Duzu devices the solver placed, with their frames.
    std::vector<FlowNeighbourDevice> devices;
    // Virtual displays of other devices whose arrangement hangs on this device.
    std::vector<FlowStandIn> standIns;
};

// The physical screens of a placement.
std::vector<FlowNeighbourDisplay> flowScreens(const FlowPlacement& placement);
// The neighbour edges around the placement's frame: its displays, devices and stand-ins.
std::vector<FlowNeighbourEdge> placementNeighbours(const FlowPlacement& placement);

// The key of a Duzu session's presence record in the arrangement store.
std::string flowPresenceKey(const std::string& deviceID);

// Another running Duzu device, from its presence record: its id and size in points.
struct FlowPresentDevice {
    std::string id;
    DisplayArrangement::Size size;
};

// The resolution proper, every input given: the profile, the store's whole content, the screens
// (the main one marked), the live virtual displays of other devices and the other present Duzu
// devices. None without a positive zoom or a device id, or when the solver finds no spot.
std::optional<FlowPlacement> resolveArrangementFixture(const FlowProfile& profile, const nlohmann::json& suite,
                                                       const std::vector<DisplayArrangement::Screen>& screens,
                                                       const std::vector<DisplayArrangement::LiveDeviceDisplay>& live,
                                                       const std::vector<FlowPresentDevice>& present);
// The same with neither live displays nor present devices.
std::optional<FlowPlacement> resolvePlacementFixture(const FlowProfile& profile, const nlohmann::json& suite,
                                                     const std::vector<DisplayArrangement::Screen>& screens);

// Against the live system: the physical screens, the store read afresh, the virtual displays of
// the devices the store knows, the presence records of other live Duzu processes.
std::optional<FlowPlacement> resolvePlacement(const FlowProfile& profile, display::DisplaySystem& displays,
                                              const UserDefaults& store);

}  // namespace tandril::flow
