// halcyra-extend-probe as the app runs it: its refusals and exit codes, the lifecycle lines, the
// listener and a device that connects over loopback.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <sched.h>
#include <signal.h>

#include <deque>
#include <set>
#include <thread>
#include <tuple>
#include <random>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/common/X11Open.h"
#include "extend/helper/DisplayRequest.h"
#include "extend/helper/RemoteDesktopTexts.h"
#include "platform/common/BigEndian.h"
#include "platform/common/Utf8.h"
#include "platform/net/Socket.h"
#include "platform/process/ChildProcess.h"
#include "extend/DisplayArrangement.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "platform/display/X11WindowList.h"
#include "platform/input/MutterTypingKeys.h"
#include "platform/input/WaylandClientQueues.h"
#include "platform/defaults/UserDefaults.h"
#include "support/OtherUser.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/XEvents.h"
#include "support/XServer.h"
#include "support/wayland/MutterSession.h"
#include "platform/dbus/DBusConnection.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/FakeLogind.h"
#include "support/extend/ExtendDevice.h"
#include "support/link/DeviceLane.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include "support/Facility.h"
#include "InputPackets.h"

namespace tandril::extend {
namespace helper_process_test {

const std::string token = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const Bytes secret(32, 0x42);
// A foldable's two screens, as its request announces them.
const std::string foldGeometries =
    R"(,"geometries":[{"screen":"main","rotation":0,"width":1280,"height":800},{"screen":"cover","rotation":90,"width":720,"height":1000}])";

// A display request as the device sends it: one mode, the one chosen, at 100 % zoom; `more` adds fields.
std::string displayRequest(int version, const std::string& deviceName, int width, int height, int fps,
                           const std::string& profile, const std::string& more = {}) {
    const std::string w = std::to_string(width), h = std::to_string(height), f = std::to_string(fps);
    std::string json = R"({"version":)";
    json += std::to_string(version);
    json += R"(,"deviceId":")";
    json += token;
    json += R"(","deviceName":")";
    json += deviceName;
    json += R"(","nativeWidth":)";
    json += w;
    json += R"(,"nativeHeight":)";
    json += h;
    json += R"(,"modes":[{"width":)";
    json += w;
    json += R"(,"height":)";
    json += h;
    json += R"(,"fps":)";
    json += f;
    json += R"(,"profile":")";
    json += profile;
    json += R"("}],"selectedWidth":)";
    json += w;
    json += R"(,"selectedHeight":)";
    json += h;
    json += R"(,"selectedFps":)";
    json += f;
    json += R"(,"selectedProfile":")";
    json += profile;
    json += R"(","zoomPercent":100)";
    json += more;
    json += "}";
    return json;
}

struct Helper {
    // The arrangement store and every other setting of the helper live here unless a test says where.
    test::TempFolder config{"tandril-extend-config"};
    // Where the publication evidence goes, as the app names it for External Display.
    test::TempFolder evidence{"tandril-extend-evidence"};
    std::unique_ptr<process::ChildProcess> child;
    std::vector<std::string> lines;

    // `underShell`: started by a shell that waits for it, as the app's child, so a test can end
    // the helper's parent (`child` is the shell then). `executable`: another build of the helper.
    Helper(std::vector<std::string> arguments, std::map<std::string, std::string> environment, const Bytes& input,
           bool closeInput = true, bool underShell = false,
           const std::string& executable = std::string(TANDRIL_HELPERS_DIR) + "/halcyra-extend-probe") {
        environment.emplace("XDG_CONFIG_HOME", config.path().string());
        environment.emplace("CORVANE_DISPLAY_PUBLICATION_EVIDENCE", (evidence.path() / "publication.json").string());
        process::SpawnOptions options;
        options.executable = executable;
        if (underShell) {
            arguments.insert(arguments.begin(), {"-c", "exec 3<&0; \"$0\" \"$@\" <&3 3<&- & wait", options.executable});
            options.executable = "/bin/sh";
        }
        options.arguments = std::move(arguments);
        options.environment.set = std::move(environment);
        options.environment.set.emplace("CORVANE_PORT", "0");
        // Started as a systemd-managed GNOME login starts the app: without the login's
        // XDG_SESSION_ID, XDG_SEAT and XDG_VTNR, unless the test gives them.
        options.environment.unset = {"CORVANE_ROUTE_POLICY", "CORVANE_CAPTURE_MAIN_DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS", "DISPLAY",
                                     "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_SESSION_ID", "XDG_SEAT", "XDG_VTNR"};
        for (const auto& [k, v] : options.environment.set) options.environment.unset.erase(k);
        options.environment.set.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
        child = process::ChildProcess::spawn(options);
        if (closeInput) child->writeInputAndClose(input);
        else child->writeInput(input);
    }
    // The next line that starts with `prefix`, keeping every line read; none at the end or after 20 s.
    std::optional<std::string> until(const std::string& prefix, Seconds seconds = 20) {
        const Seconds deadline = uptimeNow() + seconds;
        while (auto line = child->readLine(deadline)) {
            lines.push_back(*line);
            if (line->rfind(prefix, 0) == 0) return line;
        }
        return std::nullopt;
    }
    // Whether a line that holds `text` anywhere (a log line, after its time and source) comes
    // within `seconds`, keeping every line read.
    bool logs(const std::string& text, Seconds seconds) {
        const Seconds deadline = uptimeNow() + seconds;
        while (auto line = child->readLine(deadline)) {
            lines.push_back(*line);
            if (line->find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Whether a line read already holds `text`, or one that does comes within `seconds`.
    bool hasLogged(const std::string& text, Seconds seconds) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return logs(text, seconds);
    }
    // Reads the rest of the output and waits for the end, 30 s in all: a helper that goes on
    // talking still ends the wait, and the status then says it did not exit.
    process::ExitStatus exit() {
        const Seconds deadline = uptimeNow() + 30;
        while (auto line = child->readLine(deadline)) lines.push_back(*line);
        auto status = child->wait(deadline);
        return status.value_or(process::ExitStatus{});
    }
    std::string transcript() const {
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // Sends `signal` and waits for the end, as exit().
    process::ExitStatus stop(int signal) {
        child->sendSignal(signal);
        return exit();
    }
    std::uint16_t port() {
        auto line = until("QVEXTEND listening port=");
        return line ? static_cast<std::uint16_t>(std::stoi(line->substr(24))) : 0;
    }
};

// The next event of `type` that reaches `display`'s windows within ten seconds; others are dropped.
// Between reads it waits on the X connection itself.
std::optional<XEvent> nextEvent(::Display* display, int type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == type) return event;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        (void)::poll(&connection, 1, static_cast<int>(left));
    }
}

enum class Until { sent, configured };
// A device on the helper's listener that has shaken hands and sent `request` and, unless told
// otherwise, seen the helper configure its display. None when a step fails.
std::unique_ptr<test::ExtendDevice> connectDevice(Helper& helper, const std::string& request,
                                                  Until until = Until::configured) {
    const auto port = helper.port();
    if (port == 0) return nullptr;
    auto device = std::make_unique<test::ExtendDevice>(secret, port);
    if (!device->handshake(uptimeNow() + 10) || !device->sendRequest(request)) return nullptr;
    if (until == Until::configured && !helper.until("QVEXTEND display-config ")) return nullptr;
    return device;
}

// Reads what the helper still sends until its stream ends, within `seconds` in all: a helper that
// goes on sending pictures ends the wait too, and the caller then finds no end of the stream.
void readToEnd(test::ExtendDevice& device, double seconds = 30) {
    for (const Seconds end = uptimeNow() + seconds; uptimeNow() < end && device.next(end);) {
    }
}

// display-keeper's snapshot of the physical displays on `display`, as the app takes its baseline,
// without the time it was taken; empty when it failed.
nlohmann::json keeperSnapshot(const std::string& display) {
    process::SpawnOptions options;
    options.executable = std::string(TANDRIL_HELPERS_DIR) + "/display-keeper";
    options.arguments = {"--edr"};
    options.environment.set["DISPLAY"] = display;
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    auto child = process::ChildProcess::spawn(options);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(child->outputFd(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    const auto status = child->wait(uptimeNow() + 30);
    if (!status || !status->success()) return {};
    auto snapshot = nlohmann::json::parse(text, nullptr, false);
    if (snapshot.is_discarded()) return {};
    snapshot.erase("timestamp");
    return snapshot;
}

// The monitor names in the EDIDs of `display`'s outputs.
std::vector<std::string> edidMonitorNames(const std::string& display) {
    std::vector<std::string> names;
    ::Display* x = x11::open(display.c_str(), XOpenDisplay);
    if (!x) return names;
    const Atom edid = XInternAtom(x, "EDID", True);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    for (int i = 0; edid != None && resources && i < resources->noutput; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XRRGetOutputProperty(x, resources->outputs[i], edid, 0, 64, False, False, AnyPropertyType, &type, &format,
                                 &count, &after, &data) == Success &&
            data && count >= 128)
            for (std::size_t at = 54; at < 126; at += 18)
                if (data[at] == 0 && data[at + 1] == 0 && data[at + 3] == 0xFC) {
                    std::string name(reinterpret_cast<const char*>(data + at + 5), 13);
                    names.push_back(name.substr(0, name.find('\n')));
                }
        if (data) XFree(data);
    }
    if (resources) XRRFreeScreenResources(resources);
    XCloseDisplay(x);
    return names;
}

// Each test on a dummy-driver X server of its own, skipped where none can start.
class ExtendHelperOnTheMacsScreen : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server = test::XServer::start(test::XServer::Kind::dummy, whyNot, serverArguments());
        if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    }
    virtual std::vector<std::string> serverArguments() const { return {}; }
    std::unique_ptr<test::XServer> server;
};

// The same, with the display system the helper sees there, for a device's own display.
class ExtendHelperOnX : public ExtendHelperOnTheMacsScreen {
protected:
    void SetUp() override {
        ExtendHelperOnTheMacsScreen::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        system = display::X11DisplaySystem::open(server->display());
        ASSERT_TRUE(system);
    }
    std::unique_ptr<display::X11DisplaySystem> system;
};

TEST(ExtendHelperProcess, EarlyRefusalsAndTheirStatus) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        Bytes input;
        std::string line;
    };
    const std::string usage = "usage: halcyra-extend-probe --secret-stdin [duration-seconds] [h264-output]";
    const std::string port = "CORVANE_PORT must be 0 or 1024\xE2\x80\xA6" "65535";
    const std::string secretText = "Extend requires exactly 32 secret bytes on stdin.";
    const std::string tokenText = "External Display requires an owned lifecycle token";
    std::vector<Case> cases{
        {"no arguments", {}, {}, secret, usage},
        {"another first argument", {"--live"}, {}, secret, usage},
        {"31 secret bytes", {"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}}, Bytes(31, 1), secretText},
        {"33 secret bytes", {"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}}, Bytes(33, 1), secretText},
        {"no token", {"--secret-stdin", "--live"}, {}, secret, tokenText},
        {"a lower-case token", {"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"}},
         secret, tokenText},
    };
    for (const char* bad : {"1023", "65536", "", "+80", " 80", "80a"})
        cases.push_back({bad, {"--secret-stdin", "--live"}, {{"CORVANE_PORT", bad}}, secret, port});
    for (const auto& c : cases) {
        Helper helper(c.arguments, c.environment, c.input);
        const auto status = helper.exit();
        EXPECT_TRUE(status.exited && status.code == 2) << c.what << "\n" << helper.transcript();
        EXPECT_EQ(helper.lines.empty() ? "" : helper.lines.back(), c.line) << c.what;
        EXPECT_EQ(helper.count("QVEXTEND lifecycle"), 0) << c.what;
    }
}

TEST(ExtendHelperProcess, ManagedStopRetiresOnceAndSaysSo) {
    Helper helper({"--secret-stdin", "--live", "ignored.h264"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}}, secret);
    ASSERT_TRUE(helper.until("QVEXTEND lifecycle-ready version=1 token=" + token)) << helper.transcript();
    EXPECT_NE(helper.port(), 0);
    ASSERT_TRUE(helper.until("QVEXTEND listening"));
    helper.child->sendSignal(SIGUSR1);
    helper.child->sendSignal(SIGUSR1);
    helper.child->sendSignal(SIGTERM);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped version=1 token=" + token + " display=0 removed=1"), 1)
        << helper.transcript();
    EXPECT_EQ(helper.lines.front(), "QVEXTEND alive");
}

TEST(ExtendHelperProcess, RunDurationAndTheMacsOwnScreen) {
    // A duration below 2 seconds runs for 2; the Mac's own screen needs no token and prints no
    // lifecycle lines.
    Helper helper({"--secret-stdin", "0.5"}, {{"CORVANE_CAPTURE_MAIN_DISPLAY", "1"}}, secret);
    const Seconds start = uptimeNow();
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
    EXPECT_GE(uptimeNow() - start, 1.9);
    EXPECT_EQ(helper.count("QVEXTEND lifecycle"), 0);
    EXPECT_EQ(helper.count("QVEXTEND disconnected"), 1) << "printed once the stream finishes";
}

TEST(ExtendHelperProcess, ARefusedRequestEndsTheSession) {
    Helper helper({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}}, secret);
    const auto port = helper.port();
    ASSERT_NE(port, 0) << helper.transcript();
    auto socket = net::connectTcp("127.0.0.1", port);
    test::DeviceLaneClient device(secret, 2);
    ASSERT_TRUE(device.run(socket, uptimeNow() + 10));
    auto sender = device.sender();
    auto receiver = device.receiver();
    const std::string request = displayRequest(1, "Pixel", 1920, 1080, 60, "high");
    Bytes packet{0x20};
    packet.insert(packet.end(), request.begin(), request.end());
    ASSERT_EQ(net::writeAll(socket, sender.seal(packet), uptimeNow() + 5), net::IoStatus::ok);
    std::array<std::uint8_t, 4> prefix{};
    ASSERT_EQ(net::readExact(socket, prefix, uptimeNow() + 10), net::IoStatus::ok);
    Bytes frame(4 + loadBigEndian<std::uint32_t>(prefix.data()));
    std::copy(prefix.begin(), prefix.end(), frame.begin());
    ASSERT_EQ(net::readExact(socket, MutableByteView(frame).subspan(4), uptimeNow() + 5), net::IoStatus::ok);
    // No X server to publish on: the display list cannot be read.
    const std::string refusal = "The desktop could not list the displays. Start External Display again; if it repeats, restart the Mac.";
    Bytes expected{0x7F};
    expected.insert(expected.end(), refusal.begin(), refusal.end());
    EXPECT_EQ(receiver.open(frame), expected);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND display-mode-error " + refusal), 1) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped"), 1) << helper.transcript();
    EXPECT_NE(helper.transcript().find("Extend display not ready cause=display-list-failed"), std::string::npos)
        << "the cause by name in the log" << helper.transcript();
}

TEST(ExtendHelperProcess, RoutePolicyRefusesBeforeTheHandshake) {
    Helper helper({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"CORVANE_ROUTE_POLICY", "wifi"}},
                  secret);
    const auto port = helper.port();
    ASSERT_NE(port, 0);
    auto socket = net::connectTcp("127.0.0.1", port);
    test::DeviceLaneClient device(secret, 2);
    ASSERT_EQ(net::writeAll(socket, device.clientHello(), uptimeNow() + 5), net::IoStatus::ok);
    std::array<std::uint8_t, 70> hello{};
    EXPECT_EQ(net::readExact(socket, hello, uptimeNow() + 10), net::IoStatus::closed);
    EXPECT_EQ(helper.stop(SIGUSR1).code, 0);

    // Under the cable policy another user of the computer, who can connect to any loopback port, is
    // refused before a byte is read, and this user's cable helper is answered.
    Helper cable({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"CORVANE_ROUTE_POLICY", "cable"}},
                 secret);
    const auto cablePort = cable.port();
    ASSERT_NE(cablePort, 0);
    {
        test::OtherUser stranger(cablePort);
        // At once: a stranger let into the handshake would wait out its 3 s deadline first.
        ASSERT_TRUE(stranger.awaitClosed(1, 1.5)) << cable.transcript();
    }
    auto helperSocket = net::connectTcp("127.0.0.1", cablePort);
    test::DeviceLaneClient phone(secret, 2);
    ASSERT_EQ(net::writeAll(helperSocket, phone.clientHello(), uptimeNow() + 5), net::IoStatus::ok);
    EXPECT_EQ(net::readExact(helperSocket, hello, uptimeNow() + 10), net::IoStatus::ok);
    helperSocket.reset();
    EXPECT_EQ(cable.stop(SIGUSR1).code, 0);

    Helper invalid({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"CORVANE_ROUTE_POLICY", "usb"}},
                   secret);
    const auto status = invalid.exit();
    EXPECT_TRUE(status.exited && status.code == 0) << invalid.transcript();
    EXPECT_EQ(invalid.count("Extend listener initialization failed"), 1) << invalid.transcript();
    EXPECT_EQ(invalid.count("QVEXTEND lifecycle-stopped"), 1);
}

