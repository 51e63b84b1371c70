#include <gtest/gtest.h>

#include "app/camera/CameraCablePolicy.h"
#include "app/camera/CameraDemandPolicy.h"

namespace tandril {
namespace {

using ModeStart = CameraCablePolicy::ModeStart;
using CameraStart = CameraCablePolicy::CameraStart;
using ModeEnd = CameraCablePolicy::ModeEnd;
using Choice = CameraDemandChoice;
using R = CameraReadiness;

TEST(CameraCablePolicy, TheFirstMatchingRowDecides) {
    EXPECT_TRUE(UsbCameraAvailability::canStart(1, false, false, false, false));
    for (const auto count : {std::optional<int>{}, std::optional<int>{0}, std::optional<int>{2}})
        EXPECT_FALSE(UsbCameraAvailability::canStart(count, false, false, false, false));
    for (int flag = 0; flag < 4; ++flag)
        EXPECT_FALSE(UsbCameraAvailability::canStart(1, flag == 0, flag == 1, flag == 2, flag == 3)) << flag;

    struct Row {
        bool holds, lane, wifi;
        ModeStart mode;
        CameraStart camera;
    } rows[] = {
        {false, false, false, ModeStart::start, CameraStart::cable},
        {false, true, true, ModeStart::start, CameraStart::cable},
        {true, true, true, ModeStart::restartCameraInSession, CameraStart::lane},
        {true, true, false, ModeStart::restartCameraInSession, CameraStart::lane},
        {true, false, true, ModeStart::moveCameraToWiFi, CameraStart::wifi},
        {true, false, false, ModeStart::refuseNeedsWiFi, CameraStart::needsWiFi},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CameraCablePolicy::modeStart(r.holds, r.lane, r.wifi), r.mode);
        EXPECT_EQ(CameraCablePolicy::cameraStart(r.holds, r.lane, r.wifi), r.camera);
    }
    EXPECT_EQ(CameraCablePolicy::modeStart(true), ModeStart::refuseNeedsWiFi);
    EXPECT_EQ(CameraCablePolicy::cameraStart(true), CameraStart::needsWiFi);
    EXPECT_EQ(CameraCablePolicy::modeEnd(false, true), ModeEnd::nothing);
    EXPECT_EQ(CameraCablePolicy::modeEnd(true, true), ModeEnd::nextSession);
    EXPECT_EQ(CameraCablePolicy::modeEnd(true, false), ModeEnd::handBackToCable);
}

TEST(CameraDemandPolicy, TargetsAndViewers) {
    using T = CameraDemandTarget;
    EXPECT_EQ(CameraDemandPolicy::target({}, std::nullopt), std::nullopt);
    EXPECT_EQ(CameraDemandPolicy::target({std::nullopt}, std::nullopt), T::placeholder());
    EXPECT_EQ(CameraDemandPolicy::target({"A", std::nullopt, "B"}, "B"), T::phone("B"));
    EXPECT_EQ(CameraDemandPolicy::target({"A", "B"}, "C"), T::phone("A"));

    const CameraViewerCounts placeholderViewed{{"A", 0}, {std::nullopt, 1}};
    EXPECT_TRUE(CameraDemandPolicy::runningIsViewed(placeholderViewed, "A", true));
    EXPECT_FALSE(CameraDemandPolicy::runningIsViewed(placeholderViewed, "A", false));
    EXPECT_TRUE(CameraDemandPolicy::runningIsViewed({{"A", 2}}, "A", false));
    EXPECT_FALSE(CameraDemandPolicy::runningIsViewed({}, std::nullopt, true));
}

TEST(CameraDemandPolicy, ChoosesAPhoneAndRouteOrWaitsForTheLastOne) {
    struct Case {
        const char* name;
        std::optional<std::string> picked, last;
        bool lastKnown;
        std::vector<std::string> wifiReady;
        std::optional<std::string> cableDevice;
        bool cableAvailable;
        double waited;
        std::map<std::string, CameraReadiness> readiness;
        Choice expected;
    } cases[] = {
        {"picked, cable of another", "A", {}, false, {}, "B", true, 0, {}, Choice::wait("A")},
        {"picked, its own cable", "A", {}, false, {}, "A", true, 0, {}, Choice::cable()},
        {"picked, Wi-Fi before the cable", "A", {}, false, {"A"}, "A", true, 0, {}, Choice::wifi("A")},
        {"an auto phone ends the wait", {}, "B", true, {"A"}, {}, false, 2, {{"A", R::automatic}}, Choice::wifi("A")},
        {"a tap phone waits for the last", {}, "B", true, {"A"}, {}, false, 2, {{"A", R::needsTap}}, Choice::wait("B")},
        {"an unknown phone waits too", {}, "B", true, {"A"}, {}, false, 7.9, {}, Choice::wait("B")},
        {"the grace ends at 8 s", {}, "B", true, {"A"}, {}, false, 8, {}, Choice::wifi("A")},
        {"no grace for a last that needs a tap", {}, "B", true, {"A"}, {}, false, 2, {{"B", R::needsTap}},
         Choice::wifi("A")},
        {"no grace for an unknown last", {}, "B", false, {"A"}, {}, false, 2, {}, Choice::wifi("A")},
        {"cable before Wi-Fi at equal tiers", {}, {}, false, {"D"}, "C", true, 0,
         {{"C", R::automatic}, {"D", R::automatic}}, Choice::cable()},
        {"tier before the cable", {}, {}, false, {"D"}, "C", true, 0, {{"C", R::needsTap}}, Choice::wifi("D")},
        {"the last phone among equals", {}, "F", true, {"E", "F"}, {}, false, 0, {}, Choice::wifi("F")},
        {"the last phone reachable: no wait", {}, "F", true, {"E", "F"}, {}, false, 0, {{"E", R::needsTap}},
         Choice::wifi("F")},
        {"list order among equals", {}, {}, false, {"E", "F"}, {}, false, 0, {}, Choice::wifi("E")},
        {"nothing reachable, a known last", {}, "B", true, {}, {}, false, 30, {}, Choice::wait("B")},
        {"nothing reachable, an unknown last", {}, "B", false, {}, {}, false, 30, {}, Choice::wait(std::nullopt)},
    };
    for (const auto& c : cases) {
        const auto choice = CameraDemandPolicy::choose(c.picked, c.last, c.lastKnown, c.wifiReady, c.cableDevice,
                                                       c.cableAvailable, c.waited, c.readiness);
        EXPECT_EQ(choice, c.expected) << c.name;
    }
}

TEST(CameraDemandLatch, AnswersADemandOnceAndCountsBlockedAttempts) {
    CameraDemandLatch latch;
    EXPECT_EQ(latch.waited(50), 0);
    EXPECT_TRUE(latch.tick(2, false));
    EXPECT_FALSE(latch.tick(2, true)) << "a camera runs";
    latch.attempted(true, 100);
    latch.attempted(true, 103);
    EXPECT_EQ(latch.waitingSince, 100);
    EXPECT_EQ(latch.blockedRetries, 2);
    EXPECT_EQ(latch.waited(105), 5);
    EXPECT_TRUE(latch.tick(2, false)) << "still waiting";
    latch.attempted(false, 106);
    EXPECT_FALSE(latch.tick(2, false));
    EXPECT_FALSE(latch.waitingSince);
    latch.attempted(true, 110);
    EXPECT_FALSE(latch.tick(0, false));
    EXPECT_FALSE(latch.answered);
    EXPECT_FALSE(latch.waitingSince);
    EXPECT_EQ(latch.blockedRetries, 3);
    latch.reset();
    EXPECT_EQ(latch.blockedRetries, 0);
}

}  // namespace
}  // namespace tandril
