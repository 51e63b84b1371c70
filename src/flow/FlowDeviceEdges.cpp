#include "flow/FlowDeviceEdges.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/common/BigEndian.h"

namespace tandril::flow::FlowDeviceEdges {

namespace {

constexpr std::array<std::string_view, 4> sides{"left", "right", "top", "bottom"};

std::optional<std::size_t> sideNumber(std::string_view side) {
    for (std::size_t i = 0; i < sides.size(); ++i)
        if (sides[i] == side) return i;
    return std::nullopt;
}

// (min, length) of the frame along a side.
std::pair<double, double> span(std::string_view side, const Rect& frame) {
    if (side == "left" || side == "right") return {frame.minY(), frame.height};
    return {frame.minX(), frame.width};
}

std::uint16_t encode(double value, double min, double length) {
    double fraction = (value - min) / length;
    if (std::isnan(fraction)) fraction = 0;
    return static_cast<std::uint16_t>(std::round(std::clamp(fraction, 0.0, 1.0) * 65535));
}

}  // namespace

std::vector<FlowNeighbourEdge> neighbours(const Rect& frame, const std::vector<FlowNeighbourDisplay>& displays,
                                          const std::vector<FlowNeighbourDevice>& devices,
                                          const std::vector<FlowStandIn>& standIns) {
    struct Candidate {
        std::optional<std::string> deviceID;
        std::uint32_t displayID;
        Rect bounds;
        Offset offset;
    };
    std::vector<Candidate> candidates;
    for (const auto& display : displays) {
        // A virtual display that stands in for a device is listed as that stand-in.
        const bool represented = std::any_of(standIns.begin(), standIns.end(),
                                             [&](const FlowStandIn& s) { return s.physical == display.bounds; });
        if (!represented) candidates.push_back({std::nullopt, display.displayID, display.bounds, {}});
    }
    for (const auto& standIn : standIns)
        candidates.push_back({std::nullopt, standIn.displayID, standIn.logical,
                              {standIn.physical.minX() - standIn.logical.minX(),
                               standIn.physical.minY() - standIn.logical.minY()}});
    std::vector<FlowNeighbourDevice> sorted = devices;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (const auto& device : sorted) candidates.push_back({device.id, 0, device.frame, {}});

    std::vector<FlowNeighbourEdge> found;
    for (const auto& candidate : candidates) {
        const Rect& r = candidate.bounds;
        const double top = std::max(frame.minY(), r.minY()), bottom = std::min(frame.maxY(), r.maxY());
        const double lo = std::max(frame.minX(), r.minX()), hi = std::min(frame.maxX(), r.maxX());
        std::string side;
        double start = 0, end = 0;
        if (bottom - top >= 1 && std::fabs(r.maxX() - frame.minX()) <= 1) side = "left", start = top, end = bottom;
        else if (bottom - top >= 1 && std::fabs(r.minX() - frame.maxX()) <= 1) side = "right", start = top, end = bottom;
        else if (hi - lo >= 1 && std::fabs(r.maxY() - frame.minY()) <= 1) side = "top", start = lo, end = hi;
        else if (hi - lo >= 1 && std::fabs(r.minY() - frame.maxY()) <= 1) side = "bottom", start = lo, end = hi;
        else continue;
        found.push_back({std::move(side), start, end, candidate.deviceID, candidate.displayID, r, candidate.offset});
    }
    return found;
}

std::optional<std::pair<Edge, Segment>> gate(const FlowNeighbourEdge& neighbour) {
    if (neighbour.deviceID) return std::nullopt;
    Edge opposite;
    if (neighbour.side == "left") opposite = Edge::right;
    else if (neighbour.side == "right") opposite = Edge::left;
    else if (neighbour.side == "top") opposite = Edge::bottom;
    else if (neighbour.side == "bottom") opposite = Edge::top;
    else return std::nullopt;
    const auto [min, length] = span(neighbour.side, neighbour.bounds);
    if (!(length > 0)) return std::nullopt;
    const double a = (neighbour.start - min) / length, b = (neighbour.end - min) / length;
    return std::pair{opposite, Segment{std::min(a, b), std::max(a, b)}};
}

std::vector<FlowStandInGate> standInGates(const FlowStandIn& standIn, const std::vector<FlowNeighbourDisplay>& screens) {
    std::vector<FlowStandInGate> gates;
    for (const auto& neighbour : neighbours(standIn.physical, screens))
        if (auto facing = gate(neighbour))
            gates.push_back({neighbour.displayID, neighbour.bounds, facing->first, facing->second});
    return gates;
}

Bytes exitsPacket(const Rect& frame, const std::vector<FlowNeighbourEdge>& edges) {
    Bytes packet{exitsOpcode, 0};
    for (const auto& edge : edges) {
        if (packet[1] >= maxExits) break;
        const auto number = sideNumber(edge.side);
        if (!number) continue;
        const auto [min, length] = span(edge.side, frame);
        if (!(length > 0)) continue;
        std::uint8_t words[4];
        storeBigEndian(words, encode(edge.start, min, length));
        storeBigEndian(words + 2, encode(edge.end, min, length));
        packet.push_back(static_cast<std::uint8_t>(*number));
        packet.insert(packet.end(), words, words + 4);
        ++packet[1];
    }
    return packet;
}

std::optional<std::pair<FlowNeighbourEdge, Point>> exit(ByteView packet, const Rect& frame,
                                                        const std::vector<FlowNeighbourEdge>& edges) {
    if (packet.size() != 4 || packet[0] != exitOpcode || packet[1] >= sides.size()) return std::nullopt;
    const std::string_view side = sides[packet[1]];
    const double fraction = loadBigEndian<std::uint16_t>(packet.data() + 2) / 65535.0;
    const auto [min, length] = span(side, frame);
    const double position = min + fraction * length;
    const FlowNeighbourEdge* chosen = nullptr;
    double best = INFINITY;
    for (const auto& edge : edges) {
        if (edge.side != side) continue;
        const double distance = position < edge.start ? edge.start - position : position > edge.end ? position - edge.end : 0;
        if (distance < best) {
            best = distance;
            chosen = &edge;
        }
    }
    if (!chosen) return std::nullopt;
    const double along = std::clamp(position, chosen->start, chosen->end);
    Point point;
    if (side == "left") point = {frame.minX(), along};
    else if (side == "right") point = {frame.maxX(), along};
    else if (side == "top") point = {along, frame.minY()};
    else point = {along, frame.maxY()};
    return std::pair{*chosen, point};
}

Point landing(Point point, const FlowNeighbourEdge& edge, double inset) {
    auto c = [&](double v) { return std::min(std::max(v, edge.start + 1), edge.end - 1); };
    Point logical;
    if (edge.side == "left") logical = {point.x - inset, c(point.y)};
    else if (edge.side == "right") logical = {point.x + inset, c(point.y)};
    else if (edge.side == "top") logical = {c(point.x), point.y - inset};
    else logical = {c(point.x), point.y + inset};
    return {logical.x + edge.offset.width, logical.y + edge.offset.height};
}

std::optional<std::pair<std::uint8_t, double>> entry(Point point, const Rect& frame, double slack) {
    const bool inY = frame.minY() - slack <= point.y && point.y <= frame.maxY() + slack;
    const bool inX = frame.minX() - slack <= point.x && point.x <= frame.maxX() + slack;
    const double yFraction = std::clamp((point.y - frame.minY()) / frame.height, 0.0, 1.0);
    const double xFraction = std::clamp((point.x - frame.minX()) / frame.width, 0.0, 1.0);
    using Entry = std::pair<std::uint8_t, double>;
    if (inY && std::abs(point.x - frame.minX()) <= slack) return Entry{1, yFraction};
    if (inY && std::abs(point.x - frame.maxX()) <= slack) return Entry{0, yFraction};
    if (inX && std::abs(point.y - frame.minY()) <= slack) return Entry{3, xFraction};
    if (inX && std::abs(point.y - frame.maxY()) <= slack) return Entry{2, xFraction};
    return std::nullopt;
}

}  // namespace tandril::flow::FlowDeviceEdges
