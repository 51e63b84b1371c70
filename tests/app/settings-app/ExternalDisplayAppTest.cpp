// External Display started from the real app's menu on an X server whose screens can change (the
// dummy-driver Xorg: the main screen, 1920 by 1080, and a second one, 1280 by 720, to its right),
// with a phone that links as a trusted device and joins the session through the real extend helper.
// While it runs, the phone's settings page lists the modes it offered, the arrangement remembers
// the size of its display, and its tile dragged left of the main screen with the pointer puts the
// virtual display there: beside the main screen, over neither physical screen, while the settings
// window stays where it was on the main screen.
//
// The app runs in a network namespace of the test's own with a veth pair, so the phone reaches the
// extend helper from an address off the loopback, as a phone on the Wi‑Fi does (the helper admits
// no loopback peer on that route).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <QImage>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/settings/DeviceDisplaySection.h"
#include "extend/DisplayArrangement.h"
#include "platform/common/Bytes.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/display/X11DisplaySystem.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/app/AccessibilityBus.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/AppProcess.h"
#include "support/app/VirtualDisplay.h"
#include "support/app/Xdotool.h"
#include "support/extend/ExtendDevice.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/TrustedPhone.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/Facility.h"

namespace tandril {
namespace external_display_app_test {

namespace fs = std::filesystem;
using Node = test::AccessibilityBus::Node;
using Json = nlohmann::json;
using Arr = DisplayArrangement;

const std::string macAddress = "10.231.9.1", phoneAddress = "10.231.9.2";
const std::string phoneName = "Pixel 8";
// The phone's display, as its display request names it; the arrangement keys it in lower case.
const std::string displayID = "6B29FC40-CA47-1067-B31D-00DD010662DA";
const std::string displayKey = "6b29fc40-ca47-1067-b31d-00dd010662da";
constexpr std::uint8_t extendMode = 2;

// Version 5, so the helper asks for the mode (0x21) and the modes can be chosen on this computer:
// three modes at 100 % zoom, 1280 by 720 at 60 Hz the one in use.
const std::string displayRequest =
    R"({"version":5,"deviceId":")" + displayID +
    R"(","deviceName":"Pixel 8","nativeWidth":1280,"nativeHeight":720,"modes":[)"
    R"({"width":1280,"height":720,"fps":60,"profile":"high"},{"width":1280,"height":720,"fps":30,"profile":"high"},)"
    R"({"width":960,"height":540,"fps":60,"profile":"high"}],"selectedWidth":1280,"selectedHeight":720,"selectedFps":60,)"
    R"("selectedProfile":"high","zoomPercent":100,"geometries":[{"screen":"main","rotation":0,"width":1280,"height":720}]})";

fs::path keep(const QImage& image, const std::string& name) {
    const auto folder = fs::path(TANDRIL_BUILD_DIR) / "screenshots" / "external-display";
    fs::create_directories(folder);
    const auto path = folder / name;
    image.save(QString::fromStdString(path.string()));
    return path;
}

// The phone: links over the control channel, names itself, answers pings, and joins the External
// Display session the app starts: the lane handshake, its display request, the helper's question
// about the mode answered with the same request, and then it takes the stream until the end. Runs
// on threads of its own inside the test's network namespace.
class Phone {
public:
    Phone(const support::NetworkNamespace& space, std::uint16_t port, const test::DeviceIdentity& identity)
        : space_(space), control_([this, port, &identity] { run(port, identity); }) {}
    ~Phone() {
        stop_ = true;
        control_.join();
        if (stream_.joinable()) stream_.join();
    }

    bool linked() const { return linked_; }
    bool asked() const { return asked_; }           // the helper's mode question came and was answered
    int videoPackets() const { return video_; }
    bool streamEnded() const { return streamEnded_; }
    std::string failure() const {
        std::lock_guard guard(lock_);
        return failure_;
    }

private:
    void run(std::uint16_t port, const test::DeviceIdentity& identity) {
        support::NetworkNamespace::Entered inside(space_);
        auto attempt = test::linkDevice(port, identity, std::nullopt, 30);
        if (!attempt.channel) return fail("the phone did not link");
        linked_ = true;
        auto& channel = *attempt.channel;
        channel.send({{"type", "device-info"}, {"version", 1}, {"name", phoneName}});
        while (!stop_) {
            const auto message = channel.receive(0.2);
            if (!message) continue;
            const auto type = message->value("type", "");
            if (type == "ping") channel.send({{"type", "pong"}});
            // A stop ends the phone's side of the stream, as the companion closes its display.
            if (type == "stop") leave_ = true;
            if (type == "start" && message->value("mode", 0) == extendMode && !stream_.joinable()) {
                Bytes secret;
                if (!fromHex(message->value("secret", ""), secret)) return fail("a start without a secret");
                const auto streamPort = static_cast<std::uint16_t>(message->value("port", 0));
                stream_ = std::thread([this, secret, streamPort] { join(secret, streamPort); });
            }
        }
    }

