// The built helper's window on a private X server: a device streams H.264, the test clicks, drags,
// right-clicks, scrolls and types with the X server's own input, and reads the input commands the
// helper sends on the lane; screenshots show where the picture lies.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <chrono>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <tuple>

#include "MirrorHarness.h"
#include "mirror/input/MirrorInput.h"
#include "mirror/window/MirrorWindowRules.h"
#include "platform/crypto/Crypto.h"
#include "support/Facility.h"
#include "support/Wait.h"
#include "support/ThreadStacks.h"
#include "support/XServer.h"
#include "support/app/AccessibilityBus.h"
#include "support/app/VirtualDisplay.h"
#include "support/dbus/PrivateBus.h"
#include "support/flow/FakeInput.h"
#include "support/mirror/FakeLogind.h"
#include "support/media/MediaEncoders.h"
#include "support/mirror/MirrorDevice.h"
#include "support/mirror/MirrorWindowScene.h"

using namespace tandril;
using namespace tandril::test;
namespace media = tandril::testing::media;

namespace window_end_to_end_test {

Bytes secret() { return Bytes(32, 0x5A); }

bool xdotool(const VirtualDisplay& display, std::vector<std::string> arguments) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/xdotool";
    options.arguments = std::move(arguments);
    options.environment.set["DISPLAY"] = display.name();
    auto child = process::ChildProcess::spawn(options);
    const auto status = child->wait(uptimeNow() + 20);
    return status && status->success();
}

// A tool's standard output, or none when it fails.
std::optional<std::string> toolOutput(const std::string& displayName, const std::string& tool, std::vector<std::string> arguments) {
    process::SpawnOptions options;
    options.executable = tool;
    options.arguments = std::move(arguments);
    options.environment.set["DISPLAY"] = displayName;
    options.output = process::StandardOutput::pipeSeparate;
    const auto result = process::run(options, 1 << 16, 20, 2);
    if (result.outcome != process::RunResult::Outcome::finished || !result.exit || !result.exit->success()) return std::nullopt;
    return result.output;
}
std::optional<std::string> toolOutput(const VirtualDisplay& display, const std::string& tool, std::vector<std::string> arguments) {
    return toolOutput(display.name(), tool, std::move(arguments));
}

// Whether a window manager owns the screen's check window within twenty seconds.
bool windowManagerRuns(const VirtualDisplay& display) {
    return waitUntil([&] {
        const auto owner = toolOutput(display, "/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return owner && owner->find("window id") != std::string::npos;
    }, 20);
}

// The mirror window's X id, found by its title; empty when none is shown.
std::string mirrorWindowId(const VirtualDisplay& display) {
    const auto ids = toolOutput(display, "/usr/bin/xdotool",
                                {"search", "--onlyvisible", "--name", mirror::mirrorWindowTitle(true, std::string("Pixel\n7"))});
    return ids && !ids->empty() ? ids->substr(0, ids->find('\n')) : std::string();
}

// Whether a window manager started after the window was shown has taken it over within twenty
// seconds: it names the window's state (WM_STATE) once it manages it. Until then it passes over
// what is asked of the window, and its reparenting unmaps and maps the window, which a wait for
// the window to go from the screen takes for a minimise.
bool windowManaged(const VirtualDisplay& display, const std::string& id) {
    return waitUntil([&] {
        const auto state = toolOutput(display, "/usr/bin/xprop", {"-id", id, "WM_STATE"});
        return state && state->find("window state:") != std::string::npos;
    }, 20);
}

// Whether the window has the keyboard within twenty seconds (the helper takes it on a click, once
// it has read the click).
bool hasKeyboard(const VirtualDisplay& display, const std::string& id) {
    return waitUntil([&] {
        const auto focused = toolOutput(display, "/usr/bin/xdotool", {"getwindowfocus", "-f"});
        return focused && focused->substr(0, focused->find('\n')) == id;
    }, 20);
}

using test::redArea;

struct Command {
    std::uint32_t epoch = 0;
    std::uint8_t op = 0;
    Bytes body;
};

// The next input command from the helper, skipping the lane's other frames.
std::optional<Command> nextCommandFrom(MirrorDevice& device, Seconds timeout = 10) {
    const Seconds deadline = uptimeNow() + timeout;
    while (uptimeNow() < deadline) {
        auto frame = device.receive(std::max(0.1, deadline - uptimeNow()));
        if (!frame) continue;
        if (frame->size() < 7 || (*frame)[0] != 0x76) continue;
        Command command;
        command.epoch = (std::uint32_t((*frame)[2]) << 24) | (std::uint32_t((*frame)[3]) << 16) |
                        (std::uint32_t((*frame)[4]) << 8) | (*frame)[5];
        command.op = (*frame)[6];
        command.body.assign(frame->begin() + 7, frame->end());
        return command;
    }
    return std::nullopt;
}

std::uint16_t u16(const Bytes& body, std::size_t at) { return static_cast<std::uint16_t>((body[at] << 8) | body[at + 1]); }

// A phone stand-in connected to the helper's port and past its hello; none, and a failure, when
// either does not come.
template <typename Helper>
std::unique_ptr<MirrorDevice> greetedPhone(const Helper& helper) {
    const auto port = helper->listeningPort();
    if (port == 0) {
        ADD_FAILURE() << "the helper does not listen: " << helper->transcript();
        return nullptr;
    }
    auto device = MirrorDevice::connect(port, secret());
    if (!device || !device->send(Bytes{0x70, 0x01}) || !device->awaitFrame(Bytes{0x71, 0x01})) {
        ADD_FAILURE() << "the helper did not answer the phone's hello: " << helper->transcript();
        return nullptr;
    }
    return device;
}

class MirrorWindowSession : public ::testing::Test {
protected:
    void SetUp() override {
        display = std::make_unique<VirtualDisplay>(1280, 800);
        helper = MirrorHelperProcess::managed(
            secret(), {{"DISPLAY", display->name()}, {"CORVANE_DEVICE_LABEL", "Pixel\n7"}, {"QT_QPA_PLATFORM", "xcb"}});
        const auto port = helper->listeningPort();
        ASSERT_NE(port, 0) << helper->transcript();
        device = MirrorDevice::connect(port, secret());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
        ASSERT_TRUE(device->awaitFrame(Bytes{0x71, 0x01}));
        media::H264Options options;
        options.width = 240;
        options.height = 320;
        options.frames = 3;
        options.painter = [](int, int, int) { return media::Rgb{230, 20, 20}; };
        ASSERT_TRUE(device->send(MirrorDevice::inputCapability(1, 9, 240, 320)));
        ASSERT_TRUE(device->send(Bytes{0x7C, 0x01, 0x41}));  // keys and the pointer stream
        ASSERT_TRUE(device->send(MirrorDevice::streamConfiguration(240, 320)));
        std::uint64_t pts = 0;
        for (const auto& unit : media::encodeH264(options)) ASSERT_TRUE(device->send(MirrorDevice::accessUnit(pts += 33333, unit.annexB)));
        ASSERT_TRUE(waitUntil([&] { return (picture = redArea(display->screenshot())).has_value() && picture->height() > 600; }, 20))
            << helper->transcript();
        // Wait for the first frame's placement to settle (the window takes its first frame then).
        ASSERT_TRUE(waitUntil([&] {
            auto again = redArea(display->screenshot());
            const bool same = again && *again == *picture;
            picture = again;
            return same;
        }, 10));
    }

    std::optional<Command> nextCommand(Seconds timeout = 10) {
        if (pending.empty()) return nextCommandFrom(*device, timeout);
        Command command = pending.front();
        pending.pop_front();
        return command;
    }

    // The press a click streams. A first click may only give the window the keyboard, so a click
    // that streams nothing is made again; it waits long enough for one that streams late on a busy
    // machine. Once a click was made again, the earlier one may still stream after all: what comes
    // until the lane has been quiet for 3 s is read, and only the returned press's release is kept
    // for the test to read next.
    std::optional<Command> clickUntilPressed(const std::vector<std::string>& click) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!xdotool(*display, click)) return std::nullopt;
            auto command = nextCommand(10);
            while (command && command->op != 10) command = nextCommand(10);
            if (!command) continue;
            if (attempt > 0) {
                std::optional<Command> release;
                while (auto late = nextCommandFrom(*device, 3))
                    if (late->op == 12 && !release) release = late;
                if (release) pending.push_back(*release);
            }
            return command;
        }
        return std::nullopt;
    }

    // Streams a red picture of another shape; true once the window shows it at that shape and has
    // stopped moving.
    bool streamAtShape(int width, int height) {
        media::H264Options options;
        options.width = width;
        options.height = height;
        options.frames = 3;
        options.painter = [](int, int, int) { return media::Rgb{230, 20, 20}; };
        if (!device->send(MirrorDevice::streamConfiguration(std::uint16_t(width), std::uint16_t(height)))) return false;
        std::uint64_t pts = 1000000;
        for (const auto& unit : media::encodeH264(options))
            if (!device->send(MirrorDevice::accessUnit(pts += 33333, unit.annexB))) return false;
        return waitUntil([&] {
            auto again = redArea(display->screenshot());
            const bool settled = again && picture && *again == *picture &&
                                 std::abs(double(again->width()) / again->height() - double(width) / height) < 0.03;
            picture = again;
            return settled;
        }, 20);
    }

    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<MirrorHelperProcess> helper;
    std::unique_ptr<MirrorDevice> device;
    std::optional<QRect> picture;
    std::deque<Command> pending;  // read already, for nextCommand to hand out first
};

