#pragma once
#include <QRect>
#include <QSize>

#include <optional>

namespace tandril {

// Where the device panel goes, in screen coordinates with y growing downwards. The panel hangs
// 6 points under the status item's bar, centred on the item and kept 8 points inside the screen's
// available area; a bar at the bottom of the screen (common on Linux desktops) gets the panel 6
// points above it instead. With no screen the item's rectangle is the area.
namespace StatusPanelGeometry {

inline constexpr int gap = 6;
inline constexpr int margin = 8;

// `item`: the status item's rectangle; `barBottom`: the bar's lower edge (the item's, when the tray
// tells no more); `screen` and `available`: the item's screen and its available area.
QRect frame(const QRect& item, int barBottom, const std::optional<QRect>& screen, const std::optional<QRect>& available,
            const QSize& panel);

}  // namespace StatusPanelGeometry

}  // namespace tandril
