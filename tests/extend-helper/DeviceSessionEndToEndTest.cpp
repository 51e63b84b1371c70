// External Display as the app runs it: its device session starts the real helper, which publishes
// the device's display on the dummy-driver X server; a device decodes the stream and finds what a
// window paints there. A helper killed outright leaves its output behind, and the next session of
// the same device takes its place. The Wi-Fi route refuses loopback peers, so the helper and the
// device meet on a veth pair inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/common/X11Open.h"
#include "app/sessions/DeviceSession.h"
#include "extend/DisplayArrangement.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/display/X11DisplaySystem.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/extend/ExtendDevice.h"
#include "support/pairing/NetworkSandbox.h"

#include <X11/Xlib.h>
#include "support/Facility.h"

namespace tandril::extend {
namespace {

const std::string deviceID = "6B29FC40-CA47-1067-B31D-00DD010662DA";
const std::string helperAddress = "10.231.7.1", deviceAddress = "10.231.7.2";

struct DeviceState {
    std::atomic<bool> done{false}, seen{false}, release{false};
    std::atomic<int> pictures{0}, lastCentre{-1};
};

struct SessionRun {
    std::shared_ptr<DeviceSession> session;
    std::vector<nlohmann::json> sent;
    std::mutex lock;
    int exits = 0;
    std::vector<std::string> said;  // records and states

    std::string transcript() {
        std::lock_guard guard(lock);
        std::string all;
        for (const auto& line : said) all += line + "\n";
        return all;
    }

    std::optional<nlohmann::json> start() {
        std::lock_guard guard(lock);
        for (const auto& m : sent)
            if (m.value("type", "") == "start") return m;
        return std::nullopt;
    }
};

class ExtendDeviceSessionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
        std::string whyNot;
        server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
        if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
        space = std::make_unique<support::NetworkNamespace>();
        ASSERT_TRUE(space->addVethPair("ext0", "ext1", helperAddress + "/24", deviceAddress + "/24"));
        environment.set("DISPLAY", server->display());
        environment.set("XDG_CONFIG_HOME", (config / "config").string());
        environment.unset("CORVANE_CAPTURE_MAIN_DISPLAY");
        environment.unset("WAYLAND_DISPLAY");  // the helper takes the X server, whatever desktop runs the test
        environment.unset("XDG_SESSION_TYPE");
    }

    std::unique_ptr<SessionRun> startSession() {
        auto run = std::make_unique<SessionRun>();
        SessionChannel channel;
        SessionRun* raw = run.get();
        channel.send = [raw](const nlohmann::json& m) {
            std::lock_guard guard(raw->lock);
            raw->sent.push_back(m);
        };
        channel.writerStopped = [] { return false; };
        SessionPlatform p;
        p.helperPath = SessionPlatform::helpersIn(TANDRIL_HELPERS_DIR);
        p.terminateGrace = 2;
        p.record = [raw](std::string_view category, std::string_view message) {
            std::lock_guard guard(raw->lock);
            raw->said.push_back(std::string(category) + ": " + std::string(message));
        };
        auto evidence = config / "evidence";
        p.makeEvidence = [evidence](const std::string& id) {
            return DisplayStateEvidence::create(id, evidence, evidence,
                                                [](const std::filesystem::path&) { return DisplayStateEvidence::Sample{}; });
        };
        p.makeHDRGuard = [] {
            PhysicalHDRGuard::Platform none;
            none.onlineDisplays = [] { return std::vector<PhysicalHDRGuard::OnlineDisplay>{}; };
            none.lookup = [] { return PhysicalHDRGuard::HDRFunctions{}; };
            return PhysicalHDRGuard::create(none);
        };
        run->session = DeviceSession::create(BridgeMode::display, channel, std::string("req-1"), std::string("Pixel"),
                                             std::nullopt, p, queue);
        run->session->onExit = [raw] { ++raw->exits; };
        run->session->onState = [raw](const std::string& text, bool) {
            std::lock_guard guard(raw->lock);
            raw->said.push_back("state: " + text);
        };
        {
            // The helper is spawned from this thread, so it listens inside the namespace.
            support::NetworkNamespace::Entered inside(*space);
            EXPECT_TRUE(inside.ok());
            run->session->start();
        }
        EXPECT_TRUE(queue.runUntil([&] { return run->start().has_value(); }, 30)) << "no start message";
        return run;
    }

