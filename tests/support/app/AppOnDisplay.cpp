#include "support/app/AppOnDisplay.h"

#include <gtest/gtest.h>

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
    return a11y.waitFor(app_->pid(), [&](const Node& n) { return n.showing && n.extents.width() > 0 && match(n); },
                        seconds);
}

std::optional<AppOnDisplay::Node> AppOnDisplay::waitForWindow(const std::string& title, double seconds) const {
    return a11y.waitFor(app_->pid(), [&](const Node& n) { return n.depth == 0 && n.showing && n.name == title; },
                        seconds);
}

// The menu's buttons are clicked once this opening of the menu has come to rest: the log holds a
// line for every opening since the home was made, across relaunches.
bool AppOnDisplay::clickMenuButton(const std::function<bool(const std::string&)>& name) {
    const std::size_t before = AppProcess::logCount("settledVisible");
    if (!tray || !xdo.click(tray->iconRect(0).center())) return false;
    if (!AppProcess::waitForLogAfter("settledVisible", before)) {
        ADD_FAILURE() << "the device menu did not open and come to rest";
        return false;
    }
    const auto button = waitForShown([&](const Node& n) { return n.role == "push button" && name(n.name); });
    if (!button) ADD_FAILURE() << "the device menu shows no such button";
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
