#include "app/views/StatusPanelGeometry.h"

#include <algorithm>

namespace tandril::StatusPanelGeometry {

QRect frame(const QRect& item, int barBottom, const std::optional<QRect>& screen, const std::optional<QRect>& available,
            const QSize& panel) {
    const QRect area = available ? *available : (screen ? *screen : item);
    const int w = panel.width();
    const int h = panel.height();
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();

    int x = item.x() + item.width() / 2 - w / 2;
    x = std::max(x, area.x() + margin);
    x = std::min(x, areaRight - w - margin);  // when the panel is wider than the area, the right margin wins

    const QRect full = screen ? *screen : item;
    const bool barAtBottom = item.y() + item.height() / 2 > full.y() + full.height() / 2;
    int y;
    if (!barAtBottom) {
        // The lower of the area's top and the bar's bottom edge.
        const int anchor = std::max(area.y(), barBottom);
        y = anchor + gap;
        y = std::min(y, areaBottom - margin - h);
    } else {
        const int anchor = std::min(areaBottom, item.y());
        y = anchor - gap - h;
        y = std::max(y, area.y() + margin);
    }
    return QRect(x, y, w, h);
}

}  // namespace tandril::StatusPanelGeometry
