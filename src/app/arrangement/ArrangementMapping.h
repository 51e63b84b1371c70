#pragma once
// The arrangement canvas's arithmetic: everything (screens and device frames, grown by 64 points)
// scaled to fit the canvas and centred, and the marks where device displays touch screens or each
// other. Global display space: points, origin at the main display's top-left, y down.

#include "extend/DisplayArrangement.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandril {

struct ArrangementMapping {
    using Rect = DisplayArrangement::Rect;
    static constexpr double margin = 64;

    Rect world;      // the union, grown by the margin; empty (0 × 0) when there is nothing
    bool empty = true;
    double scale = 1;
    double ox = 0, oy = 0;

    // The mapping of one pass, for a canvas of w × h points.
    static ArrangementMapping fit(const std::vector<DisplayArrangement::Screen>& screens,
                                  const std::map<std::string, Rect>& frames, double w, double h);
    Rect map(const Rect& r) const;

    // Where the displays at rest touch: for each key in order, its touching segments against every
    // screen and the keys after it (each pair tested once; screens never against each other).
    static std::vector<Rect> edgeMarks(const std::map<std::string, Rect>& still,
                                       const std::vector<DisplayArrangement::Screen>& screens);
};

}  // namespace tandril
