// A minimised window of the real app comes back from the device menu: Settings on the menu's
// Ctrl+,, Messages on its row's Open…, Files on Open Files…, each minimised by its own button and
// by the window manager's iconify, under openbox at several scales, with and without a compositor.
// What the X server says of each window (its WM_STATE and whether it is mapped) is the verdict, and
// the menu has closed behind it as it does for a window opened afresh; the screenshots, taken once
// the menu's fade is over, show what a person saw.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/process/ChildProcess.h"
#include "support/XServer.h"
#include "support/app/AppOnDisplay.h"
#include "support/files/BrowserPhone.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/TrustedPhone.h"
#include "trusted-store/ProtectedConnectionStore.h"

// Last: Xlib's macros (Status, None) would rewrite the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tandril {
namespace {

namespace fs = std::filesystem;
using Node = test::AccessibilityBus::Node;

// What the X server holds of one top-level window of the app.
struct XState {
    long wmState = -1;  // WithdrawnState 0, NormalState 1, IconicState 3; -1 when none is set
    bool viewable = false;
};

class XLook {
public:
    explicit XLook(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        // A window that goes while it is being read is no failure: Xlib's own handler would end the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XLook() {
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // The app's client window whose title starts with `title`: the one with a WM_STATE, as the
    // window manager names the windows it manages.
    std::optional<Window> window(const std::string& title, int pid) {
        std::optional<Window> found;
        walk(DefaultRootWindow(display_), [&](Window w) {
            if (found || windowPid(w) != pid || !titleOf(w).starts_with(title) || state(w).wmState < 0) return;
            found = w;
        });
        return found;
    }
    XState state(Window w) {
        XState out;
        const Atom wmState = XInternAtom(display_, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) == Success &&
            data && format == 32 && count >= 1)
            out.wmState = reinterpret_cast<long*>(data)[0];
        if (data) XFree(data);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, w, &attributes)) out.viewable = attributes.map_state == IsViewable;
        return out;
    }
    // Whether a window of the app titled exactly `title` that the window manager manages (the
    // status item's own window in the tray is not one) is mapped and viewable.
    bool anyShown(const std::string& title, int pid) {
        bool shown = false;
        walk(DefaultRootWindow(display_), [&](Window w) {
            if (shown || windowPid(w) != pid || titleOf(w) != title) return;
            const auto now = state(w);
            shown = now.wmState >= 0 && now.viewable;
        });
        return shown;
    }
    int width(Window w) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, w, &attributes) ? attributes.width : 0;
    }
    // Whether `w` is the topmost window at its own left edge's middle, in the server's stacking
    // (the window manager's frame around it counts as it): raised, not only mapped.
    bool onTop(Window w) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, w, &attributes)) return false;
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 8, attributes.height / 2, &x, &y, &child);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return false;
        Window top = 0;
        for (unsigned int i = 0; i < count; ++i) {  // bottom to top
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable || a.c_class == InputOnly) continue;
            if (x >= a.x && x < a.x + a.width + 2 * a.border_width && y >= a.y && y < a.y + a.height + 2 * a.border_width) top = children[i];
        }
        if (children) XFree(children);
        for (Window at = w; at; at = parentOf(at))
            if (at == top) return true;
        return top == w;
    }
    // Who has the keyboard: the app's window `w` or a child of it.
    bool focused(Window w) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        for (Window at = focus; at && at != PointerRoot; at = parentOf(at))
            if (at == w) return true;
        return false;
    }