TEST_F(MirrorWindowSession, PictureFillsTheWindowAndPointerKeysAndWheelReachTheDevice) {
    // The first frame is the source's shape at most 800 points high, centred on the screen.
    EXPECT_NEAR(double(picture->width()) / picture->height(), 240.0 / 320.0, 0.02);
    EXPECT_NEAR(picture->center().x(), 640, 4);
    EXPECT_NEAR(picture->center().y(), 400, 4);
    const QPoint centre = picture->center();
    auto at = [&](double fx, double fy) {
        return std::vector<std::string>{"mousemove", "--sync", std::to_string(int(picture->left() + fx * picture->width())),
                                        std::to_string(int(picture->top() + fy * picture->height()))};
    };
    auto args = at(0.5, 0.5);
    args.insert(args.end(), {"click", "1"});
    const auto down = clickUntilPressed(args);
    ASSERT_TRUE(down) << (helper->drain(1), helper->transcript());
    EXPECT_EQ(down->epoch, 9u);
    EXPECT_NEAR(u16(down->body, 0), 32768, 700);
    EXPECT_NEAR(u16(down->body, 2), 32768, 700);
    auto up = nextCommand();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->op, 12);

    // A drag streams moves and ends at the release, pulled onto the picture's edge.
    auto drag = at(0.5, 0.3);
    drag.insert(drag.end(), {"mousedown", "1"});
    ASSERT_TRUE(xdotool(*display, drag));
    auto pressed = nextCommand();
    ASSERT_TRUE(pressed && pressed->op == 10);
    auto move = at(0.5, 0.6);
    move.insert(move.end(), {"sleep", "0.1"});
    auto off = std::vector<std::string>{"mousemove", "--sync", std::to_string(centre.x()), "790", "mouseup", "1"};
    move.insert(move.end(), off.begin(), off.end());
    ASSERT_TRUE(xdotool(*display, move));
    std::optional<Command> last;
    int moves = 0;
    while (auto command = nextCommand(5)) {
        if (command->op == 11) ++moves;
        last = command;
        if (command->op == 12) break;
    }
    ASSERT_TRUE(last && last->op == 12);
    EXPECT_GE(moves, 1);
    EXPECT_EQ(u16(last->body, 2), 65535);  // released below the picture: its bottom edge

    // A right click is a long press at the release point, sent whole.
    auto right = at(0.25, 0.25);
    right.insert(right.end(), {"click", "3"});
    ASSERT_TRUE(xdotool(*display, right));
    auto secondary = nextCommand();
    ASSERT_TRUE(secondary);
    EXPECT_EQ(secondary->op, 1);
    EXPECT_EQ(u16(secondary->body, 4), 600);

    // The wheel without pixel deltas counts lines.
    auto wheel = at(0.5, 0.5);
    wheel.insert(wheel.end(), {"click", "5"});
    ASSERT_TRUE(xdotool(*display, wheel));
    auto scroll = nextCommand();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->op, 3);
    EXPECT_LT(static_cast<std::int16_t>(u16(scroll->body, 6)), 0);

    // Typed text, Return as the Android Enter key, and Escape as Back.
    ASSERT_TRUE(xdotool(*display, {"type", "--delay", "50", "a"}));
    auto text = nextCommand();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->op, 4);
    EXPECT_EQ(text->body, (Bytes{'a'}));
    ASSERT_TRUE(xdotool(*display, {"key", "Return"}));
    auto enter = nextCommand();
    ASSERT_TRUE(enter);
    EXPECT_EQ(enter->op, 8);
    EXPECT_EQ(enter->body, (Bytes{0, 66, 0}));
    ASSERT_TRUE(xdotool(*display, {"key", "Escape"}));
    auto back = nextCommand();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->op, 6);
    EXPECT_EQ(back->body, (Bytes{1}));
    // Ctrl+A is the device's select all; Ctrl+Shift+R its recent apps.
    ASSERT_TRUE(xdotool(*display, {"key", "ctrl+a"}));
    auto all = nextCommand();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->op, 9);
    EXPECT_EQ(all->body, (Bytes{4}));
    ASSERT_TRUE(xdotool(*display, {"key", "ctrl+shift+r"}));
    auto recents = nextCommand();
    ASSERT_TRUE(recents);
    EXPECT_EQ(recents->op, 6);
    EXPECT_EQ(recents->body, (Bytes{3}));
}

