// The built helper's window on GNOME's own compositor (headless mutter): with no platform asked for
// it goes through Xwayland, shows the device's stream at the source's shape inside the screen, and
// takes the keyboard's close shortcut there as on X.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <chrono>
#include <sstream>

#include "platform/common/X11Open.h"
#include "MirrorHarness.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/media/MediaEncoders.h"
#include "support/mirror/MirrorDevice.h"
#include "support/mirror/MirrorWindowScene.h"
#include "support/wayland/MutterSession.h"

// Last: Xlib's macros stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tandril;
using namespace tandril::test;
namespace media = tandril::testing::media;

namespace wayland_mirror_test {

std::optional<std::string> tool(const MutterSession& desk, const std::string& executable, std::vector<std::string> arguments) {
    process::SpawnOptions options;
    options.executable = executable;
    options.arguments = std::move(arguments);
    options.environment.set = desk.environment();
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    const auto result = process::run(options, 1 << 16, 20, 2);
    if (result.outcome != process::RunResult::Outcome::finished || !result.exit || !result.exit->success()) return std::nullopt;
    return result.output;
}

// The helper's shown window on Xwayland.
std::optional<unsigned long> helperWindow(const MutterSession& desk, int pid) {
    const auto found = tool(desk, "/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)});
    if (!found) return std::nullopt;
    std::istringstream ids(*found);
    unsigned long id = 0;
    if (!(ids >> id)) return std::nullopt;
    return id;
}

// The window's own picture, read from Xwayland (which keeps every window's content).
QImage windowPicture(const MutterSession& desk, unsigned long window) {
    ScopedEnvironment environment;
    for (const auto& [name, value] : desk.environment())
        if (name == "XAUTHORITY") environment.set(name, value);
    Display* display = tandril::x11::open(desk.x11Display().c_str(), XOpenDisplay);
    if (!display) return {};
    XWindowAttributes attributes{};
    QImage out;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.width > 0) {
        if (XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
            out = QImage(attributes.width, attributes.height, QImage::Format_RGB32);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                    out.setPixel(x, y, 0xFF000000u | (XGetPixel(image, x, y) & 0xFFFFFFu));
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return out;
}

using test::redArea;

}  // namespace wayland_mirror_test
using namespace wayland_mirror_test;

TEST(MirrorOnMutter, TheWindowShowsTheStreamAtItsShapeThroughXwaylandAndClosesByItsShortcut) {
    TempHome home;
    std::string whyNot;
    auto desk = MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    auto environment = desk->environment();
    environment["CORVANE_DEVICE_LABEL"] = "Pixel";
    // The helper chooses its platform itself; an earlier test's choice stays out.
    ScopedEnvironment own;
    own.unset("QT_QPA_PLATFORM");
    auto helper = MirrorHelperProcess::managed(Bytes(32, 0x5A), environment);
    const auto port = helper->listeningPort();
    ASSERT_NE(port, 0) << helper->transcript();
    auto device = MirrorDevice::connect(port, Bytes(32, 0x5A));
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(device->awaitFrame(Bytes{0x71, 0x01}));
    media::H264Options options;
    options.width = 240;
    options.height = 320;
    options.frames = 3;
    options.painter = [](int, int, int) { return media::Rgb{230, 20, 20}; };
    ASSERT_TRUE(device->send(MirrorDevice::inputCapability(1, 9, 240, 320)));
    ASSERT_TRUE(device->send(Bytes{0x7C, 0x01, 0x41}));
    ASSERT_TRUE(device->send(MirrorDevice::streamConfiguration(240, 320)));
    std::uint64_t pts = 0;
    for (const auto& unit : media::encodeH264(options)) ASSERT_TRUE(device->send(MirrorDevice::accessUnit(pts += 33333, unit.annexB)));

    std::optional<unsigned long> window;
    std::optional<QRect> picture;
    QImage shot;
    ASSERT_TRUE(waitUntil([&] {
        window = helperWindow(*desk, helper->child->pid());
        if (!window) return false;
        shot = windowPicture(*desk, *window);
        return (picture = redArea(shot)).has_value() && picture->height() > 600;
    }, 30)) << helper->transcript();
    // The window takes its first frame's size once the picture came, and is read once its content
    // has rested for half a second: Xwayland shows a paint as the helper uploads it, part by part,
    // and a helper held up on a busy machine leaves a picture half uploaded for a while.
    auto stillSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] {
        const QImage again = windowPicture(*desk, *window);
        const auto now = std::chrono::steady_clock::now();
        if (again != shot) stillSince = now;
        shot = again;
        picture = redArea(shot);
        return picture && now - stillSince >= std::chrono::milliseconds(500);
    }, 20));
    shot.save(QString::fromStdString(std::string(TANDRIL_BUILD_DIR) + "/mirror-on-mutter.png"));
    // The source's shape, within the 1080 pixels of the screen.
    EXPECT_NEAR(double(picture->width()) / picture->height(), 240.0 / 320.0, 0.02);
    EXPECT_LE(shot.height(), 1080);

    // Ctrl+W asks the app to close the managed window, once.
    ASSERT_TRUE(tool(*desk, "/usr/bin/xdotool", {"windowactivate", "--sync", std::to_string(*window)}));
    ASSERT_TRUE(tool(*desk, "/usr/bin/xdotool", {"key", "--window", std::to_string(*window), "ctrl+w"}));
    EXPECT_TRUE(helper->awaitLine("QVMIRROR close-request version=1", 20)) << helper->transcript();
}