// A device's display on the dummy X server: published beside the others, its picture captured,
// encoded and decoded on the device showing what a window paints there, and gone after SIGUSR1.
TEST_F(ExtendHelperOnX, TheDevicesDisplayIsPublishedStreamedAndRetired) {
    const auto before = system->activeDisplays(32).ids;
    const auto baseline = keeperSnapshot(server->display());
    ASSERT_TRUE(baseline.is_object() && baseline.value("status", "") == "available");

    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}}, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript();

    auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id) << "the device's display drives an output";
    // "Tandril — Pixel", as far as an EDID's 13 ASCII characters carry it.
    const auto names = edidMonitorNames(server->display());
    EXPECT_NE(std::find(names.begin(), names.end(), "Tandril - Pix"), names.end()) << testing::PrintToString(names);
    const display::Rect bounds = system->bounds(*id);
    EXPECT_EQ(bounds.width, 1280);
    EXPECT_EQ(bounds.height, 800);
    for (auto other : before) {
        const auto b = system->bounds(other);
        EXPECT_FALSE(b.x < bounds.x + bounds.width && bounds.x < b.x + b.width && b.y < bounds.y + bounds.height &&
                     bounds.y < b.y + b.height)
            << "overlaps display " << other;
    }

    // A window painting the whole new output in one colour.
    ::Display* painter = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(painter);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x20C040;
    attributes.event_mask = ButtonPressMask;
    const display::Rect root = system->rootBounds(*id);
    const Window window = XCreateWindow(painter, DefaultRootWindow(painter), static_cast<int>(root.x),
                                        static_cast<int>(root.y), 1280, 800, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(painter, window);
    XSync(painter, False);
    auto near = [](std::uint8_t a, int b) { return std::abs(static_cast<int>(a) - b) <= 12; };
    auto picture = device->pictureUntil([&](const test::ExtendDevice::Picture& p) {
        const auto c = p.at(p.width / 2, p.height / 2);
        const auto corner = p.at(p.width - 4, p.height - 4);
        return near(c.r, 0x20) && near(c.g, 0xC0) && near(c.b, 0x40) && near(corner.g, 0xC0);
    }, uptimeNow() + 20);
    ASSERT_TRUE(picture) << "no picture decoded; " << device->videoPackets << " video packets";
    EXPECT_EQ(picture->width, 1280);
    EXPECT_EQ(picture->height, 800);
    // The high profile's encoder holds a frame's worth of bits at most, for the shortest delay.
    EXPECT_TRUE(helper.hasLogged("Extend encoder 1280x800 H.264 high lowLatency=1,", 10)) << helper.transcript();
    const auto centre = picture->at(640, 400);
    EXPECT_TRUE(near(centre.r, 0x20) && near(centre.g, 0xC0) && near(centre.b, 0x40))
        << int(centre.r) << "," << int(centre.g) << "," << int(centre.b);
    EXPECT_EQ(device->configurations, 1);
    EXPECT_TRUE(device->firstVideoWasKeyframe);
    EXPECT_TRUE(device->timesIncreasing);
    ASSERT_GE(device->configuration.size(), 7u);
    EXPECT_EQ(device->configuration[6], 1) << "input is injected";

    // A tap in the middle of the device's picture lands in the middle of the window.
    ASSERT_TRUE(device->send(Bytes{0x10, 1, 0, 0x80, 0x00, 0x80, 0x00}));
    ASSERT_TRUE(device->send(Bytes{0x10, 3, 0, 0x80, 0x00, 0x80, 0x00}));
    auto press = nextEvent(painter, ButtonPress);
    ASSERT_TRUE(press) << "the tap reached no window";
    EXPECT_EQ(press->xbutton.window, window);
    EXPECT_EQ(press->xbutton.x, 639);  // 32768 of 65535 across pixels 0 to 1279
    EXPECT_EQ(press->xbutton.y, 399);

    // A surface refresh is answered by its barrier and, right after it, an IDR.
    ASSERT_TRUE(device->send(Bytes{0x15, 0, 0, 0, 7}));
    std::optional<Bytes> packet;
    for (const Seconds end = uptimeNow() + 20; (packet = device->next(end)) && packet->front() != 0x05;) {
    }
    ASSERT_TRUE(packet) << "no refresh barrier";
    EXPECT_EQ(*packet, (Bytes{0x05, 0, 0, 0, 7}));
    packet = device->next(uptimeNow() + 10);
    ASSERT_TRUE(packet && packet->size() > 15);
    EXPECT_EQ(packet->at(0), 0x02);
    EXPECT_EQ(packet->at(9), 1) << "a key frame";
    EXPECT_EQ(packet->at(14) & 0x1F, 7) << "its SPS first";

    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(device->endOfStream);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped version=1 token=" + token + " display=" + std::to_string(*id) +
                           " removed=1"),
              1)
        << helper.transcript();
    EXPECT_FALSE(DisplayArrangement::virtualDisplay(*system, std::string(token), true)) << "no output left online";
    EXPECT_EQ(system->activeDisplays(32).ids, before);
    EXPECT_EQ(keeperSnapshot(server->display()), baseline) << "the physical displays as they were";
    EXPECT_EQ(helper.count("QVEXTEND physical-restored reason=retirement-removal"), 1) << helper.transcript();
    // The publication's evidence: its plan and each stage it reached, in order.
    std::ifstream evidenceFile(helper.evidence.path() / "publication.json");
    const auto evidence = nlohmann::json::parse(evidenceFile, nullptr, false);
    ASSERT_TRUE(evidence.is_object()) << "no publication evidence";
    EXPECT_TRUE(evidence["publicationPlan"].is_object());
    std::vector<std::string> stages;
    for (const auto& phase : evidence["phases"]) stages.push_back(phase.value("phase", ""));
    EXPECT_EQ(stages, (std::vector<std::string>{"before-virtual-display-creation", "after-virtual-display-creation",
                                                "after-virtual-mode-publication-request",
                                                "after-virtual-mode-and-origin-configuration", "before-capture-start",
                                                "after-capture-start"}));
    XDestroyWindow(painter, window);
    XCloseDisplay(painter);
}

// A publication the X server never answers (another client holds the server) leaves the device
// waiting no longer than the setup limit; the session then retires once the server answers again.
TEST_F(ExtendHelperOnX, ASetupTheXServerDoesNotAnswerTimesOut) {
    Helper helper({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}},
                  secret);
    const auto port = helper.port();
    ASSERT_NE(port, 0) << helper.transcript();
    ::Display* holder = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(holder);
    XGrabServer(holder);
    XSync(holder, False);
    test::ExtendDevice device(secret, port);
    ASSERT_TRUE(device.handshake(uptimeNow() + 10));
    const Seconds sent = uptimeNow();
    ASSERT_TRUE(device.sendRequest(displayRequest(1, "Pixel", 1024, 768, 30, "baseline")));
    while (!device.refusal && device.next(sent + 40)) {
    }
    const Seconds waited = uptimeNow() - sent;
    XUngrabServer(holder);
    XCloseDisplay(holder);
    const std::string text = "Mac display setup timed out. Restart External Display.";
    ASSERT_TRUE(device.refusal) << helper.transcript();
    EXPECT_EQ(std::string(device.refusal->begin(), device.refusal->end()), text);
    EXPECT_GE(waited, 25.0);
    EXPECT_LT(waited, 35.0);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND display-mode-error " + text), 1) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND display-config "), 0) << "the late publication stopped" << helper.transcript();
    EXPECT_FALSE(DisplayArrangement::virtualDisplay(*system, std::string(token), true)) << "no output left online";
}

// A geometry switch the X server does not answer ends the connection after its limit, and the
// session with it.
TEST_F(ExtendHelperOnX, AGeometrySwitchTheXServerDoesNotAnswerTimesOut) {
    Helper helper({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}},
                  secret);
    auto device = connectDevice(helper, displayRequest(3, "Fold", 1280, 800, 30, "baseline", foldGeometries));
    ASSERT_TRUE(device) << helper.transcript();
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 1280; }, uptimeNow() + 20));
    ::Display* holder = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(holder);
    XGrabServer(holder);
    XSync(holder, False);
    const Seconds sent = uptimeNow();
    ASSERT_TRUE(device->send(Bytes{0x17, 0x01, 0x01, 0x01, 0x02, 0xD0, 0x03, 0xE8}));  // the cover screen
    const std::string failure = "Extend geometry change failed: Mac display change timed out.";
    bool failed = false;
    while (!failed) {
        auto line = helper.child->readLine(sent + 40);
        if (!line) break;
        helper.lines.push_back(*line);
        failed = line->find(failure) != std::string::npos;
    }
    const Seconds waited = uptimeNow() - sent;
    XUngrabServer(holder);
    XCloseDisplay(holder);
    ASSERT_TRUE(failed) << helper.transcript();
    EXPECT_GE(waited, 15.0);
    EXPECT_LT(waited, 25.0);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped"), 1) << helper.transcript();
}

// At retirement the physical displays are compared with the snapshot taken before publication: a
// mode changed meanwhile is put back and said so; an output gone cannot be, and the retirement
// fails.
TEST_F(ExtendHelperOnX, RetirementRestoresAPhysicalDisplayThatChangedOrSaysItCouldNot) {
    const auto second = [&]() -> display::DisplayID {
        for (auto id : system->onlineDisplays(32).ids)
            if (system->bounds(id).x == 1920 && system->vendorNumber(id) != DisplayArrangement::virtualVendor) return id;
        return 0;
    }();
    ASSERT_NE(second, 0u) << "DUMMY1 to the right of DUMMY0";
    ASSERT_EQ(server->xrandr({"--addmode", "DUMMY1", "1024x768"}), 0);
    const std::map<std::string, std::string> environment = {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token},
                                                            {"DISPLAY", server->display()}};
    {
        Helper helper({"--secret-stdin", "--live"}, environment, secret);
        auto device = connectDevice(helper, displayRequest(1, "Pixel", 1024, 768, 30, "baseline"));
        ASSERT_TRUE(device) << helper.transcript();
        // The baseline profile's encoder keeps a second's worth of bits.
        EXPECT_TRUE(helper.hasLogged("Extend encoder 1024x768 H.264 baseline lowLatency=0,", 10)) << helper.transcript();
        ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--mode", "1024x768"}), 0);
        // A frame that does not open ends the device's reader, and says why.
        Bytes forged(4 + 100, 0x5A);
        storeBigEndian(forged.data(), std::uint32_t{100});
        ASSERT_EQ(net::writeAll(device->socket(), forged, uptimeNow() + 5), net::IoStatus::ok);
        readToEnd(*device);
        const auto status = helper.stop(SIGUSR1);
        EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
        EXPECT_NE(helper.transcript().find("Extend input authentication failed"), std::string::npos) << helper.transcript();
        EXPECT_EQ(helper.count("QVEXTEND physical-restored reason=retirement-removal"), 1) << helper.transcript();
        EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped"), 1) << helper.transcript();
        EXPECT_EQ(system->bounds(second).width, 1280u) << "DUMMY1 back at its own mode";
    }
    {
        Helper helper({"--secret-stdin", "--live"}, environment, secret);
        auto device = connectDevice(helper, displayRequest(1, "Pixel", 1024, 768, 30, "baseline"));
        ASSERT_TRUE(device) << helper.transcript();
        ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--off"}), 0);
        const auto status = helper.stop(SIGUSR1);
        EXPECT_TRUE(status.exited && status.code == 1) << helper.transcript();
        EXPECT_EQ(helper.count("QVEXTEND physical-restore-unverified reason=retirement-removal"), 1)
            << helper.transcript();
        EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped"), 0) << helper.transcript();
    }
}

// X keeps the output of a helper that was killed; the next session of the same device releases it
// and publishes its own.
TEST_F(ExtendHelperOnX, AKilledSessionsDisplayGivesWayToTheNext) {
    const auto before = system->activeDisplays(32).ids;
    const std::string request = displayRequest(1, "Pixel", 1024, 768, 30, "baseline");
    const std::map<std::string, std::string> environment = {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token},
                                                             {"DISPLAY", server->display()}};
    {
        Helper first({"--secret-stdin", "--live"}, environment, secret);
        ASSERT_TRUE(connectDevice(first, request)) << first.transcript();
        first.stop(SIGKILL);
    }
    ASSERT_TRUE(DisplayArrangement::virtualDisplay(*system, std::string(token), true)) << "X kept the killed one's output";

    Helper second({"--secret-stdin", "--live"}, environment, secret);
    ASSERT_TRUE(connectDevice(second, request)) << second.transcript();
    EXPECT_EQ(system->activeDisplays(32).ids.size(), before.size() + 1) << "one device display, not two";
    EXPECT_TRUE(second.stop(SIGUSR1).success()) << second.transcript();
    EXPECT_FALSE(DisplayArrangement::virtualDisplay(*system, std::string(token), true));
    EXPECT_EQ(system->activeDisplays(32).ids, before);
}

// Another client puts our output in a mode of another shape: the capture refuses those frames,
// re-reads the output, pulls frames, and at last gives up and retires the session.
TEST_F(ExtendHelperOnX, FramesOfAnotherShapeEndTheSession) {
    const auto before = system->activeDisplays(32).ids;
    const std::string request = displayRequest(2, "Pixel", 1280, 800, 30, "baseline");
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}}, secret);
    const auto device = connectDevice(helper, request);
    ASSERT_TRUE(device) << helper.transcript();
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture&) { return true; }, uptimeNow() + 20));
    auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);

    ::Display* other = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(other);
    const Window root = DefaultRootWindow(other);
    XRRScreenResources* resources = XRRGetScreenResources(other, root);
    XRROutputInfo* output = XRRGetOutputInfo(other, resources, static_cast<RROutput>(*id));
    ASSERT_TRUE(output && output->crtc);
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(other, resources, output->crtc);
    char name[] = "other-1024x768";
    XRRModeInfo info{};
    info.width = 1024;
    info.height = 768;
    info.hTotal = 1344;
    info.vTotal = 806;
    info.dotClock = 65'000'000;
    info.name = name;
    info.nameLength = sizeof name - 1;
    const RRMode mode = XRRCreateMode(other, root, &info);
    XRRAddOutputMode(other, static_cast<RROutput>(*id), mode);
    RROutput outputs[] = {static_cast<RROutput>(*id)};
    EXPECT_EQ(XRRSetCrtcConfig(other, resources, output->crtc, CurrentTime, crtc->x, crtc->y, mode, crtc->rotation,
                               outputs, 1),
              0);
    XSync(other, False);
    XRRFreeCrtcInfo(crtc);
    XRRFreeOutputInfo(output);
    XRRFreeScreenResources(resources);

    // The output shows a still picture, so only a key frame the device asks for brings a frame to
    // judge; one refresh may be answered before the new mode shows, so the device goes on asking.
    const auto refreshUntil = [&](const std::string& prefix) {
        const Seconds deadline = uptimeNow() + 30;
        for (std::uint32_t serial = 1; uptimeNow() < deadline; ++serial) {
            if (!device->send(Bytes{0x15, static_cast<std::uint8_t>(serial >> 24), static_cast<std::uint8_t>(serial >> 16),
                                    static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial)}))
                return false;
            if (helper.until(prefix, 0.5)) return true;
        }
        return false;
    };
    EXPECT_TRUE(refreshUntil("QVEXTEND capture-pull display=" + std::to_string(*id))) << helper.transcript();
    EXPECT_TRUE(refreshUntil("QVEXTEND capture-wrong-display verdict=content-aspect")) << helper.transcript();
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped "), 1) << helper.transcript();
    EXPECT_FALSE(DisplayArrangement::virtualDisplay(*system, std::string(token), true)) << "no output left driven";
    EXPECT_EQ(system->activeDisplays(32).ids, before);
    XRRDeleteOutputMode(other, static_cast<RROutput>(*id), mode);
    XRRDestroyMode(other, mode);
    XCloseDisplay(other);
}

// A geometry update gives the same output another size: the device gets the configuration and
// then pictures of that size, and the session still retires cleanly.
TEST_F(ExtendHelperOnX, AGeometryUpdateResizesTheDisplayInPlace) {
    const auto before = system->activeDisplays(32).ids;
    const std::string request = displayRequest(3, "Fold", 1280, 800, 30, "baseline", foldGeometries);
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}}, secret);
    const auto device = connectDevice(helper, request);
    ASSERT_TRUE(device) << helper.transcript();
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 1280; }, uptimeNow() + 20));
    auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);
    const display::Rect was = system->bounds(*id);

    // The cover screen, 720 by 1000.
    ASSERT_TRUE(device->send(Bytes{0x17, 0x01, 0x01, 0x01, 0x02, 0xD0, 0x03, 0xE8}));
    auto picture = device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 720; }, uptimeNow() + 20);
    ASSERT_TRUE(picture) << helper.transcript();
    EXPECT_EQ(picture->height, 1000);
    EXPECT_EQ(device->configurations, 2);
    const display::Rect now = system->bounds(*id);
    EXPECT_EQ(now.width, 720);
    EXPECT_EQ(now.height, 1000);
    EXPECT_EQ(now.x, was.x) << "in place";
    EXPECT_EQ(system->activeDisplays(32).ids.size(), before.size() + 1) << "the same output, not another";

    // And back to the main screen.
    ASSERT_TRUE(device->send(Bytes{0x17, 0x01, 0x00, 0x00, 0x05, 0x00, 0x03, 0x20}));
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 1280; }, uptimeNow() + 20));
    EXPECT_EQ(system->bounds(*id).width, 1280);

    // Wider than any geometry the request announced: refused, and the connection with it.
    ASSERT_TRUE(device->send(Bytes{0x17, 0x01, 0x00, 0x00, 0x05, 0x14, 0x03, 0x20}));
    readToEnd(*device);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited) << helper.transcript();
    EXPECT_NE(helper.transcript().find("Extend geometry change failed: This screen is larger than the display this "
                                       "session created. Start External Display again."),
              std::string::npos)
        << helper.transcript();
    EXPECT_FALSE(DisplayArrangement::virtualDisplay(*system, std::string(token), true)) << "no output left online";
    EXPECT_EQ(system->activeDisplays(32).ids, before);
}

// A physical display whose state cannot be read whole (here the main screen's colour profile, cut
// to 16 bytes by whatever set it) is no baseline to restore to: the device's display is not made,
// and the device is told.
TEST_F(ExtendHelperOnX, AnUnreadablePhysicalDisplayStateRefusesTheStart) {
    ::Display* x = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(x);
    const unsigned char cut[16] = {0, 0, 2, 0x0C, 'l', 'c', 'm', 's'};
    XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_ICC_PROFILE", False), XA_CARDINAL, 8, PropModeReplace, cut,
                    sizeof cut);
    XCloseDisplay(x);  // the property stays with the root window
    const auto before = system->activeDisplays(32).ids;
    Helper helper({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}},
                  secret);
    const auto device = connectDevice(helper, displayRequest(1, "Pixel", 1024, 768, 30, "baseline"), Until::sent);
    ASSERT_TRUE(device) << helper.transcript();
    const std::string refusal =
        "External Display cannot safely start because this Mac's physical display state could not be fully checked.";
    ASSERT_TRUE(helper.until("QVEXTEND display-mode-error " + refusal)) << helper.transcript();
    readToEnd(*device);
    ASSERT_TRUE(device->refusal);
    EXPECT_EQ(std::string(device->refusal->begin(), device->refusal->end()), refusal);
    helper.exit();
    EXPECT_EQ(helper.count("QVEXTEND display-config"), 0) << helper.transcript();
    EXPECT_FALSE(DisplayArrangement::virtualDisplay(*system, std::string(token), true)) << "no display was made";
    EXPECT_EQ(system->activeDisplays(32).ids, before);
}

