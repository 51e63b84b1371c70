#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flow/FlowConfiguration.h"
#include "platform/input/InputTap.h"

// Where the pointer may leave this computer for the device, and when a movement does.
namespace tandril::flow {

using Point = input::Point;

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // Low edges belong to the rectangle, high edges do not; an empty one holds nothing.
    bool contains(Point p) const { return width > 0 && height > 0 && p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool operator==(const Rect&) const = default;
};

std::uint8_t edgeWire(Edge edge);
std::optional<Edge> edgeFromWire(std::uint8_t wire);

struct Segment {
    double lower = 0, upper = 1;
    bool contains(double p) const { return lower <= p && p <= upper; }
};

struct FlowGate {
    std::uint32_t displayID = 0;
    Rect bounds;
    Edge edge = Edge::right;
    Segment segment;
    Point shift;  // a point of bounds minus shift is the same point in the arrangement
};

// The point's fraction along the edge of the rectangle; not clamped, not finite for an empty edge.
double edgePosition(Point p, const Rect& bounds, Edge edge);
// Whether moving from previous to current pushes out through the edge within the segment.
bool crossing(Point current, Point previous, const Rect& bounds, Edge edge, Segment segment);

// The gate of the fixed geometry: the configured display's edge and stretch.
FlowGate fixedGate(const Configuration& config, const Rect& displayBounds);
// The one gate on the anchor display of a placement without neighbour gates; none when the edge
// is no edge name, the anchor has no extent along it, or the overlap is not a stretch of it.
std::optional<FlowGate> anchorGate(std::uint32_t displayID, const std::string& edge, const Rect& anchorBounds,
                                   double overlapStart, double overlapEnd);

// The enter packet's position: the fraction times 65535, rounded half away from zero; a fraction
// that is not a number enters at the middle of the edge.
std::uint16_t edgeFraction(double fraction);

}  // namespace tandril::flow
