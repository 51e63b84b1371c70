// Clicks in the mirror window as a person makes them, through the whole app: Tandril on a private X
// server with a window manager and a tray, a trusted phone linked over a veth pair, Mirror started
// from the tray menu, the phone streaming to the helper the app started, and the X server's own
// pointer clicking the picture. Each click reaches the phone as one touch-down and one touch-up.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/common/Bytes.h"
#include "support/Facility.h"
#include "support/Wait.h"
#include "support/XServer.h"
#include "support/app/AppOnDisplay.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/TrustedPhone.h"
#include "support/media/MediaEncoders.h"
#include "support/mirror/MirrorDevice.h"
#include "support/mirror/MirrorWindowScene.h"
#include "support/pairing/NetworkSandbox.h"

namespace tandril {
namespace mirror_clicks_app_test {

using Node = test::AppOnDisplay::Node;
namespace media = tandril::testing::media;

const std::string macAddress = "10.231.9.1", phoneAddress = "10.231.9.2";

using test::redArea;

// The linked phone's control channel on a thread of its own: it answers pings and permission
// requests and keeps the mirror start the app asks for.
class Phone {
public:
    explicit Phone(test::DeviceControlChannel& channel) : channel_(channel), thread_([this] { run(); }) {}
    ~Phone() {
        stop_ = true;
        thread_.join();
    }
    std::optional<std::pair<std::uint16_t, Bytes>> mirrorStart() const {
        std::lock_guard guard(lock_);
        return start_;
    }
    std::vector<std::string> types() const {
        std::lock_guard guard(lock_);
        return types_;
    }

private:
    static nlohmann::json report() {
        return {{"type", "device-permissions"},
                {"version", 1},
                {"permissions", {{"android.input", "allowed"}, {"android.post-notifications", "allowed"}}}};
    }
    void run() {
        channel_.send({{"type", "device-info"}, {"version", 1}, {"name", "Pixel 8"}});
        channel_.send(report());
        while (!stop_) {
            const auto message = channel_.receive(0.2);
            if (!message) continue;
            const auto type = message->value("type", "");
            {
                std::lock_guard guard(lock_);
                types_.push_back(type);
            }
            if (type == "ping") channel_.send({{"type", "pong"}});
            if (type == "device-permissions-request") channel_.send(report());
            if (type == "start" && message->value("mode", 0) == test::MirrorDevice::mirrorMode) {
                Bytes secret;
                if (!fromHex(message->value("secret", ""), secret)) continue;
                std::lock_guard guard(lock_);
                start_ = std::make_pair(std::uint16_t(message->value("port", 0)), secret);
            }
        }
    }