// Each click of the real pointer is one touch on the phone: one press and one release, with or
// without a window manager between the pointer and the window.
TEST_F(MirrorWindowSession, OneClickIsOneTouchDownAndOneTouchUp) {
    for (const bool managedByWm : {false, true}) {
        SCOPED_TRACE(managedByWm ? "openbox" : "no window manager");
        std::unique_ptr<process::ChildProcess> openbox;
        if (managedByWm) {
            std::string whyNot;
            openbox = startOpenbox(display->name(), whyNot);
            ASSERT_NE(openbox, nullptr) << whyNot;
            ASSERT_TRUE(windowManagerRuns(*display));
            ASSERT_TRUE(windowManaged(*display, mirrorWindowId(*display)));
            // The window manager may place the window as it takes it over.
            std::optional<QRect> settled;
            ASSERT_TRUE(waitUntil([&] {
                auto again = redArea(display->screenshot());
                const bool same = again && settled && *again == *settled;
                settled = again;
                return same;
            }, 10));
            picture = settled;
        }
        const QPoint centre = picture->center();
        const std::vector<std::string> click{"mousemove", "--sync", std::to_string(centre.x()),
                                             std::to_string(centre.y()), "click", "1"};
        const auto down = clickUntilPressed(click);
        ASSERT_TRUE(down) << (helper->drain(1), helper->transcript());
        // Then a double click, then a wheel turn that marks the end of what the clicks sent.
        ASSERT_TRUE(xdotool(*display, {"click", "--repeat", "2", "--delay", "60", "1"}));
        ASSERT_TRUE(xdotool(*display, {"click", "5"}));
        std::vector<int> ops{down->op};
        for (;;) {
            auto command = nextCommand();
            ASSERT_TRUE(command) << "no wheel turn after the clicks " << ::testing::PrintToString(ops);
            ops.push_back(command->op);
            if (command->op == 3) break;
        }
        EXPECT_EQ(ops, (std::vector<int>{10, 12, 10, 12, 10, 12, 3}));
    }
}

TEST_F(MirrorWindowSession, ClosingTheManagedWindowAsksTheAppOnce) {
    auto args = std::vector<std::string>{"mousemove", "--sync", std::to_string(picture->center().x()),
                                         std::to_string(picture->center().y()), "click", "1"};
    ASSERT_TRUE(xdotool(*display, args));
    // The keys go to the window once the helper has read the click and taken the keyboard.
    ASSERT_TRUE(hasKeyboard(*display, mirrorWindowId(*display)));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(xdotool(*display, {"key", "ctrl+w"}));
    ASSERT_TRUE(helper->awaitLine("QVMIRROR close-request version=1")) << helper->transcript();
    // The window stays and the later presses say nothing more.
    auto count = [&](const std::string& line) {
        return static_cast<std::size_t>(std::count(helper->lines.begin(), helper->lines.end(), line));
    };
    ASSERT_TRUE(helper->awaitCount("QVMIRROR alive", count("QVMIRROR alive") + 2));
    EXPECT_EQ(count("QVMIRROR close-request version=1"), 1u);
    EXPECT_TRUE(redArea(display->screenshot()).has_value());
}

// Another client destroying the window outright (no close request) ends the session as a close
// does: the app is asked to stop the mirror, rather than a helper decoding for no window.
TEST_F(MirrorWindowSession, AWindowAnotherClientDestroysEndsAsACloseDoes) {
    const std::string id = mirrorWindowId(*display);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(xdotool(*display, {"windowclose", id}));
    EXPECT_TRUE(helper->awaitLine("QVMIRROR close-request version=1")) << helper->transcript();
}

// The W key pressed with Ctrl while the Russian group types (it gives a Cyrillic letter): the key's
// letter in the first group that types Latin letters closes the window, whether that group comes
// before the Russian one or after it.
TEST(MirrorWindowKeyboardLayout, CtrlWClosesByTheKeysPlaceUnderACyrillicLayout) {
    for (const char* layouts : {"us,ru", "ru,us"}) {
        SCOPED_TRACE(layouts);
        VirtualDisplay display(1280, 800);
        {
            process::SpawnOptions options;
            options.executable = "/usr/bin/setxkbmap";
            options.arguments = {"-display", display.name(), "-layout", layouts};
            auto child = process::ChildProcess::spawn(options);
            const auto status = child->wait(uptimeNow() + 20);
            ASSERT_TRUE(status && status->success());
        }
        // The test aid selects the Russian group each time the window becomes key.
        MirrorHelperProcess::Options options;
        options.arguments = {"--secret-stdin", "--qa-input-source", "Russian"};
        options.input = secret();
        options.environment = {{"CORVANE_PORT", "0"}, {"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"},
                               {"PELLION_QA_KEY_TRACE", "1"}};
        MirrorHelperProcess helper(options);
        ASSERT_NE(helper.listeningPort(), 0);
        test::FakeInput keyboard(display.name());
        constexpr unsigned control = 37, w = 25;  // the keys' places, as the keyboard sends them
        // The window has the keyboard once it shows; W's key with Ctrl, whatever it types now, closes.
        ASSERT_TRUE(waitUntil([&] {
            // Off the screen's centre, where the pointer starts (a move there would never be seen).
            xdotool(display, {"mousemove", "--sync", "600", "420", "click", "1"});
            keyboard.key(control, true);
            keyboard.key(w, true);
            keyboard.key(w, false);
            keyboard.key(control, false);
            return helper.awaitLine("QVMIRROR close-request version=1", 1);
        }, 30)) << (helper.drain(1), helper.transcript());
        EXPECT_TRUE(std::any_of(helper.lines.begin(), helper.lines.end(), [](const std::string& line) {
            return line == "QVMIRROR key-equivalent window key=1 code=13 flags=1048576";
        })) << helper.transcript();
    }
}

TEST_F(MirrorWindowSession, SplitLayoutOpensOnePaneWindowPerPaneAndTheirInputLandsInThePane) {
    // Two apps side by side.
    Bytes layout{0x78, 0x01, 0x00, 0x02};
    auto pane = [&](int left, int right, std::string_view label) {
        for (int v : {left, 0, right, 10000}) layout.push_back(static_cast<std::uint8_t>(v >> 8)), layout.push_back(static_cast<std::uint8_t>(v));
        layout.push_back(static_cast<std::uint8_t>(label.size()));
        layout.insert(layout.end(), label.begin(), label.end());
    };
    pane(0, 5000, "Left\nApp");
    pane(5000, 10000, "");
    ASSERT_TRUE(device->send(layout));
    // The split button is the toolbar's last item, at the top right while the pointer is over the window.
    const int x = picture->right() - 8 - 6 - 16, y = picture->top() + 8 + 18;
    ASSERT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string(picture->center().x()), std::to_string(picture->center().y())}));
    ASSERT_TRUE(waitUntil([&] {
        xdotool(*display, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
        return xdotool(*display, {"search", "--onlyvisible", "--name", "^Android App 2$"});
    }, 20)) << (helper->drain(1), helper->transcript());
    // The control characters of the device's label are gone from the title.
    EXPECT_TRUE(xdotool(*display, {"search", "--onlyvisible", "--name", "^LeftApp$"}));
    // Each half of the picture fills a window of its own, with a gap between them.
    std::optional<QRect> left, right;
    ASSERT_TRUE(waitUntil([&] {
        const QImage screen = display->screenshot();
        const int row = screen.height() / 2;
        int firstStart = -1, firstEnd = -1, secondStart = -1;
        for (int px = 0; px < screen.width(); ++px) {
            const QColor c = screen.pixelColor(px, row);
            const bool red = c.red() > 180 && c.green() < 80;
            if (red && firstStart < 0) firstStart = px;
            if (!red && firstStart >= 0 && firstEnd < 0) firstEnd = px;
            if (red && firstEnd >= 0 && secondStart < 0) secondStart = px;
        }
        if (secondStart < 0) return false;
        left = QRect(firstStart, row, firstEnd - firstStart, 1);
        right = QRect(secondStart, row, 1, 1);
        return true;
    }, 20));
    EXPECT_GE(right->left() - left->right(), 4);
    // A click in the right pane's middle lands in the middle of the device's right half.
    const int rx = right->left() + left->width() / 2;
    const auto down =
        clickUntilPressed({"mousemove", "--sync", std::to_string(rx), std::to_string(display->height() / 2), "click", "1"});
    ASSERT_TRUE(down);
    EXPECT_NEAR(u16(down->body, 0), 49152, 1500);
}

