#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mirror/input/MirrorInput.h"
#include "platform/common/Bytes.h"

namespace tandril::mirror {

// One pane of the device's split screen: its part of the picture (unit coordinates, top-left
// origin) and the name of its app (at most 48 bytes of UTF-8, possibly empty).
struct MirrorSplitPane {
    MirrorRectF crop;
    std::string label;
    friend bool operator==(const MirrorSplitPane&, const MirrorSplitPane&) = default;
};

enum class MirrorSplitAvailability { unknown, unavailable, available };

// A malformed split-layout frame.
class MirrorSplitLayoutError : public std::runtime_error {
public:
    MirrorSplitLayoutError() : std::runtime_error("invalid split layout") {}
};

// The device's split screen, from its 0x78 report.
struct MirrorSplitLayout {
    MirrorSplitAvailability availability = MirrorSplitAvailability::unknown;
    std::vector<MirrorSplitPane> panes;

    static MirrorSplitLayout unknown() { return {}; }
    // The whole frame, type byte included; throws MirrorSplitLayoutError.
    static MirrorSplitLayout parse(ByteView frame);

    bool canSplit() const { return availability == MirrorSplitAvailability::available && panes.size() >= 2; }
    // Why split display cannot be offered; none exactly when it can.
    std::optional<std::string> unavailableReason() const;
    friend bool operator==(const MirrorSplitLayout&, const MirrorSplitLayout&) = default;
};

// One window frame per pane, arranged as on the device, scaled alike so each keeps its pane's
// proportions, centred on `center` and kept inside the usable part of `visible`. The coordinates
// have y growing upwards (turn a top-left-origin rectangle over before and after). Empty when
// nothing can be laid out.
std::vector<MirrorRectF> mirrorSplitFrames(const std::vector<MirrorSplitPane>& panes, MirrorSizeF source,
                                           MirrorRectF visible, MirrorPointF center, double titleHeight,
                                           double gap = 8);

}  // namespace tandril::mirror
