#include <gtest/gtest.h>

#include "CableToolFixture.h"
#include "app/usb/CableTransportController.h"

namespace tandril {
namespace {

const std::string idA = "0123456789abcdef0123456789abcdef";
const std::string idB = "fedcba9876543210fedcba9876543210";

std::string report(int count, const std::string& devices, int version = 2) {
    return R"({"version":)" + std::to_string(version) + R"(,"candidateCount":)" + std::to_string(count) +
           R"(,"devices":[)" + devices + "]}";
}

TEST(DetectReport, ValidityFollowsEveryRule) {
    using test::deviceJSON;
    struct Case {
        const char* name;
        std::string output;
        bool valid;
        std::size_t kept;
    };
    const Case cases[] = {
        {"one accessory", report(1, deviceJSON(idA, true)), true, 1},
        {"null id still counts", report(1, R"({"id":null,"accessory":true})"), true, 0},
        {"uppercase id dropped", report(1, deviceJSON("0123456789ABCDEF0123456789ABCDEF", true)), true, 0},
        {"accessory not boolean", report(1, R"({"id":")" + idA + R"(","accessory":1})"), true, 0},
        {"version 1", report(1, deviceJSON(idA, true), 1), false, 1},
        {"count 33", report(33, deviceJSON(idA, true)), false, 1},
        {"count -1", report(-1, ""), false, 0},
        {"fewer devices than count", report(3, deviceJSON(idA, true) + "," + deviceJSON(idB, false)), false, 2},
        {"duplicate ids", report(2, deviceJSON(idA, true) + "," + deviceJSON(idA, false)), false, 2},
        {"entry not an object", report(2, deviceJSON(idA, true) + ",7"), false, 1},
        {"count as text", R"({"version":2,"candidateCount":"1","devices":[]})", false, 0},
        {"not json", "{oops", false, 0},
        {"top level array", "[1]", false, 0},
        {"zero devices", report(0, ""), true, 0},
    };
    for (const auto& c : cases) {
        auto parsed = CableTransportController::readDetectReport(c.output, false, true);
        EXPECT_EQ(parsed.valid, c.valid) << c.name;
        EXPECT_EQ(parsed.devices.size(), c.kept) << c.name;
    }
    EXPECT_FALSE(CableTransportController::readDetectReport(report(0, ""), false, false).valid);
    EXPECT_FALSE(CableTransportController::readDetectReport(report(0, ""), true, true).valid);
    EXPECT_FALSE(CableTransportController::readDetectReport(std::string(4097, ' ') + report(0, ""), false, true).valid);
}

TEST(DetectReport, LocationAndModelAreReducedSafely) {
    auto entry = [](const std::string& location) {
        return report(1, R"({"id":")" + idA + R"(","accessory":false,"model":"samsung SM-S918B","location":)" +
                             location + "}");
    };
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"18874368", 18874368u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
        {"-1", std::nullopt},    {"1e300", std::nullopt},     {"2.5", std::nullopt},
        {"\"12\"", std::nullopt}, {"7.0", 7u},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = CableTransportController::readDetectReport(entry(text), false, true);
        ASSERT_TRUE(parsed.valid) << text;
        ASSERT_EQ(parsed.devices.size(), 1u);
        EXPECT_EQ(parsed.devices[0].location, expected) << text;
        EXPECT_EQ(parsed.devices[0].model, "SM-S918B");
    }
}

class CableDetection : public test::CableToolFixture {
protected:
    std::shared_ptr<CableTransportController> discovery(std::optional<std::string> target = std::nullopt) {
        auto tool = script("tool", R"SH(
echo run >> "$D/detects"
[ "$1" = detect ] || exit 2
cat "$D/report.json"
exit "$(cat "$D/exit" 2>/dev/null || echo 0)"
)SH");
        CableTransportController::Environment environment;
        environment.main = &main;
        environment.monitors = usb.factory();
        auto controller = CableTransportController::create(tool, std::move(target), environment);
        controller->onChange = [this](const std::string& text) { statuses.push_back(text); };
        controller->onCandidatesChanged = [this](std::optional<int> count) { counts.push_back(count); };
        controller->onDevicesChanged = [this](const std::vector<USBDeviceCandidate>& list) { deliveries.push_back(list); };
        return controller;
    }
    // Waits until `runs` detects ran and their results were applied.
    bool settle(const std::shared_ptr<CableTransportController>& controller, int runs) {
        return waitFor([&] { return lines("detects") >= runs && !controller->hasLiveProcesses(); }) &&
               (main.runFor(0.05), true);
    }

