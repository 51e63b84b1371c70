// The cable microphone lane through the cable tool's test build: the real tool over the USB
// device double, run as a child process; the test plays the phone on the microphone's mux channel.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <future>

#include "platform/paths/MicRingPlace.h"
#include "app/mic/PhoneMicArea.h"
#include "app/usb/CableTransportController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/Socket.h"
#include "platform/process/ChildProcess.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/TempHome.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeHostState.h"
#include "support/usb/CableTestbed.h"
#include "support/link/DeviceLane.h"
#include "support/usb/Companion.h"
#include "support/usb/MuxLanePhone.h"
#include "support/usb/CompanionLink.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril {
namespace {

using usb_agent::device_double::Companion;
using usb_agent::device_double::CompanionLink;

constexpr int micChannel = 5;

Bytes status(std::uint8_t state, bool on) { return {'Q', 'V', 'M', 'I', 'C', 'S', 'T', '1', state, on, 1, 1, 0}; }

class CableMicTestbed : public ::testing::Test {
protected:
    void SetUp() override {
        const auto testbed = test::makeCableTestbed(folder.path(), CABLE_AGENT_TESTBED, link.path(), "MIC-E2E", environment);
        ASSERT_TRUE(testbed);
        tool = testbed->tool;
        id = testbed->id;
        environment.set("PELLION_MIC_SHM", ring);
    }

    test::TempHome home{"mic-testbed-home"};
    test::TempFolder folder{"mic-testbed"};
    test::ScopedEnvironment environment;
    CompanionLink link{folder / "link"};
    udev::MemoryUsbAttachSource usb;
    MainQueue main;
    std::string tool, id;
    std::string ring = "/tandril-cm-" + std::to_string(::getpid());
};

TEST_F(CableMicTestbed, ThePhoneAnswersOnTheToolsLaneAndItsMicrophoneFeedsTheRing) {
    std::vector<std::string> lines;
    test::FakeCableFacts cables;
    cables.owners[id] = "A";
    test::FakeHostState host;
    PhoneMicArea::Services services{main, cables, host};
    services.log = [&lines](const std::string& line) { lines.push_back(line); };
    services.channel = services.wifiChannel = [](const std::string&) { return std::shared_ptr<void>(); };
    services.send = [](const std::shared_ptr<void>&, const nlohmann::json&) {};
    services.listening = [] { return true; };  // an app records from the virtual microphone
    auto area = PhoneMicArea::create(std::move(services));

    Fd modeHelper = net::listenTcp(net::BindAddress::loopback, 0);
    Fd control = net::listenTcp(net::BindAddress::loopback, 0);
    auto route = USBMuxControlRoute::make(net::localPort(control), Bytes(32, 0x44));
    ASSERT_TRUE(route);
    ASSERT_TRUE(area->openLane(id, *route));

    CableTransportController::Environment setup;
    setup.main = &main;
    setup.monitors = usb.factory();
    auto cable = CableTransportController::create(tool, id, setup);
    const Bytes secret(32, 0x5A);
    cable->arm(1, net::localPort(modeHelper), MacTransportPreference::cable, secret, *route);
    cable->listenerReady();
    ASSERT_TRUE(main.runUntil([&] { return cable->bridgeRunning(); }, 20));
    auto companion = link.accept();
    ASSERT_TRUE(companion);
    Companion::Bootstrap boot;
    ASSERT_TRUE(companion->bootstrap(boot));

    // The phone's whole side on a thread of its own while the test runs the main queue.
    auto phone = std::async(std::launch::async, [&]() -> std::string {
        usb_agent::device_double::MuxLanePhone side(*companion, micChannel);
        if (side.read(9) != Bytes({'Q', 'V', 'U', 'M', 'I', 'C', '0', '1', 2})) return "no query";
        if (!side.write(status(2, true))) return "status not written";
        if (!side.closeAfterComputer()) return "query connection not closed";
        const Bytes start = side.read(41);
        if (start.size() != 41 || start[8] != 1) return "no start record";
        if (!side.write(status(1, true))) return "start status not written";
        test::DeviceLaneClient client(Bytes(start.begin() + 9, start.end()), 6);
        if (!side.write(client.clientHello())) return "hello not written";
        const auto finish = client.acceptServerHello(side.read(70));
        if (!finish || !side.write(*finish)) return "handshake";
        auto sender = client.sender();
        for (int n = 0; n < 20; ++n) {
            Bytes frame{0x7D, 1, 0, 0, 0, 0, 0, 0, 0, 0};
            for (int i = 0; i < 480; ++i) {
                const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(
                    std::lround(16384 * std::sin(2 * M_PI * 440 * (n * 480 + i) / 48000.0))));
                frame.push_back(static_cast<std::uint8_t>(v & 0xFF));
                frame.push_back(static_cast<std::uint8_t>(v >> 8));
            }
            if (!side.write(sender.seal(frame))) return "frame not written";
        }
        return "";
    });
    const auto live = [&] {
        const auto found = area->linkStatus()->find("A");
        return found != area->linkStatus()->end() &&
               found->second.phase == PhoneMicLinkStatus::Phase(PhoneMicLinkStatus::Simple::live);
    };
    ASSERT_TRUE(main.runUntil(live, 60)) << (phone.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                                                 ? phone.get()
                                                 : std::string("phone still waiting"));
    EXPECT_EQ(phone.get(), "");
    EXPECT_TRUE(area->peer("A")->switchOn);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "cable microphone start"), lines.end());
    EXPECT_TRUE(main.runUntil([&] {
        return std::find(lines.begin(), lines.end(), "QVMIRROR mic-active version=1") != lines.end();
    }, 10));

    // The cable session finishes: the lane closes, the phone without a control channel is forgotten.
    area->laneEnded(id);
    EXPECT_FALSE(area->peer("A"));
    cable->stop();
    area.reset();
    ASSERT_TRUE(main.runUntil([&] { return !cable->hasLiveProcesses(); }, 20));
    EXPECT_EQ(::unlink(paths::micRingPath(ring).c_str()), -1);  // the ring went with the link
}

}  // namespace
}  // namespace tandril

#endif