    // The device's side on a thread of its own, inside the namespace, while the main queue runs.
    // Returns whether it decoded a picture whose centre shows `colour`.
    bool deviceSees(SessionRun& run, std::uint32_t colour, display::X11DisplaySystem& system) {
        const auto start = run.start();
        if (!start) return false;
        Bytes secret;
        if (!fromHex(start->value("secret", ""), secret)) return false;
        const auto port = static_cast<std::uint16_t>(start->value("port", 0));
        auto state = std::make_shared<DeviceState>();
        devices.emplace_back([this, state, secret, port, colour] {
            support::NetworkNamespace::Entered inside(*space);
            test::ExtendDevice phone(secret, port, helperAddress);
            if (!phone.handshake(uptimeNow() + 15) ||
                !phone.sendRequest(R"({"version":2,"deviceId":")" + deviceID +
                                   R"(","deviceName":"Pixel","nativeWidth":1280,"nativeHeight":800,"modes":[{"width":1280,"height":800,"fps":30,"profile":"high"}],"selectedWidth":1280,"selectedHeight":800,"selectedFps":30,"selectedProfile":"high","zoomPercent":100})")) {
                state->done = true;
                return;
            }
            auto near = [](std::uint8_t a, int b) { return std::abs(static_cast<int>(a) - b) <= 16; };
            auto shows = [&](const test::ExtendDevice::Picture& p) {
                const auto c = p.at(p.width / 2, p.height / 2);
                ++state->pictures;
                state->lastCentre = (c.r << 16) | (c.g << 8) | c.b;
                return near(c.r, (colour >> 16) & 0xFF) && near(c.g, (colour >> 8) & 0xFF) && near(c.b, colour & 0xFF);
            };
            auto picture = phone.pictureUntil(shows, uptimeNow() + 30);
            state->seen = picture && shows(*picture);
            state->done = true;
            // Stays connected until the session ends the stream (or the test lets go).
            while (!state->release && phone.next(uptimeNow() + 1)) {
            }
        });
        states.push_back(state);
        // Paint the device's display once it is published.
        ::Display* painter = x11::open(server->display().c_str(), XOpenDisplay);
        Window window = 0;
        display::Rect painted;
        queue.runUntil([&] {
            // Follows the display until the device has seen it: it is made first and placed after.
            if (auto id = DisplayArrangement::virtualDisplay(system, deviceID, false)) {
                const auto root = system.rootBounds(*id);
                if (window == 0) {
                    XSetWindowAttributes attributes{};
                    attributes.override_redirect = True;
                    attributes.background_pixel = colour;
                    window = XCreateWindow(painter, DefaultRootWindow(painter), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
                    XMapRaised(painter, window);
                }
                if (!(root == painted) && root.width > 0) {
                    XMoveResizeWindow(painter, window, static_cast<int>(root.x), static_cast<int>(root.y),
                                      static_cast<unsigned>(root.width), static_cast<unsigned>(root.height));
                    XRaiseWindow(painter, window);
                    XSync(painter, False);
                    painted = root;
                }
            }
            return state->done.load();
        }, 60);
        const bool ok = state->seen.load();
        if (!ok) std::fprintf(stderr, "pictures=%d last centre=%06x window=%lu\n", state->pictures.load(), state->lastCentre.load(), window);
        if (window) XDestroyWindow(painter, window);
        XCloseDisplay(painter);
        return ok;
    }

    void TearDown() override {
        for (auto& state : states) state->release = true;
        for (auto& device : devices) device.join();
    }

    std::vector<std::shared_ptr<DeviceState>> states;
    std::vector<std::thread> devices;
    std::unique_ptr<test::XServer> server;
    std::unique_ptr<support::NetworkNamespace> space;
    test::TempFolder config{"tandril-extend-e2e"};
    test::ScopedEnvironment environment;
    MainQueue queue;
};

TEST_F(ExtendDeviceSessionEndToEnd, TheDevicesDisplayIsShownAndAKilledHelperGivesWayToTheNextSession) {
    auto system = display::X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    const auto before = system->activeDisplays(32).ids;

    auto first = startSession();
    EXPECT_TRUE(deviceSees(*first, 0x20C040, *system)) << "the first session's picture\n" << first->transcript();
    const int pid = first->session->helperPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(queue.runUntil([&] { return first->exits > 0; }, 30)) << "the killed helper ends its session";
    EXPECT_TRUE(DisplayArrangement::virtualDisplay(*system, deviceID, true)) << "X keeps a killed helper's output";

    auto second = startSession();
    EXPECT_TRUE(deviceSees(*second, 0xC04020, *system)) << "the next session of the same device\n" << second->transcript();
    second->session->requestStop();
    EXPECT_TRUE(queue.runUntil([&] { return second->exits > 0; }, 30));
    EXPECT_FALSE(DisplayArrangement::virtualDisplay(*system, deviceID, true)) << "no output left online";
    EXPECT_EQ(system->activeDisplays(32).ids, before);
}

}  // namespace
}  // namespace tandril::extend
