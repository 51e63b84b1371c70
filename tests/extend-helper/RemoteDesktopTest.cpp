// Which display the device is shown of this machine's own, and where its picture sits in the
// device's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "extend/helper/MutterInputMapping.h"
#include "extend/helper/MutterRemoteDesktopSession.h"
#include "extend/helper/RemoteDesktopSession.h"
#include "platform/display/MemoryDisplaySystem.h"
#include "support/TempHome.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/FakeLogind.h"

namespace tandril::extend {
namespace {

TEST(RemoteDesktop, ThePictureIsFittedAndCentredWithBlackBars) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double sw, sh, dw, dh;
        display::Rect expected;
    };
    const Case cases[] = {
        {1440, 900, 2000, 1200, {40, 0, 1920, 1200}},   // bars left and right
        {1920, 1080, 1440, 1080, {0, 135, 1440, 810}},  // bars above and below
        {1280, 800, 2560, 1600, {0, 0, 2560, 1600}},    // the same shape fills the frame
        {0, 900, 2000, 1200, {}},
        {1440, 900, 2000, -1, {}},
        {nan, 900, 2000, 1200, {}},
        {1440, inf, 2000, 1200, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(remoteDestinationRect(c.sw, c.sh, c.dw, c.dh), c.expected) << c.sw << "x" << c.sh;
    // The input mapping is that area in units of the frame.
    const auto d = remoteDestinationRect(1440, 900, 2000, 1200);
    EXPECT_DOUBLE_EQ(d.x / 2000, 0.02);
    EXPECT_DOUBLE_EQ(d.width / 2000, 0.96);
}

TEST(RemoteDesktop, APhysicalDisplayIsChosenMainFirstThenBuiltIn) {
    using D = display::MemoryDisplaySystem::Display;
    auto display = [](display::DisplayID id, std::uint32_t vendor, bool builtin, bool active = true) {
        D d;
        d.id = id;
        d.vendor = vendor;
        d.builtin = builtin;
        d.active = active;
        return d;
    };
    struct Case {
        const char* what;
        std::vector<D> displays;
        display::DisplayID main;
        bool edidless;
        display::DisplayID expected;
    };
    const Case cases[] = {
        {"an eligible main display", {display(1, 0x10AC, false), display(2, 0x0610, true)}, 1, false, 1},
        {"a device display is main: the built-in one before an external one",
         {display(7, 0x3456, false), display(3, 0x10AC, false), display(2, 0x0610, true)}, 7, false, 2},
        {"only a device display and a display without a vendor",
         {display(7, 0x3456, false), display(8, 0, false)}, 7, false, 0},
        {"on X an output without an EDID is a monitor", {display(7, 0x3456, false), display(8, 0, false)}, 7, true, 8},
        {"an inactive display is never shown", {display(4, 0x10AC, false, false)}, 4, true, 0},
    };
    for (const auto& c : cases) {
        display::MemoryDisplaySystem system;
        system.displays = c.displays;
        system.main = c.main;
        EXPECT_EQ(physicalRemoteDisplay(system, c.edidless), c.expected) << c.what;
    }
    display::MemoryDisplaySystem unreadable;
    unreadable.displays = {display(7, 0x3456, false), display(2, 0x0610, true)};
    unreadable.main = 7;
    unreadable.listError = 1001;
    EXPECT_EQ(physicalRemoteDisplay(unreadable, true), 0u);
}

}  // namespace
}  // namespace tandril::extend

#include <thread>

#include "extend/helper/ExtendStreamer.h"
#include "extend/helper/RemoteDesktopTexts.h"
#include "platform/dispatch/MainQueue.h"
#include "support/XServer.h"
#include "support/Facility.h"

namespace tandril::extend {
namespace {

DisplayRequest remoteRequest() {
    const std::string json =
        R"({"version":2,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","deviceName":"Pixel","nativeWidth":1440,"nativeHeight":1080,"modes":[{"width":1440,"height":1080,"fps":30,"profile":"high"}],"selectedWidth":1440,"selectedHeight":1080,"selectedFps":30,"selectedProfile":"high","zoomPercent":100})";
    std::string error;
    Bytes packet{DisplayRequest::requestType};
    packet.insert(packet.end(), json.begin(), json.end());
    auto request = DisplayRequest::parsePacket(packet, &error);
    EXPECT_TRUE(request) << error;
    return *request;
}

// The configure call from a connection worker while the main queue runs, as the stream server makes it.
std::optional<std::string> configureFromWorker(MainQueue& main, RemoteDesktopSession& session, const DisplayRequest& request) {
    std::optional<std::string> answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = session.configure(request);
        done = true;
    });
    main.runUntil([&] { return done.load(); }, 30);
    worker.join();
    return answer;
}

