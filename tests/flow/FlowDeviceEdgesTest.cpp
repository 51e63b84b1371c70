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

TEST(FlowDeviceEdges, WhatCountsAsANeighbour) {
    const Rect frame{1440, 0, 400, 800};
    struct Case {
        const char* what;
        Rect display;
        const char* side;  // empty: no neighbour
    };
    const Case cases[] = {
        {"touching", {0, 0, 1440, 900}, "left"},
        {"a gap of 0.8", {0, 0, 1439.2, 900}, "left"},
        {"a gap of 1.1", {0, 0, 1438.9, 900}, ""},
        // A gap of exactly the tolerance still joins, on every side.
        {"a gap of 1 on the left", {0, 0, 1439, 900}, "left"},
        {"a gap of 1 on the right", {1841, 0, 500, 800}, "right"},
        {"a gap of 1 above", {1440, -501, 400, 500}, "top"},
        {"a gap of 1 below", {1440, 801, 400, 500}, "bottom"},
        {"sharing half a point", {0, 799.5, 1440, 900}, ""},
        {"over the corner by one point each way", {0, -899, 1441, 900}, "left"},
    };
    for (const auto& c : cases) {
        const auto edges = FlowDeviceEdges::neighbours(frame, {{5, c.display}});
        if (!*c.side) {
            EXPECT_TRUE(edges.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(edges.size(), 1u) << c.what;
        EXPECT_EQ(edges[0].side, c.side) << c.what;
    }
    const auto touching = FlowDeviceEdges::neighbours(frame, {{5, {0, 0, 1440, 900}}});
    const auto facing = FlowDeviceEdges::gate(touching[0]);
    ASSERT_TRUE(facing);
    EXPECT_EQ(facing->first, Edge::right);
    EXPECT_DOUBLE_EQ(facing->second.upper, 800.0 / 900);
}

TEST(FlowDeviceEdges, DisplaysThenStandInsThenDevicesByIdentifier) {
    const Rect frame{1000, 0, 400, 800};
    const FlowStandIn standIn{9, {1400, 0, 300, 300}, {1000, 800, 300, 300}};
    const auto edges = FlowDeviceEdges::neighbours(frame,
                                                   {{1, {0, 0, 1000, 800}},
                                                    {9, {1000, 800, 300, 300}}},  // the stand-in's real display
                                                   {{"b", {1000, -200, 400, 200}}, {"a", {1400, 400, 100, 100}}},
                                                   {standIn});
    ASSERT_EQ(edges.size(), 4u);
    EXPECT_EQ(edges[0].displayID, 1u);
    EXPECT_EQ(edges[1], (FlowNeighbourEdge{"right", 0, 300, std::nullopt, 9, {1400, 0, 300, 300}, {-400, 800}}));
    EXPECT_EQ(edges[1].physicalBounds(), standIn.physical);
    EXPECT_EQ(edges[2].deviceID, "a");
    EXPECT_EQ(edges[3].deviceID, "b");
    EXPECT_EQ(edges[3].side, "top");
    EXPECT_FALSE(FlowDeviceEdges::gate(edges[2]));  // a device is no gate

    // Out through the stand-in: the pointer lands on its real display.
    const auto through = FlowDeviceEdges::exit(Bytes{0x88, 1, 0x00, 0x00}, frame, edges);
    ASSERT_TRUE(through);
    EXPECT_EQ(through->first.displayID, 9u);
    EXPECT_EQ(FlowDeviceEdges::landing(through->second, through->first), (Point{1400 + 8 - 400, 1 + 800}));

    // The screens touching the stand-in's real display give the gates onto it.
    const auto gates = FlowDeviceEdges::standInGates(standIn, {{1, {0, 0, 1000, 1200}}});
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_EQ(gates[0].edge, Edge::right);
    EXPECT_DOUBLE_EQ(gates[0].segment.lower, 800.0 / 1200);
    EXPECT_DOUBLE_EQ(gates[0].segment.upper, 1100.0 / 1200);
}

TEST(FlowDeviceEdges, ExitsRoundHalvesAwayFromZeroAndStopAtEight) {
    const Rect frame{1440, 0, 400, 800};
    const FlowNeighbourEdge top{"top", 1440, 1640, std::nullopt, 1, {1440, -100, 200, 100}};
    EXPECT_EQ(FlowDeviceEdges::exitsPacket(frame, {top}), (Bytes{0x12, 1, 2, 0x00, 0x00, 0x80, 0x00}));
    const std::vector<FlowNeighbourEdge> nine(9, top);
    const auto packet = FlowDeviceEdges::exitsPacket(frame, nine);
    EXPECT_EQ(packet[1], 8);
    EXPECT_EQ(packet.size(), 2u + 5 * 8);
}
