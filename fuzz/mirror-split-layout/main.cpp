// The device's split-layout report, and the pane frames laid out from whatever it accepts.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "mirror/input/MirrorSplitLayout.h"

using namespace tandril;
using namespace tandril::mirror;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MirrorSplitLayout layout;
    try {
        layout = MirrorSplitLayout::parse(ByteView(data, size));
    } catch (const MirrorSplitLayoutError&) {
        return 0;
    }
    if (layout.panes.size() > 6 || layout.availability == MirrorSplitAvailability::unknown) std::abort();
    if (layout.canSplit() == layout.unavailableReason().has_value()) std::abort();
    for (const auto& pane : layout.panes) {
        if (!(pane.crop.width > 0) || !(pane.crop.height > 0) || pane.crop.x < 0 || pane.crop.maxX() > 1 + 1e-9 ||
            pane.crop.y < 0 || pane.crop.maxY() > 1 + 1e-9 || pane.label.size() > 48)
            std::abort();
    }
    const MirrorRectF visible{0, 0, 1440, 875};
    const auto frames = mirrorSplitFrames(layout.panes, {1080, 2340}, visible, {720, 437}, 28);
    if (frames.size() != layout.panes.size()) std::abort();
    for (const auto& frame : frames)
        if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !(frame.width > 0) || !(frame.height > 0)) std::abort();
    return 0;
}
