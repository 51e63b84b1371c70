// The cable sound lane beside a Duzu session, through the cable tool's test build over the USB
// device double: the real tool runs as a child process, the test plays the phone on the sound
// lane's mux channel and the sound helper's receiving end; the sound sessions are the app's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/mic/CableSoundLanes.h"
#include "app/sessions/DeviceModeSession.h"
#include "app/sessions/DeviceSession.h"
#include "app/usb/CableTransportController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/Socket.h"
#include "platform/process/ChildProcess.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/TempHome.h"
#include "support/usb/CableTestbed.h"
#include "support/usb/Companion.h"
#include "support/usb/CompanionLink.h"
#include "support/usb/MuxLanePhone.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril {
namespace {

using usb_agent::device_double::Companion;
using usb_agent::device_double::CompanionLink;
using usb_agent::device_double::MuxLanePhone;
namespace sound_lane = usb_agent::device_double::sound_lane;

std::string hex(ByteView bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

// 20 ms of a 440 Hz tone as 16-bit little-endian samples, the n-th block of the stream.
Bytes toneBlock(int n) {
    Bytes block;
    for (int i = 0; i < 960; ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(
            std::lround(16384 * std::sin(2 * M_PI * 440 * (n * 960 + i) / 48000.0))));
        block.push_back(static_cast<std::uint8_t>(v & 0xFF));
        block.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return block;
}

class CableSoundTestbed : public ::testing::Test {
protected:
    void SetUp() override {
        const auto testbed = test::makeCableTestbed(folder.path(), CABLE_AGENT_TESTBED, link.path(), "SOUND-E2E", environment);
        ASSERT_TRUE(testbed);
        tool = testbed->tool;
        id = testbed->id;

        // The sound helper's stand-in: it reports the test's receiving port as its own, reads the
        // session secret from standard input, reports the phone authenticated once the test saw the
        // first sound arrive, and the connection lost once the test saw it end.
        const std::string d = folder.path().string();
        helper = (folder / "sound-helper").string();
        std::ofstream(helper) << "#!/bin/sh\n"
                              << "i=1; while [ -e '" << d << "'/started-$i ]; do i=$((i+1)); done; : > '" << d
                              << "'/started-$i\n"
                              << "od -An -tx1 | tr -d ' \\n' > '" << d << "'/secret-$i\n"
                              << "trap 'exit 0' TERM\n"
                              << "echo \"QVMIRROR listening port=" << net::localPort(receiver) << "\"\n"
                              << "while [ ! -e '" << d << "'/heard-$i ]; do sleep 0.05; done\n"
                              << "echo 'QVMIRROR authenticated route=cable'\n"
                              << "while [ ! -e '" << d << "'/gone-$i ]; do sleep 0.05; done\n"
                              << "echo 'QVMIRROR disconnected'\n";
        ::chmod(helper.c_str(), 0755);
    }

    std::string file(const std::string& name) const {
        std::ifstream in(folder / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void touch(const std::string& name) const { std::ofstream(folder / name) << ""; }

    test::TempHome home{"sound-testbed-home"};
    test::TempFolder folder{"sound-testbed"};
    test::ScopedEnvironment environment;
    CompanionLink link{folder / "link"};
    udev::MemoryUsbAttachSource usb;
    MainQueue main;
    Fd receiver = net::listenTcp(net::BindAddress::loopback, 0);
    std::string tool, helper, id;
};

TEST_F(CableSoundTestbed, SoundFollowsTheAuthenticatedDuzuSessionAndReopensAfterAPassingLoss) {
    std::vector<std::string> lines;
    std::vector<std::optional<std::string>> notices;
    std::optional<CableSoundLanes::Host> host = CableSoundLanes::Host{"duzu-1", BridgeMode::flow, false, false};
    std::vector<std::shared_ptr<DeviceSession>> sessions;

    SessionPlatform platform;
    platform.helperPath = [this](BridgeMode) { return helper; };
    platform.terminateGrace = 0.5;
    CableSoundLanes::Services services{main};
    services.log = [&lines](const std::string& line) { lines.push_back(line); };
    services.host = [&host](const std::string&) { return host; };
    services.label = [](const std::string&) { return std::string("Pixel"); };
    services.makeSession = [&](std::shared_ptr<SessionSoundLane> lane, const std::string& label) -> std::shared_ptr<ModeSession> {
        auto session = DeviceSession::createSoundOver(std::move(lane), label, platform, main);
        sessions.push_back(session);
        return std::make_shared<DeviceModeSession>(session);
    };
    services.notice = [this, &notices](const std::string& device, std::optional<std::string> text) {
        EXPECT_EQ(device, id);
        notices.push_back(std::move(text));
    };
    auto lanes = CableSoundLanes::create(std::move(services));
    const auto logged = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string shortID = id.substr(0, 8);

    Fd modeHelper = net::listenTcp(net::BindAddress::loopback, 0);
    Fd control = net::listenTcp(net::BindAddress::loopback, 0);
    auto route = USBMuxControlRoute::make(net::localPort(control), Bytes(32, 0x44));
    ASSERT_TRUE(route);
    ASSERT_TRUE(lanes->open(id, *route));

    CableTransportController::Environment setup;
    setup.main = &main;
    setup.monitors = usb.factory();
    auto cable = CableTransportController::create(tool, id, setup);
    cable->arm(rawValue(BridgeMode::flow), net::localPort(modeHelper), MacTransportPreference::cable, Bytes(32, 0x5A),
               *route);
    cable->listenerReady();
    ASSERT_TRUE(main.runUntil([&] { return cable->bridgeRunning(); }, 20));
    auto companion = link.accept();
    ASSERT_TRUE(companion);
    Companion::Bootstrap boot;
    ASSERT_TRUE(companion->bootstrap(boot));

    // The tool connected the sound lane; sound waits while Duzu has not authenticated.
    ASSERT_TRUE(main.runUntil([&] { return lanes->lane(id)->isReady(); }, 20));
    main.runFor(1.5);
    EXPECT_TRUE(sessions.empty());
    host->authenticated = true;

    const Bytes words = {'W', 'a', 'k', 'e'};
    std::vector<Bytes> requests;
    std::atomic<int> stage{0};
    // The phone's sound lane: the first session waits, plays and loses its connection; the second
    // one is refused.
    auto phone = std::async(std::launch::async, [&]() -> std::string {
        MuxLanePhone side(*companion, sound_lane::channel);
        requests.push_back(side.read(sound_lane::requestLength));
        if (requests.back().size() != sound_lane::requestLength) return "no first request";
        if (!side.write(sound_lane::status(2, "Unlock the phone to play its sound")) ||
            !side.write(sound_lane::status(1)))
            return "status not written";
        for (int n = 0; n < 25; ++n)
            if (!side.write(toneBlock(n))) return "sound not written";
        const Seconds heardBy = uptimeNow() + 60;
        while (stage.load() < 1) {
            if (uptimeNow() > heardBy) return "the sound never reached the helper's port";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A passing loss: the phone's half of the connection ends, then the computer's.
        if (!side.endInput() || !side.awaitComputerEnd()) return "lane not ended";
        requests.push_back(side.read(sound_lane::requestLength));
        if (requests.back().size() != sound_lane::requestLength) return "no second request";
        if (!side.write(sound_lane::status(3, "Sound is off on this phone"))) return "refusal not written";
        if (!side.closeAfterComputer()) return "refused lane not closed";
        return "";
    });

    // The sound helper's receiving end: what the relay carries from the phone.
    Bytes heard;
    auto received = std::async(std::launch::async, [&]() -> std::string {
        auto connection = net::acceptConnection(receiver, uptimeNow() + 60);
        if (!connection) return "the relay never connected";
        std::uint8_t buffer[4096];
        for (;;) {
            std::size_t got = 0;
            const auto status = net::readSome(*connection, MutableByteView(buffer, sizeof buffer), uptimeNow() + 60, got);
            if (status == net::IoStatus::closed) break;
            if (status != net::IoStatus::ok) return "the relay stalled";
            heard.insert(heard.end(), buffer, buffer + got);
            if (heard.size() >= 25 * 1920) {
                touch("heard-1");
                stage.store(1);
            }
        }
        touch("gone-1");
        return "";
    });

    const auto report = [&] {
        if (phone.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return phone.get();
        return std::string("phone still waiting");
    };
    ASSERT_TRUE(main.runUntil([&] { return !sessions.empty() && sessions[0]->authenticated(); }, 60)) << report();
    EXPECT_TRUE(logged("cable sound lane started device=" + shortID));
    // The phone's waiting words showed in the menu's notice until it was ready.
    const std::vector<std::optional<std::string>> shown = {
        std::nullopt, std::string("Unlock the phone to play its sound"), std::nullopt};
    EXPECT_EQ(notices, shown);

    // The loss ends the first sound session, the lane reconnects and sound starts again for the
    // same Duzu session; the phone refuses it this time and the menu says so.
    ASSERT_TRUE(main.runUntil([&] { return sessions.size() == 2 && sessions[1]->exitReported(); }, 60)) << report();
    EXPECT_EQ(phone.get(), "");
    EXPECT_EQ(received.get(), "");
    Bytes sent;
    for (int n = 0; n < 25; ++n) {
        const Bytes block = toneBlock(n);
        sent.insert(sent.end(), block.begin(), block.end());
    }
    EXPECT_TRUE(heard == sent);
    EXPECT_TRUE(logged("end flow-sound route=cable reason=disconnected host=running device=" + shortID));
    EXPECT_TRUE(logged("cable sound lane reopens device=" + shortID + " after=disconnected"));
    EXPECT_TRUE(logged("end flow-sound route=cable reason=android-error host=running device=" + shortID));
    ASSERT_EQ(requests.size(), 2u);
    for (std::size_t n = 0; n < requests.size(); ++n) {
        EXPECT_EQ(std::string(requests[n].begin(), requests[n].begin() + 8), "QVUSND01");
        // Each request carries its own session's secret, the one its helper read.
        EXPECT_EQ(hex(ByteView(requests[n].data() + 8, 32)), file("secret-" + std::to_string(n + 1)));
    }
    EXPECT_NE(file("secret-1"), file("secret-2"));
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), CompanionEnd::flowSoundNotice(CompanionEnd::Reason::androidError, true,
                                                           std::string("Sound is off on this phone")));
    EXPECT_TRUE(notices.back());

    // The refused lane reconnected, but this Duzu session gets no third start, however often the
    // lane reports ready.
    ASSERT_TRUE(main.runUntil([&] { return lanes->lane(id)->isReady(); }, 20));
    lanes->laneReady(id, lanes->lane(id), 0);
    main.runFor(1.0);
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_FALSE(lanes->session(id));

    // The cable session finishes: the lane closes and the tool ends.
    lanes->laneEnded(id);
    EXPECT_FALSE(lanes->lane(id));
    cable->stop();
    ASSERT_TRUE(main.runUntil([&] { return !cable->hasLiveProcesses(); }, 20));
}

}  // namespace
}  // namespace tandril

#endif
