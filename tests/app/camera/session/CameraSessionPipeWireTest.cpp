#include <gtest/gtest.h>

#include <unistd.h>

#include "app/camera/receive/CameraDiscovery.h"
#include "app/camera/session/CameraSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/process/ChildProcess.h"
#include "support/Wait.h"
#include "support/camera/CameraPhone.h"
#include "support/pipewire/CameraProgram.h"
#include "support/pipewire/PipeWireSession.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraProducerAuthorization.h"

namespace tandril {
namespace camera_session_pipewire_test {

using Message = CameraControlMessage;

// A phone without a device of its own streams over Wi-Fi into the default virtual camera, and a
// camera app on the test's PipeWire server reads the frames.
TEST(CameraSessionPipeWire, APhoneWithoutItsOwnDeviceReachesACameraAppThroughTheDefaultDevice) {
    test::PipeWireSession pipewire;
    auto connection = pipewire::PipeWireConnection::connect("camera session test");
    ASSERT_TRUE(connection);
    test::CameraProgram program(*CameraProducerAuthorization::executablePath(::getpid()));
    auto extension = pipewire.spawn(program.program().string(), {}, true);
    const auto sink = [&]() -> std::optional<CameraSinkEndpoint> {
        const auto found = CameraDiscovery::findSink(*connection, std::nullopt);
        if (const auto* endpoint = std::get_if<CameraSinkEndpoint>(&found)) return *endpoint;
        return std::nullopt;
    };
    ASSERT_TRUE(test::waitUntil([&] { return sink().has_value(); }, 30));

    test::TempFolder folder;
    const auto out = folder / "frames.nv12";
    auto app = pipewire.spawn("/usr/bin/gst-launch-1.0",
                              {"-q", "pipewiresrc", "target-object=" + CameraContract::deviceID().upper(),
                               "stream-properties=props,media.type=Video,media.category=Capture,media.role=Camera",
                               "num-buffers=3", "!", "filesink", "location=" + out.string()});
    ASSERT_TRUE(test::waitUntil([&] { return CameraDiscovery::viewers(*connection, sink()->device) == 1; }, 30));

    MainQueue main;
    const CameraControlChannel channel{Uuid::random(), "a phone with no device of its own"};
    std::shared_ptr<CameraSession> session;
    test::WifiCameraPhone phone(
        [&](const Message& message) {
            main.async([&, message] {
                if (session) session->receive(message, channel);
            });
        },
        test::PhoneMedia::streamNoEnd, 90);
    // Ten pictures a second: the 90 pictures last long enough for a camera app that links late on
    // a loaded machine to read its three.
    phone.pace = 1.0 / 10;
    session = CameraSession::create(channel, [&](const Message& m) { phone.receive(m); }, &main);
    std::vector<std::string> states;
    session->onState = [&](const std::string& text) { states.push_back(text); };
    session->start();
    ASSERT_TRUE(main.runUntil([&] { return session->firstFrame() || session->stopping(); }, 30));
    EXPECT_FALSE(session->stopping()) << ::testing::PrintToString(states) << ::testing::PrintToString(phone.heard());
    ASSERT_TRUE(main.runUntil([&] { return !app->running(); }, 30));
    const auto status = app->wait(uptimeNow() + 10);
    ASSERT_TRUE(status && status->success());
    EXPECT_EQ(test::readFile(out).size(), 3 * CameraContract::frameBytes);

    session->stop();
    ASSERT_TRUE(main.runUntil([&] { return session->finished(); }, 10));
    EXPECT_FALSE(session->failed());
    EXPECT_FALSE(session->cleanupUnconfirmed()) << "the sink stream stopped cleanly";
}

}  // namespace camera_session_pipewire_test
}  // namespace tandril
