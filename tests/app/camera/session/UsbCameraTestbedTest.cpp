// A cable camera run against the cable tool's test build, which runs the real tool over the USB
// device double as a child process; the test plays the companion app on the other end of the link
// and then the phone's camera through the tool's relay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/camera/session/UsbCameraSession.h"
#include "app/usb/CableTransportController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/process/ChildProcess.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/TempHome.h"
#include "support/usb/CableTestbed.h"
#include "support/camera/CameraPhone.h"
#include "support/usb/Companion.h"
#include "support/usb/CompanionLink.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril {
namespace {

using usb_agent::device_double::Companion;
using usb_agent::device_double::CompanionLink;

class UsbCameraTestbed : public ::testing::Test {
protected:
    void SetUp() override {
        const auto testbed = test::makeCableTestbed(folder.path(), CABLE_AGENT_TESTBED, link.path(), "CAMERA-E2E", environment);
        ASSERT_TRUE(testbed);
        tool = testbed->tool;
        id = testbed->id;
    }

    test::TempHome home{"camera-testbed-home"};
    test::TempFolder folder{"camera-testbed"};
    test::ScopedEnvironment environment;
    CompanionLink link{folder / "link"};
    udev::MemoryUsbAttachSource usb;
    MainQueue main;
    std::string tool, id;
};

TEST_F(UsbCameraTestbed, ThePhonesConsentOnTheCableLetsItsFramesThroughTheToolsRelay) {
    CableTransportController::Environment setup;
    setup.main = &main;
    setup.monitors = usb.factory();
    auto cable = CableTransportController::create(tool, id, setup);
    auto output = std::make_shared<test::CountingOutput>();
    UsbCameraSession::Environment environment;
    environment.main = &main;
    const auto binding = freshCameraBinding();
    auto session = UsbCameraSession::create(binding, UsbCameraSession::Cable{cable}, [output] { return output; },
                                            environment);
    std::vector<std::string> states;
    session->onState = [&](const std::string& text) { states.push_back(text); };
    session->start();

    ASSERT_TRUE(main.runUntil([&] { return cable->bridgeRunning(); }, 20));
    auto companion = link.accept();
    ASSERT_TRUE(companion);
    Companion::Bootstrap boot;
    ASSERT_TRUE(companion->bootstrap(boot));
    // The tool passed the secret and the binding on to the phone as the session made them.
    Bytes record = boot.secret;
    record.insert(record.end(), boot.record.begin(), boot.record.end());
    const CameraUSBBootstrap bootstrap = CameraUSBProtocol::decodeBootstrap(record);
    EXPECT_EQ(bootstrap.binding, binding);
    // The phone has its pictures before it says it is ready, as a real one does: the computer
    // gives it ten seconds from the ready marker to its handshake.
    test::LaneCameraPhone phone(net::Fd(::dup(companion->fd())), bootstrap);
    ASSERT_TRUE(companion->write(Bytes{'Q', 'V', 'C', 'R', 'E', 'A', 'D', 'Y'}));
    phone.begin();
    ASSERT_TRUE(main.runUntil([&] { return session->isFinished(); }, 60));
    EXPECT_GE(output->frames(), 10);
    EXPECT_NE(std::find(states.begin(), states.end(),
                        "USB camera frames submitted. Choose Tandril Camera in your camera app."),
              states.end());
    EXPECT_EQ(states.back(), UsbCameraSession::offText);
    EXPECT_FALSE(cable->hasLiveProcesses()) << "the tool is gone once the run has finished";
}

TEST_F(UsbCameraTestbed, AnUnplugMidSessionEndsTheRunAndTheTool) {
    CableTransportController::Environment setup;
    setup.main = &main;
    setup.monitors = usb.factory();
    auto cable = CableTransportController::create(tool, id, setup);
    auto output = std::make_shared<test::CountingOutput>();
    UsbCameraSession::Environment environment;
    environment.main = &main;
    auto session = UsbCameraSession::create(freshCameraBinding(), UsbCameraSession::Cable{cable},
                                            [output] { return output; }, environment);
    std::vector<std::string> states;
    session->onState = [&](const std::string& text) { states.push_back(text); };
    session->start();
    ASSERT_TRUE(main.runUntil([&] { return cable->bridgeRunning(); }, 20));
    auto companion = link.accept();
    ASSERT_TRUE(companion);
    Companion::Bootstrap boot;
    ASSERT_TRUE(companion->bootstrap(boot));
    Bytes record = boot.secret;
    record.insert(record.end(), boot.record.begin(), boot.record.end());
    auto phone = std::make_unique<test::LaneCameraPhone>(net::Fd(::dup(companion->fd())),
                                                         CameraUSBProtocol::decodeBootstrap(record),
                                                         test::PhoneMedia::streamNoEnd);
    ASSERT_TRUE(companion->write(Bytes{'Q', 'V', 'C', 'R', 'E', 'A', 'D', 'Y'}));
    phone->begin();
    ASSERT_TRUE(main.runUntil([&] { return session->canSwitch(); }, 30));

    // The cable comes out: the phone's end of the link goes away under the tool.
    phone.reset();
    companion.reset();
    ASSERT_TRUE(main.runUntil([&] { return session->isFinished(); }, 30));
    // Whichever notices first words the end: the tool's failure or the record channel's.
    const std::vector<std::string> endings{"USB Camera connection ended. Check the cable and start a new request.",
                                           "USB Camera connection ended. Start a new request and confirm on Android."};
    EXPECT_NE(std::find(endings.begin(), endings.end(), states.back()), endings.end()) << states.back();
    EXPECT_FALSE(cable->hasLiveProcesses());
    EXPECT_TRUE(output->closed());
}

}  // namespace
}  // namespace tandril

#endif
