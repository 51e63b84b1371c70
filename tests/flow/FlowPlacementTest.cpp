#include <gtest/gtest.h>

#include "flow/FlowPlacement.h"

using namespace tandril;
using namespace tandril::flow;

namespace {

const std::string device = "6f1d2c8a-4b3e-4d5f-9a7b-1c2d3e4f5a6b";

FlowProfile cover() { return {device, "cover", 800, 1200, 200, 0}; }

nlohmann::json record(const std::string& edge) {
    return {{"arrangement." + device + ".cover.portrait",
             {{"version", 2}, {"anchor", "physical"}, {"edge", edge}, {"fraction", 0.5}}}};
}

DisplayArrangement::Screen physical() { return {"physical", 42, {-1200, -100, 1200, 1000}, true}; }

}  // namespace

TEST(FlowPlacement, ASavedRecordPlacesTheDeviceOnItsSide) {
    const auto placement = resolvePlacementFixture(cover(), record("left"), {physical()}, {});
    ASSERT_TRUE(placement);
    EXPECT_TRUE(placement->usedSaved);
    EXPECT_EQ(placement->displayID, 42u);
    EXPECT_EQ(placement->edge, "left");
    EXPECT_EQ(placement->virtualBounds, (Rect{-1600, 100, 400, 600}));
    EXPECT_DOUBLE_EQ(placement->overlapStart, 100);
    EXPECT_DOUBLE_EQ(placement->overlapEnd, 700);
    for (std::string edge : {"left", "right", "top", "bottom"}) {
        const auto onSide = resolvePlacementFixture(cover(), record(edge), {physical()}, {});
        ASSERT_TRUE(onSide) << edge;
        EXPECT_TRUE(onSide->usedSaved) << edge;
        EXPECT_EQ(onSide->edge, edge);
    }
    // The remembered spot would cover a neighbouring display: the device goes elsewhere.
    const DisplayArrangement::Screen neighbour{"neighbor", 43, {0, -100, 1000, 1000}, false};
    const auto moved = resolvePlacementFixture(cover(), record("right"), {physical(), neighbour}, {});
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->usedSaved);
    EXPECT_EQ(moved->edge, "bottom");
}

TEST(FlowPlacement, NoZoomOrNoScreenGivesNoPlacement) {
    FlowProfile noZoom = cover();
    noZoom.zoom = 0;
    EXPECT_FALSE(resolvePlacementFixture(noZoom, record("left"), {physical()}, {}));
    EXPECT_FALSE(resolvePlacementFixture(cover(), nlohmann::json::object(), {}, {}));
    EXPECT_EQ(flowPresenceKey("6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B"), "flow-present." + device);
}
