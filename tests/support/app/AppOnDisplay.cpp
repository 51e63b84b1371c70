#include "support/app/AppOnDisplay.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"

namespace tandril::test {

namespace {
QRect trayBar(const VirtualDisplay& display) { return QRect(display.width() - 40, 0, 40, 28); }
}  // namespace

AppOnDisplay::AppOnDisplay(Options options)
    : display(options.width, options.height), a11y(display.name()), xdo(display.name()) {
    if (options.tray) tray.emplace(display.name(), trayBar(display), trayBar(display).height());
}

// The app goes before the display and the bus it runs on.
AppOnDisplay::~AppOnDisplay() { app_.reset(); }

std::map<std::string, std::string> AppOnDisplay::environment() const {
    auto environment = a11y.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    return environment;
}

AppProcess* AppOnDisplay::launch(std::vector<std::string> arguments, const std::map<std::string, std::string>& extra) {
    auto environment = this->environment();
    for (const auto& [name, value] : extra) environment[name] = value;
    // A relaunch docks one more item and logs its readiness once more in the same log.
    const int docked = tray ? tray->docked() : 0;
    const auto readyBefore = AppProcess::logCount("statusButtonReady");
    app_ = AppProcess::start(std::move(arguments), environment, executable);
    if (!tray) return app_.get();
    if (!eventually([&] { return tray->docked() == docked + 1; })) {
        ADD_FAILURE() << "the status item never docked";
        return nullptr;
    }
    if (!AppProcess::waitForLogAfter("statusButtonReady", readyBefore)) {
        ADD_FAILURE() << "the status item never became ready";
        return nullptr;
    }
    return app_.get();
}

std::optional<AppOnDisplay::Node> AppOnDisplay::waitForShown(const std::function<bool(const Node&)>& match,
                                                              double seconds) const {
    return a11y.waitFor(pid(), [&](const Node& n) { return n.showing && n.extents.width() > 0 && match(n); },
                        seconds);
}

std::optional<AppOnDisplay::Node> AppOnDisplay::waitForWindow(const std::string& title, double seconds) const {
    return a11y.waitFor(pid(), [&](const Node& n) { return n.depth == 0 && n.showing && n.name == title; },
                        seconds);
}

// An opening has come to rest once the log holds one more settledVisible line: the log holds a
// line for every opening since the home was made, across relaunches.
std::optional<AccessibilityBus::Node> openMenuAndWaitFor(const TrayHost& tray, const Xdotool& xdo,
                                                         const AccessibilityBus& a11y, int pid,
                                                         const std::function<bool(const AccessibilityBus::Node&)>& match,
                                                         double seconds) {
    using Node = AccessibilityBus::Node;
    const auto shownMatch = [&](const Node& n) { return n.showing && n.extents.width() > 0 && match(n); };
    std::string sinceClick;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::size_t before = AppProcess::logCount("settledVisible");
        const std::size_t logged = AppProcess::logText().size();
        if (!xdo.click(tray.iconRect(0).center())) {
            ADD_FAILURE() << "the click on the status item did not reach the display";
            return std::nullopt;
        }
        if (!AppProcess::waitForLogAfter("settledVisible", before)) {
            ADD_FAILURE() << "the device menu did not open and come to rest";
            return std::nullopt;
        }
        const auto since = [&] {
            const std::string log = AppProcess::logText();
            return log.size() > logged ? log.substr(logged) : std::string();
        };
        bool lostKeyboard = false;
        const Seconds deadline = uptimeNow() + seconds;
        while (!lostKeyboard && uptimeNow() < deadline) {
            if (auto found = a11y.waitFor(pid, shownMatch, 2)) return found;
            lostKeyboard = since().find("[status-panel] resignedKey") != std::string::npos;
        }
        sinceClick = since();
        if (!lostKeyboard) break;
    }
    std::string shown;
    try {
        for (const auto& node : a11y.snapshot(pid, 200))
            if (node.depth <= 1)
                shown += "\n  " + std::string(std::size_t(node.depth) * 2, ' ') + node.role + " \"" + node.name + "\"" +
                         (node.showing ? "" : " (not showing)");
    } catch (const std::exception& error) {
        shown = std::string(" ") + error.what();
    }
    ADD_FAILURE() << "the device menu never showed what was looked for; the log since the last click:\n"
                  << sinceClick.substr(0, 4000) << "\nwindows and their children:" << shown;
    return std::nullopt;
}

bool AppOnDisplay::clickMenuButton(const std::function<bool(const std::string&)>& name) {
    if (!tray) return false;
    const auto button = openMenuAndWaitFor(*tray, xdo, a11y, pid(),
                                           [&](const Node& n) { return n.role == "push button" && name(n.name); });
    return button && xdo.click(button->extents.center());
}

bool AppOnDisplay::openSettings() {
    return clickMenuButton([](const std::string& name) { return name.starts_with("Settings"); });
}

// Up and Down only walk the pages once the sidebar has the keyboard. A loaded window manager may
// still be placing or activating the window when the first click comes, so a click the sidebar
// does not answer with focus is made again, as a person would.
bool AppOnDisplay::focusSidebar() {
    const auto isSidebar = [](const Node& n) { return n.name == "Settings" && n.depth > 0; };
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto sidebar = waitForShown(isSidebar);
        if (!sidebar) {
            ADD_FAILURE() << "the settings window shows no sidebar";
            return false;
        }
        if (sidebar->focused) return true;
        if (!xdo.click(QPoint(sidebar->extents.center().x(), sidebar->extents.bottom() - 8))) return false;
        if (waitForShown([&](const Node& n) { return isSidebar(n) && n.focused; }, 5)) return true;
    }
    ADD_FAILURE() << "three clicks on the sidebar did not give it the keyboard";
    return false;
}

}  // namespace tandril::test