// A physical display changed while the device's display shows one size, or while the switch to
// another places it, is put back, and the device is sent the new size's configuration.
TEST_F(ExtendHelperOnX, AGeometrySwitchPutsBackAPhysicalDisplayThatChanged) {
    ASSERT_EQ(server->xrandr({"--addmode", "DUMMY1", "1024x768"}), 0);
    for (const bool duringPlacement : {false, true}) {
        SCOPED_TRACE(duringPlacement ? "changed as the switch places the display" : "changed before the switch");
        ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--mode", "1280x720"}), 0);
        std::map<std::string, std::string> environment{{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}};
        // The tests' own build of the helper stops just before the switch places the display.
        if (duringPlacement) environment["TANDRIL_TEST_STOP_BEFORE_PLACEMENT"] = "1";
        Helper helper({"--secret-stdin", "--live"}, environment, secret, true, false,
                      duringPlacement ? TANDRIL_REFUSING_EXTEND_HELPER : std::string(TANDRIL_HELPERS_DIR) + "/halcyra-extend-probe");
        const auto device = connectDevice(helper, displayRequest(3, "Fold", 1280, 800, 30, "baseline", foldGeometries));
        ASSERT_TRUE(device) << helper.transcript();
        ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 1280; }, uptimeNow() + 20));
        if (!duringPlacement) {
            ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--mode", "1024x768"}), 0);
        }
        ASSERT_TRUE(device->send(Bytes{0x17, 0x01, 0x01, 0x01, 0x02, 0xD0, 0x03, 0xE8}));  // the cover screen
        if (duringPlacement) {
            const int pid = helper.child->pid();
            ASSERT_TRUE(test::waitUntil([pid] { return test::processStopped(pid); })) << helper.transcript();
            ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--mode", "1024x768"}), 0);
            helper.child->sendSignal(SIGCONT);
        }
        ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 720; }, uptimeNow() + 20))
            << helper.transcript();
        const auto second = [&]() -> display::DisplayID {
            for (auto id : system->onlineDisplays(32).ids)
                if (system->vendorNumber(id) != DisplayArrangement::virtualVendor && system->bounds(id).x >= 1920) return id;
            return 0;
        }();
        ASSERT_NE(second, 0u);
        EXPECT_EQ(system->bounds(second).width, 1280u) << "DUMMY1 back at its own mode";
        EXPECT_TRUE(helper.stop(SIGUSR1).success()) << helper.transcript();
        // Put back by the step that found it changed.
        EXPECT_EQ(helper.count("QVEXTEND physical-restored reason=posture-mode-publication"), duringPlacement ? 0 : 1) << helper.transcript();
        EXPECT_EQ(helper.count("QVEXTEND physical-restored reason=posture-configuration"), duringPlacement ? 1 : 0) << helper.transcript();
        EXPECT_NE(helper.transcript().find("Extend geometry configuration sent 720x1000"), std::string::npos) << helper.transcript();
    }
}

// A switch whose new capture fails brings the previous size back as the size shown: the device is
// sent its configuration, a physical display changed meanwhile is put back, the display's moves
// are remembered again, and a later request for the new size is a switch again, not taken as the
// size already shown.
TEST_F(ExtendHelperOnX, AGeometrySwitchWhoseCaptureFailsKeepsThePreviousSize) {
    ASSERT_EQ(server->xrandr({"--addmode", "DUMMY1", "1024x768"}), 0);
    // The tests' own build of the helper, which refuses that capture.
    test::TempFolder config("tandril-extend-config");
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()},
                   {"TANDRIL_TEST_REFUSED_CAPTURE", "720x1000"}, {"XDG_CONFIG_HOME", config.path().string()}},
                  secret, true, false, TANDRIL_REFUSING_EXTEND_HELPER);
    const auto device = connectDevice(helper, displayRequest(3, "Fold", 1280, 800, 30, "baseline", foldGeometries));
    ASSERT_TRUE(device) << helper.transcript();
    // A picture `width` wide that came after more than `count` configurations.
    const auto pictureAfter = [&](int count, int width) {
        const auto picture = device->pictureUntil(
            [&](const test::ExtendDevice::Picture& p) { return device->configurations > count && p.width == width; },
            uptimeNow() + 20);
        return picture && device->configurations > count && picture->width == width;
    };
    ASSERT_TRUE(pictureAfter(0, 1280)) << helper.transcript();
    const Bytes cover{0x17, 0x01, 0x01, 0x01, 0x02, 0xD0, 0x03, 0xE8};

    // The test build stops the helper as it refuses the capture; a physical display changes then.
    ASSERT_TRUE(device->send(cover));
    const int pid = helper.child->pid();
    ASSERT_TRUE(test::waitUntil([pid] { return test::processStopped(pid); })) << helper.transcript();
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--mode", "1024x768"}), 0);
    helper.child->sendSignal(SIGCONT);
    ASSERT_TRUE(helper.until("QVEXTEND physical-restored reason=posture-recovery")) << helper.transcript();
    ASSERT_TRUE(pictureAfter(1, 1280)) << helper.transcript();
    EXPECT_EQ(device->configurations, 2) << "one configuration, of the previous size";
    const auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);
    EXPECT_EQ(system->bounds(*id).width, 1280);
    // The display shown again is followed as before: the person's move of it beside the other
    // screens is remembered. Its first look after the recovery takes the display where it then
    // is, at a time of its own, so the person moves it again (between two spots) until it has.
    std::int32_t right = 0;
    for (const auto other : system->activeDisplays(32).ids)
        if (other != *id) right = std::max(right, static_cast<std::int32_t>(system->bounds(other).x + system->bounds(other).width));
    bool remembered = false;
    for (int move = 0; move < 6 && !remembered; ++move) {
        auto configuration = system->beginConfiguration();
        ASSERT_TRUE(configuration);
        ASSERT_EQ(configuration->setOrigin(*id, right, move % 2 ? 100 : 0), 0);
        ASSERT_EQ(configuration->complete(display::Configuration::Scope::session), 0);
        remembered = helper.logs("Extend remembered tablet edge=right", 4);
    }
    EXPECT_TRUE(remembered) << helper.transcript();

    ASSERT_TRUE(device->send(cover));
    EXPECT_TRUE(pictureAfter(2, 720)) << "the new size asked again is switched to\n" << helper.transcript();
    EXPECT_EQ(system->bounds(*id).height, 1000);
    EXPECT_TRUE(helper.stop(SIGUSR1).success()) << helper.transcript();
    const std::string all = helper.transcript();
    const auto kept = all.find("Extend geometry kept 1280x800 after: Screen capture failed: refused by the test build");
    ASSERT_NE(kept, std::string::npos) << all;
    const auto sent = all.find("Extend geometry configuration sent 1280x800", kept);
    EXPECT_NE(sent, std::string::npos) << all;
    EXPECT_NE(all.find("Extend geometry switch 1280x800 -> 720x1000", sent), std::string::npos) << all;
    EXPECT_EQ(all.find("Extend geometry unchanged"), std::string::npos) << all;
}

// An X server that cannot capture its screen: the device's display is made and placed, but the
// device is told the capture failed and why, and no display-config line says it runs.
class ExtendHelperOnXWithoutCapture : public ExtendHelperOnTheMacsScreen {
protected:
    std::vector<std::string> serverArguments() const override { return {"-extension", "MIT-SHM"}; }
};

// Without XTest nothing can be injected: the device is told so in its configuration, and what it
// sends as input is dropped while its picture goes on.
class ExtendHelperOnXWithoutInput : public ExtendHelperOnX {
protected:
    std::vector<std::string> serverArguments() const override { return {"-extension", "XTEST"}; }
};

TEST_F(ExtendHelperOnXWithoutInput, TheDeviceIsToldInputIsNotInjected) {
    Helper helper({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}},
                  secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1024, 768, 30, "baseline"));
    ASSERT_TRUE(device) << helper.transcript();
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 1024; }, uptimeNow() + 20));
    ASSERT_GE(device->configuration.size(), 7u);
    EXPECT_EQ(device->configuration[6], 0) << "input is not injected";
    ASSERT_TRUE(device->send(Bytes{0x10, 1, 0, 0x80, 0x00, 0x80, 0x00}));
    ASSERT_TRUE(device->send(Bytes{0x10, 3, 0, 0x80, 0x00, 0x80, 0x00}));
    ASSERT_TRUE(device->send(Bytes{0x14, 0, 0x24, 0}));
    // A refresh still gets its barrier: the connection lives on after the input.
    ASSERT_TRUE(device->send(Bytes{0x15, 0, 0, 0, 9}));
    std::optional<Bytes> packet;
    for (const Seconds end = uptimeNow() + 20; (packet = device->next(end)) && packet->front() != 0x05;) {
    }
    ASSERT_TRUE(packet) << helper.transcript();
    EXPECT_EQ(*packet, (Bytes{0x05, 0, 0, 0, 9}));
    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success()) << helper.transcript();
}

TEST_F(ExtendHelperOnXWithoutCapture, TheDeviceIsToldTheCaptureFailed) {
    Helper helper({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}},
                  secret);
    const auto device = connectDevice(helper, displayRequest(1, "Pixel", 1024, 768, 30, "baseline"), Until::sent);
    ASSERT_TRUE(device) << helper.transcript();
    const std::string failure = "Screen capture failed: the X server offers no capture of its screen (MIT-SHM, DAMAGE and "
                                "a 32-bit TrueColor visual are needed)";
    ASSERT_TRUE(helper.until("QVEXTEND display-mode-error " + failure)) << helper.transcript();
    readToEnd(*device);
    ASSERT_TRUE(device->refusal);
    EXPECT_EQ(std::string(device->refusal->begin(), device->refusal->end()), failure);
    helper.exit();
    EXPECT_EQ(helper.count("QVEXTEND display-config"), 0) << helper.transcript();
    std::ifstream evidenceFile(helper.evidence.path() / "publication.json");
    const auto evidence = nlohmann::json::parse(evidenceFile, nullptr, false);
    ASSERT_TRUE(evidence.is_object()) << "no publication evidence";
    ASSERT_FALSE(evidence["phases"].empty());
    EXPECT_EQ(evidence["phases"].back().value("phase", ""), "capture-start-failed-retained");
}

// The Mac's own screen: the primary output fitted into the device's frame between black bars, the
// device's tap landing through the bars' mapping, and the session ended by a mode change.
TEST_F(ExtendHelperOnTheMacsScreen, TheMacsOwnScreenIsLetterboxedAndEndsWhenItChanges) {
    // An unlocked session, as the session manager tells it: without one the start is refused.
    test::PrivateBus bus;
    test::FakeLogind logind{bus.address()};
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_CAPTURE_MAIN_DISPLAY", "1"}, {"DISPLAY", server->display()}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}},
                  secret);

    // The primary output (1920 x 1080 at the origin) painted in one colour.
    ::Display* painter = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(painter);
    const std::unique_ptr<::Display, int (*)(::Display*)> closer(painter, XCloseDisplay);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3060E0;
    attributes.event_mask = ButtonPressMask | KeyPressMask;
    const Window window = XCreateWindow(painter, DefaultRootWindow(painter), 0, 0, 1920, 1080, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                        &attributes);
    XMapRaised(painter, window);
    XSync(painter, False);

    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1440, 1080, 30, "high"), Until::sent);
    ASSERT_TRUE(device) << helper.transcript();
    auto near = [](std::uint8_t a, int b) { return std::abs(static_cast<int>(a) - b) <= 16; };
    // Looked at a quarter of the way across: the pointer starts in the middle of the screen.
    auto picture = device->pictureUntil([&](const test::ExtendDevice::Picture& p) {
        const auto c = p.at(p.width / 4, p.height / 2);
        return near(c.r, 0x30) && near(c.g, 0x60) && near(c.b, 0xE0);
    }, uptimeNow() + 20);
    ASSERT_TRUE(picture) << "no picture decoded; " << device->videoPackets << " video packets\n" << helper.transcript();
    EXPECT_EQ(picture->width, 1440);
    EXPECT_EQ(picture->height, 1080);
    // 1920 x 1080 scaled to 1440 x 810 leaves bars of 135 rows above and below.
    for (int y : {40, 1040}) {
        const auto bar = picture->at(720, y);
        EXPECT_TRUE(bar.r < 24 && bar.g < 24 && bar.b < 24) << "row " << y << ": " << int(bar.r) << "," << int(bar.g) << "," << int(bar.b);
    }
    for (int y : {160, 920}) EXPECT_TRUE(near(picture->at(720, y).b, 0xE0)) << "row " << y;
    ASSERT_GE(device->configuration.size(), 7u);
    EXPECT_EQ(device->configuration[6], 1) << "input is injected";

    // A tap at a quarter of the frame's height lands a sixth of the way down the screen:
    // (0.25 - 0.125) / 0.75 of 1080 rows.
    ASSERT_TRUE(device->send(Bytes{0x10, 1, 0, 0x80, 0x00, 0x40, 0x00}));
    ASSERT_TRUE(device->send(Bytes{0x10, 3, 0, 0x80, 0x00, 0x40, 0x00}));
    auto press = nextEvent(painter, ButtonPress);
    ASSERT_TRUE(press) << "the tap reached no window";
    EXPECT_NEAR(press->xbutton.x, 960, 2);
    EXPECT_NEAR(press->xbutton.y, 180, 2);

    // The pointer, now at (960, 180), is drawn into the picture: at (720, 270) on the device.
    auto pointerShown = [&](const test::ExtendDevice::Picture& p) {
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -8; dx <= 8; ++dx) {
                const auto c = p.at(720 + dx, 270 + dy);
                if (!near(c.r, 0x30) || !near(c.g, 0x60) || !near(c.b, 0xE0)) return true;
            }
        return false;
    };
    auto withPointer = device->pictureUntil(pointerShown, uptimeNow() + 20);
    EXPECT_TRUE(withPointer && pointerShown(*withPointer)) << "no pointer in the picture";

    // The Mac's own screen takes the device's keys: "a" (key code 0) reaches the focused window.
    XSetInputFocus(painter, window, RevertToParent, CurrentTime);
    XSync(painter, False);
    ASSERT_TRUE(device->send(input_packets::key(0, 0)));
    auto typed = nextEvent(painter, KeyPress);
    ASSERT_TRUE(typed) << "the key reached no window";
    EXPECT_EQ(XLookupKeysym(&typed->xkey, 0), static_cast<KeySym>(XK_a));

    // A still screen sends nothing new: the device keeps its picture, and a key frame comes only
    // when asked for.
    const int keyframesBefore = device->keyframes;
    const Seconds stillUntil = uptimeNow() + 1.5;
    while (auto packet = device->next(stillUntil)) device->consume(*packet);
    EXPECT_LE(device->keyframes - keyframesBefore, 1) << "key frames of a still screen";

    ASSERT_EQ(server->xrandr({"--output", "DUMMY0", "--mode", "1280x720"}), 0);
    readToEnd(*device);
    EXPECT_TRUE(device->endOfStream) << "the stream ends with the display's change";
    helper.until("QVEXTEND disconnected");
    EXPECT_NE(helper.transcript().find("Remote Mac capture ended: The Mac display changed. Connect again"), std::string::npos)
        << helper.transcript();
    helper.stop(SIGTERM);
    XDestroyWindow(painter, window);
}

// The session manager's lock of the login session ends the Mac's own screen with its sentence:
// its Lock signal, or a screen locker's LockedHint alone; in a session's own scope, or, as a
// systemd-managed GNOME login runs its programs, in the user manager's, where the session is the
// user's graphical one.
TEST_F(ExtendHelperOnTheMacsScreen, TheMacsOwnScreenEndsWhenTheSessionLocks) {
    using Callers = test::FakeLogind::Callers;
    for (const auto& [callers, hintOnly] : {std::pair{Callers::inTheSession, false}, std::pair{Callers::inTheSession, true},
                                           std::pair{Callers::inTheUserManager, false}}) {
        SCOPED_TRACE(std::string(hintOnly ? "LockedHint alone" : "Lock signal") +
                     (callers == Callers::inTheSession ? ", in the session" : ", in the user manager"));
        test::PrivateBus bus;
        test::FakeLogind logind{bus.address(), callers};
        Helper helper({"--secret-stdin", "--live"},
                      {{"CORVANE_CAPTURE_MAIN_DISPLAY", "1"}, {"DISPLAY", server->display()},
                       {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}},
                      secret);
        const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"), Until::sent);
        ASSERT_TRUE(device) << helper.transcript();
        ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture&) { return true; }, uptimeNow() + 20))
            << helper.transcript();
        if (hintOnly) logind.setLockedHint(true);
        else logind.lockSession();
        readToEnd(*device);
        EXPECT_TRUE(device->endOfStream);
        // A refusal answers a request only: a stream that ran just ends.
        EXPECT_FALSE(device->refusal) << "a refusal came in the middle of the stream";
        helper.until("QVEXTEND disconnected");
        EXPECT_NE(helper.transcript().find("Remote Mac capture ended: The Mac is locked. Unlock it before connecting again."),
                  std::string::npos)
            << helper.transcript();
        helper.stop(SIGTERM);
    }
}

// The device's display goes back to its remembered place beside the screens, and a move of it is
// remembered in the arrangement store for the next session.
TEST_F(ExtendHelperOnX, TheDisplayReturnsToItsRememberedPlaceAndAMoveIsRemembered) {
    const auto ids = system->activeDisplays(32).ids;
    ASSERT_EQ(ids.size(), 2u);
    const auto mainID = system->mainDisplay(), sideID = ids[0] == mainID ? ids[1] : ids[0];
    const auto mainUUID = system->uuid(mainID), sideUUID = system->uuid(sideID);
    ASSERT_TRUE(mainUUID && sideUUID);

    test::TempFolder config("tandril-extend-config");
    UserDefaults store(DisplayArrangement::suite(), std::make_shared<FileDefaultsStore>(config.path() / "tandril"));
    const std::string key = DisplayArrangement::arrangementKey(token, std::nullopt, true);
    store.setObject(key, DisplayArrangement::Record(*mainUUID, DisplayArrangement::Edge::bottom, 0.5).values());

    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()},
                   {"XDG_CONFIG_HOME", config.path().string()}},
                  secret);
    // A foldable whose cover screen, listed first, is as wide as the main screen it streams: the
    // move is the main screen's to remember.
    const std::string coverFirst =
        R"(,"geometries":[{"screen":"cover","rotation":0,"width":1280,"height":1000},{"screen":"main","rotation":0,"width":1280,"height":800}])";
    const auto device = connectDevice(helper, displayRequest(3, "Fold", 1280, 800, 30, "high", coverFirst));
    ASSERT_TRUE(device) << helper.transcript();
    const auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);
    EXPECT_EQ(system->bounds(*id), DisplayArrangement::frame(DisplayArrangement::Edge::bottom, 0.5, system->bounds(mainID), {1280, 800}))
        << "below the main screen, centred";
    EXPECT_NE(helper.transcript().find("Extend placement remembered origin=(320,1080)"), std::string::npos) << helper.transcript();

    // The user puts it to the right of the side screen, after the first sample took its place.
    usleep(1'500'000);
    const auto side = system->bounds(sideID);
    auto configuration = system->beginConfiguration();
    ASSERT_TRUE(configuration);
    ASSERT_EQ(configuration->setOrigin(*id, static_cast<std::int32_t>(side.x + side.width), 0), 0);
    ASSERT_EQ(configuration->complete(display::Configuration::Scope::session), 0);
    std::optional<DisplayArrangement::Record> record;
    for (int i = 0; i < 200; ++i) {
        record = DisplayArrangement::Record::fromValue(store.object(key));
        if (record && record->anchor == *sideUUID) break;
        usleep(50'000);
    }
    EXPECT_TRUE(helper.stop(SIGUSR1).success()) << helper.transcript();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->anchor, *sideUUID) << helper.transcript();
    EXPECT_EQ(record->edge, DisplayArrangement::Edge::right);
}