    void join(const Bytes& secret, std::uint16_t port) {
        support::NetworkNamespace::Entered inside(space_);
        test::ExtendDevice device(secret, port, macAddress);
        if (!device.handshake(uptimeNow() + 15) || !device.sendRequest(displayRequest))
            return fail("the extend lane did not open");
        while (!stop_ && !leave_) {
            const auto packet = device.next(uptimeNow() + 0.5);
            if (!packet) {
                if (device.endOfStream || closed(device.socket())) break;
                continue;
            }
            if (packet->empty()) continue;
            if ((*packet)[0] == 0x21) {
                // The mode the helper asks for is the one in use: the phone confirms it as it stands.
                if (!device.sendRequest(displayRequest)) return fail("the answer to the mode question was not sent");
                asked_ = true;
            } else if ((*packet)[0] != 0x7F) {
                ++video_;
            }
        }
        streamEnded_ = true;
    }

    static bool closed(const net::Fd& socket) {
        std::uint8_t byte = 0;
        return ::recv(socket.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    void fail(const std::string& what) {
        std::lock_guard guard(lock_);
        failure_ = what;
    }

    const support::NetworkNamespace& space_;
    mutable std::mutex lock_;
    std::string failure_;
    std::atomic<bool> stop_{false}, leave_{false}, linked_{false}, asked_{false}, streamEnded_{false};
    std::atomic<int> video_{0};
    std::thread stream_;
    std::thread control_;
};

// Where RandR puts the screens: each display's rectangle in root pixels and in the global space
// (origin at the main screen's top-left corner), the virtual display of the phone among them.
struct Geometry {
    struct Screen {
        display::Rect root, global;
    };
    Screen main, second;
    std::optional<Screen> phone;

    static Geometry read(display::X11DisplaySystem& system) {
        Geometry g;
        const auto virtualID = Arr::virtualDisplay(system, displayKey, false);
        const auto mainID = system.mainDisplay();
        for (const auto id : system.activeDisplays(32).ids) {
            const Screen s{system.rootBounds(id), system.bounds(id)};
            if (virtualID && id == *virtualID) g.phone = s;
            else if (id == mainID) g.main = s;
            else g.second = s;
        }
        return g;
    }
    static std::string text(const display::Rect& r) {
        std::ostringstream out;
        out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
        return out.str();
    }
    std::string text() const {
        std::string out = "main root " + text(main.root) + " global " + text(main.global) + "; second root " +
                          text(second.root) + " global " + text(second.global);
        if (phone) out += "; phone root " + text(phone->root) + " global " + text(phone->global);
        return out;
    }
};

bool overlap(const display::Rect& a, const display::Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(ExternalDisplayInTheApp, ModesReachSettingsAndATileMovedLeftOfTheMainScreenPlacesTheDisplayThere) {
    if (auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    test::TempHome home;
    std::string whyNot;
    const auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    support::NetworkNamespace space;
    ASSERT_TRUE(space.addVethPair("xd0", "xd1", macAddress + "/24", phoneAddress + "/24"));
    test::ScopedEnvironment environment;
    environment.unset("WAYLAND_DISPLAY");  // the helper takes the X server, whatever desktop runs the test
    environment.unset("XDG_SESSION_TYPE");
    environment.unset("CORVANE_CAPTURE_MAIN_DISPLAY");

    const auto identity = test::trustedPhone(phoneName);
    // An earlier Duzu session remembered this display at the pointer area's size, much narrower
    // than the display External Display publishes.
    UserDefaults standard(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>());
    Arr::rememberSize({432, 960}, displayKey, phoneName, standard);

    auto system = display::X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    const auto before = Geometry::read(*system);
    std::printf("before: %s\n", before.text().c_str());
    ASSERT_FALSE(before.phone);

    test::AccessibilityBus a11y(server->display());
    const QRect bar(1920 - 40, 0, 40, 28);
    test::TrayHost tray(server->display(), bar, bar.height());
    auto appEnvironment = a11y.environment();
    appEnvironment["QT_QPA_PLATFORM"] = "xcb";
    std::unique_ptr<test::AppProcess> app;
    {
        support::NetworkNamespace::Entered inside(space);
        ASSERT_TRUE(inside.ok());
        app = test::AppProcess::start({}, appEnvironment);
    }
    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonReady"));
    const auto port = app->listeningPort();
    ASSERT_TRUE(port);
    Phone phone(space, *port, identity);
    ASSERT_TRUE(test::eventually([&] { return phone.linked(); }, 60)) << phone.failure();

    const test::Xdotool xdo(server->display());
    const auto shown = [&](const std::function<bool(const Node&)>& match, double seconds = 30) {
        return a11y.waitFor(app->pid(), [&](const Node& n) { return n.showing && n.extents.width() > 0 && match(n); },
                            seconds);
    };
    const auto dump = [&] {
        std::string out;
        for (const auto& n : a11y.snapshot(app->pid(), 20000))
            if (n.showing)
                out += std::string(std::size_t(n.depth) * 2, ' ') + n.role + " '" + n.name + "' '" + n.text + "' '" +
                       n.description + "'\n";
        return out;
    };

    const auto click = [&](const std::optional<Node>& node) { return node && xdo.click(node->extents.center()); };
    const auto button = [&](const std::string& prefix, double seconds = 20) {
        return shown([&](const Node& n) { return n.role == "push button" && n.name.starts_with(prefix); }, seconds);
    };
    const auto window = [&](const std::string& title) {
        return a11y.waitFor(app->pid(), [&](const Node& n) { return n.depth == 0 && n.showing && n.name == title; }, 20);
    };
    // A push button of the menu, opened afresh and come to rest.
    const auto menuButton = [&](const std::string& prefix) {
        return test::openMenuAndWaitFor(tray, xdo, a11y, app->pid(), [&](const Node& n) {
            return n.role == "push button" && n.name.starts_with(prefix);
        }, 20);
    };

    // Settings › the phone's page, before External Display ran: no modes yet.
    ASSERT_TRUE(click(menuButton("Settings")));
    ASSERT_TRUE(window("General"));
    ASSERT_TRUE(click(button(phoneName + ", ")));
    ASSERT_TRUE(window(phoneName)) << dump();
    const auto guidance = [](const Node& n) { return n.name.find(DisplaySectionTexts::guidance) != std::string::npos; };
    EXPECT_TRUE(shown(guidance)) << dump();

    // External Display from the menu, for the phone's row.
    ASSERT_TRUE(click(menuButton(phoneName + ", ")));  // the phone's page of the menu, which does not move
    ASSERT_TRUE(click(button("External Display"))) << dump();
    ASSERT_TRUE(test::eventually([&] { return phone.asked(); }, 60))
        << phone.failure() << "\n" << test::AppProcess::logText();
    ASSERT_TRUE(test::eventually([&] { return phone.videoPackets() > 0; }, 30)) << "no stream reached the phone";
    ASSERT_TRUE(xdo.key("Escape"));  // the menu goes

    // The page now shows what the phone offered: the guidance is gone, the two pop-ups are there,
    // and the texts name the mode in use.
    const auto inPage = [&](const std::string& text) {
        return shown([&](const Node& n) { return n.name.find(text) != std::string::npos; });
    };
    const std::string inUse = "1280 × 720";
    EXPECT_TRUE(inPage(DisplaySectionTexts::ratesPrefix + inUse + DisplaySectionTexts::ratesSuffix)) << dump();
    EXPECT_TRUE(inPage(DisplaySectionTexts::showingPrefix + inUse + " · 60 Hz" + DisplaySectionTexts::showingSuffix))
        << dump();
    EXPECT_TRUE(shown([](const Node& n) { return n.role == "combo box" && n.name == "Refresh Rate"; }));
    EXPECT_FALSE(shown(guidance, 1)) << "the page still asks to start External Display";

    // Shown, the display sits where the helper placed it, beside the screens and over neither.
    const auto during = Geometry::read(*system);
    std::printf("during: %s\n", during.text().c_str());
    ASSERT_TRUE(during.phone);
    EXPECT_EQ(during.main.root, before.main.root);
    EXPECT_EQ(during.second.root, before.second.root);
    EXPECT_FALSE(overlap(during.phone->global, during.main.global)) << during.text();
    EXPECT_FALSE(overlap(during.phone->global, during.second.global)) << during.text();

    // The resolution pop-up lists the phone's modes: the second one picked with the keys offers to
    // apply it (nothing is applied). The open list is kept in a picture of the page.
    const auto resolution = shown([](const Node& n) { return n.role == "combo box" && n.name == "Resolution"; });
    ASSERT_TRUE(resolution);
    const auto page = window(phoneName);
    ASSERT_TRUE(page);
    const QRect below(resolution->extents.left() - 40, resolution->extents.bottom() + 1, 240, 60);
    const QImage closed = test::screenshotOf(server->display(), below);
    ASSERT_TRUE(click(resolution));
    EXPECT_TRUE(test::eventually([&] { return test::screenshotOf(server->display(), below) != closed; }, 20))
        << "the pop-up did not open";
    keep(test::screenshotOf(server->display(), page->extents), "1-modes.png");
    ASSERT_TRUE(xdo.key("Down"));
    ASSERT_TRUE(xdo.key("Down"));
    ASSERT_TRUE(xdo.key("Return"));
    EXPECT_TRUE(inPage(std::string(DisplaySectionTexts::applyPrefix) + "960 × 540")) << dump();

    // The arrangement remembers this display at its own size, in place of the Duzu one.
    const auto rememberedSize = [] {
        UserDefaults now(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>());
        for (const auto& entry : Arr::rememberedSizes(now))
            if (entry.deviceID == displayKey) return std::optional(entry.size);
        return std::optional<Arr::Size>();
    };
    ASSERT_TRUE(test::eventually([&] {
        const auto size = rememberedSize();
        return size && size->width == 1280 && size->height == 720;
    }, 20)) << "the arrangement does not remember the display at 1280 by 720";

    // Settings › Arrangement: the two screens and the phone's tile at that size.
    ASSERT_TRUE(click(button("Arrangement")));
    ASSERT_TRUE(window("Arrangement"));
    const auto screenTile = [&](const std::string& size) {
        return shown([size](const Node& n) {
            return n.depth > 0 && n.name.ends_with(", " + size) && !n.name.starts_with(phoneName);
        });
    };
    const auto tileName = phoneName + ", 1280 by 720";
    const auto mainTile = screenTile("1920 by 1080");
    ASSERT_TRUE(mainTile) << dump();
    const auto tile = shown([&](const Node& n) { return n.name == tileName; });
    ASSERT_TRUE(tile) << "no tile at the display's size\n" << dump();
    const auto arrangement = window("Arrangement");
    ASSERT_TRUE(arrangement);
    keep(test::screenshotOf(server->display(), arrangement->extents), "2-arrangement-before.png");

    // The settings window's corner, counted from the main screen's, which it keeps while the
    // screens shift in root pixels.
    const auto cornerFromMain = [&](const Node& n, const Geometry& g) {
        return n.extents.topLeft() - QPoint(int(g.main.root.x), int(g.main.root.y));
    };
    const auto duringNow = Geometry::read(*system);
    const QPoint settingsCorner = cornerFromMain(*arrangement, duringNow);

    // The tile dragged left of the main screen, as a person moves the pointer.
    const QPoint target(mainTile->extents.left() - tile->extents.width() / 2 - 2, mainTile->extents.center().y());
    ASSERT_TRUE(xdo.drag(tile->extents.center(), target, 16));
    std::optional<Arr::Record> saved;
    ASSERT_TRUE(test::eventually([&] { return (saved = Arr::saved(displayKey, Arr::openStore().get())).has_value(); }, 20))
        << "the drop saved no place";
    EXPECT_EQ(saved->edge, Arr::Edge::left);
    const auto screens = Arr::screens(*system);
    const auto main = std::find_if(screens.begin(), screens.end(), [](const Arr::Screen& s) { return s.main; });
    ASSERT_NE(main, screens.end());
    EXPECT_EQ(saved->anchor, main->uuid) << "not anchored on the main screen";

    // The virtual display moved beside the main screen, at its own width: in the global space the
    // main screen stays where it was and the display ends at its left edge; in root pixels (X has
    // none below 0) every physical screen moved right by that width and no further.
    // The screens are moved one by one: the layout is read once it has stayed the same for half a
    // second, not while some screens have moved and others not yet.
    std::optional<Geometry> after;
    std::string settling;
    Seconds since = 0;
    ASSERT_TRUE(test::eventually([&] {
        after = Geometry::read(*system);
        if (!after->phone || after->phone->global.x >= 0) return false;
        if (after->text() != settling) {
            settling = after->text();
            since = uptimeNow();
        }
        return uptimeNow() - since >= 0.5;
    }, 20)) << "the display was not moved, or its layout never settled: " << (after ? after->text() : "");
    std::printf("after the move: %s\n", after->text().c_str());
    EXPECT_EQ(after->main.global, before.main.global);
    EXPECT_EQ(after->second.global, before.second.global);
    EXPECT_EQ(after->phone->global.width, 1280);
    EXPECT_EQ(after->phone->global.height, 720);
    EXPECT_EQ(after->phone->global.x + after->phone->global.width, 0) << "not against the main screen's left edge";
    EXPECT_FALSE(overlap(after->phone->global, after->main.global)) << after->text();
    EXPECT_FALSE(overlap(after->phone->global, after->second.global)) << after->text();
    EXPECT_EQ(after->main.root.x, after->phone->root.width) << "the main screen shifted by another size";
    EXPECT_EQ(after->second.root.x - before.second.root.x, after->phone->root.width);
    EXPECT_FALSE(overlap(after->phone->root, after->main.root));
    // The tile rests left of the main screen's tile, which keeps its name.
    EXPECT_TRUE(test::eventually([&] {
        const auto now = shown([&](const Node& n) { return n.name == tileName; }, 5);
        const auto beside = shown([&](const Node& n) { return n.name == mainTile->name; }, 5);
        return now && beside && now->extents.right() <= beside->extents.left() + 2;
    }, 20)) << "the tile is not drawn left of the main screen, named " << mainTile->name << "\n" << dump();
    // The settings window moved with the main screen, so it still shows on it.
    std::optional<Node> settingsAfter;
    EXPECT_TRUE(test::eventually([&] {
        settingsAfter = window("Arrangement");
        return settingsAfter && cornerFromMain(*settingsAfter, *after) == settingsCorner;
    }, 20)) << "the settings window stayed at its root position: from the main screen's corner "
            << settingsCorner.x() << "," << settingsCorner.y() << " before, "
            << (settingsAfter ? cornerFromMain(*settingsAfter, *after).x() : 0) << ","
            << (settingsAfter ? cornerFromMain(*settingsAfter, *after).y() : 0) << " after";
    if (const auto moved = window("Arrangement"))
        keep(test::screenshotOf(server->display(), moved->extents), "3-arrangement-after.png");

    // Paused from the menu, the helper gives the display back, the screens return to their root
    // places, and the settings window comes back with the main screen.
    ASSERT_TRUE(click(menuButton(phoneName + ", ")));  // the phone's page of the menu, which does not move
    ASSERT_TRUE(click(button("Pause External Display"))) << dump();
    std::optional<Geometry> paused;
    ASSERT_TRUE(test::eventually([&] { return !(paused = Geometry::read(*system))->phone; }, 30)) << paused->text();
    std::printf("paused: %s\n", paused->text().c_str());
    EXPECT_EQ(paused->main.root, before.main.root);
    ASSERT_TRUE(xdo.key("Escape"));
    EXPECT_TRUE(test::eventually([&] {
        settingsAfter = window("Arrangement");
        return settingsAfter && cornerFromMain(*settingsAfter, *paused) == settingsCorner;
    }, 20)) << "the settings window did not come back: from the main screen's corner "
            << (settingsAfter ? cornerFromMain(*settingsAfter, *paused).x() : 0) << ","
            << (settingsAfter ? cornerFromMain(*settingsAfter, *paused).y() : 0);

    // When the app ends, its helper gives the display back and the screens return to their places.
    EXPECT_TRUE(app->terminate());
    std::optional<Geometry> ended;
    EXPECT_TRUE(test::eventually([&] { return !(ended = Geometry::read(*system))->phone; }, 30)) << ended->text();
    std::printf("after the end: %s\n", ended->text().c_str());
    EXPECT_EQ(ended->main.root, before.main.root);
    EXPECT_EQ(ended->second.root, before.second.root);
}

}  // namespace external_display_app_test
}  // namespace tandril