private:
    template <typename F>
    void walk(Window w, const F& visit) {
        visit(w);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count; ++i) walk(children[i], visit);
        if (children) XFree(children);
    }
    Window parentOf(Window w) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        return parent == root ? 0 : parent;
    }
    int windowPid(Window w) {
        const Atom pid = XInternAtom(display_, "_NET_WM_PID", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        int out = -1;
        if (XGetWindowProperty(display_, w, pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data && count == 1)
            out = int(reinterpret_cast<long*>(data)[0]);
        if (data) XFree(data);
        return out;
    }
    std::string titleOf(Window w) {
        const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(display_, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success && data)
            out.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return out;
    }
    Display* display_;
};

struct Desk {
    double scale;
    bool compositor;
};

void PrintTo(const Desk& desk, std::ostream* out) { *out << desk.scale << (desk.compositor ? "x, composited" : "x"); }

std::string deskName(const testing::TestParamInfo<Desk>& info) {
    std::string scale = std::to_string(int(info.param.scale * 10));
    return "Scale" + scale + (info.param.compositor ? "Composited" : "Plain");
}

class MinimisedWindows : public testing::TestWithParam<Desk> {
protected:
    MinimisedWindows()
        : desk({.width = int(1280 * GetParam().scale), .height = int(800 * GetParam().scale)}), look(desk.display.name()) {}

    void SetUp() override {
        ASSERT_TRUE(look.open());
        test::trustPhone(phone);
        std::string whyNot;
        windowManager = test::startOpenbox(desk.display.name(), whyNot);
        ASSERT_NE(windowManager, nullptr) << whyNot;
        if (GetParam().compositor) {
            process::SpawnOptions options;
            options.executable = "/usr/bin/xcompmgr";
            options.environment.set = {{"DISPLAY", desk.display.name()}};
            options.input = process::StandardInput::null;
            options.output = process::StandardOutput::null;
            compositor = test::spawnTestXServer(options);
            ASSERT_NE(compositor, nullptr) << "xcompmgr did not start (scripts/setup installs it)";
            Display* x = XOpenDisplay(desk.display.name().c_str());
            ASSERT_NE(x, nullptr);
            const Atom selection = XInternAtom(x, "_NET_WM_CM_S0", False);
            const bool owned = test::eventually([&] { return XGetSelectionOwner(x, selection) != None; }, 20);
            XCloseDisplay(x);
            ASSERT_TRUE(owned) << "xcompmgr never took the screen";
        }
        std::ostringstream scale;
        scale << GetParam().scale;
        app = desk.launch({}, {{"QT_SCALE_FACTOR", scale.str()}});
        ASSERT_TRUE(app);
    }

    // The phone's row in the device menu, opened from the status item, then its detail's button
    // named `button` clicked.
    bool clickInPhoneDetail(const std::string& button) {
        const auto inDetail = [&](const Node& n) { return n.role == "push button" && n.name == button; };
        const auto found = test::openMenuAndWaitFor(*desk.tray, desk.xdo, desk.a11y, app->pid(), [&](const Node& n) {
            return inDetail(n) || (n.role == "push button" && n.name.starts_with("Pixel 8,"));
        });
        if (!found) return false;
        if (inDetail(*found)) return click(*found);
        if (!click(*found)) return false;
        const auto target = desk.waitForShown(inDetail, 20);
        if (!target) {
            ADD_FAILURE() << "the phone's detail shows no " << button;
            return false;
        }
        return click(*target);
    }

    // A click at the middle of what the screen reader shows, in the server's pixels: the reader's
    // places are in the toolkit's points, which the scale makes larger on the screen.
    bool click(const Node& node) {
        const QPointF middle = QRectF(node.extents).center() * readerScale;
        return desk.xdo.click(middle.toPoint());
    }

    // The device menu's Settings shortcut, typed while the menu is open.
    bool settingsShortcut() {
        const auto menu = test::openMenuAndWaitFor(*desk.tray, desk.xdo, desk.a11y, app->pid(),
                                                   [](const Node& n) { return n.role == "push button" && n.name.starts_with("Settings"); });
        return menu && desk.xdo.key("ctrl+comma");
    }

    std::optional<Window> waitForXWindow(const std::string& title) {
        std::optional<Window> found;
        test::eventually([&] { return bool(found = look.window(title, app->pid())); }, 30);
        return found;
    }
    bool waitForState(Window w, long wmState, bool viewable) {
        return test::eventually([&] {
            const auto now = look.state(w);
            return now.wmState == wmState && now.viewable == viewable;
        }, 20);
    }
    // The device menu a window came forward from has closed: its window is no longer mapped.
    bool menuClosed() {
        return test::eventually([&] { return !look.anyShown("Tandril", app->pid()); }, 10);
    }
    static std::string logTail() {
        const std::string log = test::AppProcess::logText();
        return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
    std::string describe(Window w) {
        const auto now = look.state(w);
        return "WM_STATE " + std::to_string(now.wmState) + (now.viewable ? ", viewable" : ", not viewable");
    }
    void shoot(const std::string& name) {
        const auto folder = fs::path(TANDRIL_BUILD_DIR) / "screenshots";
        fs::create_directories(folder);
        const std::string file = "minimised-" + deskName({GetParam(), 0}) + "-" + name + ".png";
        desk.display.screenshot().save(QString::fromStdString((folder / file).string()));
    }

    // Minimises the window (by `minimise`), checks that it went, brings it back with `bring` and
    // checks that it is a normal, mapped window with the keyboard again.
    void roundTrip(const std::string& what, Window w, const std::function<bool()>& minimise, const std::function<bool()>& bring) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(minimise());
        ASSERT_TRUE(waitForState(w, IconicState, false)) << "not minimised: " << describe(w);
        shoot(what + "-minimised");
        ASSERT_TRUE(bring()) << logTail();
        EXPECT_TRUE(waitForState(w, NormalState, true)) << "still away: " << describe(w);
        EXPECT_TRUE(test::eventually([&] { return look.focused(w); }, 20)) << "back, but without the keyboard";
        EXPECT_TRUE(test::eventually([&] { return look.onTop(w); }, 20)) << "back, but under another window";
        EXPECT_TRUE(menuClosed()) << "back, but the device menu is still open over it";
        // The picture once the window manager's restore has come to rest: two grabs in a row agree.
        QImage last;
        test::eventually([&] {
            QImage now = desk.display.screenshot();
            const bool same = now == last;
            last = std::move(now);
            return same;
        }, 10);
        shoot(what + "-back");
    }
    // The window's own Minimize button, clicked where the screen reader says it is.
    std::function<bool()> ownButton(const std::string& titleStart) {
        return [this, titleStart] {
            const auto window = desk.waitForShown([&](const Node& n) { return n.depth == 0 && n.name.starts_with(titleStart); });
            if (!window) return false;
            const auto button = desk.waitForShown([&](const Node& n) {
                return n.role == "push button" && n.name == "Minimize" && window->extents.contains(n.extents.center());
            });
            return button && click(*button);
        };
    }
    // The window manager's iconify, as a desktop's own keys or task list ask it (WM_CHANGE_STATE).
    std::function<bool()> byWindowManager(Window w) {
        return [this, w] { return desk.xdo.run({"windowminimize", std::to_string(w)}); };
    }

    test::AppOnDisplay desk;
    XLook look;
    test::DeviceIdentity phone;
    std::unique_ptr<process::ChildProcess> windowManager;
    std::unique_ptr<process::ChildProcess> compositor;
    test::AppProcess* app = nullptr;
    double readerScale = 1;
};

TEST_P(MinimisedWindows, ComeBackFromTheMenu) {
    test::TempFolder storage{"minimised-windows-phone"};
    {
        fs::create_directories(storage / "DCIM");
        std::ofstream(storage / "readme.txt") << "read me";
    }
    test::BrowserPhone files(storage.path());
    const auto port = app->listeningPort();
    ASSERT_TRUE(port) << test::AppProcess::logText();
    auto attempt = test::linkDevice(*port, phone, std::nullopt, 15);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(attempt.channel->send({{"type", "file-manager-capabilities"}, {"version", 1}}));
    test::BrowserPhoneResponder<test::DeviceControlChannel> responder(*attempt.channel, files);

    // Settings, on the menu's shortcut.
    ASSERT_TRUE(settingsShortcut());
    const auto settings = waitForXWindow("General");
    ASSERT_TRUE(settings) << "Ctrl+, in the menu opened no settings window";
    ASSERT_TRUE(waitForState(*settings, NormalState, true)) << describe(*settings);
    EXPECT_TRUE(menuClosed()) << "the settings window opened, but the device menu is still open";
    const auto reader = desk.waitForWindow("General");
    ASSERT_TRUE(reader && reader->extents.width() > 0);
    readerScale = double(look.width(*settings)) / reader->extents.width();
    std::cout << "the screen reader's points are " << readerScale << " of the server's pixels" << std::endl;
    shoot("settings");
    roundTrip("settings-button", *settings, ownButton("General"), [&] { return settingsShortcut(); });
    roundTrip("settings-iconify", *settings, byWindowManager(*settings), [&] { return settingsShortcut(); });

    // Messages, on its row's Open….
    ASSERT_TRUE(clickInPhoneDetail("Open\u2026"));
    const auto messages = waitForXWindow("Messages");
    ASSERT_TRUE(messages) << "Open\u2026 opened no messages window";
    ASSERT_TRUE(waitForState(*messages, NormalState, true)) << describe(*messages);
    EXPECT_TRUE(menuClosed()) << "the messages window opened, but the device menu is still open";
    const auto openMessages = [&] { return clickInPhoneDetail("Open\u2026"); };
    roundTrip("messages-button", *messages, ownButton("Messages"), openMessages);
    roundTrip("messages-iconify", *messages, byWindowManager(*messages), openMessages);

    // Files, on Open Files… (a decorated window: the window manager's own iconify).
    ASSERT_TRUE(clickInPhoneDetail("Open Files\u2026"));
    const auto filesWindow = waitForXWindow("Files");
    ASSERT_TRUE(filesWindow) << "Open Files\u2026 opened no files window";
    ASSERT_TRUE(waitForState(*filesWindow, NormalState, true)) << describe(*filesWindow);
    EXPECT_TRUE(menuClosed()) << "the files window opened, but the device menu is still open";
    roundTrip("files-iconify", *filesWindow, byWindowManager(*filesWindow), [&] { return clickInPhoneDetail("Open Files\u2026"); });

    EXPECT_TRUE(app->terminate());
}

INSTANTIATE_TEST_SUITE_P(Desks, MinimisedWindows,
                         testing::Values(Desk{1, false}, Desk{1.5, true}, Desk{2, false}), deskName);

}  // namespace
}  // namespace tandril