// The pointer is drawn into the device's picture, so its moves count as drawing only where its
// picture reaches the device's display. With the display straight below the main screen and a
// pointer whose hot spot is its bottom row, moves along the main screen's last row leave the
// stream still; the same moves one row lower, on the display's top row, are sent.
TEST_F(ExtendHelperOnX, ThePointerOnTheRowAboveTheDisplayIsNotDrawing) {
    const auto mainUUID = system->uuid(system->mainDisplay());
    ASSERT_TRUE(mainUUID);
    test::TempFolder config("tandril-extend-config");
    UserDefaults store(DisplayArrangement::suite(), std::make_shared<FileDefaultsStore>(config.path() / "tandril"));
    store.setObject(DisplayArrangement::arrangementKey(token, std::nullopt, true),
                    DisplayArrangement::Record(*mainUUID, DisplayArrangement::Edge::bottom, 0.5).values());
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()},
                   {"XDG_CONFIG_HOME", config.path().string()}},
                  secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript();
    const auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);
    const display::Rect root = system->rootBounds(*id);
    ASSERT_EQ(root, (display::Rect{320, 1080, 1280, 800})) << "below the main screen, centred";

    // A 16 × 16 pointer whose hot spot is its bottom-left pixel: on the main screen's last row its
    // picture ends right above the display.
    ::Display* x = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(x);
    const Window rootWindow = DefaultRootWindow(x);
    const std::vector<char> bits(32, static_cast<char>(0xFF));
    const Pixmap shape = XCreateBitmapFromData(x, rootWindow, bits.data(), 16, 16);
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xFFFF;
    const Cursor pointer = XCreatePixmapCursor(x, shape, shape, &black, &white, 0, 15);
    XDefineCursor(x, rootWindow, pointer);
    XWarpPointer(x, None, rootWindow, 0, 0, 0, 0, 700, 500);
    XSync(x, False);

    // Waits for the stream to go still: the first pictures and their resends sent.
    auto videoWithin = [&](Seconds seconds) {
        int video = 0;
        for (const Seconds end = uptimeNow() + seconds; auto packet = device->next(end);) video += packet->front() == 0x02;
        return video;
    };
    bool still = false;
    for (const Seconds end = uptimeNow() + 30; !still && uptimeNow() < end;) still = videoWithin(2) == 0;
    ASSERT_TRUE(still) << "the helper kept sending pictures of a still screen";

    // Along the row above for two seconds, a move each 1/15 s: nothing is sent. `untilSent` ends
    // the moves at the first picture.
    auto moveAlong = [&](std::int64_t row, Seconds seconds, bool untilSent) {
        int video = 0;
        const Seconds end = uptimeNow() + seconds;
        for (int i = 0; uptimeNow() < end && !(untilSent && video > 0); ++i) {
            XWarpPointer(x, None, rootWindow, 0, 0, 0, 0, 700 + (i % 100) * 5, static_cast<int>(row));
            XSync(x, False);
            video += videoWithin(1.0 / 15);
        }
        return video;
    };
    EXPECT_EQ(moveAlong(root.y - 1, 2, false), 0) << "pictures sent for a pointer off the display";
    // On the display's top row the pointer's last row shows there: its moves are sent.
    EXPECT_GT(moveAlong(root.y, 10, true), 0) << "no picture sent for a pointer on the display";

    XFreeCursor(x, pointer);
    XFreePixmap(x, shape);
    XCloseDisplay(x);
    EXPECT_TRUE(helper.stop(SIGUSR1).success()) << helper.transcript();
}

// Under a window manager, another application's window that reaches out of the device's display
// is moved in whole while the display runs.
TEST_F(ExtendHelperOnX, AWindowReachingOutOfTheDisplayIsMovedIn) {
    std::string whyNot;
    const auto openbox = test::startOpenbox(server->display(), whyNot);
    if (!openbox) TANDRIL_NEEDS_FACILITY(whyNot);
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}}, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript();
    const auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);
    const display::Rect root = system->rootBounds(*id);

    ::Display* client = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(client);
    std::unique_ptr<display::X11WindowList> list;
    ASSERT_TRUE(test::readEventsUntil(client, [&] { return (list = display::X11WindowList::open(server->display())) != nullptr; }))
        << "openbox never came up";
    // Its centre on the display, its bottom right corner past it.
    const int x = static_cast<int>(root.x + root.width) - 200, y = static_cast<int>(root.y + root.height) - 160;
    const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), x, y, 300, 200, 0, 0, 0xFFFFFF);
    XSelectInput(client, window, StructureNotifyMask | PropertyChangeMask);
    XSizeHints hints{};
    hints.flags = USPosition;
    hints.x = x, hints.y = y;
    XSetWMNormalHints(client, window, &hints);
    const long pid = 1;
    XChangeProperty(client, window, XInternAtom(client, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(client, window);
    XFlush(client);
    auto frame = [&]() -> std::optional<display::Rect> {
        for (const auto& listed : list->windows())
            if (listed.id == window) return listed.frame;
        return std::nullopt;
    };
    ASSERT_TRUE(test::readEventsUntil(client, [&] { return frame().has_value(); })) << "the window was never managed";
    ASSERT_TRUE(test::readEventsUntil(client, [&] {
        const auto f = frame();
        return f && f->x + f->width <= root.x + root.width && f->y + f->height <= root.y + root.height;
    })) << "the window was never moved in";
    const auto fitted = *frame();
    EXPECT_GE(fitted.x, root.x);
    EXPECT_GE(fitted.y, root.y);
    XDestroyWindow(client, window);
    XCloseDisplay(client);
    EXPECT_TRUE(helper.stop(SIGUSR1).success()) << helper.transcript();
    openbox->terminate();
}

// The RandR name of the output whose picture starts at `at` on `display`; empty when none does.
std::string outputAt(const std::string& display, const display::Rect& at) {
    std::string name;
    ::Display* x = x11::open(display.c_str(), XOpenDisplay);
    if (!x) return name;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    for (int i = 0; resources && name.empty() && i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(x, resources, resources->outputs[i]);
        if (output && output->crtc) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(x, resources, output->crtc);
            if (crtc && crtc->x == at.x && crtc->y == at.y && crtc->width == at.width) name = output->name;
            if (crtc) XRRFreeCrtcInfo(crtc);
        }
        if (output) XRRFreeOutputInfo(output);
    }
    if (resources) XRRFreeScreenResources(resources);
    XCloseDisplay(x);
    return name;
}

// Another client turning the device's output off ends the session: the device's stream ends and
// the helper retires, rather than capturing a display that is no longer there.
TEST_F(ExtendHelperOnX, TheDevicesOutputTurnedOffEndsTheSession) {
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}}, secret);
    const auto device = connectDevice(helper, displayRequest(1, "Pixel", 1024, 768, 30, "baseline"));
    ASSERT_TRUE(device) << helper.transcript();
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 1024; }, uptimeNow() + 20));
    const auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);
    const std::string output = outputAt(server->display(), system->rootBounds(*id));
    ASSERT_FALSE(output.empty());
    ASSERT_EQ(server->xrandr({"--output", output, "--off"}), 0);
    readToEnd(*device);
    EXPECT_TRUE(device->endOfStream);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited) << helper.transcript();
    EXPECT_NE(helper.transcript().find("Extend capture stopped: display=" + std::to_string(*id) + " no longer drives a CRTC"),
              std::string::npos)
        << helper.transcript();
}

// A switch to a foldable's cover screen takes the spot remembered for that screen and posture.
TEST_F(ExtendHelperOnX, AGeometrySwitchTakesThePosturesRememberedSpot) {
    const auto mainUUID = system->uuid(system->mainDisplay());
    ASSERT_TRUE(mainUUID);
    test::TempFolder config("tandril-extend-config");
    UserDefaults store(DisplayArrangement::suite(), std::make_shared<FileDefaultsStore>(config.path() / "tandril"));
    store.setObject(DisplayArrangement::arrangementKey(token, std::string("cover"), false),
                    DisplayArrangement::Record(*mainUUID, DisplayArrangement::Edge::bottom, 0).values());
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()},
                   {"XDG_CONFIG_HOME", config.path().string()}},
                  secret);
    const auto device = connectDevice(helper, displayRequest(3, "Fold", 1280, 800, 30, "baseline", foldGeometries));
    ASSERT_TRUE(device) << helper.transcript();
    ASSERT_TRUE(device->send(Bytes{0x17, 0x01, 0x01, 0x01, 0x02, 0xD0, 0x03, 0xE8}));
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 720; }, uptimeNow() + 20))
        << helper.transcript();
    const auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);
    EXPECT_EQ(system->bounds(*id), (display::Rect{0, 1080, 720, 1000})) << "below the main screen, at its left end";
    EXPECT_TRUE(helper.stop(SIGUSR1).success()) << helper.transcript();
}

// A display placed left of the main screen moves every output along in root pixels (X has no
// negative ones); the retirement puts them back where they were.
TEST_F(ExtendHelperOnX, ADisplayLeftOfTheScreensLeavesThemWhereTheyWere) {
    const auto mainID = system->mainDisplay();
    const auto mainUUID = system->uuid(mainID);
    ASSERT_TRUE(mainUUID);
    const auto rootBefore = system->rootBounds(mainID);
    const auto baseline = keeperSnapshot(server->display());
    test::TempFolder config("tandril-extend-config");
    UserDefaults store(DisplayArrangement::suite(), std::make_shared<FileDefaultsStore>(config.path() / "tandril"));
    store.setObject(DisplayArrangement::arrangementKey(token, std::nullopt, true),
                    DisplayArrangement::Record(*mainUUID, DisplayArrangement::Edge::left, 0).values());
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()},
                   {"XDG_CONFIG_HOME", config.path().string()}},
                  secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript();
    const auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);
    EXPECT_EQ(system->bounds(*id), (display::Rect{-1280, 0, 1280, 800}));
    EXPECT_EQ(system->rootBounds(mainID).x, 1280) << "the main screen moved along in root pixels";
    EXPECT_TRUE(helper.stop(SIGUSR1).success()) << helper.transcript();
    EXPECT_EQ(system->rootBounds(mainID), rootBefore);
    EXPECT_EQ(keeperSnapshot(server->display()), baseline);
}

}  // namespace helper_process_test
using namespace helper_process_test;
// What a person feels of the device's display: a tap's way from the device to the window under
// it, and the decoded pictures a second while the window is repainted in turns, 3 s long.
struct DisplayFigures {
    double tapMilliseconds = 0;
    double picturesPerSecond = 0;
    std::optional<XEvent> press;
};

DisplayFigures measureDisplay(::Display* painter, Window window, test::ExtendDevice& device) {
    DisplayFigures figures;
    const Seconds tapped = uptimeNow();
    if (!device.send(Bytes{0x10, 1, 0, 0x80, 0x00, 0x80, 0x00}) || !device.send(Bytes{0x10, 3, 0, 0x80, 0x00, 0x80, 0x00}))
        return figures;
    figures.press = nextEvent(painter, ButtonPress);
    figures.tapMilliseconds = (uptimeNow() - tapped) * 1000;
    const Seconds from = uptimeNow();
    int pictures = 0;
    for (int i = 0; uptimeNow() - from < 3; ++i) {
        XSetWindowBackground(painter, window, i % 2 ? 0x20C040 : 0x40A020);
        XClearWindow(painter, window);
        XSync(painter, False);
        const Seconds until = uptimeNow() + 1.0 / 30;
        while (auto packet = device.next(until))
            if (device.consume(*packet)) ++pictures;
    }
    figures.picturesPerSecond = pictures / (uptimeNow() - from);
    return figures;
}

TEST_F(ExtendHelperOnX, TheFiguresBesideTheCompositors) {
    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}}, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript();
    auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id);
    const display::Rect root = system->rootBounds(*id);
    ::Display* painter = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(painter);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x20C040;
    attributes.event_mask = ButtonPressMask;
    const Window window = XCreateWindow(painter, DefaultRootWindow(painter), int(root.x), int(root.y), 1280, 800, 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(painter, window);
    XSync(painter, False);
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.at(p.width / 2, p.height / 2).g > 0xB0; },
                                     uptimeNow() + 20));
    const auto figures = measureDisplay(painter, window, *device);
    ASSERT_TRUE(figures.press);
    std::printf("extend helper on the dummy X server: tap to window %.1f ms, %.1f pictures/s decoded while drawn\n",
                figures.tapMilliseconds, figures.picturesPerSecond);
    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success());
    XDestroyWindow(painter, window);
    XCloseDisplay(painter);
}

// On GNOME's compositor (a Wayland session) the device's display is a virtual monitor of the
// compositor's remote desktop: a window there reaches the device's decoder, and the device's tap
// lands on that window through the same session.
TEST(ExtendHelperOnMutter, TheDevicesDisplayIsTheCompositorsVirtualMonitorAndATapLandsThere) {
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    auto environment = desk->environment();
    test::ScopedEnvironment cookie;
    cookie.set("XAUTHORITY", environment["XAUTHORITY"]);
    environment["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    Helper helper({"--secret-stdin", "--live"}, environment, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript() << desk->log();

    // The compositor shows the monitor to X clients as one more output, beside its own.
    auto system = display::X11DisplaySystem::open(desk->x11Display());
    ASSERT_TRUE(system);
    display::Rect root;
    ASSERT_TRUE(test::waitUntil([&] {
        for (auto id : system->activeDisplays(32).ids) {
            const auto r = system->rootBounds(id);
            if (r.width == 1280 && r.height == 800) root = r;
        }
        return root.width > 0;
    }));

    ::Display* painter = x11::open(desk->x11Display().c_str(), XOpenDisplay);
    ASSERT_TRUE(painter) << "the desktop's X server " << desk->x11Display() << " did not answer\n" << desk->log();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x20C040;
    attributes.event_mask = ButtonPressMask;
    const Window window = XCreateWindow(painter, DefaultRootWindow(painter), int(root.x), int(root.y), 1280, 800, 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(painter, window);
    XSync(painter, False);
    auto near = [](std::uint8_t a, int b) { return std::abs(static_cast<int>(a) - b) <= 12; };
    auto picture = device->pictureUntil([&](const test::ExtendDevice::Picture& p) {
        const auto c = p.at(p.width / 2, p.height / 2 + 40);
        return near(c.r, 0x20) && near(c.g, 0xC0) && near(c.b, 0x40);
    }, uptimeNow() + 30);
    ASSERT_TRUE(picture) << "no picture decoded; " << device->videoPackets << " video packets\n" << helper.transcript();
    EXPECT_EQ(picture->width, 1280);
    EXPECT_EQ(picture->height, 800);
    EXPECT_TRUE(device->firstVideoWasKeyframe);
    ASSERT_GE(device->configuration.size(), 7u);
    EXPECT_EQ(device->configuration[6], 1) << "input is posted";

    // A tap in the middle of the device's picture lands in the middle of the window; then the
    // picture's rate while the window is redrawn.
    const auto figures = measureDisplay(painter, window, *device);
    const auto& press = figures.press;
    ASSERT_TRUE(press) << "the tap reached no window\n" << helper.transcript();
    EXPECT_EQ(press->xbutton.window, window);
    EXPECT_NEAR(press->xbutton.x, 639, 1);
    EXPECT_NEAR(press->xbutton.y, 399, 1);
    std::printf("extend helper on mutter: tap to window %.1f ms, %.1f pictures/s decoded while drawn\n",
                figures.tapMilliseconds, figures.picturesPerSecond);

    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped version=1 token=" + token + " display=1 removed=1"), 1)
        << helper.transcript();
    XDestroyWindow(painter, window);
    XCloseDisplay(painter);
}


namespace mutter_input_test {

// Lines of the probe, read while the device keeps reading its stream (and answering the helper's
// liveness pings); the first that starts with `prefix` within `seconds`.
struct ProbeLines {
    process::ChildProcess& probe;
    test::ExtendDevice& device;
    std::string seen;

    std::optional<std::string> next(const std::string& prefix, double seconds = 10) {
        const Seconds deadline = uptimeNow() + seconds;
        while (uptimeNow() < deadline) {
            while (auto line = probe.readLine(uptimeNow() + 0.05)) {
                seen += *line + "\n";
                if (line->rfind(prefix, 0) == 0) return line;
            }
            (void)device.next(uptimeNow() + 0.02);
        }
        return std::nullopt;
    }
    // The next key that is not a modifier (Qt's Shift, Control, Meta and Alt keys), as the probe
    // printed it: "key HEX MODIFIERS TEXT".
    std::optional<std::string> key(double seconds = 10) {
        while (auto line = next("key ", seconds))
            if (line->rfind("key 100002", 0) != 0) return line;
        return std::nullopt;
    }
};

using input_packets::pointer;

// GNOME Shell at 1920 x 1080 and out of the overview it starts in; none, with `whyNot` set, when it
// does not come up or stays in the overview.
std::unique_ptr<test::MutterSession> shellOnItsDesktop(std::string& whyNot, test::MutterSession::Options options) {
    auto desk = test::MutterSession::start(1920, 1080, whyNot, options);
    if (!desk) return nullptr;
    std::string error;
    auto screen = display::MutterVirtualMonitor::share("Meta-0", 1920, 1080, 30, error);
    if (!screen || !screen->keycode(1, true) || !screen->keycode(1, false) || !screen->settle(uptimeNow() + 5)) {
        whyNot = "the shell's overview was not left: " + error;
        return nullptr;
    }
    return desk;
}

// A tap in the middle of the device's display, repeated until the window printed a line that
// starts with `heard` (a window may take a moment after its first picture to hear touches).
std::optional<std::string> tapUntilHeard(test::ExtendDevice& device, ProbeLines& lines, const std::string& heard) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!device.send(pointer(1, 0, 0x8000, 0x8000)) || !device.send(pointer(3, 0, 0x8000, 0x8000))) return std::nullopt;
        if (auto line = lines.next(heard, 1)) return line;
    }
    return std::nullopt;
}

