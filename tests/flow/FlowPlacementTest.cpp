#include <gtest/gtest.h>

#include <unistd.h>

#include "flow/FlowPlacement.h"
#include "platform/display/MemoryDisplaySystem.h"
#include "platform/process/ChildProcess.h"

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
    const auto placement = resolvePlacementFixture(cover(), record("left"), {physical()});
    ASSERT_TRUE(placement);
    EXPECT_TRUE(placement->usedSaved);
    EXPECT_EQ(placement->displayID, 42u);
    EXPECT_EQ(placement->edge, "left");
    EXPECT_EQ(placement->virtualBounds, (Rect{-1600, 100, 400, 600}));
    EXPECT_DOUBLE_EQ(placement->overlapStart, 100);
    EXPECT_DOUBLE_EQ(placement->overlapEnd, 700);
    for (std::string edge : {"left", "right", "top", "bottom"}) {
        const auto onSide = resolvePlacementFixture(cover(), record(edge), {physical()});
        ASSERT_TRUE(onSide) << edge;
        EXPECT_TRUE(onSide->usedSaved) << edge;
        EXPECT_EQ(onSide->edge, edge);
    }
    // The remembered spot would cover a neighbouring display: the device goes elsewhere.
    const DisplayArrangement::Screen neighbour{"neighbor", 43, {0, -100, 1000, 1000}, false};
    const auto moved = resolvePlacementFixture(cover(), record("right"), {physical(), neighbour});
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->usedSaved);
    EXPECT_EQ(moved->edge, "bottom");
}

TEST(FlowPlacement, NoZoomOrNoScreenGivesNoPlacement) {
    FlowProfile noZoom = cover();
    noZoom.zoom = 0;
    EXPECT_FALSE(resolvePlacementFixture(noZoom, record("left"), {physical()}));
    EXPECT_FALSE(resolvePlacementFixture(cover(), nlohmann::json::object(), {}));
    EXPECT_EQ(flowPresenceKey("6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B"), "flow-present." + device);
}

namespace {

const std::string deviceA = "aaaa0000-0000-4000-8000-000000000001";
const std::string deviceB = "bbbb0000-0000-4000-8000-000000000002";

FlowProfile profileA() { return {deviceA, "main", 2560, 1600, 200, 0}; }

nlohmann::json chain(const std::string& sideOfB) {
    return {{"arrangement." + deviceA, {{"version", 2}, {"anchor", "main"}, {"edge", "right"}, {"fraction", 0.0}}},
            {"arrangement." + deviceB,
             {{"version", 2}, {"anchor", "device:" + deviceA}, {"edge", sideOfB}, {"fraction", 0.0}}}};
}

DisplayArrangement::Screen mainScreen(double height = 800) { return {"main", 7, {0, 0, 3008, height}, true}; }

}  // namespace

TEST(FlowPlacement, OtherDevicesAreNeighboursAndLiveDisplaysStandIn) {
    // B runs as a Duzu device below A: it is listed with its frame and becomes A's bottom neighbour.
    const auto withB = resolveArrangementFixture(profileA(), chain("bottom"), {mainScreen()}, {},
                                                 {{deviceB, {904, 1104}}});
    ASSERT_TRUE(withB);
    EXPECT_EQ(withB->devices, (std::vector<FlowNeighbourDevice>{{deviceB, {3008, 800, 904, 1104}}}));
    const auto edges = placementNeighbours(*withB);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[1].deviceID, deviceB);

    // B's virtual display is live beside the main screen but its record hangs it right of A.
    const std::vector<DisplayArrangement::LiveDeviceDisplay> liveB{{deviceB, {3008, 0, 904, 1104}, 9}};
    const auto side = resolveArrangementFixture(profileA(), chain("right"), {mainScreen(1692)}, liveB, {});
    ASSERT_TRUE(side);
    EXPECT_EQ(side->virtualBounds, (Rect{3008, 0, 1280, 800}));
    EXPECT_EQ(side->standIns, (std::vector<FlowStandIn>{{9, {4288, 0, 904, 1104}, {3008, 0, 904, 1104}}}));
    EXPECT_EQ(side->displays.size(), 2u);
    EXPECT_FALSE(side->displays[1].screen);
    EXPECT_EQ(flowScreens(*side).size(), 1u);
    EXPECT_TRUE(side->devices.empty());  // live, so not a present device too

    // A hangs right of the live display only: it is anchored to that display.
    const nlohmann::json reversed = {
        {"arrangement." + deviceB, {{"version", 2}, {"anchor", "main"}, {"edge", "right"}, {"fraction", 0.0}}},
        {"arrangement." + deviceA,
         {{"version", 2}, {"anchor", "device:" + deviceB}, {"edge", "right"}, {"fraction", 0.0}}}};
    const auto beyond = resolveArrangementFixture(profileA(), reversed, {mainScreen(1692)}, liveB, {});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->displayID, 9u);
    EXPECT_EQ(beyond->edge, "right");
    EXPECT_TRUE(beyond->standIns.empty());
}

TEST(FlowPlacement, TheLiveResolutionReadsPresenceOfLiveOtherHelpersOnly) {
    display::MemoryDisplaySystem displays;
    auto display = [](display::DisplayID id, std::string uuid, display::Rect bounds) {
        display::MemoryDisplaySystem::Display d;
        d.id = id;
        d.uuid = std::move(uuid);
        d.bounds = bounds;
        return d;
    };
    displays.displays.push_back(display(7, "main", {0, 0, 3008, 800}));
    displays.main = 7;
    UserDefaults store(DisplayArrangement::suite(), std::make_shared<MemoryDefaultsStore>());
    const auto records = chain("bottom");
    for (const auto& [key, value] : records.items()) store.setObject(key, value);
    process::SpawnOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"30"};
    auto sleeper = process::ChildProcess::spawn(options);
    ASSERT_TRUE(sleeper);
    const int pid = sleeper->pid();
    const std::string b = "flow-present." + deviceB;
    auto present = [&](long long pid) {
        store.setObject(b, {{"pid", pid}, {"width", 904.0}, {"height", 1104.0}});
        const auto placement = resolvePlacement(profileA(), displays, store);
        return placement ? placement->devices.size() : 99u;
    };
    EXPECT_EQ(present(pid), 1u);
    EXPECT_EQ(present(::getpid()), 0u);  // this process's own record
    EXPECT_EQ(present(1), 0u);
    sleeper->terminate();
    EXPECT_EQ(present(pid), 0u);  // a process that is gone

    // A full display list is no answer.
    displays.displays.clear();
    for (std::uint32_t id = 1; id <= 32; ++id) {
        std::string uuid = "d";
        uuid += std::to_string(id);
        displays.displays.push_back(display(id, uuid, {id * 100.0, 0, 100, 100}));
    }
    EXPECT_FALSE(resolvePlacement(profileA(), displays, store));
}
