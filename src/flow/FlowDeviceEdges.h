#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flow/FlowGeometry.h"
#include "platform/common/Bytes.h"

// The device's own edges in the arrangement: the stretches of its frame that touch a neighbouring
// display, told to the device (packet 0x12) so the pointer can leave through them (packet 0x88).
namespace tandril::flow {

struct FlowNeighbourEdge {
    std::string side;  // the side of the device frame: "left", "right", "top", "bottom"
    double start = 0, end = 0;  // along the side, global coordinates
    std::optional<std::string> deviceID;
    std::uint32_t displayID = 0;
    Rect bounds;
    bool operator==(const FlowNeighbourEdge&) const = default;
};

struct FlowNeighbourDisplay {
    std::uint32_t displayID = 0;
    Rect bounds;
};

namespace FlowDeviceEdges {

inline constexpr std::uint8_t exitsOpcode = 0x12;
inline constexpr std::uint8_t exitOpcode = 0x88;
inline constexpr std::size_t maxExits = 8;

// The displays touching the frame, one edge each, in input order.
std::vector<FlowNeighbourEdge> neighbours(const Rect& frame, const std::vector<FlowNeighbourDisplay>& displays);
// The gate on a display neighbour's facing edge; none for a device or an empty extent.
std::optional<std::pair<Edge, Segment>> gate(const FlowNeighbourEdge& neighbour);
Bytes exitsPacket(const Rect& frame, const std::vector<FlowNeighbourEdge>& edges);
// The neighbour edge an exit packet leaves through and the point on the frame's border.
std::optional<std::pair<FlowNeighbourEdge, Point>> exit(ByteView packet, const Rect& frame,
                                                        const std::vector<FlowNeighbourEdge>& edges);
// Where a pointer handed over from another device at `point` enters the device: the wire value of
// the desktop edge crossed (its left side is entered through a right edge) and the fraction along
// the side; none when the point is not at the frame's border.
std::optional<std::pair<std::uint8_t, double>> entry(Point point, const Rect& frame, double slack = 2);
// Where the pointer lands beyond the edge, `inset` points into the neighbour.
Point landing(Point point, const FlowNeighbourEdge& edge, double inset = 8);

}  // namespace FlowDeviceEdges

}  // namespace tandril::flow