// What the helper is started with on a bare compositor, whose settings nobody applies.
std::map<std::string, std::string> bareCompositorEnvironment(const test::MutterSession& desk) {
    auto environment = desk.environment();
    environment["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    environment["GSETTINGS_BACKEND"] = "memory";
    return environment;
}

// A secondary tap at the middle of the device's display, and where the window heard its press and
// with which button; none when no press came.
struct Press {
    int x = 0, y = 0, button = 0;
};
std::optional<Press> secondaryTapAtTheMiddle(test::ExtendDevice& device, ProbeLines& lines) {
    if (!device.send(pointer(1, 1, 0x8000, 0x8000)) || !device.send(pointer(3, 1, 0x8000, 0x8000))) return std::nullopt;
    const auto line = lines.next("press ");
    Press press;
    if (!line || std::sscanf(line->c_str(), "press %d %d %d", &press.x, &press.y, &press.button) != 3) return std::nullopt;
    return press;
}

// A bare compositor with the device's display on it (1280 by 800, high profile), which a Wayland
// client fills, as the desktop's own programs are; the test reads the client's lines. `start`
// fails the test where a step does not come up.
struct FilledDisplay {
    std::unique_ptr<test::MutterSession> desk;
    std::unique_ptr<Helper> helper;
    std::unique_ptr<test::ExtendDevice> device;
    std::unique_ptr<process::ChildProcess> probe;
    std::unique_ptr<ProbeLines> lines;

    void start() {
        std::string whyNot;
        desk = test::MutterSession::start(1920, 1080, whyNot);
        ASSERT_TRUE(desk) << whyNot;
        helper = std::make_unique<Helper>(std::vector<std::string>{"--secret-stdin", "--live"},
                                          bareCompositorEnvironment(*desk), secret);
        device = connectDevice(*helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
        ASSERT_TRUE(device) << helper->transcript() << desk->log();
        probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1280x800"}, {{"QT_QPA_PLATFORM", "wayland"}});
        lines = std::make_unique<ProbeLines>(ProbeLines{*probe, *device, {}});
        ASSERT_TRUE(lines->next("exposed 1280x800", 20)) << lines->seen;
    }
    std::tuple<Helper&, std::unique_ptr<test::ExtendDevice>&, ProbeLines&> parts() { return {*helper, device, *lines}; }
};

}  // namespace mutter_input_test

// What the device types, scrolls and taps reaches the window under it on the compositor's virtual
// monitor: keys with their modifiers, text, a finger's scroll, and taps as touches.
TEST(ExtendHelperOnMutter, KeysTextScrollingAndTapsReachTheWindowOnTheMonitor) {
    using namespace mutter_input_test;
    FilledDisplay on;
    ASSERT_NO_FATAL_FAILURE(on.start());
    auto [helper, device, lines] = on.parts();

    // A tap in the middle lands there as a touch, and gives the window the keyboard. (The window
    // may take a moment after its first picture to hear touches: the tap is repeated until then.)
    const auto touched = tapUntilHeard(*device, lines, "touch-begin");
    ASSERT_TRUE(touched) << lines.seen << helper.transcript();
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(touched->c_str(), "touch-begin %d %d", &x, &y), 2);
    EXPECT_NEAR(x, 640, 1);
    EXPECT_NEAR(y, 400, 1);

    // Shift+A, then Return, by their places on the keyboard.
    ASSERT_TRUE(device->send(input_packets::key(0, 0x01)));
    ASSERT_TRUE(device->send(input_packets::key(36, 0)));
    auto key = lines.key();
    ASSERT_TRUE(key) << lines.seen << helper.transcript();
    EXPECT_EQ(*key, "key 41 2000000 A");
    key = lines.key();
    ASSERT_TRUE(key) << lines.seen;
    EXPECT_EQ(key->substr(0, 13), "key 1000004 0");
    // Text, whatever the levels of its characters.
    const std::string text = "Hi!";
    ASSERT_TRUE(device->send(input_packets::text(text)));
    std::string typed;
    for (int i = 0; i < 3; ++i)
        if (const auto line = lines.key()) typed += line->substr(line->rfind(' ') + 1);
    EXPECT_EQ(typed, "Hi!") << lines.seen;
    // A character the layout lacks, where nothing gives the compositor more keys: the rest is
    // typed, and the app is told of the one lost.
    const std::string accented = "H\u00e9!";
    ASSERT_TRUE(device->send(input_packets::text(accented)));
    typed.clear();
    for (int i = 0; i < 2; ++i)
        if (const auto line = lines.key()) typed += line->substr(line->rfind(' ') + 1);
    EXPECT_EQ(typed, "H!") << lines.seen;
    EXPECT_TRUE(helper.until("QVEXTEND text-untyped count=1", 10)) << helper.transcript();

    // A finger's stroke upwards scrolls the window up, a click for every 40 pixels at least (more
    // as the stroke speeds up); one to the left scrolls it left.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(device->send(Bytes{0x11, 0x00, 0x00, 0x00, 0x28, 0x80, 0x00, 0x80, 0x00}));
    ASSERT_TRUE(device->send(Bytes{0x16, 0x00}));
    int up = 0;
    while (up < 4 * 120) {
        const auto wheel = lines.next("wheel ");
        ASSERT_TRUE(wheel) << lines.seen << helper.transcript();
        int pixelsX = 0, pixelsY = 0, angleX = 0, angleY = 0;
        ASSERT_EQ(std::sscanf(wheel->c_str(), "wheel %d %d %d %d", &pixelsX, &pixelsY, &angleX, &angleY), 4);
        EXPECT_EQ(angleX, 0) << *wheel;
        EXPECT_GE(angleY, 0) << *wheel;
        up += angleY;
    }
    ASSERT_TRUE(device->send(Bytes{0x11, 0x00, 0x50, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00}));
    ASSERT_TRUE(device->send(Bytes{0x16, 0x00}));
    int left = 0;
    while (left < 2 * 120) {
        const auto wheel = lines.next("wheel ");
        ASSERT_TRUE(wheel) << lines.seen << helper.transcript();
        int pixelsX = 0, pixelsY = 0, angleX = 0, angleY = 0;
        ASSERT_EQ(std::sscanf(wheel->c_str(), "wheel %d %d %d %d", &pixelsX, &pixelsY, &angleX, &angleY), 4);
        EXPECT_GE(angleX, 0) << *wheel;
        EXPECT_GE(angleY, 0) << *wheel;
        left += angleX;
    }
    EXPECT_EQ(helper.transcript().find("the compositor refused"), std::string::npos) << helper.transcript();

    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success()) << helper.transcript();
}

// A finger's scroll and a secondary tap reach the window on the device's display through the
// pointer, which then goes back where the person left it on their own screen.
TEST(ExtendHelperOnMutter, AScrollAndASecondaryTapLeaveThePersonsPointerWhereItWas) {
    using namespace mutter_input_test;
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    std::string error;
    // The person's own mouse, and what the compositor says of where the pointer is on their screen.
    auto mouse = display::MutterVirtualMonitor::share("Meta-0", 1920, 1080, 30, error);
    ASSERT_TRUE(mouse) << error;
    auto watch = display::MutterVirtualMonitor::watchPointer("Meta-0", 1920, 1080, error);
    ASSERT_TRUE(watch) << error;
    const auto pointerAt = [&](double x, double y) {
        return test::waitUntil([&] {
            const auto at = watch->pointer();
            return at && std::abs(at->x - x) <= 1 && std::abs(at->y - y) <= 1;
        }, 10);
    };
    ASSERT_TRUE(mouse->pointerMotion(700, 500));
    ASSERT_TRUE(pointerAt(700, 500));
    Helper helper({"--secret-stdin", "--live"}, bareCompositorEnvironment(*desk), secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript() << desk->log();
    auto probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1280x800"}, {{"QT_QPA_PLATFORM", "wayland"}});
    ProbeLines lines{*probe, *device, {}};
    ASSERT_TRUE(lines.next("exposed 1280x800", 20)) << lines.seen;

    // A tap first, which the compositor answers by hiding the pointer until the mouse moves.
    ASSERT_TRUE(tapUntilHeard(*device, lines, "touch-end")) << lines.seen << helper.transcript();
    // A stroke upwards, ended.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(device->send(Bytes{0x11, 0x00, 0x00, 0x00, 0x28, 0x80, 0x00, 0x80, 0x00}));
    ASSERT_TRUE(device->send(Bytes{0x16, 0x00}));
    EXPECT_TRUE(lines.next("wheel ")) << lines.seen << helper.transcript();
    // Back once the scroll ended, before the secondary tap (whose release returns it by a way of its
    // own): the window on the device's display sees it leave, and the compositor places it where
    // it was (where it says it still is until it has told that it moved, so that alone proves nothing).
    EXPECT_TRUE(lines.next("leave", 10)) << "the scroll left the pointer on the device's display\n" << lines.seen;
    EXPECT_TRUE(pointerAt(700, 500)) << "the scroll left the pointer on the device's display";
    const auto press = secondaryTapAtTheMiddle(*device, lines);
    ASSERT_TRUE(press) << lines.seen << helper.transcript();
    EXPECT_EQ(press->button, 2) << "the secondary button";
    EXPECT_NEAR(press->x, 640, 1);
    EXPECT_NEAR(press->y, 400, 1);
    EXPECT_TRUE(pointerAt(700, 500)) << "the secondary tap left the pointer on the device's display";
    if (const auto at = watch->pointer())
        std::printf("extend helper on mutter: the person's pointer at 700,500 before a scroll and a secondary tap, %.0f,%.0f after\n",
                    at->x, at->y);

    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success()) << helper.transcript();
}

// With the person's pointer on the device's display itself, on none of the screens whose pointer
// the helper watches, a scroll and a secondary tap there still reach the window and leave the
// pointer there: there is nowhere else to take it back to.
TEST(ExtendHelperOnMutter, WithThePersonsPointerOnTheDevicesDisplayAScrollAndATapLeaveItThere) {
    using namespace mutter_input_test;
    FilledDisplay on;
    ASSERT_NO_FATAL_FAILURE(on.start());
    auto [helper, device, lines] = on.parts();
    std::string error;
    auto watch = display::MutterVirtualMonitor::watchPointer("Meta-0", 1920, 1080, error);
    ASSERT_TRUE(watch) << error;

    // The person's mouse moves onto the device's display.
    std::string connector;
    ASSERT_TRUE(test::waitUntil([&] {
        auto placed = std::make_shared<std::promise<std::vector<display::MutterVirtualMonitor::Placed>>>();
        auto answer = placed->get_future();
        display::MutterVirtualMonitor::placedMonitors([placed](auto monitors) { placed->set_value(std::move(monitors)); });
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
        for (const auto& monitor : answer.get())
            if (monitor.remote && monitor.pixelsWide == 1280) connector = monitor.connector;
        return !connector.empty();
    }, 10)) << "the device's display is not among the compositor's monitors";
    auto mouse = display::MutterVirtualMonitor::share(connector, 1280, 800, 30, error);
    ASSERT_TRUE(mouse) << error;
    ASSERT_TRUE(test::waitUntil([&] {
        (void)mouse->pointerMotion(300, 200);
        return lines.next("enter", 0.5).has_value();
    }, 10)) << lines.seen;
    ASSERT_TRUE(test::waitUntil([&] { return !watch->pointer(); }, 10)) << "the compositor still has the pointer on its own screen";

    for (int i = 0; i < 4; ++i) ASSERT_TRUE(device->send(Bytes{0x11, 0x00, 0x00, 0x00, 0x28, 0x80, 0x00, 0x80, 0x00}));
    ASSERT_TRUE(device->send(Bytes{0x16, 0x00}));
    EXPECT_TRUE(lines.next("wheel ")) << lines.seen << helper.transcript();
    const auto press = secondaryTapAtTheMiddle(*device, lines);
    ASSERT_TRUE(press) << lines.seen << helper.transcript();
    EXPECT_EQ(press->button, 2) << "the secondary button";
    EXPECT_FALSE(lines.next("leave", 1)) << "the pointer was taken off the device's display\n" << lines.seen;
    EXPECT_FALSE(watch->pointer()) << "the pointer was taken to the compositor's own screen";

    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success()) << helper.transcript();
}

// A change of the device's posture gets a monitor of the new size, and the stream moves to it:
// the device keeps its connection, gets the configuration and pictures of that size; the old
// monitor goes.
TEST(ExtendHelperOnMutter, APostureChangeMovesTheStreamToAMonitorOfTheNewSize) {
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    auto environment = desk->environment();
    environment["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    Helper helper({"--secret-stdin", "--live"}, environment, secret);
    const auto device = connectDevice(helper, displayRequest(3, "Fold", 1280, 800, 30, "baseline", foldGeometries));
    ASSERT_TRUE(device) << helper.transcript() << desk->log();
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 1280; }, uptimeNow() + 20));
    test::ScopedEnvironment cookie;
    cookie.set("XAUTHORITY", environment["XAUTHORITY"]);
    auto system = display::X11DisplaySystem::open(desk->x11Display());
    ASSERT_TRUE(system);
    const auto sizes = [&] {
        std::vector<std::pair<double, double>> out;
        for (auto id : system->activeDisplays(32).ids) out.push_back({system->bounds(id).width, system->bounds(id).height});
        std::sort(out.begin(), out.end());
        return out;
    };

    // The cover screen, 720 by 1000.
    ASSERT_TRUE(device->send(Bytes{0x17, 0x01, 0x01, 0x01, 0x02, 0xD0, 0x03, 0xE8}));
    auto picture = device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 720; }, uptimeNow() + 30);
    ASSERT_TRUE(picture) << helper.transcript();
    EXPECT_EQ(picture->height, 1000);
    EXPECT_EQ(device->configurations, 2);
    using Sizes = std::vector<std::pair<double, double>>;
    EXPECT_TRUE(test::waitUntil([&] { return sizes() == Sizes{{720, 1000}, {1920, 1080}}; }, 20)) << "one monitor of the new size";

    // And back to the main screen.
    ASSERT_TRUE(device->send(Bytes{0x17, 0x01, 0x00, 0x00, 0x05, 0x00, 0x03, 0x20}));
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture& p) { return p.width == 1280 && p.height == 800; },
                                     uptimeNow() + 30))
        << helper.transcript();
    EXPECT_EQ(device->configurations, 3);
    EXPECT_TRUE(test::waitUntil([&] { return sizes() == Sizes{{1280, 800}, {1920, 1080}}; }, 20));

    // Wider than any geometry the request announced: refused, and the connection with it.
    ASSERT_TRUE(device->send(Bytes{0x17, 0x01, 0x00, 0x00, 0x05, 0x14, 0x03, 0x20}));
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().exited) << helper.transcript();
    EXPECT_NE(helper.transcript().find("Extend geometry change failed: This screen is larger than the display this "
                                       "session created. Start External Display again."),
              std::string::npos)
        << helper.transcript();
    EXPECT_TRUE(test::waitUntil([&] { return sizes() == Sizes{{1920, 1080}}; }, 20)) << "no monitor left";
}

// Under GNOME Shell, as a person runs it: taps at random places of the device's display, the
// top-left band under the height of the shell's bar among them, each land as a tap where they were
// made (as touches, never a drag from the display's edge).
TEST(ExtendHelperOnGnomeShell, TapsAnywhereLandAsTaps) {
    using namespace mutter_input_test;
    std::string whyNot;
    test::MutterSession::Options shell;
    shell.shell = true;
    auto desk = test::MutterSession::start(1920, 1080, whyNot, shell);
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    std::string error;
    auto screen = display::MutterVirtualMonitor::share("Meta-0", 1920, 1080, 30, error);
    ASSERT_TRUE(screen) << error;
    // Out of the overview the shell starts in, and the person's pointer in the main screen's middle.
    ASSERT_TRUE(screen->keycode(1, true) && screen->keycode(1, false));
    ASSERT_TRUE(screen->pointerMotion(960, 540));
    auto environment = desk->environment();
    environment["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    Helper helper({"--secret-stdin", "--live"}, environment, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript() << desk->log();
    auto main = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1920x1080"}, {{"QT_QPA_PLATFORM", "wayland"}});
    // Under Xwayland, which gives every touch's end its place (Qt's Wayland platform gives none).
    auto tablet = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1280x800"}, {{"QT_QPA_PLATFORM", "xcb"}});
    ProbeLines onMain{*main, *device, {}}, onTablet{*tablet, *device, {}};  // the person's window, and the device's
    ASSERT_TRUE(onMain.next("exposed 1920x1080", 20)) << onMain.seen;
    ASSERT_TRUE(onTablet.next("exposed 1280x800", 20)) << onTablet.seen;
    ASSERT_TRUE(screen->pointerMotion(961, 540));  // the pointer on the main screen's window
    // (The window may hear the pointer come in before it says it is exposed.)
    ASSERT_TRUE(("\n" + onMain.seen).find("\nenter\n") != std::string::npos || onMain.next("enter", 20)) << onMain.seen;

    // The tablet's first touch after its window came up may go before the window hears touches.
    ASSERT_TRUE(tapUntilHeard(*device, onTablet, "touch-end")) << onTablet.seen << helper.transcript();
    // The other attempts' lines, until the window has been quiet for 1.5 s.
    const Seconds drained = uptimeNow() + 20;
    while (onTablet.next("", 1.5))
        ASSERT_LT(uptimeNow(), drained) << "the window never went quiet: " << onTablet.seen;

    // One tap, `x`, `y` in the display's pixels: whether it reached the window and landed there.
    const auto tap = [&](int x, int y) -> std::optional<bool> {
        const auto wire = [](int pixel, int size) { return std::uint16_t(std::lround(pixel * 65535.0 / (size - 1))); };
        if (!device->send(pointer(1, 0, wire(x, 1280), wire(y, 800))) || !device->send(pointer(3, 0, wire(x, 1280), wire(y, 800))))
            return std::nullopt;
        const auto began = onTablet.next("touch-begin", 5);
        const auto ended = began ? onTablet.next("touch-end", 5) : std::nullopt;
        if (!began || !ended) return std::nullopt;
        int bx = 0, by = 0, ex = 0, ey = 0;
        if (std::sscanf(began->c_str(), "touch-begin %d %d", &bx, &by) != 2 || std::sscanf(ended->c_str(), "touch-end %d %d", &ex, &ey) != 2)
            return false;
        return std::abs(bx - x) <= 1 && std::abs(by - y) <= 1 && std::abs(ex - x) <= 1 && std::abs(ey - y) <= 1;
    };
    std::mt19937 random(67);
    int landed = 0, inBand = 0;
    for (int i = 0; i < 40; ++i) {
        // Every third tap in the band the shell's bar spans at the display's left edge.
        const bool band = i % 3 == 0;
        const int x = band ? int(random() % 4) : int(random() % 1280);
        const int y = band ? int(random() % 32) : int(random() % 800);
        inBand += band ? 1 : 0;
        const auto result = tap(x, y);
        EXPECT_TRUE(result && *result) << "tap " << i << " at " << x << "," << y << (result ? " landed elsewhere" : " reached no window")
                                       << "\n" << onTablet.seen;
        landed += result && *result ? 1 : 0;
    }
    std::printf("extend helper under gnome-shell: %d of 40 taps landed as taps within 1 px (%d in the top-left band)\n", landed,
                inBand);

    // The display's first column and row too, where Xwayland takes a touch less than a pixel from
    // the monitor's edge for no window's.
    int strip = 0, stripLanded = 0;
    for (const auto& [x, y] : {std::pair{0, 0}, {0, 10}, {1, 20}, {0, 30}, {1, 400}, {0, 799}, {640, 0}, {1279, 0}}) {
        ++strip;
        const auto result = tap(x, y);
        EXPECT_TRUE(result && *result) << "tap at " << x << "," << y << (result ? " landed elsewhere" : " reached no window");
        stripLanded += result && *result ? 1 : 0;
    }
    std::printf("extend helper under gnome-shell: %d of %d taps on the display's first column and row landed as taps\n",
                stripLanded, strip);

    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success()) << helper.transcript();
}