// The pane windows gather round where the main window stood: a landscape picture's panes, less
// tall than the screen, share the main window's middle.
TEST_F(MirrorWindowSession, PaneWindowsOpenCentredOnTheMainWindow) {
    ASSERT_TRUE(streamAtShape(480, 240)) << helper->transcript();
    const QRect main = *picture;
    Bytes layout{0x78, 0x01, 0x00, 0x02};
    for (const auto& [left, right, label] : {std::tuple{0, 5000, "One"}, std::tuple{5000, 10000, "Two"}}) {
        for (int v : {left, 0, right, 10000}) layout.push_back(static_cast<std::uint8_t>(v >> 8)), layout.push_back(static_cast<std::uint8_t>(v));
        layout.push_back(3);
        layout.insert(layout.end(), label, label + 3);
    }
    ASSERT_TRUE(device->send(layout));
    const int x = main.right() - 8 - 6 - 16, y = main.top() + 8 + 18;  // the split button
    ASSERT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string(main.center().x()), std::to_string(main.center().y())}));
    ASSERT_TRUE(waitUntil([&] {
        xdotool(*display, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
        return xdotool(*display, {"search", "--onlyvisible", "--name", "^Two$"});
    }, 20)) << (helper->drain(1), helper->transcript());
    // Both panes on the screen and still, the main window gone.
    std::optional<QRect> panes;
    ASSERT_TRUE(waitUntil([&] {
        auto again = redArea(display->screenshot());
        const bool settled = again && panes && *again == *panes && mirrorWindowId(*display).empty();
        panes = again;
        return settled;
    }, 20));
    ASSERT_LT(panes->height(), display->height() - 100) << "the panes must leave room above and below";
    EXPECT_NEAR(panes->center().y(), main.center().y(), 4) << "main " << main.top() << "-" << main.bottom() << ", panes "
                                                           << panes->top() << "-" << panes->bottom();
}

