#pragma once
#include <QRect>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What a screen reader sees of an app: an accessibility bus (at-spi-bus-launcher on a session bus of
// the harness's own, started once for the test program and ended with it) and a reader over libatspi
// in the test process. Each object names the bus on the test's X server, in the root window's
// AT_SPI_BUS property where Qt looks for it; an app started on that display with environment() joins.
namespace tandril::test {

class AccessibilityBus {
public:
    // Throws std::runtime_error when the launcher does not come up or the display cannot be reached.
    explicit AccessibilityBus(const std::string& display);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // For AppProcess::start: the display, the session bus where Qt asks for the accessibility bus,
    // and Qt's switch that turns its bridge on without a screen reader running.
    std::map<std::string, std::string> environment() const;
    // The accessibility bus.
    const std::string& address() const;
    // The session bus the app gets: a test's own stand-ins for desktop services (a file manager, a
    // notification server) own their names there, and give them up when they end.
    const std::string& sessionBus() const;

    // One accessible object as the reader saw it.
    struct Node {
        int depth = 0;            // 0: a top-level window of the app
        std::string role;         // AT-SPI's role name: "push button", "label", "page tab", ...
        std::string name;
        std::string description;
        std::string text;         // the text interface's whole text, when it has one
        QRect extents;            // on the screen
        bool showing = false, focused = false, selected = false, checked = false, enabled = false;
    };
    // Every object of the app with process id `pid`, depth first from its windows; empty until the
    // app has registered. At most `limit` objects. Only a whole tree counts: a walk cut short by a
    // call the app did not answer, or by an object that went away, is walked again, so what is
    // missing from the result is missing from the app. Throws std::runtime_error when no walk came
    // out whole within a minute.
    std::vector<Node> snapshot(int pid, std::size_t limit = 4000) const;
    // The first object, depth first, that `match` accepts, waiting up to `seconds` for one; only
    // objects read whole are offered to `match`.
    std::optional<Node> waitFor(int pid, const std::function<bool(const Node&)>& match, double seconds = 30) const;
    // Runs the first action (press, click, toggle) of the first object `match` accepts.
    bool press(int pid, const std::function<bool(const Node&)>& match) const;

private:
    std::string display_;
};

}  // namespace tandril::test