namespace typing_test {

// The text of the keys a window got, read off its key lines ("key HEX MODIFIERS TEXT"), until it
// holds as many characters as `expected` or ten seconds passed.
std::string typedText(mutter_input_test::ProbeLines& lines, const std::string& expected) {
    std::u32string want, got;
    (void)decodeUtf8(expected, want);
    std::string text;
    const Seconds deadline = uptimeNow() + 10;
    while (got.size() < want.size() && uptimeNow() < deadline) {
        const auto key = lines.key(std::max(0.1, deadline - uptimeNow()));
        if (!key) break;
        std::size_t at = 0;
        for (int i = 0; i < 3 && at != std::string::npos; ++i) at = key->find(' ', at + 1);
        if (at == std::string::npos || at + 1 >= key->size()) continue;
        text += key->substr(at + 1);
        got.clear();
        (void)decodeUtf8(text, got);
    }
    return text;
}

// The desktop's xkb-options as its settings hold them now.
std::string keyboardOptions(const std::map<std::string, std::string>& environment) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/gsettings";
    options.arguments = {"get", "org.gnome.desktop.input-sources", "xkb-options"};
    options.environment.set = environment;
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    auto child = process::ChildProcess::spawn(options);
    const auto line = child->readLine(uptimeNow() + 10);
    (void)child->wait(uptimeNow() + 10);
    return line.value_or("(none)");
}

}  // namespace typing_test

// Under GNOME Shell, text the layout lacks (accents, symbols, CJK, emoji) arrives whole in a
// Wayland and an Xwayland window on the device's display, through keys the desktop's settings add
// while the session runs; the settings and the files are as they were once it ends.
TEST(ExtendHelperOnGnomeShell, EveryCharacterTypedOnTheDeviceArrives) {
    using namespace mutter_input_test;
    std::string whyNot;
    auto desk = shellOnItsDesktop(whyNot, {.shell = true});
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    auto environment = desk->environment();
    for (const auto& [name, value] : desk->settingsEnvironment()) environment[name] = value;
    const auto settings = environment;
    const std::string before = typing_test::keyboardOptions(settings);
    environment["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    Helper helper({"--secret-stdin", "--live"}, environment, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript() << desk->log();

    // More distinct characters than one binding's spare keys hold, among them ones the layout has.
    std::string cjk;
    for (char32_t c = 0x4e00; c < 0x4e00 + 24; ++c) cjk += encodeUtf8(std::u32string(1, c));
    const std::vector<std::string> texts = {"h\u00e9llo \u00fc \u20ac", "\u2713 \u4f60\u597d \U0001F600", "a" + cjk + "z"};
    for (const char* platform : {"wayland", "xcb"}) {
        SCOPED_TRACE(platform);
        auto probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1280x800"}, {{"QT_QPA_PLATFORM", platform}});
        ProbeLines lines{*probe, *device, {}};
        ASSERT_TRUE(lines.next("exposed 1280x800", 20)) << lines.seen;
        // The tap gives the window the keyboard.
        ASSERT_TRUE(tapUntilHeard(*device, lines, "touch-end")) << lines.seen << helper.transcript();
        for (const auto& text : texts) {
            const Bytes packet = input_packets::text(text);
            const Seconds sent = uptimeNow();
            ASSERT_TRUE(device->send(packet));
            EXPECT_EQ(typing_test::typedText(lines, text), text) << lines.seen << helper.transcript() << desk->log();
            std::printf("extend helper under gnome-shell (%s): %zu bytes typed in %.0f ms\n", platform, text.size(),
                        (uptimeNow() - sent) * 1000);
        }
        probe->terminate(5);
    }
    EXPECT_EQ(helper.count("QVEXTEND text-untyped"), 0) << helper.transcript();

    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success()) << helper.transcript();
    EXPECT_EQ(typing_test::keyboardOptions(settings), before);
    const auto xkb = std::filesystem::path(settings.at("XDG_CONFIG_HOME")) / "xkb";
    EXPECT_FALSE(std::filesystem::exists(xkb / "rules" / "evdev"));
    EXPECT_FALSE(std::filesystem::exists(xkb / "symbols" / "tandril-typing"));
}

// A binding replaces the one before it: each text arrives whole however the texts before it bound
// the spare keys, among them characters the text before bound, alone or beside new ones.
TEST(ExtendHelperOnGnomeShell, EachTextArrivesWholeWhateverTheTextsBeforeItBound) {
    using namespace mutter_input_test;
    std::string whyNot;
    auto desk = shellOnItsDesktop(whyNot, {.shell = true});
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    auto environment = desk->environment();
    for (const auto& [name, value] : desk->settingsEnvironment()) environment[name] = value;
    environment["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    Helper helper({"--secret-stdin", "--live"}, environment, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript() << desk->log();
    auto probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1280x800"}, {{"QT_QPA_PLATFORM", "wayland"}});
    ProbeLines lines{*probe, *device, {}};
    ASSERT_TRUE(lines.next("exposed 1280x800", 20)) << lines.seen;
    ASSERT_TRUE(tapUntilHeard(*device, lines, "touch-end")) << lines.seen << helper.transcript();
    const std::pair<const char*, const char*> pairs[] = {
        {"\u2713", "\u00e9\u2713"},          // one bound before, beside a new one
        {"\u4f60", "\u597d\u4f60"},          // the same after a binding of others
        {"caf\u00e9", " d\u00e9j\u00e0 vu"},  // one bound before, and a new one after it
        {"\u00fc", "\u00fc"},                // all bound already: typed on the keys as they are
    };
    for (const auto& [first, second] : pairs) {
        for (const std::string text : {first, second}) {
            SCOPED_TRACE(std::string(first) + " then " + second + ": " + text);
            const Bytes packet = input_packets::text(text);
            ASSERT_TRUE(device->send(packet));
            EXPECT_EQ(typing_test::typedText(lines, text), text) << lines.seen << helper.transcript();
        }
    }
    EXPECT_EQ(helper.count("QVEXTEND text-untyped"), 0) << helper.transcript();
    probe->terminate(5);
    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success()) << helper.transcript();
}

namespace typing_test {

// Processors kept busy for at most `seconds`: `perProcessor` spinning threads for each processor
// the calling thread may use, stopped with the object.
struct BusyProcessors {
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    BusyProcessors(int perProcessor, double seconds) {
        cpu_set_t set;
        CPU_ZERO(&set);
        (void)sched_getaffinity(0, sizeof set, &set);
        const Seconds end = uptimeNow() + seconds;
        for (int i = 0; i < perProcessor * CPU_COUNT(&set); ++i)
            spinners.emplace_back([this, end] {
                while (!stop.load(std::memory_order_relaxed) && uptimeNow() < end) {
                }
            });
    }
    ~BusyProcessors() {
        stop = true;
        for (auto& spinner : spinners) spinner.join();
    }
};

// The calling thread, and the programs it starts, on the first `count` processors it may use, for
// the object's life.
struct PinnedToFewProcessors {
    cpu_set_t was;
    explicit PinnedToFewProcessors(int count) {
        CPU_ZERO(&was);
        (void)sched_getaffinity(0, sizeof was, &was);
        cpu_set_t few;
        CPU_ZERO(&few);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &was)) CPU_SET(cpu, &few), ++taken;
        (void)sched_setaffinity(0, sizeof few, &few);
    }
    ~PinnedToFewProcessors() { (void)sched_setaffinity(0, sizeof was, &was); }
};

}  // namespace typing_test

// Long texts of characters the layout lacks, typed into a plain GTK 3 entry on a loaded machine:
// the window stays (a window whose requests the compositor falls behind on loses its connection,
// and the toolkit ends it with its text), and every character arrives. Three texts of 300, one
// after the other, as the entry's text grows; the desktop, the window and the load share two
// processors, six spinning threads on each.
TEST(ExtendHelperOnGnomeShell, LongTextsTypedOnALoadedMachineReachAPlainEntryWhichStays) {
    using namespace mutter_input_test;
    const typing_test::PinnedToFewProcessors pinned(2);
    std::string whyNot;
    auto desk = shellOnItsDesktop(whyNot, {.shell = true});
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    auto environment = desk->environment();
    for (const auto& [name, value] : desk->settingsEnvironment()) environment[name] = value;
    environment["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    Helper helper({"--secret-stdin", "--live"}, environment, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript() << desk->log();
    std::string text;
    for (int i = 0; i < 50; ++i) text += "\u2713\u20ac\u4f60\u597d\u00fc\U0001F600";
    constexpr int texts = 3;
    auto entry = desk->spawn("/usr/bin/gjs", {std::string(TANDRIL_SOURCE_DIR) + "/tests/extend-helper/typing-entry.js", "1280x800", "900"},
                             {{"GDK_BACKEND", "wayland"}});
    ProbeLines lines{*entry, *device, {}};
    ASSERT_TRUE(lines.next("shown", 30)) << lines.seen;
    ASSERT_TRUE(tapUntilHeard(*device, lines, "focused")) << lines.seen << helper.transcript();
    std::optional<std::string> typed;
    double took = 0;
    // How full the fullest connection of the desktop's windows got, either way, meanwhile.
    std::atomic<double> fullest{0};
    std::atomic<std::size_t> clients{0};
    {
        const typing_test::BusyProcessors load(6, 150);
        std::atomic<bool> typing{true};
        std::thread watch([&] {
            while (typing)
                if (const auto queues = input::waylandClientQueues(desk->waylandDisplay(), 0)) {
                    fullest = std::max({fullest.load(), queues->compositorSent, queues->clientSent});
                    clients = std::max(clients.load(), queues->clients);
                }
        });
        const Seconds sent = uptimeNow();
        for (int i = 0; i < texts; ++i) EXPECT_TRUE(device->send(input_packets::text(text)));
        typed = lines.next("text ", 120);
        took = uptimeNow() - sent;
        typing = false;
        watch.join();
    }
    std::printf("%d texts of 300 characters the layout lacks typed into a GTK 3 entry on a loaded machine in %.1f s; "
                "the fullest connection held %.0f %% of its send buffer\n",
                texts, took, fullest * 100);
    EXPECT_GE(clients, 2u) << "the window's connection and the helper's were seen";
    EXPECT_TRUE(entry->running()) << "the window was closed: " << lines.seen.substr(lines.seen.size() > 2000 ? lines.seen.size() - 2000 : 0);
    ASSERT_TRUE(typed) << lines.seen.substr(lines.seen.size() > 2000 ? lines.seen.size() - 2000 : 0) << helper.transcript();
    EXPECT_EQ(*typed, "text " + nlohmann::json(text + text + text).dump());
    EXPECT_EQ(helper.count("QVEXTEND text-untyped"), 0) << helper.transcript();
    entry->terminate(5);
    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success()) << helper.transcript();
    // Read after the helper's end, so its whole account of the typing comes with a failure.
    EXPECT_LT(fullest, 0.75) << "a window's connection came near to full\n" << helper.transcript();
}

}  // namespace tandril::extend

namespace tandril::extend {
namespace remote_on_compositor_test {

using mutter_input_test::pointer;

// The window's lines and the device's pictures, both read while either is awaited, every picture
// decoded (the stream's pictures depend on the ones before).
struct Reader {
    process::ChildProcess& probe;
    test::ExtendDevice& device;
    std::string seen;
    std::optional<test::ExtendDevice::Picture> last;
    std::deque<std::string> unread;

    void pump() {
        while (auto line = probe.readLine(uptimeNow() + 0.005)) {
            seen += *line + "\n";
            unread.push_back(*line);
        }
        if (auto packet = device.next(uptimeNow() + 0.02))
            if (auto picture = device.consume(*packet)) last = std::move(picture);
    }
    // The next line that starts with `prefix` within `seconds`; the ones before it are passed over.
    std::optional<std::string> next(const std::string& prefix, double seconds = 10) {
        const Seconds deadline = uptimeNow() + seconds;
        for (;;) {
            while (!unread.empty()) {
                std::string line = std::move(unread.front());
                unread.pop_front();
                if (line.rfind(prefix, 0) == 0) return line;
            }
            if (uptimeNow() >= deadline) return std::nullopt;
            pump();
        }
    }
    // The next key that is not a modifier: "key HEX MODIFIERS TEXT".
    std::optional<std::string> key(double seconds = 10) {
        while (auto line = next("key ", seconds))
            if (line->rfind("key 100002", 0) != 0) return line;
        return std::nullopt;
    }
    template <typename Accept>
    bool pictureUntil(Accept accept, double seconds) {
        const Seconds deadline = uptimeNow() + seconds;
        while (!(last && accept(*last))) {
            if (uptimeNow() >= deadline) return false;
            pump();
        }
        return true;
    }
};

// The compositor's remote-desktop and screen-cast sessions now, by object path.
std::set<std::string> compositorSessions(const std::string& busAddress) {
    std::set<std::string> paths;
    auto bus = dbus::Connection::open(busAddress);
    for (const auto& [service, parent] : {std::pair{"org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop/Session"},
                                          std::pair{"org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast/Session"}}) {
        const auto reply = bus->callAndWait({service, parent, "org.freedesktop.DBus.Introspectable", "Introspect", {}}, 5);
        const std::string* xml = reply.ok() && !reply.values.empty() ? reply.values.front().asString() : nullptr;
        for (std::size_t at = 0; xml && (at = xml->find("<node name=\"", at)) != std::string::npos;) {
            at += 12;
            paths.insert(std::string(parent) + "/" + xml->substr(at, xml->find('"', at) - at));
        }
    }
    return paths;
}

// The helper for the desktop shown on the device, on `desk`, with an unlocked login session.
std::map<std::string, std::string> remoteEnvironment(const test::MutterSession& desk, const test::PrivateBus& system) {
    auto environment = desk.environment();
    environment["CORVANE_CAPTURE_MAIN_DISPLAY"] = "1";
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = system.address();
    return environment;
}

// What a helper on GNOME Shell runs against: this user's logind on a private system bus, and the
// helper's environment under the desktop's settings, whose keyboard options as they were before
// the helper borrowed any are kept.
struct ShellSessionWorld {
    test::PrivateBus system;
    test::FakeLogind logind{system.address(), test::FakeLogind::Callers::inTheUserManager};
    std::map<std::string, std::string> environment;
    std::string optionsBefore;

    explicit ShellSessionWorld(const test::MutterSession& desk) : environment(remoteEnvironment(desk, system)) {
        for (const auto& [name, value] : desk.settingsEnvironment()) environment[name] = value;
        optionsBefore = typing_test::keyboardOptions(environment);
    }
};

bool near(std::uint8_t a, int b, int tolerance = 16) { return std::abs(int(a) - b) <= tolerance; }
// The probe's window colour.
bool probeBlue(const test::ExtendDevice::Pixel& c) { return near(c.r, 0x20) && near(c.g, 0x60) && near(c.b, 0xA0); }

// The probe's window fills the whole of the monitor shown in the picture's rectangle `left`, `top`,
// `width` x `height`: blue one pixel inside each edge, not only somewhere in the middle, as a
// window still on its way into full screen (a few rows off the monitor's top) shows too.
bool probeFillsMonitor(const test::ExtendDevice::Picture& p, int left, int top, int width, int height) {
    return probeBlue(p.at(left + width / 2, top + 1)) && probeBlue(p.at(left + width / 2, top + height - 2)) &&
           probeBlue(p.at(left + 1, top + height / 2)) && probeBlue(p.at(left + width - 2, top + height / 2)) &&
           probeBlue(p.at(left + width / 4, top + height / 4));
}

// A primary tap at the device point `x`, `y` (wire units); the window's press line.
std::optional<std::string> tapAt(test::ExtendDevice& device, Reader& lines, std::uint16_t x, std::uint16_t y) {
    if (!device.send(pointer(1, 0, x, y)) || !device.send(pointer(3, 0, x, y))) return std::nullopt;
    return lines.next("press ", 5);
}

// Text the layout lacks sent to the device's desktop: whether keys of the desktop's keyboard
// settings were borrowed for it within 20 s.
bool keysBorrowedFor(test::ExtendDevice& device, const std::map<std::string, std::string>& environment, const std::string& text) {
    if (!device.send(input_packets::text(text))) return false;
    return test::waitUntil(
        [&] { return typing_test::keyboardOptions(environment).find(input::MutterTypingKeys::optionPrefix) != std::string::npos; }, 20);
}

// `text` sent to the device's desktop, and what the window's key lines ("key HEX MODIFIERS TEXT")
// held once they held as many characters, or after ten seconds.
std::string typeAndRead(test::ExtendDevice& device, Reader& lines, const std::string& text) {
    if (!device.send(input_packets::text(text))) return "(not sent)";
    std::string typed;
    std::u32string want, got;
    (void)decodeUtf8(text, want);
    for (const Seconds end = uptimeNow() + 10; got.size() < want.size() && uptimeNow() < end;) {
        const auto key = lines.key(std::max(0.1, end - uptimeNow()));
        if (!key) break;
        std::size_t at = 0;
        for (int i = 0; i < 3 && at != std::string::npos; ++i) at = key->find(' ', at + 1);
        if (at != std::string::npos) typed += key->substr(at + 1);
        got.clear();
        (void)decodeUtf8(typed, got);
    }
    return typed;
}

}  // namespace remote_on_compositor_test

// On GNOME's compositor the device is shown the compositor's own monitor, fitted between black
// bars; a tap lands through the bars' mapping on the window there as the pointer's press, keys
// arrive, and a stop ends the compositor's session with the helper.
TEST(ExtendHelperOnMutter, TheDesktopShownOnTheDeviceIsTheMonitorsPictureAndTakesTapsAndKeys) {
    using namespace remote_on_compositor_test;
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    test::PrivateBus system;
    test::FakeLogind logind{system.address(), test::FakeLogind::Callers::inTheUserManager};
    auto probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1920x1080"}, {{"QT_QPA_PLATFORM", "wayland"}});
    const auto before = compositorSessions(desk->busAddress());
    auto environment = remoteEnvironment(*desk, system);
    environment["GSETTINGS_BACKEND"] = "memory";
    Helper helper({"--secret-stdin", "--live"}, environment, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1440, 1080, 30, "high"), Until::sent);
    ASSERT_TRUE(device) << helper.transcript() << desk->log();
    Reader lines{*probe, *device, {}, {}, {}};
    ASSERT_TRUE(lines.next("exposed 1920x1080", 20)) << lines.seen;

