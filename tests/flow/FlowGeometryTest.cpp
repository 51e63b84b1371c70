#include <gtest/gtest.h>

#include <cmath>

#include "flow/FlowCapture.h"
#include "flow/FlowGeometry.h"
#include "platform/input/MemoryInputTap.h"

using namespace tandril;
using namespace tandril::flow;

TEST(FlowGeometry, CrossingNeedsAPushThroughTheStretch) {
    const Rect display{0, 0, 1440, 900};
    const Segment whole{0, 1}, middle{0.25, 0.75};
    struct Case {
        Point previous, current;
        Edge edge;
        Segment segment;
        bool crosses;
    };
    const std::vector<Case> cases = {
        {{1436, 450}, {1437, 450}, Edge::right, whole, true},
        {{1437, 450}, {1437, 450}, Edge::right, whole, false},   // no push
        {{1436, 450}, {1436.9, 450}, Edge::right, whole, false},  // outside the band
        {{1436, 224}, {1437, 224}, Edge::right, middle, false},
        {{1436, 225}, {1437, 225}, Edge::right, middle, true},
        {{1436, 675}, {1437, 675}, Edge::right, middle, true},
        {{1436, 676}, {1437, 676}, Edge::right, middle, false},
        {{3.5, 10}, {3, 10}, Edge::left, whole, true},
        {{5, 10}, {4, 10}, Edge::left, whole, false},
        {{1430, 450}, {1441, 450}, Edge::right, whole, true},     // jumped out
        {{1430, 450}, {1441, 950}, Edge::right, whole, false},    // past the end of the edge
        {{1430, 10}, {1430, -1}, Edge::right, whole, false},      // out through another edge
        {{0.5, 899}, {0, 900}, Edge::left, whole, false},         // down past the corner, still over x = 0
        {{700, 2}, {700, 1}, Edge::top, whole, true},
        {{700, 897}, {700, 898}, Edge::bottom, whole, true},
        {{1500, 450}, {1600, 450}, Edge::right, whole, false},    // never on the display
    };
    for (const auto& c : cases)
        EXPECT_EQ(crossing(c.current, c.previous, display, c.edge, c.segment), c.crosses)
            << c.previous.x << "," << c.previous.y << " -> " << c.current.x << "," << c.current.y;
    // A display that is gone has empty bounds: nothing crosses it.
    EXPECT_FALSE(crossing({1, 1}, {2, 1}, Rect{}, Edge::left, whole));
}

TEST(FlowGeometry, EdgesWireValuesAndTheAnchorGate) {
    EXPECT_EQ(edgeWire(Edge::bottom), 3);
    EXPECT_EQ(edgeFromWire(2), Edge::top);
    EXPECT_FALSE(edgeFromWire(4));
    EXPECT_FALSE(edgeNamed("Left"));

    const auto gate = anchorGate(9, "right", {0, 0, 1440, 900}, 225, 675);
    ASSERT_TRUE(gate);
    EXPECT_EQ(gate->edge, Edge::right);
    EXPECT_DOUBLE_EQ(gate->segment.lower, 0.25);
    EXPECT_DOUBLE_EQ(gate->segment.upper, 0.75);
    EXPECT_FALSE(anchorGate(9, "right", {0, 0, 1440, 0}, 225, 675));
    EXPECT_FALSE(anchorGate(9, "", {0, 0, 1440, 900}, 225, 675));
    EXPECT_FALSE(anchorGate(9, "right", {0, 0, 1440, 900}, 700, 600));  // no overlap: reversed
    EXPECT_FALSE(anchorGate(9, "right", {0, 0, 1440, 900}, NAN, 600));

    EXPECT_EQ(edgeFraction(0.5), 0x8000);
    EXPECT_EQ(edgeFraction(1.0), 0xFFFF);
    EXPECT_EQ(edgeFraction(0), 0);
    EXPECT_EQ(edgeFraction(NAN), 0x8000);
    EXPECT_EQ(edgeFraction(INFINITY), 0xFFFF);
}