// Ctrl+` gives the next pane's window the keyboard, Ctrl+Shift+` the one before, round the ends.
TEST_F(MirrorWindowSession, CtrlBacktickCyclesThroughThePaneWindowsBothWays) {
    Bytes layout{0x78, 0x01, 0x00, 0x03};
    const std::pair<int, std::string_view> panes[] = {{0, "One"}, {3333, "Two"}, {6667, "Three"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const int left = panes[i].first, right = i + 1 < 3 ? panes[i + 1].first : 10000;
        for (int v : {left, 0, right, 10000}) layout.push_back(static_cast<std::uint8_t>(v >> 8)), layout.push_back(static_cast<std::uint8_t>(v));
        layout.push_back(static_cast<std::uint8_t>(panes[i].second.size()));
        layout.insert(layout.end(), panes[i].second.begin(), panes[i].second.end());
    }
    ASSERT_TRUE(device->send(layout));
    const int x = picture->right() - 8 - 6 - 16, y = picture->top() + 8 + 18;  // the split button
    ASSERT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string(picture->center().x()), std::to_string(picture->center().y())}));
    ASSERT_TRUE(waitUntil([&] {
        xdotool(*display, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
        return xdotool(*display, {"search", "--onlyvisible", "--name", "^Three$"});
    }, 20)) << (helper->drain(1), helper->transcript());
    std::map<std::string, std::string> ids;
    for (const auto& [at, title] : panes) {
        const auto found = toolOutput(*display, "/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + std::string(title) + "$"});
        ASSERT_TRUE(found && !found->empty()) << title;
        ids[std::string(title)] = found->substr(0, found->find('\n'));
    }
    ASSERT_TRUE(xdotool(*display, {"windowfocus", "--sync", ids["One"]}));
    ASSERT_TRUE(hasKeyboard(*display, ids["One"]));
    const std::pair<const char*, const char*> steps[] = {
        {"ctrl+grave", "Two"}, {"ctrl+shift+grave", "One"}, {"ctrl+shift+grave", "Three"}, {"ctrl+grave", "One"}};
    for (const auto& [keys, next] : steps) {
        SCOPED_TRACE(std::string(keys) + " to " + next);
        ASSERT_TRUE(xdotool(*display, {"key", keys}));
        ASSERT_TRUE(hasKeyboard(*display, ids[next])) << (helper->drain(1), helper->transcript());
    }
}

// A later stream of another shape keeps the window's height where the screen has room for its
// new shape, narrows it to the screen where not, and moves it only as far as it takes to stay on it.
TEST_F(MirrorWindowSession, ALaterStreamOfAnotherShapeKeepsTheWindowOnTheScreen) {
    const QRect first = *picture;
    auto stream = [&](int width, int height) { return streamAtShape(width, height); };
    ASSERT_TRUE(stream(320, 240)) << helper->transcript();
    EXPECT_NEAR(picture->height(), first.height(), 4);
    EXPECT_NEAR(picture->top(), first.top(), 4);
    EXPECT_GE(picture->left(), 0);
    EXPECT_LE(picture->right(), display->width() - 1);
    EXPECT_GT(picture->right(), first.right()) << "it grew to the right of where it was";

    // Four times as wide as high: the screen's width decides, and the window goes to its left edge.
    ASSERT_TRUE(stream(1600, 400)) << helper->transcript();
    EXPECT_NEAR(picture->width(), display->width(), 4);
    EXPECT_NEAR(picture->height(), display->width() / 4, 4);
    EXPECT_NEAR(picture->left(), 0, 2);
}

// While the panes are open, a layout of as many panes names them anew in their windows; a report
// that cannot be read closes them and brings the main window back, and so does a layout the phone
// cannot split for panes opened again.
TEST_F(MirrorWindowSession, PaneWindowsFollowTheLayoutsThePhoneReportsAfterThem) {
    auto layout = [](const std::vector<std::pair<int, std::string_view>>& panes) {
        Bytes frame{0x78, 0x01, 0x00, static_cast<std::uint8_t>(panes.size())};
        for (std::size_t i = 0; i < panes.size(); ++i) {
            const int left = panes[i].first, right = i + 1 < panes.size() ? panes[i + 1].first : 10000;
            for (int v : {left, 0, right, 10000}) frame.push_back(static_cast<std::uint8_t>(v >> 8)), frame.push_back(static_cast<std::uint8_t>(v));
            frame.push_back(static_cast<std::uint8_t>(panes[i].second.size()));
            frame.insert(frame.end(), panes[i].second.begin(), panes[i].second.end());
        }
        return frame;
    };
    // A pane by its title; the main window by the device's name in its own.
    const std::string mainTitle = "the main window";
    auto shown = [&](const std::string& title) {
        if (title == mainTitle) return !mirrorWindowId(*display).empty();
        return xdotool(*display, {"search", "--onlyvisible", "--name", "^" + title + "$"});
    };
    auto becomes = [&](const std::string& title, bool visible) {
        return waitUntil([&] { return shown(title) == visible; }, 20);
    };
    // The split button, at the top right while the pointer is over the window.
    auto split = [&](const std::string& awaited) {
        const int x = picture->right() - 8 - 6 - 16, y = picture->top() + 8 + 18;
        if (!xdotool(*display, {"mousemove", "--sync", std::to_string(picture->center().x()), std::to_string(picture->center().y())}))
            return false;
        return waitUntil([&] {
            xdotool(*display, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
            return shown(awaited);
        }, 20);
    };
    ASSERT_TRUE(device->send(layout({{0, "One"}, {5000, "Two"}})));
    ASSERT_TRUE(split("Two")) << (helper->drain(1), helper->transcript());
    ASSERT_TRUE(becomes(mainTitle, false));

    ASSERT_TRUE(device->send(layout({{0, "Mail"}, {6000, "Maps"}})));
    EXPECT_TRUE(becomes("Maps", true)) << (helper->drain(1), helper->transcript());
    EXPECT_TRUE(shown("Mail"));
    EXPECT_FALSE(shown("Two"));

    ASSERT_TRUE(device->send(Bytes{0x78, 0x01, 0x02, 0x00}));  // unreadable: the layout is unknown again
    EXPECT_TRUE(becomes(mainTitle, true)) << (helper->drain(1), helper->transcript());
    EXPECT_TRUE(becomes("Maps", false));
    EXPECT_FALSE(shown("Mail"));

    ASSERT_TRUE(device->send(layout({{0, "Notes"}, {5000, "Files"}})));
    ASSERT_TRUE(split("Files")) << (helper->drain(1), helper->transcript());
    ASSERT_TRUE(becomes(mainTitle, false));
    ASSERT_TRUE(device->send(layout({})));  // no longer in split screen
    EXPECT_TRUE(becomes(mainTitle, true)) << (helper->drain(1), helper->transcript());
    EXPECT_TRUE(becomes("Files", false));
    EXPECT_FALSE(shown("Notes"));
}

// The drag strip moves the window: by the window manager when one runs, by the window itself
// when none does. Under a window manager the picture's shape and its largest size on the screen also
// travel in the size hints.
TEST_F(MirrorWindowSession, DragStripMovesTheWindowWithOrWithoutAWindowManager) {
    for (const bool managedByWm : {false, true}) {
        SCOPED_TRACE(managedByWm ? "openbox" : "no window manager");
        std::unique_ptr<process::ChildProcess> openbox;
        if (managedByWm) {
            std::string whyNot;
            openbox = startOpenbox(display->name(), whyNot);
            ASSERT_NE(openbox, nullptr) << whyNot;
            ASSERT_TRUE(windowManagerRuns(*display));
            ASSERT_TRUE(windowManaged(*display, mirrorWindowId(*display)));
        }
        // Settled: a window manager may place the window as it takes it over, and again after
        // the window has looked still for a moment; it counts as settled once unmoved for 0.5 s.
        std::optional<QRect> settled = redArea(display->screenshot());
        auto stillSince = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil([&] {
            auto again = redArea(display->screenshot());
            const auto now = std::chrono::steady_clock::now();
            if (!again || !settled || *again != *settled) stillSince = now;
            settled = again;
            return settled && now - stillSince >= std::chrono::milliseconds(500);
        }, 10));
        const QRect before = *settled;
        const int x = before.center().x(), y = before.top() + 10;  // in the top strip, clear of the buttons and the capsule
        ASSERT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "mousedown", "1"}));
        // A person's hand goes on once the window follows it: the first step is seen to take the
        // window along before the rest come, so the button is still down when the move begins. A
        // window manager moves the window at the pointer's next motion once it holds the move, so
        // the hand stirs by a pixel while it waits.
        ASSERT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string(x - 20), std::to_string(y + 12)}));
        std::optional<QRect> following;
        int stir = 0;
        EXPECT_TRUE(waitUntil([&] {
            (void)xdotool(*display, {"mousemove", "--sync", std::to_string(x - 20 - (++stir % 2)), std::to_string(y + 12)});
            following = redArea(display->screenshot());
            return following && std::abs(following->left() - (before.left() - 20)) <= 4 && std::abs(following->top() - (before.top() + 12)) <= 4;
        }, 10)) << "the window did not follow the first step of the drag: from " << before.left() << "," << before.top()
                << " to " << (following ? following->left() : -1) << "," << (following ? following->top() : -1)
                << helper->transcript();
        for (int step = 2; step <= 5; ++step)
            ASSERT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string(x - 20 * step), std::to_string(y + 12 * step)}));
        ASSERT_TRUE(xdotool(*display, {"mouseup", "1"}));
        std::optional<QRect> after;
        EXPECT_TRUE(waitUntil([&] {
            after = redArea(display->screenshot());
            return after && std::abs(after->left() - (before.left() - 100)) <= 4 && std::abs(after->top() - (before.top() + 60)) <= 4;
        }, 10)) << "from " << before.left() << "," << before.top() << " moved to " << (after ? after->left() : -1) << "," << (after ? after->top() : -1) << helper->transcript();

        if (!managedByWm) {
            // A quick drag whose one motion is the one that starts the move still takes the window along.
            ASSERT_TRUE(after.has_value());
            const QRect from = *after;
            const int qx = from.center().x(), qy = from.top() + 10;
            ASSERT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string(qx), std::to_string(qy), "mousedown", "1"}));
            ASSERT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string(qx + 50), std::to_string(qy + 30)}));
            ASSERT_TRUE(xdotool(*display, {"mouseup", "1"}));
            std::optional<QRect> jumped;
            EXPECT_TRUE(waitUntil([&] {
                jumped = redArea(display->screenshot());
                return jumped && std::abs(jumped->left() - (from.left() + 50)) <= 4 && std::abs(jumped->top() - (from.top() + 30)) <= 4;
            }, 10)) << "from " << from.left() << "," << from.top() << " moved to " << (jumped ? jumped->left() : -1) << ","
                    << (jumped ? jumped->top() : -1);
        }

        if (managedByWm) {
            const std::string id = mirrorWindowId(*display);
            ASSERT_FALSE(id.empty());
            const auto hints = toolOutput(*display, "/usr/bin/xprop", {"-id", id, "WM_NORMAL_HINTS"});
            ASSERT_TRUE(hints.has_value());
            EXPECT_NE(hints->find("minimum aspect ratio: 240/320"), std::string::npos) << *hints;
            EXPECT_NE(hints->find("maximum aspect ratio: 240/320"), std::string::npos) << *hints;
            // The largest window of that shape on the 1280 x 800 screen.
            EXPECT_NE(hints->find("program specified maximum size: 600 by 800"), std::string::npos) << *hints;
        }
    }
}