    // The window over the whole screen (a first picture may show it before it is full screen).
    ASSERT_TRUE(lines.pictureUntil([](const test::ExtendDevice::Picture& p) {
        return probeFillsMonitor(p, 0, 135, 1440, 810);
    }, 20)) << "no picture of the window over the whole monitor decoded; " << device->videoPackets << " video packets\n" << helper.transcript();
    const auto picture = lines.last;
    EXPECT_EQ(picture->width, 1440);
    EXPECT_EQ(picture->height, 1080);
    EXPECT_TRUE(device->firstVideoWasKeyframe);
    EXPECT_TRUE(helper.hasLogged("Remote Mac encoder 1440x1080 H.264 high lowLatency=1,", 10)) << helper.transcript();
    // 1920 x 1080 scaled to 1440 x 810 leaves bars of 135 rows above and below.
    for (int y : {40, 1040}) {
        const auto bar = picture->at(720, y);
        EXPECT_TRUE(bar.r < 24 && bar.g < 24 && bar.b < 24) << "row " << y << ": " << int(bar.r) << "," << int(bar.g) << "," << int(bar.b);
    }
    ASSERT_GE(device->configuration.size(), 7u);
    EXPECT_EQ(device->configuration[6], 1) << "input is posted";

    // A tap at a quarter of the frame's height lands a sixth of the way down the screen:
    // (0.25 - 0.125) / 0.75 of 1080 rows. One in a bar lands nowhere.
    ASSERT_TRUE(device->send(pointer(1, 0, 0x8000, 0x0800)) && device->send(pointer(3, 0, 0x8000, 0x0800)));
    std::optional<std::string> press;
    for (int attempt = 0; attempt < 5 && !press; ++attempt) press = tapAt(*device, lines, 0x8000, 0x4000);
    ASSERT_TRUE(press) << lines.seen << helper.transcript();
    int x = 0, y = 0, button = 0;
    ASSERT_EQ(std::sscanf(press->c_str(), "press %d %d %d", &x, &y, &button), 3);
    EXPECT_NEAR(x, 960, 2) << lines.seen;
    EXPECT_NEAR(y, 180, 2) << lines.seen << helper.transcript();
    EXPECT_EQ(button, 1) << "the primary button";
    EXPECT_EQ(lines.seen.find("press "), lines.seen.rfind("press ")) << "the tap in the bar reached the window";

    // The toolkit gives its window no pointer image when the pointer's entering carried serial 0,
    // and the compositor hands out 0 when the window was mapped under the pointer before any input
    // was delivered, as a loaded machine may do. A window over it for a moment makes the pointer
    // leave and come back, with a later serial now that the tap was delivered.
    {
        auto cover = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1920x1080"}, {{"QT_QPA_PLATFORM", "wayland"}}, true);
        ASSERT_TRUE(lines.next("leave", 20)) << "the cover window never took the pointer\n" << lines.seen;
        (void)cover->terminate();
        ASSERT_TRUE(lines.next("enter", 20)) << "the pointer never came back to the window\n" << lines.seen;
    }

    // The pointer is drawn into the picture: at (720, 270) on the device it differs from the window.
    const Seconds pointerDeadline = uptimeNow() + 30;
    const auto pointerShown = [](const test::ExtendDevice::Picture& p) {
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -8; dx <= 8; ++dx)
                if (!probeBlue(p.at(720 + dx, 270 + dy))) return true;
        return false;
    };
    // (The compositor may drop a picture of the pointer alone that comes too soon after the last
    // one: the device's pointer moves by a pixel every two seconds until one shows it, for as long
    // as a loaded machine may take to draw, encode and decode the pictures before it.)
    bool shown = lines.pictureUntil(pointerShown, 2);
    for (int attempt = 0; !shown && uptimeNow() < pointerDeadline; ++attempt) {
        ASSERT_TRUE(device->send(pointer(0, 0, attempt % 2 ? 0x8000 : 0x8030, 0x4000)));
        shown = lines.pictureUntil(pointerShown, 2);
    }
    EXPECT_TRUE(shown) << "no pointer in the picture";

    // "a" (key code 0) and text reach the window the tap gave the keyboard.
    ASSERT_TRUE(device->send(input_packets::key(0, 0)));
    const auto key = lines.key();
    ASSERT_TRUE(key) << lines.seen << helper.transcript();
    EXPECT_EQ(*key, "key 41 0 a");
    const std::string text = "Hi!";
    ASSERT_TRUE(device->send(input_packets::text(text)));
    std::string typed;
    for (int i = 0; i < 3; ++i)
        if (const auto line = lines.key()) typed += line->substr(line->rfind(' ') + 1);
    EXPECT_EQ(typed, "Hi!") << lines.seen;

    // A stop ends the stream, and the compositor's sessions with the helper.
    EXPECT_NE(compositorSessions(desk->busAddress()), before) << "the helper's session is listed while it runs";
    const auto status = helper.stop(SIGTERM);
    EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
    readToEnd(*device);
    EXPECT_TRUE(device->endOfStream);
    EXPECT_EQ(compositorSessions(desk->busAddress()), before) << "a session was left behind";
    EXPECT_EQ(helper.transcript().find("the compositor refused"), std::string::npos) << helper.transcript();
}

// The rules of the desktop shown on the device hold on the compositor: a locked session refuses
// the start, a lock and a change of the monitor end its stream with their sentences in the log
// (a refusal answers only a request), and a helper that is killed leaves no session of the
// compositor behind.
TEST(ExtendHelperOnMutter, TheDesktopShownOnTheDeviceEndsWithTheLockTheMonitorsChangeAndTheHelper) {
    using namespace remote_on_compositor_test;
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    const auto before = compositorSessions(desk->busAddress());
    // Any refusal the device got at the end, and whether the compositor's session went while the
    // helper still ran.
    std::string told;
    bool letGo = false;
    const auto run = [&](const std::function<void(Helper&, test::FakeLogind&, test::ExtendDevice&)>& act) {
        test::PrivateBus system;
        test::FakeLogind logind{system.address(), test::FakeLogind::Callers::inTheUserManager};
        Helper helper({"--secret-stdin", "--live"}, remoteEnvironment(*desk, system), secret);
        const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "baseline"), Until::sent);
        if (!device) return std::string("no device: ") + helper.transcript();
        if (!device->pictureUntil([](const test::ExtendDevice::Picture&) { return true; }, uptimeNow() + 20))
            return std::string("no picture: ") + helper.transcript();
        act(helper, logind, *device);
        // The end of the stream, within 20 s (its heartbeat goes on while it runs).
        readToEnd(*device, 20);
        if (!device->endOfStream) return "the stream went on: " + helper.transcript();
        helper.until("QVEXTEND disconnected", 10);
        told = device->refusal ? std::string(device->refusal->begin(), device->refusal->end()) : "";
        letGo = test::waitUntil([&] { return compositorSessions(desk->busAddress()) == before; }, 10) && helper.child->running();
        return helper.transcript();
    };

    {
        SCOPED_TRACE("lock");
        const auto transcript = run([](Helper&, test::FakeLogind& logind, test::ExtendDevice&) { logind.lockSession(); });
        EXPECT_NE(transcript.find("Remote Mac capture ended: The Mac is locked. Unlock it before connecting again."), std::string::npos)
            << transcript;
        EXPECT_EQ(told, "") << "a refusal came in the middle of the stream";
        EXPECT_TRUE(letGo) << "the compositor's session was kept after the end";
    }
    {
        SCOPED_TRACE("killed");
        const auto transcript = run([](Helper& helper, test::FakeLogind&, test::ExtendDevice&) { helper.child->sendSignal(SIGKILL); });
        EXPECT_TRUE(test::waitUntil([&] { return compositorSessions(desk->busAddress()) == before; }, 10))
            << "the compositor kept a killed helper's session";
    }
    {
        SCOPED_TRACE("the monitor changed");
        const auto transcript = run([&](Helper&, test::FakeLogind&, test::ExtendDevice&) {
            // The monitor's scale changes, and with it its size in the layout.
            auto config = dbus::Connection::open(desk->busAddress());
            const auto state = config->callAndWait({"org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                                    "org.gnome.Mutter.DisplayConfig", "GetCurrentState", {}}, 5);
            ASSERT_TRUE(state.ok() && state.values.size() >= 2);
            const auto serial = state.values[0].asUint32();
            ASSERT_TRUE(serial);
            std::string mode;
            for (const auto& monitor : *state.values[1].items())
                for (const auto& m : *(*monitor.items())[1].items()) {
                    const auto& fields = *m.items();
                    for (const auto& property : *fields[6].items()) {
                        const auto& kv = *property.items();
                        if (*kv[0].asString() == "is-current" && kv[1].inner()->asBool().value_or(false)) mode = *fields[0].asString();
                    }
                }
            ASSERT_FALSE(mode.empty());
            const auto logical = dbus::Value::structure(
                {dbus::Value::int32(0), dbus::Value::int32(0), dbus::Value::floating(2.0), dbus::Value::uint32(0),
                 dbus::Value::boolean(true),
                 dbus::Value::array("(ssa{sv})", {dbus::Value::structure({dbus::Value::string("Meta-0"), dbus::Value::string(mode),
                                                                          dbus::Value::stringVariantMap({})})})});
            const auto applied = config->callAndWait(
                {"org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
                 "ApplyMonitorsConfig",
                 {dbus::Value::uint32(*serial), dbus::Value::uint32(1), dbus::Value::array("(iiduba(ssa{sv}))", {logical}),
                  dbus::Value::stringVariantMap({})}}, 5);
            ASSERT_TRUE(applied.ok()) << (applied.error ? applied.error->message : "no answer");
        });
        EXPECT_NE(transcript.find("Remote Mac capture ended: The Mac display changed"), std::string::npos) << transcript;
        EXPECT_EQ(told, "") << "a refusal came in the middle of the stream";
        EXPECT_TRUE(letGo) << "the compositor's session was kept after the end";
    }
    EXPECT_TRUE(test::waitUntil([&] { return compositorSessions(desk->busAddress()) == before; }, 10));
}

// With no session manager to say whether the session is locked, the start is refused at once with
// that reason, and nothing of the desktop is shown.
TEST(ExtendHelperOnMutter, TheDesktopShownOnTheDeviceIsRefusedWhereTheLockCannotBeFollowed) {
    using namespace remote_on_compositor_test;
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    const auto before = compositorSessions(desk->busAddress());
    test::PrivateBus system;  // no logind on it
    Helper helper({"--secret-stdin", "--live"}, remoteEnvironment(*desk, system), secret);
    auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "baseline"), Until::sent);
    ASSERT_TRUE(device) << helper.transcript();
    readToEnd(*device);
    ASSERT_TRUE(device->refusal) << helper.transcript();
    EXPECT_EQ(std::string(device->refusal->begin(), device->refusal->end()), std::string(remote_text::notMonitored)) << helper.transcript();
    EXPECT_EQ(device->videoPackets, 0);
    (void)helper.stop(SIGTERM);
    EXPECT_EQ(compositorSessions(desk->busAddress()), before);
}

}  // namespace tandril::extend

namespace tandril::extend {

// The desktop shown on the device at 1080p, as a person runs it under GNOME Shell and on a bare
// compositor: taps across the screen land where they were made, text the layout lacks arrives
// (under the shell, which applies the keys its settings add), and a stop leaves no session of the
// compositor nor keyboard option behind. Prints the first picture's time, the pictures a second
// while a window animates (over TANDRIL_REMOTE_FIGURES_SECONDS, 5 unless set), the taps' latency
// and the stop's.
TEST(ExtendHelperOnGnomeShell, TheDesktopShownOnTheDeviceTakesTapsAndTextAndLeavesNothingBehind) {
    using namespace remote_on_compositor_test;
    double seconds = 5;
    if (const char* figures = std::getenv("TANDRIL_REMOTE_FIGURES_SECONDS")) seconds = std::max(1.0, std::atof(figures));
    for (const bool shell : {true, false}) {
        const char* desktop = shell ? "gnome-shell" : "bare mutter";
        SCOPED_TRACE(desktop);
        std::string whyNot;
        auto desk = test::MutterSession::start(1920, 1080, whyNot, {.shell = shell});
        if (!desk && shell && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
        ASSERT_TRUE(desk) << whyNot;
        std::unique_ptr<display::MutterVirtualMonitor> screen;
        if (shell) {
            std::string error;
            screen = display::MutterVirtualMonitor::share("Meta-0", 1920, 1080, 30, error);
            ASSERT_TRUE(screen) << error;
            ASSERT_TRUE(screen->keycode(1, true) && screen->keycode(1, false));  // out of the overview
            // This capture let go once the overview is left: a second picture of the screen each
            // frame would be the compositor's work counted against the stream's pictures a second.
            ASSERT_TRUE(screen->settle(uptimeNow() + 5));
            screen.reset();
        }
        test::PrivateBus system;
        test::FakeLogind logind{system.address(), test::FakeLogind::Callers::inTheUserManager};
        auto environment = remoteEnvironment(*desk, system);
        for (const auto& [name, value] : desk->settingsEnvironment()) environment[name] = value;
        if (!shell) environment["GSETTINGS_BACKEND"] = "memory";
        const std::string optionsBefore = shell ? typing_test::keyboardOptions(environment) : "";
        const auto before = compositorSessions(desk->busAddress());
        auto probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1920x1080"}, {{"QT_QPA_PLATFORM", "wayland"}});
        Helper helper({"--secret-stdin", "--live"}, environment, secret);
        const auto port = helper.port();
        ASSERT_NE(port, 0) << helper.transcript();
        test::ExtendDevice device(secret, port);
        ASSERT_TRUE(device.handshake(uptimeNow() + 10));
        Reader lines{*probe, device, {}, {}, {}};
        ASSERT_TRUE(lines.next("exposed 1920x1080", 20)) << lines.seen;
        const Seconds asked = uptimeNow();
        ASSERT_TRUE(device.sendRequest(displayRequest(2, "Pixel", 1920, 1080, 60, "high")));
        ASSERT_TRUE(lines.pictureUntil([](const test::ExtendDevice::Picture& p) { return probeFillsMonitor(p, 0, 0, 1920, 1080); }, 20))
            << helper.transcript() << desk->log();
        const double firstPicture = uptimeNow() - asked;
        EXPECT_EQ(lines.last->width, 1920);
        EXPECT_EQ(lines.last->height, 1080);

        // Taps across the screen (the shell's hot corner at the top left left alone).
        const std::pair<int, int> spots[] = {{960, 540}, {100, 900}, {1800, 120}, {1900, 1060}, {40, 500}, {1200, 300}};
        std::vector<double> latencies;
        for (const auto& [x, y] : spots) {
            const auto wire = [](int pixel, int size) { return std::uint16_t(std::lround(pixel * 65535.0 / (size - 1))); };
            const Seconds sent = uptimeNow();
            auto press = tapAt(device, lines, wire(x, 1920), wire(y, 1080));
            if (!press && latencies.empty()) press = tapAt(device, lines, wire(x, 1920), wire(y, 1080));  // a window just shown
            ASSERT_TRUE(press) << "the tap at " << x << "," << y << " reached no window\n" << lines.seen << helper.transcript();
            latencies.push_back((uptimeNow() - sent) * 1000);
            int px = 0, py = 0, button = 0;
            ASSERT_EQ(std::sscanf(press->c_str(), "press %d %d %d", &px, &py, &button), 3);
            EXPECT_NEAR(px, x, 1) << "tap at " << x << "," << y;
            EXPECT_NEAR(py, y, 1) << "tap at " << x << "," << y;
            EXPECT_EQ(button, 1);
        }
        std::sort(latencies.begin(), latencies.end());

        // Text, with characters the layout lacks where the desktop adds keys for them.
        const std::string text = shell ? "h\u00e9llo \u20ac \u4f60\u597d" : "hello";
        EXPECT_EQ(typeAndRead(device, lines, text), text) << lines.seen << helper.transcript();

        // Pictures a second while a window over the whole screen is drawn anew each frame.
        test::ScopedEnvironment cookie;
        cookie.set("XAUTHORITY", environment["XAUTHORITY"]);
        ::Display* painter = x11::open(desk->x11Display().c_str(), XOpenDisplay);
        ASSERT_TRUE(painter) << "the desktop's X server " << desk->x11Display() << " did not answer\n" << desk->log();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0x20C040;
        const Window window = XCreateWindow(painter, DefaultRootWindow(painter), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(painter, window);
        XSync(painter, False);
        ASSERT_TRUE(lines.pictureUntil([](const test::ExtendDevice::Picture& p) { return p.at(960, 540).g > 0xA0; }, 10));
        const int decodedBefore = device.videoPackets;
        const Seconds from = uptimeNow();
        for (int i = 0; uptimeNow() - from < seconds; ++i) {
            XSetWindowBackground(painter, window, i % 2 ? 0x20C040 : 0x40A020);
            XClearWindow(painter, window);
            XSync(painter, False);
            for (const Seconds next = uptimeNow() + 1.0 / 60; uptimeNow() < next;)
                if (auto packet = device.next(next)) (void)device.consume(*packet);
        }
        const double perSecond = (device.videoPackets - decodedBefore) / (uptimeNow() - from);
        XDestroyWindow(painter, window);
        XCloseDisplay(painter);

        // A stop: the helper ends, and the compositor's session and the keys it borrowed with it.
        const Seconds stopped = uptimeNow();
        const auto status = helper.stop(SIGTERM);
        const double stopMs = (uptimeNow() - stopped) * 1000;
        EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
        EXPECT_EQ(compositorSessions(desk->busAddress()), before) << "a session was left behind";
        if (shell) {
            EXPECT_EQ(typing_test::keyboardOptions(environment), optionsBefore);
            const auto xkb = std::filesystem::path(environment.at("XDG_CONFIG_HOME")) / "xkb";
            EXPECT_FALSE(std::filesystem::exists(xkb / "symbols" / "tandril-typing"));
        }
        std::printf("desktop shown on the device under %s at 1920x1080: first picture %.0f ms, %.1f pictures/s over %.0f s, "
                    "tap to window median %.1f ms (max %.1f), stop %.0f ms\n",
                    desktop, firstPicture * 1000, perSecond, seconds, latencies[latencies.size() / 2], latencies.back(), stopMs);
        probe->terminate(5);
    }
}

}  // namespace tandril::extend

namespace tandril::extend {

// The app gone while the desktop is shown on the device under GNOME Shell, after text the layout
// lacks borrowed keys of the desktop's keyboard settings: the helper ends the compositor's session
// and gives the keys back before it leaves.
TEST(ExtendHelperOnGnomeShell, TheAppGoneTheDesktopShownOnTheDeviceLeavesNothingBehind) {
    using namespace remote_on_compositor_test;
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot, {.shell = true});
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    ShellSessionWorld world(*desk);
    const auto& environment = world.environment;
    const std::string& optionsBefore = world.optionsBefore;
    const auto before = compositorSessions(desk->busAddress());
    Helper helper({"--secret-stdin", "--live"}, environment, secret, true, true);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "baseline"), Until::sent);
    ASSERT_TRUE(device) << helper.transcript();
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture&) { return true; }, uptimeNow() + 20)) << helper.transcript();
    ASSERT_TRUE(keysBorrowedFor(*device, environment, "\u00e9\u20ac")) << "no keys borrowed for the text";

    helper.child->sendSignal(SIGKILL);  // the helper's parent
    EXPECT_TRUE(helper.until("QVEXTEND parent-exited", 10)) << helper.transcript();
    (void)helper.exit();  // to the end of the helper's output
    EXPECT_EQ(typing_test::keyboardOptions(environment), optionsBefore);
    EXPECT_TRUE(test::waitUntil([&] { return compositorSessions(desk->busAddress()) == before; }, 10)) << "a session was left behind";
}

}  // namespace tandril::extend

