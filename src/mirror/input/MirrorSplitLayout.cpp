#include "mirror/input/MirrorSplitLayout.h"

#include <algorithm>

#include "platform/common/Utf8.h"

namespace tandril::mirror {

MirrorSplitLayout MirrorSplitLayout::parse(ByteView frame) {
    if (frame.size() < 4 || frame[0] != 0x78 || frame[1] != 0x01 || frame[2] > 1 || frame[3] > 6)
        throw MirrorSplitLayoutError();
    MirrorSplitLayout layout;
    std::size_t at = 4;
    for (int i = 0; i < frame[3]; ++i) {
        double edges[4];
        for (double& edge : edges) {
            if (frame.size() - at < 2) throw MirrorSplitLayoutError();
            const unsigned value = (unsigned(frame[at]) << 8) | frame[at + 1];
            at += 2;
            if (value > 10000) throw MirrorSplitLayoutError();
            edge = value / 10000.0;
        }
        const double left = edges[0], top = edges[1], right = edges[2], bottom = edges[3];
        if (!(left < right) || !(top < bottom)) throw MirrorSplitLayoutError();
        if (at >= frame.size()) throw MirrorSplitLayoutError();
        const std::size_t length = frame[at++];
        if (length > 48 || frame.size() - at < length) throw MirrorSplitLayoutError();
        std::string label(reinterpret_cast<const char*>(frame.data() + at), length);
        if (!validUtf8(label)) throw MirrorSplitLayoutError();
        at += length;
        layout.panes.push_back({{left, top, right - left, bottom - top}, std::move(label)});
    }
    if (at != frame.size()) throw MirrorSplitLayoutError();
    layout.availability = frame[2] == 0 ? MirrorSplitAvailability::available : MirrorSplitAvailability::unavailable;
    return layout;
}

std::optional<std::string> MirrorSplitLayout::unavailableReason() const {
    switch (availability) {
    case MirrorSplitAvailability::unknown: return "Waiting for Android’s screen layout";
    case MirrorSplitAvailability::unavailable: return "Turn on Tandril accessibility on Android to split";
    case MirrorSplitAvailability::available: break;
    }
    if (panes.size() >= 2) return std::nullopt;
    return "Android isn’t in split screen";
}

std::vector<MirrorRectF> mirrorSplitFrames(const std::vector<MirrorSplitPane>& panes, MirrorSizeF source,
                                           MirrorRectF visible, MirrorPointF center, double titleHeight, double gap) {
    const double w = source.width, h = source.height;
    if (panes.empty() || !(w > 0) || !(h > 0)) return {};
    const double insetX = std::min(24.0, visible.width / 20), insetY = std::min(24.0, visible.height / 20);
    const MirrorRectF usable{visible.x + insetX, visible.y + insetY, visible.width - 2 * insetX, visible.height - 2 * insetY};
    // Columns and rows count the panes wholly to the left or above (so a pane of a 2 x 2 grid
    // counts both of the other column's panes: the group then gets a gap more, never a gap less).
    auto column = [&](const MirrorSplitPane& p) {
        return static_cast<int>(std::count_if(panes.begin(), panes.end(), [&](const MirrorSplitPane& q) {
            return q.crop.x + q.crop.width <= p.crop.x + 0.001;
        }));
    };
    auto row = [&](const MirrorSplitPane& p) {
        return static_cast<int>(std::count_if(panes.begin(), panes.end(), [&](const MirrorSplitPane& q) {
            return q.crop.y + q.crop.height <= p.crop.y + 0.001;
        }));
    };
    int maxColumn = 0, maxRow = 0;
    for (const auto& pane : panes) maxColumn = std::max(maxColumn, column(pane)), maxRow = std::max(maxRow, row(pane));
    const int rows = maxRow + 1;
    const double a = (std::min(usable.width, 1400.0) - maxColumn * gap) / w;
    const double b = (std::min(usable.height, 900.0) - (rows - 1) * gap - rows * titleHeight) / h;
    const double s = std::max(0.01, std::min(a, b));
    std::vector<MirrorRectF> frames;
    for (const auto& pane : panes) {
        const double x = pane.crop.x * w * s + column(pane) * gap;
        const double t = pane.crop.y * h * s + row(pane) * (gap + titleHeight);
        const double width = pane.crop.width * w * s;
        const double height = pane.crop.height * h * s + titleHeight;
        frames.push_back({x, -t - height, width, height});
    }
    double minX = frames[0].x, minY = frames[0].y, maxX = frames[0].maxX(), maxY = frames[0].maxY();
    for (const auto& f : frames) minX = std::min(minX, f.x), minY = std::min(minY, f.y), maxX = std::max(maxX, f.maxX()), maxY = std::max(maxY, f.maxY());
    double dx = center.x - (minX + maxX) / 2, dy = center.y - (minY + maxY) / 2;
    dx = dx + std::max(0.0, usable.x - (minX + dx)) - std::max(0.0, (maxX + dx) - usable.maxX());
    dy = dy + std::max(0.0, usable.y - (minY + dy)) - std::max(0.0, (maxY + dy) - usable.maxY());
    for (auto& f : frames) f.x += dx, f.y += dy;
    return frames;
}

}  // namespace tandril::mirror