// A double click on the drag strip zooms the window, and another brings it back to its size.
TEST_F(MirrorWindowSession, ADoubleClickOnTheDragStripZoomsAndRestoresTheWindow) {
    std::string whyNot;
    const auto openbox = startOpenbox(display->name(), whyNot);
    ASSERT_NE(openbox, nullptr) << whyNot;
    ASSERT_TRUE(windowManagerRuns(*display));
    const std::string id = mirrorWindowId(*display);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(windowManaged(*display, id));
    const auto maximised = [&] {
        const auto state = toolOutput(*display, "/usr/bin/xprop", {"-id", id, "_NET_WM_STATE"});
        return state && state->find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
               state->find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    };
    ASSERT_FALSE(maximised());
    for (const bool zoomed : {true, false}) {
        SCOPED_TRACE(zoomed ? "zoom" : "restore");
        // The strip's place on the screen now: zoomed, the window is elsewhere.
        std::optional<QRect> at;
        ASSERT_TRUE(waitUntil([&] { return (at = redArea(display->screenshot())).has_value(); }, 10));
        ASSERT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string(at->center().x()), std::to_string(at->top() + 10),
                                       "click", "--repeat", "2", "--delay", "60", "1"}));
        EXPECT_TRUE(waitUntil([&] { return maximised() == zoomed; }, 10)) << helper->transcript();
    }
}

// Minimising the window pauses the phone's sound until the window comes back; the phone's own
// sound switch is left alone.
TEST_F(MirrorWindowSession, MinimisingMutesAndRestoringPlaysAgain) {
    ASSERT_TRUE(device->send(Bytes{0x7A, 0x01, 0x03, 0x02, 0x00, 0x00, 0xBB, 0x80}));  // an AAC offer
    ASSERT_TRUE(device->awaitFrame(Bytes{0x7B, 0x01, 0x01, 0x02}, 10)) << helper->transcript();
    std::string whyNot;
    const auto openbox = startOpenbox(display->name(), whyNot);
    ASSERT_NE(openbox, nullptr) << whyNot;
    ASSERT_TRUE(windowManagerRuns(*display));
    const std::string id = mirrorWindowId(*display);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(windowManaged(*display, id));

    ASSERT_TRUE(xdotool(*display, {"windowminimize", "--sync", id}));
    EXPECT_TRUE(device->awaitFrame(Bytes{0x7B, 0x01, 0x00, 0x00}, 10)) << helper->transcript();
    ASSERT_TRUE(xdotool(*display, {"windowactivate", "--sync", id}));
    EXPECT_TRUE(device->awaitFrame(Bytes{0x7B, 0x01, 0x01, 0x02}, 10)) << helper->transcript();
    EXPECT_TRUE(std::find(device->seen.begin(), device->seen.end(), Bytes{0x7B, 0x02, 0x00, 0x00}) == device->seen.end());
}

// While a phone is mirrored in a window on the screen, the helper keeps the screen from going idle
// through the session manager; a minimised window, or the phone gone, lets it rest again.
TEST(MirrorWindowDisplayAwake, TheScreenStaysAwakeWhileAMirroredPhoneIsOnTheScreen) {
    VirtualDisplay display(1280, 800);
    PrivateBus bus;
    FakeLogind logind(bus.address());
    const auto helper = MirrorHelperProcess::managed(
        secret(), {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()},
                   {"CORVANE_DEVICE_LABEL", "Pixel\n7"}});
    const auto port = helper->listeningPort();
    ASSERT_NE(port, 0) << helper->transcript();
    std::string whyNot;
    const auto openbox = startOpenbox(display.name(), whyNot);
    ASSERT_NE(openbox, nullptr) << whyNot;
    ASSERT_TRUE(windowManagerRuns(display));
    // The window's checks run with each alive line: two of them with no phone hold nothing.
    const std::size_t alive = static_cast<std::size_t>(std::count(helper->lines.begin(), helper->lines.end(), "QVMIRROR alive"));
    ASSERT_TRUE(helper->awaitCount("QVMIRROR alive", alive + 2));
    EXPECT_TRUE(logind.inhibitors().empty()) << "held with no phone";

    auto device = MirrorDevice::connect(port, secret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(logind.awaitInhibitors(1)) << helper->transcript();
    const auto held = logind.inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.front().what, "idle");
    EXPECT_EQ(held.front().pid, static_cast<std::uint32_t>(helper->child->pid()));

    const std::string id = mirrorWindowId(display);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(windowManaged(display, id));
    ASSERT_TRUE(xdotool(display, {"windowminimize", "--sync", id}));
    EXPECT_TRUE(logind.awaitInhibitors(0)) << "held for a minimised window";
    ASSERT_TRUE(xdotool(display, {"windowactivate", "--sync", id}));
    EXPECT_TRUE(logind.awaitInhibitors(1)) << "not held again for the window brought back";
    device.reset();
    EXPECT_TRUE(logind.awaitInhibitors(0)) << "held after the phone left";
}

// A screen reader finds the window buttons of the built helper's window as buttons with their names,
// also while they are faded out with the pointer elsewhere.
TEST(MirrorWindowAccessibility, WindowButtonsAreNamedPushButtons) {
    VirtualDisplay display(1280, 800);
    AccessibilityBus bus(display.name());
    auto environment = bus.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    const auto helper = MirrorHelperProcess::managed(secret(), environment);
    ASSERT_NE(helper->listeningPort(), 0) << helper->transcript();
    const int pid = helper->child->pid();
    for (const std::string name : {"Close", "Minimize", "Zoom"}) {
        const auto node = bus.waitFor(pid, [&](const AccessibilityBus::Node& n) { return n.name == name; }, 30);
        ASSERT_TRUE(node.has_value()) << "no accessible object named " << name;
        EXPECT_EQ(node->role, "push button") << name;
    }
}

// The chrome's toolbar as a screen reader presses it: Back, Home and Recent Apps reach the phone as
// its navigation, and the sound button stops the phone's sound and starts it again.
TEST(MirrorWindowAccessibility, TheToolbarsButtonsSteerThePhoneAndSwitchItsSound) {
    VirtualDisplay display(1280, 800);
    AccessibilityBus bus(display.name());
    auto environment = bus.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    const auto helper = MirrorHelperProcess::managed(secret(), environment);
    auto device = greetedPhone(helper);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->send(MirrorDevice::inputCapability(1, 9, 240, 320)));
    ASSERT_TRUE(device->send(Bytes{0x7C, 0x01, 0x41}));
    ASSERT_TRUE(device->send(MirrorDevice::streamConfiguration(240, 320)));
    ASSERT_TRUE(device->send(Bytes{0x7A, 0x01, 0x03, 0x02, 0x00, 0x00, 0xBB, 0x80}));  // an AAC offer
    ASSERT_TRUE(device->awaitFrame(Bytes{0x7B, 0x01, 0x01, 0x02}, 10)) << helper->transcript();
    const int pid = helper->child->pid();
    auto press = [&](const std::string& name) {
        const auto named = [&](const AccessibilityBus::Node& node) { return node.name == name && node.role == "push button"; };
        return bus.waitFor(pid, named, 30).has_value() && bus.press(pid, named);
    };
    const std::pair<const char*, std::uint8_t> buttons[] = {{"Back", 1}, {"Home", 2}, {"Recent Apps", 3}};
    for (const auto& [name, action] : buttons) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(press(name)) << helper->transcript();
        const auto command = nextCommandFrom(*device, 10);
        ASSERT_TRUE(command) << helper->transcript();
        EXPECT_EQ(command->epoch, 9u);
        EXPECT_EQ(command->op, 6);
        EXPECT_EQ(command->body, Bytes{action});
    }
    ASSERT_TRUE(press("Mute")) << helper->transcript();
    EXPECT_TRUE(device->awaitFrame(Bytes{0x7B, 0x01, 0x00, 0x00}, 10)) << helper->transcript();
    ASSERT_TRUE(press("Unmute")) << helper->transcript();
    EXPECT_TRUE(device->awaitFrame(Bytes{0x7B, 0x01, 0x01, 0x02}, 10)) << helper->transcript();
    // The phone's own sound switch turned off: the button offers the sound again, and turns the
    // phone's switch back on with it.
    ASSERT_TRUE(device->send(Bytes{0x7A, 0x02, 0x00, 0x00}));
    ASSERT_TRUE(press("Unmute")) << helper->transcript();
    EXPECT_TRUE(device->awaitFrame(Bytes{0x7B, 0x02, 0x01, 0x00}, 10)) << helper->transcript();
}