namespace tandril::extend {

// GNOME Shell's own lock screen, which only the shell knows of (it has no session of the session
// manager's to tell): locking it ends the desktop shown on the device with the lock's sentence in
// the log, and lets go of the compositor's session and the keys borrowed for text while
// the helper still runs; a start on the locked screen is refused with the same sentence.
TEST(ExtendHelperOnGnomeShell, TheShellsLockScreenEndsTheDesktopShownOnTheDeviceAndRefusesItsStart) {
    using namespace remote_on_compositor_test;
    std::string whyNot;
    auto desk = mutter_input_test::shellOnItsDesktop(whyNot, {.shell = true, .lockScreen = true});
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    if (!desk && whyNot.find("/run/systemd/seats") != std::string::npos) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    ShellSessionWorld world(*desk);  // logind: unlocked all along
    const auto& environment = world.environment;
    const std::string& optionsBefore = world.optionsBefore;
    const auto before = compositorSessions(desk->busAddress());
    const std::string locked = "The Mac is locked. Unlock it before connecting again.";
    auto bus = dbus::Connection::open(desk->busAddress());
    const auto shieldUp = [&] {
        const auto reply = bus->callAndWait({"org.gnome.Shell.ScreenShield", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                                             "GetActive", {}}, 5);
        return reply.ok() && !reply.values.empty() && reply.values[0].asBool() == true;
    };
    ASSERT_FALSE(shieldUp());

    Helper helper({"--secret-stdin", "--live"}, environment, secret);
    auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 800, 30, "baseline"), Until::sent);
    ASSERT_TRUE(device) << helper.transcript();
    ASSERT_TRUE(device->pictureUntil([](const test::ExtendDevice::Picture&) { return true; }, uptimeNow() + 20)) << helper.transcript();
    ASSERT_TRUE(keysBorrowedFor(*device, environment, "\u2713\u20ac")) << "no keys borrowed for the text";

    const auto lockReply = bus->callAndWait({"org.gnome.Shell.ScreenShield", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                                             "Lock", {}}, 20);
    ASSERT_TRUE(lockReply.ok()) << (lockReply.error ? lockReply.error->message : "") << desk->log();
    readToEnd(*device, 20);
    EXPECT_TRUE(device->endOfStream) << helper.transcript();
    EXPECT_FALSE(device->refusal) << "a refusal came in the middle of the stream\n" << helper.transcript();
    EXPECT_TRUE(helper.until("QVEXTEND disconnected", 10)) << helper.transcript();
    EXPECT_NE(helper.transcript().find("Remote Mac capture ended: " + locked), std::string::npos) << helper.transcript();
    // Let go of while the helper still runs, before the app stops it.
    EXPECT_TRUE(test::waitUntil([&] { return compositorSessions(desk->busAddress()) == before; }, 10))
        << "the compositor's session was kept after the end";
    EXPECT_TRUE(test::waitUntil([&] { return typing_test::keyboardOptions(environment) == optionsBefore; }, 10))
        << "the borrowed keys were kept after the end";
    EXPECT_TRUE(helper.child->running());
    EXPECT_TRUE(helper.stop(SIGTERM).exited) << helper.transcript();

    // A start on the locked screen is refused, and nothing of the desktop is shown.
    ASSERT_TRUE(shieldUp());
    Helper again({"--secret-stdin", "--live"}, environment, secret);
    device = connectDevice(again, displayRequest(2, "Pixel", 1280, 800, 30, "baseline"), Until::sent);
    ASSERT_TRUE(device) << again.transcript();
    readToEnd(*device);
    ASSERT_TRUE(device->refusal) << again.transcript();
    EXPECT_EQ(std::string(device->refusal->begin(), device->refusal->end()), locked);
    EXPECT_EQ(device->videoPackets, 0);
    EXPECT_TRUE(again.until("QVEXTEND display-mode-error " + locked, 10)) << again.transcript();
    (void)again.stop(SIGTERM);
    EXPECT_EQ(compositorSessions(desk->busAddress()), before);
}

}  // namespace tandril::extend

namespace tandril::extend {

// A helper killed outright while text had borrowed keys of the desktop's settings leaves its keys
// in the compositor's keymap until the next session takes the option out: that session's first
// text, with the same characters the layout lacks, arrives whole all the same.
TEST(ExtendHelperOnGnomeShell, TheFirstTextAfterAKilledHelperArrivesWhole) {
    using namespace remote_on_compositor_test;
    std::string whyNot;
    auto desk = mutter_input_test::shellOnItsDesktop(whyNot, {.shell = true});
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    ShellSessionWorld world(*desk);
    const auto& environment = world.environment;
    const std::string& optionsBefore = world.optionsBefore;
    auto probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1920x1080"}, {{"QT_QPA_PLATFORM", "wayland"}});
    const auto session = [&](Helper& helper, const std::string& text) {
        const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1280, 720, 30, "baseline"), Until::sent);
        if (!device) return "(no device) " + helper.transcript();
        Reader lines{*probe, *device, {}, {}, {}};
        // (Away from the middle, where the last session left the pointer.)
        if (!lines.pictureUntil([](const test::ExtendDevice::Picture& p) { return probeBlue(p.at(320, 180)); }, 20))
            return "(no picture of the window) " + helper.transcript();
        std::optional<std::string> press;
        for (int attempt = 0; attempt < 5 && !press; ++attempt) press = tapAt(*device, lines, 0x8000, 0x8000);
        if (!press) return "(the tap reached no window) " + lines.seen;
        return typeAndRead(*device, lines, text);
    };

    Helper killed({"--secret-stdin", "--live"}, environment, secret);
    EXPECT_EQ(session(killed, "\u2713\u20ac"), "\u2713\u20ac");
    ASSERT_NE(typing_test::keyboardOptions(environment), optionsBefore) << "no keys borrowed for the text";
    killed.child->sendSignal(SIGKILL);
    (void)killed.exit();

    Helper next({"--secret-stdin", "--live"}, environment, secret);
    const std::string text = "a\u2713b\u20acc\u2713d\u20ace";
    EXPECT_EQ(session(next, text), text) << next.transcript();
    EXPECT_FALSE(next.until("QVEXTEND text-untyped", 1)) << next.transcript();
    EXPECT_TRUE(next.stop(SIGTERM).success()) << next.transcript();
    EXPECT_EQ(typing_test::keyboardOptions(environment), optionsBefore);
    probe->terminate(5);
}

// Remote Mac and External Display typing at once each borrow keys of their own: neither takes the
// other's option, file or keys, at its start, its bindings or its end, so every text of each
// arrives whole; a helper killed outright leaves its option only until the next one starts.
TEST(ExtendHelperOnGnomeShell, TwoHelpersTypingAtOnceKeepTheirOwnKeys) {
    using namespace remote_on_compositor_test;
    std::string whyNot;
    auto desk = mutter_input_test::shellOnItsDesktop(whyNot, {.shell = true});
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    ShellSessionWorld world(*desk);
    const auto& environment = world.environment;
    const std::string& optionsBefore = world.optionsBefore;
    const auto ours = [&] {
        const std::string options = typing_test::keyboardOptions(environment);
        std::size_t count = 0;
        for (auto at = options.find(input::MutterTypingKeys::optionPrefix); at != std::string::npos;
             at = options.find(input::MutterTypingKeys::optionPrefix, at + 1))
            ++count;
        return count;
    };
    auto probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1920x1080"}, {{"QT_QPA_PLATFORM", "wayland"}});

    Helper remote({"--secret-stdin", "--live"}, environment, secret);
    const auto mac = connectDevice(remote, displayRequest(2, "Pixel", 1280, 720, 30, "baseline"), Until::sent);
    ASSERT_TRUE(mac) << remote.transcript();
    Reader lines{*probe, *mac, {}, {}, {}};
    ASSERT_TRUE(lines.pictureUntil([](const test::ExtendDevice::Picture& p) { return probeBlue(p.at(320, 180)); }, 20))
        << remote.transcript();
    std::optional<std::string> press;
    for (int attempt = 0; attempt < 5 && !press; ++attempt) press = tapAt(*mac, lines, 0x8000, 0x8000);
    ASSERT_TRUE(press) << lines.seen;

    auto extendEnvironment = environment;
    extendEnvironment.erase("CORVANE_CAPTURE_MAIN_DISPLAY");
    extendEnvironment["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    auto extend = std::make_unique<Helper>(std::vector<std::string>{"--secret-stdin", "--live"}, extendEnvironment, secret);
    auto side = connectDevice(*extend, displayRequest(2, "Tablet", 1280, 800, 30, "baseline"));
    ASSERT_TRUE(side) << extend->transcript();
    const auto typed = [&](test::ExtendDevice& device, const std::string& text) {
        while (side && side->next(uptimeNow() + 0.001)) {
        }
        return typeAndRead(device, lines, text);
    };
    // Turn by turn, each needing keys the other bound meanwhile, and its own again.
    EXPECT_EQ(typed(*mac, "\u00e9\u2713"), "\u00e9\u2713");
    EXPECT_EQ(typed(*side, "\u4f60\u597d"), "\u4f60\u597d");
    EXPECT_EQ(typed(*mac, "\u2713\u00e9"), "\u2713\u00e9");
    EXPECT_EQ(typed(*side, "\u00fc\u4f60"), "\u00fc\u4f60");
    EXPECT_EQ(typed(*mac, "\u00fc\u00e9"), "\u00fc\u00e9");
    EXPECT_EQ(ours(), 2u) << typing_test::keyboardOptions(environment);

    // One ends: the other's option and keys stay.
    side.reset();
    EXPECT_TRUE(extend->stop(SIGTERM).success()) << extend->transcript();
    extend.reset();
    EXPECT_EQ(ours(), 1u) << typing_test::keyboardOptions(environment);
    EXPECT_EQ(typed(*mac, "\u2713\u00fc\u00e9"), "\u2713\u00fc\u00e9");

    // Killed outright, its option stays until the next helper starts.
    remote.child->sendSignal(SIGKILL);
    (void)remote.exit();
    EXPECT_EQ(ours(), 1u);
    Helper next({"--secret-stdin", "--live"}, extendEnvironment, secret);
    side = connectDevice(next, displayRequest(2, "Tablet", 1280, 800, 30, "baseline"));
    ASSERT_TRUE(side) << next.transcript();
    EXPECT_EQ(typed(*side, "\u00f1\u2713"), "\u00f1\u2713") << next.transcript();
    EXPECT_EQ(ours(), 1u) << typing_test::keyboardOptions(environment);
    side.reset();
    EXPECT_TRUE(next.stop(SIGTERM).success()) << next.transcript();
    EXPECT_EQ(next.count("QVEXTEND text-untyped"), 0) << next.transcript();
    EXPECT_EQ(typing_test::keyboardOptions(environment), optionsBefore);
    const auto xkb = std::filesystem::path(environment.at("XDG_CONFIG_HOME")) / "xkb";
    EXPECT_FALSE(std::filesystem::exists(xkb / "rules" / "evdev"));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(xkb / "symbols", error))
        ADD_FAILURE() << "left behind: " << entry.path();
    probe->terminate(5);
}

}  // namespace tandril::extend

namespace tandril::extend {

// The device's own display at 1080p under GNOME Shell: a tap lands where it was made, within a
// pixel, on an X11 window (through Xwayland) as on a Wayland one, across the display.
TEST(ExtendHelperOnGnomeShell, TapsLandWhereTheyWereMadeOnX11AndWaylandWindows) {
    using namespace mutter_input_test;
    std::string whyNot;
    auto desk = shellOnItsDesktop(whyNot, {.shell = true});
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    auto environment = desk->environment();
    environment["CORVANE_DISPLAY_LIFECYCLE_TOKEN"] = token;
    Helper helper({"--secret-stdin", "--live"}, environment, secret);
    const auto device = connectDevice(helper, displayRequest(2, "Pixel", 1920, 1080, 30, "high"));
    ASSERT_TRUE(device) << helper.transcript() << desk->log();
    const std::pair<int, int> spots[] = {{960, 540}, {100, 100}, {1819, 979}, {1, 1078}, {1918, 1}, {480, 810}, {1440, 270}};
    {
        // A plain X11 window over the device's display, which gets the pointer's presses Xwayland
        // makes of the touches.
        test::ScopedEnvironment cookie;
        cookie.set("XAUTHORITY", environment["XAUTHORITY"]);
        auto system = display::X11DisplaySystem::open(desk->x11Display());
        ASSERT_TRUE(system);
        display::Rect shown{};
        ASSERT_TRUE(test::waitUntil([&] {
            for (auto id : system->activeDisplays(32).ids)
                if (const auto b = system->bounds(id); b.x != 0 || b.y != 0) shown = b;
            return shown.width == 1920;
        }, 20));
        ::Display* x = x11::open(desk->x11Display().c_str(), XOpenDisplay);
        ASSERT_TRUE(x) << "the desktop's X server " << desk->x11Display() << " did not answer\n" << desk->log();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0x2060A0;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
        const Window window = XCreateWindow(x, DefaultRootWindow(x), int(shown.x), int(shown.y), 1920, 1080, 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        XMapRaised(x, window);
        XSync(x, False);
        // Shown once a tap on it presses (a first one may come before the compositor shows it).
        std::optional<XEvent> first;
        for (int attempt = 0; attempt < 10 && !first; ++attempt) {
            ASSERT_TRUE(device->send(pointer(1, 0, 0x8000, 0x8000)) && device->send(pointer(3, 0, 0x8000, 0x8000)));
            first = nextEvent(x, ButtonPress);
        }
        ASSERT_TRUE(first) << "no tap reached the X11 window";
        for (const auto& [px, py] : spots) {
            const auto wire = [](int pixel, int size) { return std::uint16_t(std::lround(pixel * 65535.0 / (size - 1))); };
            ASSERT_TRUE(device->send(pointer(1, 0, wire(px, 1920), wire(py, 1080))) && device->send(pointer(3, 0, wire(px, 1920), wire(py, 1080))));
            const auto press = nextEvent(x, ButtonPress);
            ASSERT_TRUE(press) << "the tap at " << px << "," << py << " reached no X11 window";
            EXPECT_NEAR(press->xbutton.x, px, 1) << "tap at " << px << "," << py << " on the X11 window";
            EXPECT_NEAR(press->xbutton.y, py, 1) << "tap at " << px << "," << py << " on the X11 window";
            std::printf("extend helper under gnome-shell (X11 window): a tap at %d,%d pressed at %d,%d\n", px, py,
                        press->xbutton.x, press->xbutton.y);
        }
        XDestroyWindow(x, window);
        XCloseDisplay(x);
    }
    for (const char* platform : {"xcb", "wayland"}) {
        SCOPED_TRACE(platform);
        auto probe = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--fill", "1920x1080"}, {{"QT_QPA_PLATFORM", platform}});
        ProbeLines lines{*probe, *device, {}};
        ASSERT_TRUE(lines.next("exposed 1920x1080", 20)) << lines.seen;
        ASSERT_TRUE(tapUntilHeard(*device, lines, "touch-begin")) << lines.seen << helper.transcript();
        (void)lines.next("touch-end", 2);
        for (const auto& [x, y] : spots) {
            const auto wire = [](int pixel, int size) { return std::uint16_t(std::lround(pixel * 65535.0 / (size - 1))); };
            ASSERT_TRUE(device->send(pointer(1, 0, wire(x, 1920), wire(y, 1080))) && device->send(pointer(3, 0, wire(x, 1920), wire(y, 1080))));
            const auto began = lines.next("touch-begin", 10);
            ASSERT_TRUE(began) << "the tap at " << x << "," << y << " reached no window\n" << lines.seen;
            int bx = 0, by = 0;
            ASSERT_EQ(std::sscanf(began->c_str(), "touch-begin %d %d", &bx, &by), 2);
            EXPECT_NEAR(bx, x, 1) << "tap at " << x << "," << y;
            EXPECT_NEAR(by, y, 1) << "tap at " << x << "," << y;
            std::printf("extend helper under gnome-shell (%s): a tap at %d,%d landed at %d,%d\n", platform, x, y, bx, by);
            (void)lines.next("touch-end", 5);
        }
        probe->terminate(5);
    }
    helper.child->sendSignal(SIGUSR1);
    readToEnd(*device);
    EXPECT_TRUE(helper.exit().success()) << helper.transcript();
}

}  // namespace tandril::extend
