#pragma once
#include <vector>

#include <QImage>

namespace tandril::bench {

// A desktop as a person works on it, `count` pictures of `width` × `height` (at least 1280 × 1000),
// BGRA in memory: wallpaper, a top bar with a clock, an editor whose text scrolls by a flick, a
// picture window dragged across it, and the pointer. Needs a QGuiApplication (fonts).
std::vector<QImage> desktopFrames(int width, int height, int count);

}  // namespace tandril::bench
