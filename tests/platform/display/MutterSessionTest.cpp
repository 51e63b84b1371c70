// The GNOME desktop the Wayland tests run on: a real compositor with its virtual monitor, reached by
// a Wayland client and an X client alike, and gone with the fixture. On it, a display of our own
// through the compositor's remote desktop: its picture read from PipeWire, touches and clicks
// placed on it as a client there sees them.
#include <gtest/gtest.h>

#include <QImage>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>

#include "platform/common/X11Open.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/Wait.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "support/wayland/MutterSession.h"
#include "support/TempHome.h"
#include "support/dbus/PrivateBus.h"
#include "support/Facility.h"

using namespace tandril;
using namespace tandril::test;

namespace {

// Everything a client printed until it ended.
std::string outputOf(process::ChildProcess& child) {
    std::string text;
    while (auto line = child.readLine(uptimeNow() + 60)) text += *line + "\n";
    return text;
}

}  // namespace

// The compositor's remote desktop is offered on its session bus, and on no other: a bus nobody
// serves it on, or none at all.
TEST(MutterSession, OffersRemoteDesktopsOnItsBusAlone) {
    std::string whyNot;
    auto desk = MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    PrivateBus other;
    const std::pair<std::string, bool> cases[] = {
        {desk->busAddress(), true}, {other.address(), false}, {"unix:path=/nonexistent/tandril-bus", false}};
    for (const auto& [address, offered] : cases) {
        ScopedEnvironment environment;
        environment.set("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_EQ(display::MutterVirtualMonitor::offered(), offered) << address;
    }
}

// Under a long system temporary folder (TMPDIR) the desk's sockets (its Wayland display, sound
// server, session and system buses) still have paths that fit a socket's 108 bytes: the shell
// starts and a Wayland client reaches its monitor.
TEST(MutterSession, StartsWithItsShellWhereTheTemporaryFolderIsLong) {
    const TempFolder longer("tandril-a-temporary-folder-long-enough-for-any-socket");
    ASSERT_GE(longer.path().string().size(), 60u);
    ScopedEnvironment environment;
    environment.set("TMPDIR", longer.path().string());
    std::string whyNot;
    auto desk = MutterSession::start(1280, 720, whyNot, {.shell = true});
    if (!desk && !MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    auto wayland = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--screens"}, {{"QT_QPA_PLATFORM", "wayland"}});
    const std::string seen = outputOf(*wayland);
    EXPECT_NE(seen.find(" 1280x720"), std::string::npos) << seen;
}

TEST(MutterSession, OffersItsMonitorToWaylandAndXClientsAndEndsWithTheFixture) {
    std::string whyNot;
    auto desk = MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    const std::filesystem::path socket = desk->waylandDisplay();
    ASSERT_TRUE(std::filesystem::exists(socket));
    ASSERT_FALSE(desk->x11Display().empty()) << desk->log();

    auto wayland = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--screens"}, {{"QT_QPA_PLATFORM", "wayland"}});
    const std::string seen = outputOf(*wayland);
    EXPECT_NE(seen.find("platform wayland"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" 1920x1080"), std::string::npos) << seen;

    auto x11 = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--screens"}, {{"QT_QPA_PLATFORM", "xcb"}});
    const std::string viaX = outputOf(*x11);
    EXPECT_NE(viaX.find("platform xcb"), std::string::npos) << viaX;
    EXPECT_NE(viaX.find(" 1920x1080"), std::string::npos) << viaX;

    const std::string address = desk->busAddress();
    desk.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    auto bus = dbus::Connection::open(address);
    EXPECT_FALSE(bus->connected()) << "the private bus outlived the desktop";
}

// The desktop is ready for X clients when `start` returns: its Xwayland answers a client itself,
// even with the compositor stopped, as it does once the compositor has become its window manager.
TEST(MutterSession, ItsXServerTakesClientsWhenItHasStarted) {
    for (const bool shell : {false, true}) {
        SCOPED_TRACE(shell ? "gnome-shell" : "bare mutter");
        std::string whyNot;
        auto desk = MutterSession::start(1920, 1080, whyNot, {.shell = shell});
        if (!desk && shell && !MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
        ASSERT_TRUE(desk) << whyNot;
        ASSERT_EQ(::kill(desk->compositorPid(), SIGSTOP), 0);
        std::string why;
        const bool answered = x11::serverAnswers(x11::localDisplayNumber(desk->x11Display().c_str()), 10, &why);
        ::kill(desk->compositorPid(), SIGCONT);
        EXPECT_TRUE(answered) << why << "\n" << desk->log();
    }
}

namespace {

// The probe's lines passed over so far, for a failure's message.
std::string skipped;

// A line of the probe's that starts with `prefix`, waiting up to `seconds`.
std::optional<std::string> lineStarting(process::ChildProcess& child, const std::string& prefix, double seconds = 30) {
    const Seconds deadline = uptimeNow() + seconds;
    while (auto line = child.readLine(deadline)) {
        if (line->rfind(prefix, 0) == 0) return line;
        skipped += *line + "\n";
    }
    return std::nullopt;
}

}  // namespace

TEST(MutterVirtualMonitor, ShowsAClientOnItsOwnMonitorAndPlacesTouchesAndClicksOnIt) {
    std::string whyNot;
    auto desk = MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    std::string error;
    auto monitor = display::MutterVirtualMonitor::create(1280, 720, 60, error);
    ASSERT_TRUE(monitor) << error << "\n" << desk->log();
    EXPECT_EQ(monitor->width(), 1280);
    EXPECT_EQ(monitor->height(), 720);

    auto screens = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--screens"}, {{"QT_QPA_PLATFORM", "wayland"}});
    const std::string seen = outputOf(*screens);
    EXPECT_NE(seen.find(" 1280x720"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" 1920x1080"), std::string::npos) << seen;

    // The compositor opens a new window on the monitor that holds the pointer. The motion is sent
    // without waiting, and a busy compositor may map the window first: the pointer is on this
    // monitor once its picture, which carries the pointer, has changed since the motion was answered.
    display::MutterVirtualMonitor::Frame frame;
    const std::uint64_t beforeMotion = monitor->frames();
    ASSERT_TRUE(monitor->pointerMotion(640, 360));
    ASSERT_TRUE(monitor->settle(uptimeNow() + 10));
    ASSERT_TRUE(monitor->nextFrame(beforeMotion, uptimeNow() + 10, frame)) << "the pointer never reached the monitor";
    auto probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1280x720"}, {{"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(lineStarting(*probe, "exposed 1280x720", 10)) << skipped;
    // The client's colour fills the monitor's picture.
    const auto painted = [&] {
        // Clear of the pointer, which the picture carries.
        const std::uint8_t* centre = frame.pixels.data() + frame.stride * 100 + 100 * 4;
        return centre[0] == 0xa0 && centre[1] == 0x60 && centre[2] == 0x20;
    };
    std::uint64_t last = 0;
    bool shown = false;
    while (!shown && monitor->nextFrame(last, uptimeNow() + 20, frame)) {
        last = frame.sequence;
        shown = frame.width == 1280 && frame.height == 720 && painted();
    }
    if (!frame.pixels.empty())
        QImage(frame.pixels.data(), frame.width, frame.height, int(frame.stride), QImage::Format_RGB32)
            .save(QString::fromStdString(std::string(TANDRIL_BUILD_DIR) + "/mutter-virtual-monitor.png"));
    ASSERT_TRUE(shown) << "the monitor's picture never showed the client: " << frame.width << "x" << frame.height << " stride "
                       << frame.stride << " frames " << frame.sequence << " centre "
                       << (frame.pixels.size() > frame.stride * 360 + 640 * 4 + 2
                               ? std::to_string(frame.pixels[frame.stride * 360 + 640 * 4]) + "," +
                                     std::to_string(frame.pixels[frame.stride * 360 + 640 * 4 + 1]) + "," +
                                     std::to_string(frame.pixels[frame.stride * 360 + 640 * 4 + 2])
                               : std::string("none"));

    int x = 0, y = 0;
    ASSERT_TRUE(monitor->pointerMotion(1000, 600));
    ASSERT_TRUE(monitor->pointerButton(0x110, true));
    ASSERT_TRUE(monitor->pointerButton(0x110, false));
    const auto pressed = lineStarting(*probe, "press", 10);
    ASSERT_TRUE(pressed) << skipped;
    ASSERT_EQ(std::sscanf(pressed->c_str(), "press %d %d", &x, &y), 2) << *pressed;
    EXPECT_NEAR(x, 1000, 2);
    EXPECT_NEAR(y, 600, 2);

    // The compositor makes its virtual touchscreen at the session's first touch; a client that
    // was already running may only hear the touches after that one.
    ASSERT_TRUE(monitor->touchDown(0, 320, 180));
    ASSERT_TRUE(monitor->touchUp(0));
    auto touched = lineStarting(*probe, "touch-begin", 5);
    ASSERT_TRUE(monitor->touchDown(1, 320, 180));
    ASSERT_TRUE(monitor->touchUp(1));
    if (!touched) touched = lineStarting(*probe, "touch-begin", 10);
    ASSERT_TRUE(touched) << skipped;
    ASSERT_EQ(std::sscanf(touched->c_str(), "touch-begin %d %d", &x, &y), 2) << *touched;
    EXPECT_NEAR(x, 320, 2);
    EXPECT_NEAR(y, 180, 2);

    // The figures beside the X server's: a tap's way to the client, and the picture's rate while
    // a client draws every frame.
    std::vector<double> latencies;
    for (std::uint32_t slot = 10; slot < 30; ++slot) {
        const Seconds start = uptimeNow();
        ASSERT_TRUE(monitor->touchDown(slot, 200, 200));
        if (lineStarting(*probe, "touch-begin", 5)) latencies.push_back((uptimeNow() - start) * 1000);
        ASSERT_TRUE(monitor->touchUp(slot));
    }
    ASSERT_FALSE(latencies.empty());
    std::sort(latencies.begin(), latencies.end());
    probe->terminate(5);
    auto drawing = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1280x720", "--animate"}, {{"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(lineStarting(*drawing, "exposed 1280x720", 20)) << skipped;
    const std::uint64_t before = monitor->frames();
    const Seconds from = uptimeNow();
    ASSERT_FALSE(monitor->nextFrame(std::numeric_limits<std::uint64_t>::max() - 1, from + 2, frame));
    const double fps = double(monitor->frames() - before) / (uptimeNow() - from);
    std::printf("mutter virtual monitor: touch latency median=%.1f ms max=%.1f ms (%zu taps), picture %.1f frames/s\n",
                latencies[latencies.size() / 2], latencies.back(), latencies.size(), fps);
    EXPECT_GT(fps, 0.5);
    drawing->terminate(5);

    // Gone with the object: the compositor drops the monitor.
    monitor.reset();
    EXPECT_TRUE(waitUntil([&] {
        auto again = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--screens"}, {{"QT_QPA_PLATFORM", "wayland"}});
        return outputOf(*again).find(" 1280x720") == std::string::npos;
    }, 20));
}

// The clipboard a Wayland client sets reaches a client of the desktop's Xwayland (where Tandril's
// windows run) that has never had the keyboard: the compositor hands X its selection.
TEST(MutterSession, AnXwaylandClientHearsTheClipboardWithoutFocus) {
    if (access("/usr/bin/wl-copy", X_OK) != 0) TANDRIL_NEEDS_FACILITY("wl-copy is not installed");
    std::string whyNot;
    auto desk = MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    // A seat without a keyboard has no clipboard: the remote desktop's virtual keyboard is one.
    std::string error;
    auto monitor = display::MutterVirtualMonitor::create(800, 600, 30, error);
    ASSERT_TRUE(monitor) << error;
    ASSERT_TRUE(monitor->keysym(0xffe1, true) && monitor->keysym(0xffe1, false));  // Shift
    auto watcher = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--clipboard"}, {{"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(lineStarting(*watcher, "watching"));
    auto copy = desk->spawn("/usr/bin/wl-copy", {"Wi-Fi code 4711"}, {{"QT_QPA_PLATFORM", "wayland"}});
    ASSERT_TRUE(copy->wait(uptimeNow() + 20));
    const auto heard = lineStarting(*watcher, "clipboard Wi-Fi code 4711", 20);
    EXPECT_TRUE(heard) << skipped;
}

// The compositor's picture is taken only as far as its buffer holds it: a stride narrower than a
// row of pixels, or a chunk shorter than its rows, would have the encoder read past the copy.
TEST(MutterVirtualMonitor, APictureIsCopiedOnlyWhenItsBufferHoldsEveryRow) {
    constexpr int width = 4, height = 3;
    std::vector<std::uint8_t> buffer(256);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::uint8_t(i);
    struct Case {
        const char* what;
        std::size_t mapped;
        std::uint32_t offset, size;
        std::int32_t stride;
        bool taken;
        std::size_t stride_taken;
    };
    const Case cases[] = {
        {"packed rows", 256, 0, 48, 16, true, 16},
        {"padded rows", 256, 8, 96, 32, true, 32},
        {"no stride given: packed", 256, 0, 48, 0, true, 16},
        {"a stride below four bytes a pixel", 256, 0, 48, 12, false, 0},
        {"a stride of one byte", 256, 0, 256, 1, false, 0},
        {"a negative stride", 256, 0, 48, -16, false, 0},
        {"a chunk shorter than its rows", 256, 0, 47, 16, false, 0},
        {"rows past the mapped size", 56, 16, 48, 16, false, 0},
        {"an offset past the mapped size", 256, 300, 48, 16, false, 0},
        {"a stride whose rows overflow", 256, 0, 256, std::numeric_limits<std::int32_t>::max(), false, 0},
    };
    for (const auto& c : cases) {
        display::MutterVirtualMonitor::Frame frame;
        frame.sequence = 7;
        const bool taken = display::MutterVirtualMonitor::copyPicture(buffer.data(), c.mapped, c.offset, c.size, c.stride, width,
                                                                      height, frame);
        EXPECT_EQ(taken, c.taken) << c.what;
        if (!c.taken) {
            EXPECT_TRUE(frame.pixels.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(frame.stride, c.stride_taken) << c.what;
        ASSERT_EQ(frame.pixels.size(), c.stride_taken * height) << c.what;
        EXPECT_EQ(frame.pixels.front(), buffer[c.offset]) << c.what;
        EXPECT_EQ(frame.pixels.back(), buffer[c.offset + c.stride_taken * height - 1]) << c.what;
        EXPECT_EQ(frame.sequence, 7u) << "the caller counts frames";
    }
}

// The compositor says where it placed the monitors remote desktops made, ours among them, and
// leaves its own out.
TEST(MutterVirtualMonitor, TheCompositorTellsWhereItPlacedTheMonitor) {
    std::string whyNot;
    auto desk = MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    const auto placed = [] {
        std::promise<std::vector<display::Rect>> answer;
        auto future = answer.get_future();
        display::MutterVirtualMonitor::placedRemoteMonitors([&](std::vector<display::Rect> rects) { answer.set_value(std::move(rects)); });
        return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get() : std::vector<display::Rect>{{-1, -1, -1, -1}};
    };
    EXPECT_TRUE(placed().empty());
    std::string error;
    auto monitor = display::MutterVirtualMonitor::create(1280, 720, 30, error);
    ASSERT_TRUE(monitor) << error;
    std::vector<display::Rect> now;
    EXPECT_TRUE(waitUntil([&] { return (now = placed()).size() == 1; }, 10));
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.front(), (display::Rect{1920, 0, 1280, 720}));

    // Every monitor, named as the desktop's display settings name it.
    std::promise<std::vector<display::MutterVirtualMonitor::Placed>> answer;
    auto future = answer.get_future();
    display::MutterVirtualMonitor::placedMonitors([&](auto all) { answer.set_value(std::move(all)); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto all = future.get();
    ASSERT_EQ(all.size(), 2u);
    const auto main = std::find_if(all.begin(), all.end(), [](const auto& p) { return !p.remote; });
    ASSERT_NE(main, all.end());
    EXPECT_EQ(main->rect, (display::Rect{0, 0, 1920, 1080}));
    EXPECT_FALSE(main->name.empty());
    std::printf("the compositor names its own monitor \"%s\"\n", main->name.c_str());
}

// The compositor's current state as GetCurrentState answers it, read without a compositor: each
// logical monitor placed from the primary's origin over its scale, and a laptop's own panel told
// by its connector.
TEST(MutterVirtualMonitor, ReadsEachMonitorsPlaceAndWhetherItIsALaptopsOwnPanel) {
    using dbus::Value;
    const auto monitor = [](const std::string& connector, int width, int height) {
        const Value mode = Value::structure({Value::string("mode"), Value::int32(width), Value::int32(height),
                                             Value::floating(60), Value::floating(1), Value::array("d"),
                                             Value::stringVariantMap({{"is-current", Value::boolean(true)}})});
        return Value::structure({Value::structure({Value::string(connector), Value::string("MTR"), Value::string("Panel"),
                                                   Value::string("0")}),
                                 Value::array("(siiddada{sv})", {mode}),
                                 Value::stringVariantMap({{"display-name", Value::string(connector + " screen")}})});
    };
    const auto logical = [](const std::string& connector, int x, int y, double scale, bool primary) {
        return Value::structure({Value::int32(x), Value::int32(y), Value::floating(scale), Value::uint32(0),
                                 Value::boolean(primary),
                                 Value::array("(ssss)", {Value::structure({Value::string(connector), Value::string("MTR"),
                                                                           Value::string("Panel"), Value::string("0")})}),
                                 Value::stringVariantMap({})});
    };
    const struct {
        std::string connector;
        bool builtin;
    } connectors[] = {{"eDP-1", true}, {"LVDS-1", true}, {"DSI-1", true}, {"HDMI-1", false}, {"DP-2", false}};
    std::vector<Value> monitors, logicals;
    int x = 100;
    for (const auto& c : connectors) {
        monitors.push_back(monitor(c.connector, 2000, 1000));
        logicals.push_back(logical(c.connector, x, 50, 2, c.connector == "HDMI-1"));
        x += 1000;
    }
    const auto placed = display::MutterVirtualMonitor::readPlaced(
        {Value::uint32(1), Value::array("((ssss)a(siiddada{sv})a{sv})", monitors),
         Value::array("(iiduba(ssss)a{sv})", logicals), Value::stringVariantMap({{"layout-mode", Value::uint32(1)}})});
    ASSERT_EQ(placed.size(), std::size(connectors));
    for (std::size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(connectors[i].connector);
        EXPECT_EQ(placed[i].connector, connectors[i].connector);
        EXPECT_EQ(placed[i].builtin, connectors[i].builtin);
        EXPECT_EQ(placed[i].name, connectors[i].connector + " screen");
        EXPECT_EQ(placed[i].rect, (display::Rect{1000.0 * double(i) - 3000, 0, 1000, 500}));
    }
}