// A preview of the window says so in its status row and takes no phone.
TEST(MirrorWindowAccessibility, APreviewSaysSoAndListensForNoPhone) {
    VirtualDisplay display(1280, 800);
    AccessibilityBus bus(display.name());
    auto environment = bus.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment["CORVANE_UI_PREVIEW"] = "1";
    const auto helper = MirrorHelperProcess::managed(secret(), environment);
    const auto preview = [](const AccessibilityBus::Node& node) { return node.name == "Preview" || node.text == "Preview"; };
    EXPECT_TRUE(bus.waitFor(helper->child->pid(), preview, 30)) << helper->transcript();
    EXPECT_FALSE(helper->awaitContaining("listening", 1)) << helper->transcript();
}

// The standalone window's Copy Code puts the pairing code on the clipboard, which lets a phone in,
// and says so in the status row for a moment.
TEST(MirrorWindowAccessibility, TheStandaloneWindowsCopiedCodeLetsThePhoneIn) {
    VirtualDisplay display(1280, 800);
    AccessibilityBus bus(display.name());
    MirrorHelperProcess::Options options;
    options.arguments = {};
    for (const auto& [name, value] : bus.environment()) options.environment[name] = value;
    options.environment["QT_QPA_PLATFORM"] = "xcb";
    MirrorHelperProcess helper(options);
    const auto port = helper.listeningPort();
    ASSERT_NE(port, 0) << helper.transcript();
    const int pid = helper.child->pid();
    // The listener's own status comes to the row a moment after it listens, and replaces whatever
    // the row says then: a "Code copied" shown before it would go at once.
    ASSERT_TRUE(helper.awaitContaining("status Waiting for Android", 30)) << helper.transcript();
    // Pressed once it stands on the screen and takes presses, as a person would find it.
    const auto copyCode = [](const AccessibilityBus::Node& node) { return node.name == "Copy Code" && node.showing && node.enabled; };
    ASSERT_TRUE(bus.waitFor(pid, copyCode, 30)) << helper.transcript();
    ASSERT_TRUE(bus.press(pid, copyCode));
    const auto copied = [](const AccessibilityBus::Node& node) { return node.name == "Code copied" || node.text == "Code copied"; };
    // Where the helper stood, and what it said and showed since, when the press seems lost.
    const auto standing = [&] {
        std::string out = test::threadStacks(pid);
        helper.drain(1);
        out += "output:\n" + helper.transcript() + "objects:\n";
        for (const auto& node : bus.snapshot(pid))
            out += std::string(std::size_t(node.depth) * 2, ' ') + node.role + " \"" + node.name + "\" \"" + node.text + "\"" +
                   (node.showing ? " showing" : "") + (node.enabled ? " enabled" : "") + "\n";
        out += "clipboard targets: " + toolOutput(display, "/usr/bin/xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"}).value_or("(none)");
        return out;
    };
    EXPECT_TRUE(bus.waitFor(pid, copied, 30)) << standing();
    std::string code;
    ASSERT_TRUE(waitUntil([&] {
        code = toolOutput(display, "/usr/bin/xclip", {"-o", "-selection", "clipboard"}).value_or("");
        return code.size() == 64;
    }, 20)) << "clipboard holds \"" << code << "\"\n" << standing();
    // The word goes again, with no phone yet.
    EXPECT_TRUE(waitUntil([&] {
        const auto nodes = bus.snapshot(pid);
        return std::none_of(nodes.begin(), nodes.end(), copied);
    }, 20));
    EXPECT_FALSE(helper.awaitContaining("authenticated route=", 0));
    Bytes secret;
    ASSERT_TRUE(fromHex(code, secret));
    auto device = MirrorDevice::connect(port, secret);
    ASSERT_NE(device, nullptr) << helper.transcript();
    EXPECT_TRUE(helper.awaitContaining("authenticated route=")) << helper.transcript();
}

