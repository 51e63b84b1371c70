// The camera area with the real network camera session, end to end: a camera app opens a phone's
// camera on a private PipeWire, the demand loop starts that phone's camera, the phone on the test's
// side streams H.264 over its media connection, the frames reach the camera app, and once the app
// has gone the camera ends and its reservation is freed.
#include <unistd.h>

#include "CameraAreaTwins.h"
#include "app/camera/area/PipeWireCameraSystem.h"
#include "app/camera/area/SessionCameraRuns.h"
#include "app/camera/area/UsbCameraLaneHandle.h"
#include "app/camera/receive/CameraDiscovery.h"
#include "app/camera/receive/CameraFrameOutput.h"
#include "app/camera/session/CameraSession.h"
#include "app/camera/session/CameraTexts.h"
#include "app/usb/CableTransportRecords.h"
#include "platform/process/ChildProcess.h"
#include "support/Wait.h"
#include "support/camera/CameraPhone.h"
#include "support/pipewire/CameraProgram.h"
#include "support/pipewire/PipeWireSession.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraProducerAuthorization.h"
#include "webcam/CameraRoster.h"

namespace tandril::test {
namespace {

TEST_F(CameraAreaWorld, AViewerStartsARealPhoneCameraWhoseFramesReachItAndItsEndStopsIt) {
    PipeWireSession pipewire;
    CameraProgram install(*CameraProducerAuthorization::executablePath(::getpid()));
    auto extension = pipewire.spawn(install.program().string(), {}, true);

    MainQueue realMain(systemClock());
    // The area watches PipeWire on this queue: it goes first however the test ends, or a change
    // heard while the rest is torn down would reach a queue that is gone.
    struct AreaFirst {
        std::shared_ptr<CameraArea>& area;
        ~AreaFirst() { area.reset(); }
    } areaFirst{area};
    // The receive path's own lines, so a failure shows why the run ended.
    CameraReceiverLog::record() = [](const std::string& text) { AppDiagnostics::record("camera", text); };
    CameraSinkLog::record() = [](const std::string& text) { AppDiagnostics::record("camera", text); };
    area = CameraArea::create(services(realMain));
    area->setCameraSystem(std::make_shared<PipeWireCameraSystem>());
    area->setRunMakers(SessionCameraRuns::wifiMaker(realMain), nullptr, nullptr);
    ASSERT_TRUE(realMain.runUntil([&] { return area->extensionAvailable(); }, 30));

    // The phone answers on the control channel; its replies come back on the main queue.
    const Uuid channelID = Uuid::random();
    WifiCameraPhone phone(
        [&](const CameraControlMessage& message) {
            const auto bytes = message.encoded(CameraControlRole::android);
            realMain.async([&, bytes] { area->receive(phoneA, channelID, bytes); });
        },
        PhoneMedia::streamOn);
    // It streams until the computer hangs up, so it outlasts the idle stop however busy the machine.
    phone.pace = 1.0 / 12;
    onSend = [&](const std::string&, const nlohmann::json& message) {
        if (message.value("type", "") == "camera-capabilities") return;
        phone.receive(CameraControlCodec::decodeObject(message, CameraControlRole::mac));
    };
    channelsUp.insert(phoneA);
    area->channelAdmitted(phoneA, channelID, false);
    area->receive(phoneA, channelID,
                  CameraControlMessage{CameraControlMessage::Capabilities{}}.encoded(CameraControlRole::android));

    area->startOnDemand();
    ASSERT_TRUE(realMain.runUntil([&] {
        const auto counts = area->viewerCounts();
        return counts && counts->contains(phoneA);
    }, 30)) << ::testing::PrintToString(logged);
    TempFolder folder;
    const auto out = folder / "frames.nv12";
    auto viewer = pipewire.spawn("/usr/bin/gst-launch-1.0",
                                 {"-q", "pipewiresrc", "target-object=" + CameraRoster::deviceID(phoneA).upper(),
                                  "stream-properties=props,media.type=Video,media.category=Capture,media.role=Camera",
                                  "num-buffers=3", "!", "filesink", "location=" + out.string()});
    ASSERT_TRUE(realMain.runUntil([&] { return area->wifiCameraRuns(); }, 30)) << ::testing::PrintToString(logged);
    EXPECT_TRUE(area->state().autoStarted);

    // The frames reach the camera app, which leaves after three.
    ASSERT_TRUE(realMain.runUntil([&] { return !viewer->running(); }, 60))
        << ::testing::PrintToString(logged) << ::testing::PrintToString(phone.heard());
    const auto status = viewer->wait(uptimeNow() + 10);
    ASSERT_TRUE(status && status->success());
    EXPECT_EQ(readFile(out).size(), 3 * CameraContract::frameBytes);

    // Unwatched, the on-demand camera is stopped after its idle time, not failed first: the
    // phone keeps streaming and refreshing its status, and the frames nobody takes are no fault.
    ASSERT_TRUE(realMain.runUntil([&] { return !area->wifiCameraRuns(); }, 30)) << ::testing::PrintToString(logged);
    EXPECT_EQ(count("no camera app for 5 s: stopping the on-demand camera"), 1) << ::testing::PrintToString(logged);
    EXPECT_EQ(count("session ended"), 1) << ::testing::PrintToString(logged);
    EXPECT_EQ(count("session ended (failed)"), 0);
    // The slot is free again: the device may start once more.
    EXPECT_EQ(area->cameraBlockReason(phoneA), std::nullopt);
    area->stopOnDemand();
    phone.join();
    CameraReceiverLog::record() = nullptr;
    CameraSinkLog::record() = nullptr;
}

// A cable camera's run on a camera lane is the real cable session: the camera name the area gives
// the run is the one its lines tell a person to pick in a camera app.
TEST(SessionCameraRuns, ALaneRunsLinesNameTheCameraItWasGiven) {
    PipeWireSession pipewire;
    CameraProgram install(*CameraProducerAuthorization::executablePath(::getpid()));
    auto extension = pipewire.spawn(install.program().string(), {}, true);
    const auto connection = pipewire::PipeWireConnection::connect("lane run test");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(waitUntil([&] {
        return std::holds_alternative<CameraSinkEndpoint>(CameraDiscovery::findSink(*connection, std::nullopt));
    }, 30));

    MainQueue main;
    auto lane = std::make_shared<UsbCameraLane>();
    auto route = *USBMuxControlRoute::make(40000, Bytes(32, 0x33));
    ASSERT_TRUE(lane->route(route));
    LaneCameraPhone phone(lane->port(), Bytes(route.cameraToken.view().begin(), route.cameraToken.view().end()));
    phone.begin();
    const auto run = SessionCameraRuns::laneMaker(main)(std::make_shared<UsbCameraLaneHandle>(lane), std::nullopt);
    ASSERT_TRUE(run);
    std::vector<std::string> states;
    bool finished = false;
    run->setHandlers([&](const std::string& text) { states.push_back(text); }, [&] { finished = true; });
    run->setCameraName("Pixel A Camera");
    run->start();
    ASSERT_TRUE(main.runUntil([&] { return finished; }, 60)) << ::testing::PrintToString(states);
    EXPECT_NE(std::find(states.begin(), states.end(), usbCameraFramesText("Pixel A Camera")), states.end())
        << ::testing::PrintToString(states);
}

}  // namespace
}  // namespace tandril::test