    test::DeviceControlChannel& channel_;
    mutable std::mutex lock_;
    std::optional<std::pair<std::uint16_t, Bytes>> start_;
    std::vector<std::string> types_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(MirrorClicksInTheApp, EachClickIsOneTouchDownAndOneTouchUp) {
    if (auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    support::NetworkNamespace space;
    ASSERT_TRUE(space.addVethPair("mclk0", "mclk1", macAddress + "/24", phoneAddress + "/24"));
    test::AppOnDisplay desk;
    std::string whyNot;
    auto openbox = test::startOpenbox(desk.display.name(), whyNot);
    ASSERT_NE(openbox, nullptr) << whyNot;
    auto phoneIdentity = test::trustedPhone();
    test::AppProcess* app = nullptr;
    std::optional<test::DeviceLinkAttempt> attempt;
    {
        support::NetworkNamespace::Entered inside(space);
        ASSERT_TRUE(inside.ok());
        app = desk.launch();
        ASSERT_TRUE(app);
        const auto port = app->listeningPort();
        ASSERT_TRUE(port);
        attempt.emplace(test::linkDevice(*port, phoneIdentity, std::nullopt, 15));
    }
    ASSERT_EQ(attempt->outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(test::AppProcess::waitForLog("[link] up device=" + phoneIdentity.fingerprint().substr(0, 8)));
    Phone phone(*attempt->channel);

    // Mirror, from the tray menu.
    ASSERT_TRUE(desk.clickMenuButton([](const std::string& name) { return name.starts_with("Pixel 8"); }));
    const auto mirrorButton = desk.waitForShown([](const Node& n) { return n.role == "push button" && n.name.starts_with("Mirror"); });
    if (!mirrorButton)
        for (const auto& n : desk.a11y.snapshot(app->pid()))
            if (n.showing && !n.name.empty()) std::cerr << n.depth << " [" << n.role << "] " << n.name << "\n";
    ASSERT_TRUE(mirrorButton);
    ASSERT_TRUE(desk.xdo.click(mirrorButton->extents.center()));
    ASSERT_TRUE(test::eventually([&] { return phone.mirrorStart().has_value(); }, 30)) << test::AppProcess::logText();
    const auto [mirrorPort, secret] = *phone.mirrorStart();

    std::unique_ptr<test::MirrorDevice> device;
    {
        support::NetworkNamespace::Entered inside(space);
        device = test::MirrorDevice::connect(macAddress, mirrorPort, secret, 15);
    }
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(device->awaitFrame(Bytes{0x71, 0x01}));
    ASSERT_TRUE(device->send(test::MirrorDevice::inputCapability(1, 9, 240, 320)));
    ASSERT_TRUE(device->send(Bytes{0x7C, 0x01, 0x41}));
    ASSERT_TRUE(device->send(test::MirrorDevice::streamConfiguration(240, 320)));
    media::H264Options options;
    options.width = 240;
    options.height = 320;
    options.frames = 3;
    options.painter = [](int, int, int) { return media::Rgb{230, 20, 20}; };
    // The phone streams on, as it does while its screen is shared: a silent one counts as lost.
    const auto units = media::encodeH264(options);
    std::atomic<bool> streaming{true};
    std::thread stream([&] {
        std::uint64_t pts = 0;
        while (streaming) {
            for (const auto& unit : units)
                if (!device->send(test::MirrorDevice::accessUnit(pts += 33333, unit.annexB))) return;
            test::waitUntil([&] { return !streaming; }, 0.3);
        }
    });
    struct Join {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Join() {
            flag = false;
            thread.join();
        }
    } join{streaming, stream};
    std::optional<QRect> picture;
    ASSERT_TRUE(test::eventually([&] {
        auto again = redArea(desk.display.screenshot());
        const bool same = again && picture && *again == *picture && again->height() > 300;
        picture = again;
        return same;
    }, 30)) << test::AppProcess::logText();

    // The input commands a gesture sends, up to the wheel turn made after it (its moves left out).
    auto opsOf = [&](const std::function<bool()>& gesture) {
        std::vector<int> ops;
        if (!gesture()) return std::vector<int>{-1};
        // On the picture: the window manager takes a wheel turn on the desktop for itself.
        const QPoint wheelAt(picture->left() + 60, picture->center().y());
        if (!desk.xdo.run({"mousemove", "--sync", std::to_string(wheelAt.x()), std::to_string(wheelAt.y() + 40), "click", "5"}))
            return std::vector<int>{-2};
        const Seconds deadline = uptimeNow() + 15;
        while (uptimeNow() < deadline) {
            auto frame = device->receive(0.5);
            if (!frame || frame->size() < 7 || (*frame)[0] != 0x76) continue;
            const int op = (*frame)[6];
            if (op == 3) return ops;
            if (op != 11) ops.push_back(op);
        }
        ops.push_back(-3);  // the wheel turn never came
        return ops;
    };
    auto at = [&](QPoint p, std::vector<std::string> then) {
        std::vector<std::string> a{"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())};
        a.insert(a.end(), then.begin(), then.end());
        return [&desk, a] { return desk.xdo.run(a); };
    };
    const QPoint centre = picture->center();
    // The first click may only bring the window forward.
    opsOf(at(centre, {"click", "1"}));
    const std::vector<int> touch{10, 12};
    struct Case {
        const char* name;
        std::function<bool()> gesture;
        std::vector<int> want;
    };
    const std::vector<Case> cases = {
        {"a click", at(centre, {"click", "1"}), touch},
        {"a double click", at(centre, {"click", "--repeat", "2", "--delay", "60", "1"}), {10, 12, 10, 12}},
        {"a little motion while held",
         at(centre, {"mousedown", "1", "mousemove_relative", "--sync", "2", "1", "mousemove_relative", "--sync", "1", "2", "mouseup", "1"}),
         touch},
        {"released outside the window",
         at(centre, {"mousedown", "1", "mousemove", "--sync", std::to_string(picture->right() + 60), std::to_string(centre.y()), "mouseup", "1"}),
         touch},
        // By the picture's edge, where the phone's own edge gestures begin, a click is one tap.
        {"by the edge", at(QPoint(picture->left() + 8, centre.y()), {"click", "1"}), {1}},
    };
    for (const auto& c : cases) EXPECT_EQ(opsOf(c.gesture), c.want) << c.name;

    // With the tray menu open over the picture's middle, on the part it leaves; then once the menu
    // has gone, and after a click on the desktop took the pointer elsewhere.
    ASSERT_TRUE(test::openMenuAndWaitFor(*desk.tray, desk.xdo, desk.a11y, desk.app().pid(), [](const Node& n) {
        return n.role == "push button" && n.name.starts_with("Pixel 8");
    }, 10));
    EXPECT_EQ(opsOf(at(QPoint(picture->left() + 60, centre.y() - 40), {"click", "1"})), touch) << "while the menu is open";
    EXPECT_EQ(opsOf(at(QPoint(5, desk.display.height() - 10), {"click", "1", "mousemove", "--sync", std::to_string(centre.x()),
                                                                std::to_string(centre.y()), "click", "1"})),
              touch)
        << "after a click on the desktop";
    EXPECT_TRUE(app->terminate());
}

}  // namespace mirror_clicks_app_test
}  // namespace tandril