// On a screen of 1, 1.5 and 2 device pixels to a logical one (asked by QT_SCALE_FACTOR, or by
// Xft.dpi alone): the size hints are in device pixels, so the window may grow to the screen's height;
// and a click at the centre, at the thirds and two device pixels inside the picture's sides and
// bottom (the phone's navigation bar, where edge swipes start) touches the phone pixel drawn under
// the pointer, within half a phone pixel. The top is the window's drag strip.
TEST(MirrorWindowAtPixelRatio, HintsAreDevicePixelsAndClicksTouchThePhonePixelUnderThePointer) {
    struct Case {
        const char* how;
        double ratio;
        int screenWidth, screenHeight;
    };
    const Case cases[] = {{"QT_SCALE_FACTOR=1", 1, 1280, 800},
                          {"QT_SCALE_FACTOR=1.5", 1.5, 1920, 1200},
                          {"QT_SCALE_FACTOR=2", 2, 2560, 1600},
                          {"Xft.dpi: 192", 2, 2560, 1600}};
    constexpr int phoneWidth = 1080, phoneHeight = 2340;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        VirtualDisplay display(c.screenWidth, c.screenHeight);
        std::map<std::string, std::string> environment{{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}};
        const std::string how = c.how;
        if (how.rfind("QT_SCALE_FACTOR=", 0) == 0) {
            environment["QT_SCALE_FACTOR"] = how.substr(16);
        } else {
            // The resource as xrdb leaves it on the root window.
            ASSERT_TRUE(toolOutput(display, "/usr/bin/xprop",
                                   {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t192\n"}));
        }
        const auto helper = MirrorHelperProcess::managed(secret(), environment);
        auto device = greetedPhone(helper);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->send(MirrorDevice::inputCapability(1, 9, phoneWidth, phoneHeight)));
        ASSERT_TRUE(device->send(Bytes{0x7C, 0x01, 0x41}));
        ASSERT_TRUE(device->send(MirrorDevice::streamConfiguration(phoneWidth, phoneHeight)));
        media::H264Options options;
        options.width = phoneWidth;
        options.height = phoneHeight;
        options.frames = 2;
        options.painter = [](int, int, int) { return media::Rgb{230, 20, 20}; };
        std::uint64_t pts = 0;
        for (const auto& unit : media::encodeH264(options)) ASSERT_TRUE(device->send(MirrorDevice::accessUnit(pts += 33333, unit.annexB)));
        // The picture where it settles: its exact device pixels, read along a row and a column.
        const auto red = [](QRgb p) { return qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80; };
        std::optional<QRect> picture;
        ASSERT_TRUE(waitUntil([&] {
            const QImage screen = display.screenshot();
            const auto rough = redArea(screen);
            if (!rough || rough->height() < c.screenHeight / 2) return false;
            const int row = rough->center().y(), column = rough->left() + int(8 * c.ratio);
            int left = rough->left() + 4, right = rough->right() - 4, top = rough->top() + 4, bottom = rough->bottom() - 4;
            while (left > 0 && red(screen.pixel(left - 1, row))) --left;
            while (right + 1 < screen.width() && red(screen.pixel(right + 1, row))) ++right;
            while (top > 0 && red(screen.pixel(column, top - 1))) --top;
            while (bottom + 1 < screen.height() && red(screen.pixel(column, bottom + 1))) ++bottom;
            const QRect exact(QPoint(left, top), QPoint(right, bottom));
            const bool same = picture && *picture == exact;
            picture = exact;
            return same;
        }, 20)) << helper->transcript();
        std::cout << "MEASURE " << c.how << " picture " << picture->width() << "x" << picture->height() << " at "
                  << picture->left() << "," << picture->top() << std::endl;

        // The window may be as tall as the screen, and no narrower than 220 logical pixels.
        const auto ids = toolOutput(display, "/usr/bin/xdotool",
                                    {"search", "--onlyvisible", "--name", mirror::mirrorWindowTitle(true, std::nullopt)});
        ASSERT_TRUE(ids && !ids->empty());
        const auto hints = toolOutput(display, "/usr/bin/xprop", {"-id", ids->substr(0, ids->find('\n')), "WM_NORMAL_HINTS"});
        ASSERT_TRUE(hints.has_value());
        // The phone's shape as tall as the screen, its width down to whole logical points (a run of
        // 3 device pixels at 1.5, of 2 at 2), so the window's picture ends at its edge.
        const int step = c.ratio == 1.5 ? 3 : c.ratio == 2 ? 2 : 1;
        const int largestWidth = c.screenHeight * phoneWidth / phoneHeight / step * step, least = int(220 * c.ratio);
        EXPECT_NE(hints->find("program specified maximum size: " + std::to_string(largestWidth) + " by " +
                              std::to_string(c.screenHeight)), std::string::npos) << *hints;
        EXPECT_NE(hints->find("program specified minimum size: " + std::to_string(least) + " by " + std::to_string(least)),
                  std::string::npos) << *hints;

        // Where each click lands on the phone: a touch streamed (down, then up) or sent whole (a tap).
        const auto touchAt = [&](QPoint at) -> std::optional<QPointF> {
            const std::vector<std::string> click{"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"};
            if (!xdotool(display, click)) return std::nullopt;
            while (auto command = nextCommandFrom(*device, 3)) {
                if (command->op != 10 && command->op != 1) continue;
                if (command->op == 10)
                    while (auto up = nextCommandFrom(*device, 3))
                        if (up->op == 12) break;
                return QPointF(u16(command->body, 0) / 65535.0 * phoneWidth, u16(command->body, 2) / 65535.0 * phoneHeight);
            }
            return std::nullopt;
        };
        // The phone pixel drawn at a device pixel: the pixel's centre across the picture.
        const auto shownAt = [&](QPoint at) {
            return QPointF((at.x() + 0.5 - picture->left()) / picture->width() * phoneWidth,
                           (at.y() + 0.5 - picture->top()) / picture->height() * phoneHeight);
        };
        // A first click may only give the window the keyboard.
        const QPoint centre = picture->center();
        ASSERT_TRUE(waitUntil([&] { return touchAt(centre).has_value(); }, 20)) << (helper->drain(1), helper->transcript());
        const int midX = picture->center().x(), midY = picture->center().y();
        const std::pair<const char*, QPoint> clicks[] = {
            {"centre", centre},
            {"left third", {picture->left() + picture->width() / 3, midY}},
            {"right third", {picture->left() + picture->width() * 2 / 3, midY}},
            {"upper third", {midX, picture->top() + picture->height() / 3}},
            {"lower third", {midX, picture->top() + picture->height() * 2 / 3}},
            {"left edge", {picture->left() + 1, midY}},
            {"right edge", {picture->right() - 1, midY}},
            {"bottom edge", {midX, picture->bottom() - 1}},
            {"bottom-left corner", {picture->left() + 1, picture->bottom() - 1}},
            {"bottom-right corner", {picture->right() - 1, picture->bottom() - 1}},
        };
        for (const auto& [where, at] : clicks) {
            const auto touched = touchAt(at);
            EXPECT_TRUE(touched.has_value()) << where << " sent no touch";
            if (!touched) continue;
            const QPointF error = *touched - shownAt(at);
            std::cout << "MEASURE " << c.how << " " << where << " error " << error.x() << "," << error.y() << std::endl;
            EXPECT_LE(std::abs(error.x()), 0.5) << where;
            EXPECT_LE(std::abs(error.y()), 0.5) << where;
        }
    }
}


// When the screen the window stands on goes away, the screen that takes the window over bounds its
// largest size (no move of the window tells it so): on the dummy server's two screens, the window
// on the 1280 x 720 one may grow to the 1920 x 1080 one's height once the smaller one is turned off.
TEST(MirrorWindowScreens, TheScreenThatTakesTheWindowOverBoundsItsLargestSize) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    const std::string& x = server->display();
    const auto helper = MirrorHelperProcess::managed(secret(), {{"DISPLAY", x}, {"QT_QPA_PLATFORM", "xcb"}});
    auto device = greetedPhone(helper);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->send(MirrorDevice::inputCapability(1, 9, 240, 320)));
    ASSERT_TRUE(device->send(MirrorDevice::streamConfiguration(240, 320)));
    media::H264Options options;
    options.width = 240;
    options.height = 320;
    options.frames = 3;
    options.painter = [](int, int, int) { return media::Rgb{230, 20, 20}; };
    std::uint64_t pts = 0;
    for (const auto& unit : media::encodeH264(options)) ASSERT_TRUE(device->send(MirrorDevice::accessUnit(pts += 33333, unit.annexB)));
    std::string id;
    ASSERT_TRUE(waitUntil([&] {
        const auto ids = toolOutput(x, "/usr/bin/xdotool", {"search", "--onlyvisible", "--name", mirror::mirrorWindowTitle(true, std::nullopt)});
        if (ids && !ids->empty()) id = ids->substr(0, ids->find('\n'));
        return !id.empty();
    }, 20)) << helper->transcript();
    std::string hints;
    const auto largest = [&](const std::string& size) {
        return waitUntil([&] {
            hints = toolOutput(x, "/usr/bin/xprop", {"-id", id, "WM_NORMAL_HINTS"}).value_or("");
            return hints.find("program specified maximum size: " + size + "\n") != std::string::npos;
        }, 20);
    };
    EXPECT_TRUE(largest("810 by 1080")) << hints;
    // Onto the smaller screen, moved there again should the window still be taking its first
    // picture's place.
    ASSERT_TRUE(waitUntil([&] {
        const auto at = toolOutput(x, "/usr/bin/xdotool", {"getwindowgeometry", id}).value_or("");
        if (at.find("Position: 2000,0 ") == std::string::npos)
            toolOutput(x, "/usr/bin/xdotool", {"windowmove", "--sync", id, "2000", "0"});
        hints = toolOutput(x, "/usr/bin/xprop", {"-id", id, "WM_NORMAL_HINTS"}).value_or("");
        return hints.find("program specified maximum size: 540 by 720\n") != std::string::npos;
    }, 20)) << hints;
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--off"}), 0);
    EXPECT_TRUE(largest("810 by 1080")) << hints;
}
}  // namespace window_end_to_end_test