TEST(FlowCursorLease, TakesAndGivesBackTheCursorStepByStep) {
    input::MemoryInputTap tap;
    FlowCursorLease lease;
    ASSERT_TRUE(lease.acquire({100, 200}, tap));
    EXPECT_EQ(tap.calls, (std::vector<std::string>{"associate 0", "hide", "warp 100,200"}));
    EXPECT_TRUE(lease.maintain({100, 200}, tap));
    EXPECT_EQ(tap.calls.size(), 3u);  // at the anchor: nothing to do
    EXPECT_TRUE(lease.maintain({130, 200}, tap));
    EXPECT_EQ(tap.calls.back(), "warp 100,200");

    tap.warpResult = 5;
    EXPECT_FALSE(lease.restore(tap));  // the warp failed: the anchor stays to retry
    EXPECT_TRUE(lease.needsRestoration());
    EXPECT_FALSE(lease.active);
    tap.calls.clear();
    EXPECT_FALSE(lease.acquire({1, 1}, tap));  // dirty: refused without a call
    EXPECT_TRUE(tap.calls.empty());
    tap.warpResult = 0;
    EXPECT_TRUE(lease.restore(tap));
    EXPECT_FALSE(tap.taken);
    EXPECT_FALSE(tap.hidden);

    tap.hideResult = 1;
    tap.calls.clear();
    EXPECT_FALSE(lease.acquire({1, 1}, tap));
    EXPECT_EQ(tap.calls, (std::vector<std::string>{"associate 0", "hide", "associate 1"}));
    EXPECT_FALSE(lease.needsRestoration());

    input::MemoryInputTap refusing;
    refusing.associateResult = 3;  // the grab was refused: nothing changes
    FlowCursorLease other;
    EXPECT_FALSE(other.acquire({1, 1}, refusing));
    EXPECT_FALSE(other.needsRestoration());
}

TEST(FlowCapturePackets, MotionButtonsKeysAndScroll) {
    std::int64_t dx = 5'000'000'000, dy = -3;
    auto first = takeMotion(dx, dy);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Bytes{0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}));
    EXPECT_EQ(dx, 5'000'000'000 - 2'147'483'647);
    EXPECT_EQ(dy, 0);
    std::int64_t none = 0, zero = 0;
    EXPECT_FALSE(takeMotion(none, zero));

    EXPECT_EQ(mouseButtonPacket(true, 0, true), (Bytes{0x02, 0, 1}));
    EXPECT_EQ(mouseButtonPacket(false, 1, false), (Bytes{0x02, 1, 0}));
    EXPECT_FALSE(mouseButtonPacket(true, 3, true));
    EXPECT_EQ(mouseButtonPacket(true, 3, false), (Bytes{0x02, 3, 1}));
    EXPECT_TRUE(isBackNavigation(false, 3));
    EXPECT_FALSE(isBackNavigation(true, 3));
    EXPECT_FALSE(isBackNavigation(false, 4));
    EXPECT_EQ(backPacket(7, std::nullopt), (Bytes{0x0B, 0, 0, 0, 7, 0, 0, 0, 0, 0x00, 0x35, 1, 0}));

    EXPECT_EQ(modifierMask(0x20000 | 0x100000 | 0x800000), 0x01 | 0x08);  // the function flag is left out
    EXPECT_EQ(rawKeyPacket(53, 1, 0x02), (Bytes{0x04, 0, 53, 1, 0x02}));
    EXPECT_EQ(lineScrollPacket(1LL << 40, -1), (Bytes{0x03, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    const Point line = FlowScroll::points(0, 1, false);
    EXPECT_EQ(line, (Point{0, 24}));
    FlowScroll::Carry carry;
    EXPECT_EQ(carry.packet(line), (Bytes{0x13, 0, 0, 0, 0, 0, 0, 0x01, 0x80}));
    FlowScroll::Carry slow;
    EXPECT_FALSE(slow.packet(FlowScroll::points(0, 0.03, true)));
    EXPECT_EQ(slow.packet(FlowScroll::points(0, 0.03, true)), (Bytes{0x13, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(slow.packet(FlowScroll::points(0, 0.03, true)));
    EXPECT_EQ(FlowScroll::points(0, 1000, false).y, 4096);
    EXPECT_EQ(FlowScroll::points(NAN, 1, true).x, 0);
}