    std::vector<std::string> statuses;
    std::vector<std::optional<int>> counts;
    std::vector<std::vector<USBDeviceCandidate>> deliveries;
};

TEST_F(CableDetection, OneCandidatePublishesTheListAndCount) {
    write("report.json", report(1, test::deviceJSON(idA, true)));
    auto controller = discovery();
    controller->startDiscovery();
    ASSERT_TRUE(settle(controller, 1));
    EXPECT_EQ(controller->candidateCount(), 1);
    ASSERT_EQ(controller->devices().size(), 1u);
    EXPECT_EQ(controller->devices()[0].id, idA);
    EXPECT_TRUE(controller->cableDetected());
    EXPECT_EQ(controller->status(), "USB device detected. Choose a mode and turn it on.");
    EXPECT_EQ(controller->safetyInterval(), 60.0);
    EXPECT_EQ(usb.openMonitors(), 1u);
    controller->stop();
    EXPECT_EQ(usb.openMonitors(), 0u);
}

TEST_F(CableDetection, StatusFollowsCountAndTarget) {
    write("report.json", report(2, test::deviceJSON(idA, true) + "," + test::deviceJSON(idB, false)));
    auto controller = discovery();
    controller->startDiscovery();
    ASSERT_TRUE(settle(controller, 1));
    EXPECT_EQ(controller->status(), "Select an Android USB device before starting a mode.");
    EXPECT_FALSE(controller->cableDetected());

    auto targeted = discovery("ffffffffffffffffffffffffffffffff");
    targeted->startDiscovery();
    ASSERT_TRUE(settle(targeted, 2));
    EXPECT_EQ(targeted->status(), "Selected Android USB device is no longer connected.");
    EXPECT_FALSE(targeted->cableDetected());
}

TEST_F(CableDetection, InvalidReportClearsHoldsOffAndRetries) {
    write("report.json", report(33, ""));
    auto controller = discovery();
    controller->startDiscovery();
    ASSERT_TRUE(settle(controller, 1));
    EXPECT_EQ(controller->status(), "Cable detection failed. Check the cable and try restarting the mode.");
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), std::nullopt);
    EXPECT_TRUE(deliveries.back().empty());

    // Attach events inside the hold-off start nothing.
    usb.inject();
    main.drain();
    advance(3.0);
    main.runFor(0.2);
    EXPECT_EQ(lines("detects"), 1);
    // The retry comes 10.1 s after the failure.
    write("report.json", report(0, ""));
    advance(7.05);
    main.runFor(0.2);
    EXPECT_EQ(lines("detects"), 1);
    advance(0.1);
    ASSERT_TRUE(settle(controller, 2));
    EXPECT_EQ(controller->candidateCount(), 0);
    EXPECT_EQ(controller->status(),
              "Connect and unlock Android, then approve USB accessory access if asked. File transfer mode is not required.");
}

TEST_F(CableDetection, AttachBurstsCollapseIntoTwoDetects) {
    write("report.json", report(1, test::deviceJSON(idA, true)));
    auto controller = discovery();
    controller->startDiscovery();
    ASSERT_TRUE(settle(controller, 1));
    const auto deliveredBefore = deliveries.size();
    for (int i = 0; i < 3; ++i) {
        usb.inject();
        main.drain();
        advance(0.05);
    }
    advance(0.4);  // the last event was at +0.1: its first check is due at +0.6
    main.runFor(0.1);
    EXPECT_EQ(lines("detects"), 1);
    advance(0.1);
    ASSERT_TRUE(settle(controller, 2));
    advance(2.5);
    ASSERT_TRUE(settle(controller, 3));
    advance(10);
    main.runFor(0.1);
    EXPECT_EQ(lines("detects"), 3);
    // An unchanged list from attach-triggered detects is not delivered again...
    EXPECT_EQ(deliveries.size(), deliveredBefore);
    // ...but a safety tick re-delivers it.
    advance(50);
    ASSERT_TRUE(settle(controller, 4));
    EXPECT_EQ(deliveries.size(), deliveredBefore + 1);
}

TEST_F(CableDetection, RequestsDuringARunLeadToOneMore) {
    write("report.json", report(1, test::deviceJSON(idA, true)));
    auto controller = discovery();
    controller->startDiscovery();
    controller->requestDetect();
    controller->requestDetect();
    ASSERT_TRUE(settle(controller, 2));
    main.runFor(0.2);
    EXPECT_EQ(lines("detects"), 2);
}

TEST_F(CableDetection, WithoutAttachNoticesTheSafetyCheckRunsEveryTenSeconds) {
    usb.setFailing(true);
    write("report.json", report(0, ""));
    auto controller = discovery();
    controller->startDiscovery();
    EXPECT_EQ(controller->safetyInterval(), 10.0);
    ASSERT_TRUE(settle(controller, 1));
    advance(10);
    ASSERT_TRUE(settle(controller, 2));
}

TEST_F(CableDetection, AResultOfAnEarlierArmingIsIgnoredAndAHungDetectIsEnded) {
    auto tool = script("hang", R"(
echo run >> "$D/detects"
trap '' TERM
while :; do sleep 0.05; done
)");
    CableTransportController::Environment environment;
    environment.main = &main;
    environment.monitors = usb.factory();
    auto controller = CableTransportController::create(tool, std::nullopt, environment);
    controller->startDiscovery();
    ASSERT_TRUE(waitFor([&] { return lines("detects") == 1; }));
    advance(3.0);  // the 3-second limit: SIGTERM, ignored
    advance(2.0);  // the kill
    ASSERT_TRUE(waitFor([&] { return !controller->hasLiveProcesses(); }));
    main.runFor(0.1);
    EXPECT_EQ(controller->status(), "Cable detection failed. Check the cable and try restarting the mode.");
}

TEST_F(CableDetection, MissingToolIsReported) {
    CableTransportController::Environment environment;
    environment.main = &main;
    environment.monitors = usb.factory();
    auto controller = CableTransportController::create((folder / "absent").string(), std::nullopt, environment);
    controller->startDiscovery();
    EXPECT_EQ(controller->status(), "USB helper is unavailable in this build.");
    EXPECT_EQ(usb.opened(), 0u);
}

}  // namespace
}  // namespace tandril
