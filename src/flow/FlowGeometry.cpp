#include "flow/FlowGeometry.h"

#include <algorithm>
#include <cmath>

namespace tandril::flow {

std::uint8_t edgeWire(Edge edge) { return static_cast<std::uint8_t>(edge); }

std::optional<Edge> edgeFromWire(std::uint8_t wire) {
    if (wire > 3) return std::nullopt;
    return static_cast<Edge>(wire);
}

double edgePosition(Point p, const Rect& bounds, Edge edge) {
    if (edge == Edge::left || edge == Edge::right) return (p.y - bounds.minY()) / bounds.height;
    return (p.x - bounds.minX()) / bounds.width;
}

bool crossing(Point current, Point previous, const Rect& bounds, Edge edge, Segment segment) {
    constexpr double band = 3;
    if (bounds.contains(current)) {
        if (!segment.contains(edgePosition(current, bounds, edge))) return false;
        switch (edge) {
            case Edge::left: return current.x <= bounds.minX() + band && current.x < previous.x;
            case Edge::right: return current.x >= bounds.maxX() - band && previous.x < current.x;
            case Edge::top: return current.y <= bounds.minY() + band && current.y < previous.y;
            case Edge::bottom: return current.y >= bounds.maxY() - band && previous.y < current.y;
        }
        return false;
    }
    if (bounds.contains(previous)) {
        if (!segment.contains(edgePosition(current, bounds, edge))) return false;
        switch (edge) {
            case Edge::left: return current.x < bounds.minX();
            case Edge::right: return current.x >= bounds.maxX();
            case Edge::top: return current.y < bounds.minY();
            case Edge::bottom: return current.y >= bounds.maxY();
        }
    }
    return false;
}

FlowGate fixedGate(const Configuration& config, const Rect& displayBounds) {
    return FlowGate{config.displayID, displayBounds, config.edge, {config.segmentStart, config.segmentEnd}, {}};
}

std::optional<FlowGate> anchorGate(std::uint32_t displayID, const std::string& edgeText, const Rect& anchorBounds,
                                   double overlapStart, double overlapEnd) {
    const auto edge = edgeNamed(edgeText);
    if (!edge) return std::nullopt;
    const bool vertical = *edge == Edge::left || *edge == Edge::right;
    const double start = vertical ? anchorBounds.minY() : anchorBounds.minX();
    const double length = vertical ? anchorBounds.height : anchorBounds.width;
    if (!(length > 0)) return std::nullopt;
    const double lower = (overlapStart - start) / length;
    const double upper = (overlapEnd - start) / length;
    // A device that does not overlap its anchor along the edge gives a reversed stretch: no gate.
    if (!std::isfinite(lower) || !std::isfinite(upper) || lower > upper) return std::nullopt;
    return FlowGate{displayID, anchorBounds, *edge, {lower, upper}, {}};
}

std::uint16_t edgeFraction(double fraction) {
    if (std::isnan(fraction)) fraction = 0.5;
    fraction = std::clamp(fraction, 0.0, 1.0);
    return static_cast<std::uint16_t>(std::round(fraction * 65535));
}

}  // namespace tandril::flow
