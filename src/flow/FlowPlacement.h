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
// helper uses: its frame, the display side it hangs on and the stretch of that side it shares.
namespace tandril::flow {

struct FlowPlacement {
    std::uint32_t displayID = 0;
    std::string edge;  // "right", "bottom", "left", "top"; empty when no display side touches it
    Rect anchorBounds;
    Rect virtualBounds;
    double overlapStart = 0;
    double overlapEnd = 0;
    bool usedSaved = false;
    // The physical screens the device may border.
    std::vector<FlowNeighbourDisplay> displays;
};

// The key of a Duzu session's presence record in the arrangement store.
std::string flowPresenceKey(const std::string& deviceID);

// Another running Duzu device, from its presence record: its id and size in points.
struct FlowPresentDevice {
    std::string id;
    DisplayArrangement::Size size;
};

// The resolution proper, every input given: the profile, the store's whole content, the screens
// (the main one marked) and the other present devices. None without a positive zoom or a device
// id, or when the solver finds no spot.
std::optional<FlowPlacement> resolvePlacementFixture(const FlowProfile& profile, const nlohmann::json& suite,
                                                     const std::vector<DisplayArrangement::Screen>& screens,
                                                     const std::vector<FlowPresentDevice>& present);

// Against the live system: the physical screens, the store read afresh, the presence records of
// other live Duzu processes.
std::optional<FlowPlacement> resolvePlacement(const FlowProfile& profile, display::DisplaySystem& displays,
                                              const UserDefaults& store);

}  // namespace tandril::flow
