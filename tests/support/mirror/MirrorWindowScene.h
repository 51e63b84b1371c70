#pragma once
#include <QImage>
#include <QRect>
#include <QSize>

#include <memory>
#include <optional>

#include "mirror/media/MirrorVideoLayer.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindow.h"

namespace tandril::test {

// The main mirror window over a phone's 1080×2340 screen as the window benchmarks show it: the
// view on `layer` and the chrome with its status pill, input hint and hover toolbar, not yet
// shown. Main thread.
struct MirrorWindowScene {
    explicit MirrorWindowScene(std::shared_ptr<mirror::MirrorVideoLayer> layer, QSize size = {540, 1170});

    std::unique_ptr<mirror::MirrorWindow> window;
    mirror::MirrorView* view = nullptr;
    mirror::MirrorChromeView* chrome = nullptr;
};

// Where a red picture (the phone double's first colour) lies on a screenshot: the bounds of its
// strongly red pixels, sampled every second pixel; none when nothing is red.
std::optional<QRect> redArea(const QImage& screen);

}  // namespace tandril::test
