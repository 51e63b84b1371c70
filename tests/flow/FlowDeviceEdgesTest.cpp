#include <gtest/gtest.h>

#include "flow/FlowDeviceEdges.h"

using namespace tandril;
using namespace tandril::flow;

TEST(FlowDeviceEdges, NeighboursExitsAndLandings) {
    const Rect frame{1440, 100, 400, 600};  // a device right of the main display
    const std::vector<FlowNeighbourDisplay> displays = {
        {1, {0, 0, 1440, 900}},       // touches the device's left side from y 100 to 700
        {2, {1440, 700.5, 800, 600}},  // below it, within the 1-point tolerance
        {3, {3000, 0, 100, 100}},      // far away
    };
    const auto edges = FlowDeviceEdges::neighbours(frame, displays);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].side, "left");
    EXPECT_DOUBLE_EQ(edges[0].start, 100);
    EXPECT_DOUBLE_EQ(edges[0].end, 700);
    EXPECT_EQ(edges[1].side, "bottom");
    EXPECT_EQ(edges[1].displayID, 2u);

    // The main display is crossed through its right edge, over the stretch the device shares.
    const auto facing = FlowDeviceEdges::gate(edges[0]);
    ASSERT_TRUE(facing);
    EXPECT_EQ(facing->first, Edge::right);
    EXPECT_NEAR(facing->second.lower, 100.0 / 900, 1e-12);
    EXPECT_NEAR(facing->second.upper, 700.0 / 900, 1e-12);

    EXPECT_EQ(FlowDeviceEdges::exitsPacket(frame, edges),
              (Bytes{0x12, 2, 0, 0x00, 0x00, 0xFF, 0xFF, 3, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(FlowDeviceEdges::exitsPacket(frame, {}), (Bytes{0x12, 0}));

    // Leaving through the middle of the left side lands 8 points into the main display.
    const auto through = FlowDeviceEdges::exit(Bytes{0x88, 0, 0x80, 0x00}, frame, edges);
    ASSERT_TRUE(through);
    EXPECT_EQ(through->first.displayID, 1u);
    EXPECT_NEAR(through->second.y, 400, 0.01);
    const Point landing = FlowDeviceEdges::landing(through->second, through->first);
    EXPECT_DOUBLE_EQ(landing.x, 1432);
    // At the very end of a side the landing stays a point inside the shared stretch.
    const auto corner = FlowDeviceEdges::exit(Bytes{0x88, 0, 0xFF, 0xFF}, frame, edges);
    EXPECT_DOUBLE_EQ(FlowDeviceEdges::landing(corner->second, corner->first).y, 699);
    EXPECT_FALSE(FlowDeviceEdges::exit(Bytes{0x88, 1, 0, 0}, frame, edges));  // no neighbour on the right
    EXPECT_FALSE(FlowDeviceEdges::exit(Bytes{0x88, 4, 0, 0}, frame, edges));
    EXPECT_FALSE(FlowDeviceEdges::exit(Bytes{0x88, 0, 0}, frame, edges));
}