// On the compositor: its own primary monitor first, then a built-in one, then any of its own; never
// a monitor a remote-desktop session made (another helper's device display).
TEST(RemoteDesktop, TheCompositorsOwnMonitorIsChosenPrimaryFirstThenBuiltIn) {
    using Placed = display::MutterVirtualMonitor::Placed;
    const auto monitor = [](const char* connector, bool primary, bool remote = false) {
        Placed p;
        p.connector = connector;
        p.primary = primary;
        p.remote = remote;
        p.builtin = std::string(connector).rfind("eDP", 0) == 0;
        p.pixelsWide = 1920;
        p.pixelsHigh = 1080;
        return p;
    };
    struct Case {
        const char* name;
        std::vector<Placed> monitors;
        std::optional<std::size_t> chosen;
    };
    const Case cases[] = {
        {"primary external over built-in", {monitor("eDP-1", false), monitor("DP-1", true)}, 1},
        {"a remote primary gives way to the built-in", {monitor("DP-2", false), monitor("Meta-1", true, true), monitor("eDP-1", false)}, 2},
        {"else the first of its own", {monitor("Meta-1", false, true), monitor("HDMI-1", false), monitor("DP-1", false)}, 1},
        {"only remote monitors", {monitor("Meta-1", true, true)}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseRemoteMonitor(c.monitors), c.chosen) << c.name;
    // A monitor without a mode or a connector cannot be recorded.
    auto modeless = monitor("DP-1", true);
    modeless.pixelsWide = 0;
    EXPECT_EQ(chooseRemoteMonitor({modeless}), std::nullopt);
}

// Device points through the letterboxed area onto the monitor's pixels; the bars map to nothing.
TEST(RemoteDesktop, DevicePointsMapThroughTheLetterboxOntoTheMonitor) {
    const display::Rect content{0, 0.125, 1, 0.75};  // 1920 x 1080 shown in a 1440 x 1080 frame
    const auto quarter = MutterInputMapping::monitorPoint(0x8000, 0x4000, content, 1920, 1080);
    ASSERT_TRUE(quarter);
    EXPECT_NEAR(quarter->first, 959.5, 0.1);
    EXPECT_NEAR(quarter->second, 1079.0 / 6, 0.1);
    const auto corner = MutterInputMapping::monitorPoint(0xFFFF, std::uint16_t(std::lround(0.875 * 65535)), content, 1920, 1080);
    ASSERT_TRUE(corner);
    EXPECT_NEAR(corner->first, 1919, 0.01);
    EXPECT_NEAR(corner->second, 1079, 0.01);
    EXPECT_FALSE(MutterInputMapping::monitorPoint(0x8000, 0x1000, content, 1920, 1080)) << "in the bar above";
    EXPECT_FALSE(MutterInputMapping::monitorPoint(0x8000, 0xF800, content, 1920, 1080)) << "in the bar below";
}

TEST(RemoteDesktopSession, SetsUpOnceFromAWorkerAndEndsWhenTheDisplayChanges) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    MainQueue main;
    ExtendStreamer streamer(main, crypto::SecretBytes(Bytes(32, 0x42)), [](const std::string&) {});
    RemoteDesktopSession::Options options;
    options.displayName = server->display();
    options.watchBuses = false;
    auto session = RemoteDesktopSession::create(streamer, main, options);
    const auto request = remoteRequest();

    EXPECT_EQ(session->configure(request), std::string(remote_text::notOnWorker)) << "the main thread is refused";
    EXPECT_EQ(configureFromWorker(main, *session, request), std::nullopt);
    // The primary output, 1920 x 1080, in a 1440 x 1080 frame.
    EXPECT_EQ(session->destination(), (display::Rect{0, 135, 1440, 810}));
    EXPECT_EQ(session->normalizedInputRect(), (display::Rect{0, 0.125, 1, 0.75}));
    EXPECT_EQ(configureFromWorker(main, *session, request), std::string(remote_text::alreadyConfigured));
    EXPECT_FALSE(session->terminal());

    ASSERT_EQ(server->xrandr({"--output", "DUMMY0", "--mode", "1280x720"}), 0);
    EXPECT_TRUE(main.runUntil([&] { return session->terminal(); }, 20)) << "a changed display ends the session";
}

// Remote control only on a screen known to be unlocked: a screen locker that sets LockedHint alone
// refuses the start, and so does a session manager that cannot tell the lock.
TEST(RemoteDesktopSession, ALockedScreenOrAnUnwatchableLockRefusesTheStart) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    for (const bool logindRuns : {true, false}) {
        SCOPED_TRACE(logindRuns ? "locked by LockedHint" : "no session manager");
        test::PrivateBus bus;
        std::optional<test::FakeLogind> logind;
        if (logindRuns) {
            logind.emplace(bus.address());
            logind->setLockedHint(true);
        }
        test::ScopedEnvironment environment;
        environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
        environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
        MainQueue main;
        ExtendStreamer streamer(main, crypto::SecretBytes(Bytes(32, 0x42)), [](const std::string&) {});
        RemoteDesktopSession::Options options;
        options.displayName = server->display();
        auto session = RemoteDesktopSession::create(streamer, main, options);
        EXPECT_EQ(configureFromWorker(main, *session, remoteRequest()),
                  std::string(logindRuns ? remote_text::locked : remote_text::notMonitored));
        main.drain();
    }
}

TEST(RemoteDesktopSession, SetupThatNeverRunsTimesOut) {
    MainQueue main;
    ExtendStreamer streamer(main, crypto::SecretBytes(Bytes(32, 0x42)), [](const std::string&) {});
    RemoteDesktopSession::Options options;
    options.displayName = ":9999";
    options.setupLimit = 0.3;
    options.watchBuses = false;
    auto session = RemoteDesktopSession::create(streamer, main, options);
    std::optional<std::string> answer;
    std::thread worker([&] { answer = session->configure(remoteRequest()); });
    worker.join();  // the main queue is not run: the setup step never starts
    EXPECT_EQ(answer, std::string(remote_text::timedOut));
    EXPECT_TRUE(session->terminal());
    main.drain();
}

}  // namespace
}  // namespace tandril::extend
