#pragma once
// The contract every window of the app keeps, checked as a person meets it: on a real X server with a
// window manager and no compositor, the pointer and keys coming through the server (XTest), and what
// the window shows read back from the screen.
#include <QPointer>
#include <QWidget>

#include "platform/process/ChildProcess.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tandril::test {

// The test program's one QApplication on the xcb platform, over an Xvfb and an openbox of its own
// (started on first use, kept for the run). False when either cannot run here.
bool ensureXApp(std::string& whyNot);
// Runs Qt's events until `done` holds or `seconds` pass.
bool qtUntil(const std::function<bool()>& done, double seconds = 10);

struct WindowUnderTest {
    std::string name;  // file-name safe: "messages", "settings"
    // Opens the window as the app does (placed and shown); called again after each close.
    std::function<QWidget*()> open;
    bool panel = false;  // a panel or a sheet: Escape closes it
    // A control the window folds into another at some sizes, by accessible name: the stand-in
    // (say a Search button for the search field) is visible in its place there.
    std::map<std::string, std::string> standIns = {};
    // Clauses the window's own rules set aside, with the rule (a panel that never takes the keyboard
    // cannot close by a key): they still run, and their findings are reported apart.
    std::map<std::string, std::string> exempt = {};
};

// The findings of one contract run, by clause; an empty list is a kept clause.
struct ContractResult {
    std::map<std::string, std::vector<std::string>> failures;
    std::map<std::string, std::vector<std::string>> exempted;  // findings of exempt clauses
    void fail(const std::string& clause, const std::string& what) { failures[clause].push_back(what); }
    bool kept() const;
    // "pointer=ok resize=2 ..." in clause order.
    std::string summary() const;
    std::string details() const;
};

// A compositing manager (xcompmgr) on the desk's screen while the object lives, so windows opened
// from then on can be translucent, and translucent windows show what lies behind them.
class DeskCompositor {
public:
    // Once the manager owns the screen's compositing selection; none with `whyNot` set otherwise.
    static std::unique_ptr<DeskCompositor> start(std::string& whyNot);
    ~DeskCompositor();

private:
    DeskCompositor() = default;
    std::unique_ptr<process::ChildProcess> child_;
};

// Holds the desk's window manager still while the object lives (stopped, then let go on), as one
// too busy to answer does: what windows ask of it waits until then.
class HeldWindowManager {
public:
    HeldWindowManager();
    ~HeldWindowManager();
    HeldWindowManager(const HeldWindowManager&) = delete;
    HeldWindowManager& operator=(const HeldWindowManager&) = delete;
};

// Where the X server has a top-level window now, in logical points: what the window manager last
// applied, which Qt's own geometry runs ahead of while an ask is on its way.
QRect serverGeometry(QWidget& window);

class WindowContract {
public:
    static const std::vector<std::string>& clauses();
    // Runs every clause over the window in Light and then in Dark, keeping a screenshot of each
    // under the build folder (screenshots/window-contract/NAME-light.png, -dark.png).
    static ContractResult run(const WindowUnderTest& window);
    // The clause that needs a compositor ("over text"; a DeskCompositor runs): with a window full of
    // text behind it, the window's texts keep 4.5:1 and its fields what they had over a plain one, in
    // Light and Dark. Screenshots: NAME-over-text-light.png, -dark.png.
    static ContractResult runOverText(const WindowUnderTest& window);

    // The pieces, also for tests of one window's own faults.
    static std::vector<QWidget*> controls(QWidget* window);
    static QImage screen();
    // The screen once two grabs in a row agree (what moves has come to rest and every paint queued
    // has reached the server); none when it never settles within `seconds`. With `within`, only that
    // part (screen coordinates) need agree: what goes on moving beside it by design, a spinner say,
    // is left out.
    static std::optional<QImage> settledScreen(double seconds = 5, QRect within = {});
    static std::filesystem::path screenshotFolder();
    // The lowest contrast ratio of a text's pixels against its background within `area` (screen).
    static double textContrast(const QImage& screen, QRect area);
};

}  // namespace tandril::test
