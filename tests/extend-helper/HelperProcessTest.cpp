// halcyra-extend-probe as the app runs it: its refusals and exit codes, the lifecycle lines, the
// listener and a device that connects over loopback.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "extend/helper/DisplayRequest.h"
#include "platform/common/BigEndian.h"
#include "platform/net/Socket.h"
#include "platform/process/ChildProcess.h"
#include "extend/DisplayArrangement.h"
#include "platform/display/X11DisplaySystem.h"
#include "support/XServer.h"
#include "support/extend/ExtendDevice.h"
#include "support/link/DeviceLane.h"

#include <X11/Xlib.h>

namespace tandril::extend {
namespace {

const std::string token = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const Bytes secret(32, 0x42);

struct Helper {
    std::unique_ptr<process::ChildProcess> child;
    std::vector<std::string> lines;

    Helper(std::vector<std::string> arguments, std::map<std::string, std::string> environment, const Bytes& input,
           bool closeInput = true) {
        process::SpawnOptions options;
        options.executable = std::string(TANDRIL_HELPERS_DIR) + "/halcyra-extend-probe";
        options.arguments = std::move(arguments);
        options.environment.set = std::move(environment);
        options.environment.set.emplace("CORVANE_PORT", "0");
        options.environment.unset = {"CORVANE_ROUTE_POLICY", "CORVANE_CAPTURE_MAIN_DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS", "DISPLAY"};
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
    process::ExitStatus exit() {
        while (auto line = child->readLine(uptimeNow() + 20)) lines.push_back(*line);
        auto status = child->wait(uptimeNow() + 20);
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
    std::uint16_t port() {
        auto line = until("QVEXTEND listening port=");
        return line ? static_cast<std::uint16_t>(std::stoi(line->substr(24))) : 0;
    }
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
    const std::string request = R"({"version":1,"deviceId":")" + token +
                                R"(","deviceName":"Pixel","nativeWidth":1920,"nativeHeight":1080,"modes":[{"width":1920,"height":1080,"fps":60,"profile":"high"}],"selectedWidth":1920,"selectedHeight":1080,"selectedFps":60,"selectedProfile":"high","zoomPercent":100})";
    Bytes packet{0x20};
    packet.insert(packet.end(), request.begin(), request.end());
    ASSERT_EQ(net::writeAll(socket, sender.seal(packet), uptimeNow() + 5), net::IoStatus::ok);
    std::array<std::uint8_t, 4> prefix{};
    ASSERT_EQ(net::readExact(socket, prefix, uptimeNow() + 10), net::IoStatus::ok);
    Bytes frame(4 + loadBigEndian<std::uint32_t>(prefix.data()));
    std::copy(prefix.begin(), prefix.end(), frame.begin());
    ASSERT_EQ(net::readExact(socket, MutableByteView(frame).subspan(4), uptimeNow() + 5), net::IoStatus::ok);
    // No X server to publish on: the display list cannot be read.
    const std::string refusal = "macOS could not list the displays. Start External Display again; if it repeats, restart the Mac.";
    Bytes expected{0x7F};
    expected.insert(expected.end(), refusal.begin(), refusal.end());
    EXPECT_EQ(receiver.open(frame), expected);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND display-mode-error " + refusal), 1) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped"), 1) << helper.transcript();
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
    helper.child->sendSignal(SIGUSR1);
    EXPECT_EQ(helper.exit().code, 0);

    Helper invalid({"--secret-stdin", "--live"}, {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"CORVANE_ROUTE_POLICY", "usb"}},
                   secret);
    const auto status = invalid.exit();
    EXPECT_TRUE(status.exited && status.code == 0) << invalid.transcript();
    EXPECT_EQ(invalid.count("Extend listener initialization failed"), 1) << invalid.transcript();
    EXPECT_EQ(invalid.count("QVEXTEND lifecycle-stopped"), 1);
}

// A device's display on the dummy X server: published beside the others, its picture captured,
// encoded and decoded on the device showing what a window paints there, and gone after SIGUSR1.
TEST(ExtendHelperProcess, TheDevicesDisplayIsPublishedStreamedAndRetired) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) GTEST_SKIP() << whyNot;
    auto system = display::X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    const auto before = system->activeDisplays(32).ids;

    Helper helper({"--secret-stdin", "--live"},
                  {{"CORVANE_DISPLAY_LIFECYCLE_TOKEN", token}, {"DISPLAY", server->display()}}, secret);
    const auto port = helper.port();
    ASSERT_NE(port, 0) << helper.transcript();
    test::ExtendDevice device(secret, port);
    ASSERT_TRUE(device.handshake(uptimeNow() + 10));
    const std::string request = R"({"version":1,"deviceId":")" + token +
                                R"(","deviceName":"Pixel","nativeWidth":1280,"nativeHeight":800,"modes":[{"width":1280,"height":800,"fps":30,"profile":"high"}],"selectedWidth":1280,"selectedHeight":800,"selectedFps":30,"selectedProfile":"high","zoomPercent":100})";
    ASSERT_TRUE(device.sendRequest(request));
    ASSERT_TRUE(helper.until("QVEXTEND display-config ")) << helper.transcript();

    auto id = DisplayArrangement::virtualDisplay(*system, std::string(token), false);
    ASSERT_TRUE(id) << "the device's display drives an output";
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
    ::Display* painter = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(painter);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x20C040;
    const Window window = XCreateWindow(painter, DefaultRootWindow(painter), static_cast<int>(bounds.x),
                                        static_cast<int>(bounds.y), 1280, 800, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(painter, window);
    XSync(painter, False);
    auto near = [](std::uint8_t a, int b) { return std::abs(static_cast<int>(a) - b) <= 12; };
    auto picture = device.pictureUntil([&](const test::ExtendDevice::Picture& p) {
        const auto c = p.at(p.width / 2, p.height / 2);
        const auto corner = p.at(p.width - 4, p.height - 4);
        return near(c.r, 0x20) && near(c.g, 0xC0) && near(c.b, 0x40) && near(corner.g, 0xC0);
    }, uptimeNow() + 20);
    ASSERT_TRUE(picture) << "no picture decoded; " << device.videoPackets << " video packets";
    EXPECT_EQ(picture->width, 1280);
    EXPECT_EQ(picture->height, 800);
    const auto centre = picture->at(640, 400);
    EXPECT_TRUE(near(centre.r, 0x20) && near(centre.g, 0xC0) && near(centre.b, 0x40))
        << int(centre.r) << "," << int(centre.g) << "," << int(centre.b);
    EXPECT_EQ(device.configurations, 1);
    EXPECT_TRUE(device.firstVideoWasKeyframe);
    EXPECT_TRUE(device.timesIncreasing);

    helper.child->sendSignal(SIGUSR1);
    while (device.next(uptimeNow() + 10)) {
    }
    EXPECT_TRUE(device.endOfStream);
    const auto status = helper.exit();
    EXPECT_TRUE(status.exited && status.code == 0) << helper.transcript();
    EXPECT_EQ(helper.count("QVEXTEND lifecycle-stopped version=1 token=" + token + " display=" + std::to_string(*id) +
                           " removed=1"),
              1)
        << helper.transcript();
    EXPECT_FALSE(DisplayArrangement::virtualDisplay(*system, std::string(token), true)) << "no output left online";
    EXPECT_EQ(system->activeDisplays(32).ids, before);
    XDestroyWindow(painter, window);
    XCloseDisplay(painter);
}

}  // namespace
}  // namespace tandril::extend
