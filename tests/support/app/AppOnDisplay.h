#pragma once
#include <QPoint>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TempHome.h"
#include "support/app/AccessibilityBus.h"
#include "support/app/AppProcess.h"
#include "support/app/VirtualDisplay.h"
#include "support/app/Xdotool.h"

// The start-up every real-app test shares: a fresh HOME, a private X server, the accessibility bus,
// a tray bar at the screen's top right where the status item docks, and the app started on them.
// The members stay public: a test reaches its display, reader and input directly.
namespace tandril::test {

// Opens the device menu from the first item of `tray` and waits up to `seconds` for a showing
// object with screen extents in it that `match` accepts; none, and a test failure saying what the
// menu did and what the reader saw, when it never showed. A menu that closed as it lost the
// keyboard (to a window the launch opened late on a loaded desktop) is opened again, up to three
// times, as a person would.
std::optional<AccessibilityBus::Node> openMenuAndWaitFor(const TrayHost& tray, const Xdotool& xdo,
                                                         const AccessibilityBus& a11y, int pid,
                                                         const std::function<bool(const AccessibilityBus::Node&)>& match,
                                                         double seconds = 30);

class AppOnDisplay {
public:
    using Node = AccessibilityBus::Node;

    struct Options {
        bool tray = true;  // without one the status item never docks (a first launch, a login launch)
        int width = 1280;
        int height = 800;
    };
    AppOnDisplay() : AppOnDisplay(Options{}) {}
    explicit AppOnDisplay(Options options);
    ~AppOnDisplay();

    // Starts the app with `arguments` and `environment()` plus `extra`. With a tray it waits until
    // the status item has docked and is ready, also on a relaunch after the previous app quit;
    // nullptr (and a test failure) when it did not.
    AppProcess* launch(std::vector<std::string> arguments = {}, const std::map<std::string, std::string>& extra = {});
    AppProcess& app() { return *app_; }
    // The app the test drives from now on is one the running app started itself (the new app an
    // update relaunched): the waits and the menu follow that process. The test ends it.
    void follow(int pid) { followed_ = pid; }
    int pid() const { return followed_ ? followed_ : app_->pid(); }
    // What the app is started with: the display, the accessibility bus and the xcb platform.
    std::map<std::string, std::string> environment() const;

    // The first showing object with screen extents that `match` accepts, waiting up to `seconds`.
    std::optional<Node> waitForShown(const std::function<bool(const Node&)>& match, double seconds = 30) const;
    // The top-level window of the app whose title is `title`.
    std::optional<Node> waitForWindow(const std::string& title, double seconds = 20) const;
    // Opens the device menu from the status item and clicks its push button whose name `name`
    // accepts; false when the menu or the button did not show.
    bool clickMenuButton(const std::function<bool(const std::string&)>& name);
    // The menu's Settings button: the settings window, on whatever page it opens on.
    bool openSettings();
    // Clicks the settings window's sidebar low down, so that Up and Down walk its pages.
    bool focusSidebar();

    TempHome home;
    // The program launch() starts: this build's, or an AppCopy's.
    std::filesystem::path executable = AppProcess::binary();
    VirtualDisplay display;
    AccessibilityBus a11y;
    std::optional<TrayHost> tray;
    Xdotool xdo;

private:
    std::unique_ptr<AppProcess> app_;
    int followed_ = 0;
};

}  // namespace tandril::test
