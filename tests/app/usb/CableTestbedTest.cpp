// The app's cable code against the cable tool's test build, which runs the real tool over the USB
// device double, as a child process; the test plays the companion app on the other end of the link.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "CableToolFixture.h"
#include "app/usb/CableTransportController.h"
#include "app/usb/USBRequestListener.h"
#include "platform/net/Socket.h"
#include "support/usb/Companion.h"
#include "support/usb/CompanionLink.h"
#include "support/usb/CableTestbed.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril {
namespace {

using usb_agent::device_double::Companion;

using usb_agent::device_double::CompanionLink;

class CableTestbed : public test::CableToolFixture {
protected:
    void SetUp() override {
        const auto testbed = test::makeCableTestbed(folder.path(), CABLE_AGENT_TESTBED, link.path(), "APP-E2E", environment);
        ASSERT_TRUE(testbed);
        tool = testbed->tool;
        id = testbed->id;
    }

    test::ScopedEnvironment environment;
    CompanionLink link{folder / "link"};
    std::string tool, id;
};

TEST_F(CableTestbed, APhoneOnTheCableIsDetectedBootstrappedAndUnpluggedMidSession) {
    CableTransportController::Environment setup;
    setup.main = &main;
    setup.monitors = usb.factory();
    auto controller = CableTransportController::create(tool, id, setup);
    std::vector<CableTransportController::StartProgress> progress;
    std::vector<std::string> failures;
    controller->onProgress = [&](auto step) { progress.push_back(step); };
    controller->onFailure = [&](const std::string& text) { failures.push_back(text); };

    auto modeHelper = net::listenTcp(net::BindAddress::loopback, 0);
    Bytes secret = crypto::randomBytes(32);
    controller->arm(2, net::localPort(modeHelper), MacTransportPreference::cable, secret);
    controller->listenerReady();
    std::unique_ptr<Companion> phone;
    ASSERT_TRUE(waitFor([&] { return controller->bridgeRunning(); }));
    phone = link.accept();
    ASSERT_TRUE(phone);
    Companion::Bootstrap boot;
    ASSERT_TRUE(phone->bootstrap(boot));
    EXPECT_EQ(boot.secret, secret);  // the secret went to the tool on standard input, once
    auto helperSide = net::acceptConnection(modeHelper, uptimeNow() + 10);
    ASSERT_TRUE(helperSide);
    ASSERT_TRUE(waitFor([&] { return controller->tunnelConnected(); }));
    controller->authenticated(MacTransportPreference::cable);
    EXPECT_EQ(controller->status(), "Cable session authenticated. Disconnecting the cable ends this session.");

    // The phone's bytes reach the mode helper through the tunnel.
    ASSERT_TRUE(phone->write(asBytes("hello")));
    Bytes got(5);
    ASSERT_EQ(net::readExact(*helperSide, got, uptimeNow() + 10), net::IoStatus::ok);
    EXPECT_EQ(asString(got), "hello");

    // Unplugged: the link goes away under the tool.
    phone.reset();
    ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front().kind, CableTransportController::StartProgress::Kind::awaitingAccessory);
    EXPECT_EQ(progress.back().kind, CableTransportController::StartProgress::Kind::tunnelUp);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_FALSE(controller->tunnelConnected());
    // The tool names no error for a link that vanished after the tunnel came up; the session's own
    // supervision turns the loss into the unplugged cause.
    EXPECT_EQ(failures[0], "The cable connected, but the session ended before it was ready. Start the mode again.");
    EXPECT_EQ(controller->failureCause().value(), SessionCause::authFailed);
    ASSERT_TRUE(waitFor([&] { return !controller->hasLiveProcesses(); }));
}

TEST_F(CableTestbed, AListenRunReportsAndroidsRequest) {
    USBRequestListener::Options options;
    options.executable = tool;
    options.main = &main;
    auto listener = USBRequestListener::listen(id, options);
    std::optional<USBSessionRequest> request;
    std::optional<int> exit;
    listener->onRequest = [&](const USBSessionRequest& r) { request = r; };
    listener->onExit = [&](int status) { exit = status; };
    listener->start();
    auto phone = link.accept();
    ASSERT_TRUE(phone);
    main.runFor(0.3);  // the tool reaches its listening state
    ASSERT_TRUE(phone->write(usb_agent::device_double::session_request(2, 1, 0x6F9619FF, 24910)));
    ASSERT_TRUE(waitFor([&] { return exit.has_value(); }));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->mode, AndroidSessionMode::mirror);
    EXPECT_EQ(request->tap, "6f9619ff");
    EXPECT_EQ(request->sentTenths, 24910);
    EXPECT_EQ(*exit, 0);
}

}  // namespace
}  // namespace tandril

#endif
