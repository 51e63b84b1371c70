#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flow/FlowGeometry.h"
#include "platform/common/Bytes.h"

// The device's own edges in the arrangement: the stretches of its frame that touch a neighbouring
// display, stand-in display or other device, told to the device (packet 0x12) so the pointer can
// leave through them (packet 0x88).
namespace tandril::flow {

struct Offset {
    double width = 0, height = 0;
    bool operator==(const Offset&) const = default;
};

struct FlowNeighbourEdge {
    std::string side;  // the side of the device frame: "left", "right", "top", "bottom"
    double start = 0, end = 0;  // along the side, global coordinates
    std::optional<std::string> deviceID;  // another Duzu device; none for a display
    std::uint32_t displayID = 0;          // 0 for a device
    Rect bounds;                          // the neighbour's place in the arrangement
    Offset offset{};  // how far its real display lies from that place (a stand-in's only)
    // Where the neighbour really is on the desktop.
    Rect physicalBounds() const { return {bounds.x + offset.width, bounds.y + offset.height, bounds.width, bounds.height}; }
    bool operator==(const FlowNeighbourEdge&) const = default;
};

struct FlowNeighbourDisplay {
    std::uint32_t displayID = 0;
    Rect bounds;
    bool operator==(const FlowNeighbourDisplay&) const = default;
};

struct FlowNeighbourDevice {
    std::string id;
    Rect frame;
    bool operator==(const FlowNeighbourDevice&) const = default;
};

// The virtual display of another device that takes a place in the arrangement beside this device:
// where the arrangement puts it and where it really is among the desktop's displays.
struct FlowStandIn {
    std::uint32_t displayID = 0;
    Rect logical;
    Rect physical;
    bool operator==(const FlowStandIn&) const = default;
};

// One gate on a real screen's edge that leads onto a stand-in display.
struct FlowStandInGate {
    std::uint32_t displayID = 0;
    Rect bounds;
    Edge edge = Edge::right;
    Segment segment;
};

namespace FlowDeviceEdges {

inline constexpr std::uint8_t exitsOpcode = 0x12;
inline constexpr std::uint8_t exitOpcode = 0x88;
inline constexpr std::size_t maxExits = 8;

// What touches the frame, one edge each: the displays (less those a stand-in represents) in input
// order, the stand-ins in input order, then the devices by id.
std::vector<FlowNeighbourEdge> neighbours(const Rect& frame, const std::vector<FlowNeighbourDisplay>& displays,
                                          const std::vector<FlowNeighbourDevice>& devices = {},
                                          const std::vector<FlowStandIn>& standIns = {});
// The gate on a display neighbour's facing edge; none for a device or an empty extent.
std::optional<std::pair<Edge, Segment>> gate(const FlowNeighbourEdge& neighbour);
// The gates on the real screens' edges that touch a stand-in's display.
std::vector<FlowStandInGate> standInGates(const FlowStandIn& standIn, const std::vector<FlowNeighbourDisplay>& screens);
Bytes exitsPacket(const Rect& frame, const std::vector<FlowNeighbourEdge>& edges);
// The neighbour edge an exit packet leaves through and the point on the frame's border.
std::optional<std::pair<FlowNeighbourEdge, Point>> exit(ByteView packet, const Rect& frame,
                                                        const std::vector<FlowNeighbourEdge>& edges);
// Where a pointer handed over from another device at `point` enters the device: the wire value of
// the desktop edge crossed (its left side is entered through a right edge) and the fraction along
// the side; none when the point is not at the frame's border.
std::optional<std::pair<std::uint8_t, double>> entry(Point point, const Rect& frame, double slack = 2);
// Where the pointer lands beyond the edge, `inset` points into the neighbour, on its real display.
Point landing(Point point, const FlowNeighbourEdge& edge, double inset = 8);

}  // namespace FlowDeviceEdges

}  // namespace tandril::flow
