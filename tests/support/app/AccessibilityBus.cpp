#include "support/app/AccessibilityBus.h"
#include "platform/common/X11Open.h"

#include <stdlib.h>

#include <stdexcept>
#include <string_view>

#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/dbus/PrivateBus.h"

// Last: GLib's and Xlib's headers define macros other headers need not see.
#include <atspi/atspi.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tandril::test {

namespace {

// The accessibility bus's address, asked of the launcher over the session bus.
std::optional<std::string> askAddress(const std::string& session) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/dbus-send";
    options.arguments = {"--bus=" + session, "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                         "org.a11y.Bus.GetAddress"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    const auto result = process::run(options, 4096, 10, 1);
    if (result.outcome != process::RunResult::Outcome::finished || !result.exit || !result.exit->success()) return {};
    std::string address = result.output;
    const auto first = address.find_first_not_of(" \t\n");
    const auto last = address.find_last_not_of(" \t\n");
    if (first == std::string::npos) return {};
    address = address.substr(first, last - first + 1);
    if (address.empty()) return {};
    return address;
}

// The process that owns `name` on the session bus now; none while nobody does. Asked of the bus
// itself, which starts no service for a name it is asked about.
std::optional<int> ownerOf(const std::string& session, const std::string& name) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/dbus-send";
    options.arguments = {"--bus=" + session, "--print-reply=literal", "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    const auto result = process::run(options, 4096, 10, 1);
    if (result.outcome != process::RunResult::Outcome::finished || !result.exit || !result.exit->success()) return {};
    // "uint32 1234"
    constexpr std::string_view type = "uint32 ";
    const auto at = result.output.find(type);
    if (at == std::string::npos) return {};
    return std::atoi(result.output.c_str() + at + type.size());
}

// What the bus's processes get in place of the test's HOME and XDG folders: they outlive every
// test, and a folder of the first test's would be gone under them once it ended.
std::map<std::string, std::string> ownFolders(const TempFolder& folder) {
    const std::string path = folder.path().string();
    std::map<std::string, std::string> environment;
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_CACHE_HOME"})
        environment[name] = path;
    return environment;
}

std::string owned(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// How long a snapshot walks the tree again after walks cut short before it gives up.
constexpr double wholeSnapshotSeconds = 60;

// True when a call failed; the error is freed either way.
bool failed(GError*& error) {
    const bool was = error != nullptr;
    if (error) g_error_free(error);
    error = nullptr;
    return was;
}

// One object, or nothing when a call went unanswered or the object went away while it was read.
// A call the app does not answer in time reads as an empty value, so a part-read object is no
// evidence of anything.
std::optional<AccessibilityBus::Node> read(AtspiAccessible* object, int depth) {
    AccessibilityBus::Node node;
    node.depth = depth;
    GError* error = nullptr;
    node.role = owned(atspi_accessible_get_role_name(object, &error));
    if (failed(error)) return std::nullopt;
    node.name = owned(atspi_accessible_get_name(object, &error));
    if (failed(error)) return std::nullopt;
    node.description = owned(atspi_accessible_get_description(object, &error));
    if (failed(error)) return std::nullopt;
    if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
        node.text = owned(atspi_text_get_text(text, 0, -1, &error));
        g_object_unref(text);
        if (failed(error)) return std::nullopt;
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(object)) {
        AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
        g_object_unref(component);
        if (rect) {
            node.extents = QRect(rect->x, rect->y, rect->width, rect->height);
            g_free(rect);
        }
        if (failed(error) || !rect) return std::nullopt;
    }
    // The reader's state set is the defunct one when the app gave none.
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) return std::nullopt;
    const bool defunct = atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
    node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    node.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    node.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
    node.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    node.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
    g_object_unref(states);
    if (defunct) return std::nullopt;
    return node;
}

// The application object of `pid` on the desktop, referenced; none until it registered. `whole`
// turns false when the desktop's list could not be read to its end.
AtspiAccessible* application(int pid, bool& whole) {
    // The reader's cache follows the bus's events, which arrive through GLib's main context: they
    // are let in, and the desktop's children asked for afresh.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) {
        whole = false;
        return nullptr;
    }
    atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
    atspi_accessible_clear_cache(desktop);
    AtspiAccessible* found = nullptr;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    if (failed(error) || count < 0) whole = false;
    for (gint i = 0; i < count && !found && whole; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (failed(error) || !app) {
            if (app) g_object_unref(app);
            whole = false;
            break;
        }
        // An app that left between the two calls has no process to ask for; the next look no
        // longer lists it.
        const guint owner = atspi_accessible_get_process_id(app, &error);
        if (failed(error)) {
            g_object_unref(app);
            whole = false;
            break;
        }
        if (int(owner) == pid) {
            found = app;
        } else {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    return found;
}

// How a walk goes on after an object.
enum class Next { deeper, stop };

// Walks the tree depth first until `visit` says stop or `budget` objects were visited; false when
// a call got no answer, which ends the walk there.
bool walk(AtspiAccessible* object, int depth, std::size_t& budget,
          const std::function<Next(AtspiAccessible*, int)>& visit, bool& stop) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(object, &error);
    if (failed(error) || count < 0) return false;
    for (gint i = 0; i < count && !stop && budget > 0; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        if (failed(error) || !child) {
            if (child) g_object_unref(child);
            return false;
        }
        --budget;
        bool whole = true;
        if (visit(child, depth) == Next::stop) stop = true;
        if (!stop) whole = walk(child, depth + 1, budget, visit, stop);
        g_object_unref(child);
        if (!whole) return false;
    }
    return true;
}

// Walks the app of `pid`, depth first from its windows, with its objects asked afresh; false when
// the walk was cut short by a call without answer or an object that went away.
bool walkApp(int pid, std::size_t limit, const std::function<Next(AtspiAccessible*, int)>& visit) {
    bool whole = true;
    AtspiAccessible* app = application(pid, whole);
    if (!app) return whole;
    // Names and states change under the reader; every walk asks the app afresh.
    atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
    atspi_accessible_clear_cache(app);
    std::size_t budget = limit;
    bool stop = false;
    whole = walk(app, 0, budget, visit, stop);
    g_object_unref(app);
    return whole;
}

// One look at the whole tree into `nodes`; false when it was cut short.
bool look(int pid, std::size_t limit, std::vector<AccessibilityBus::Node>& nodes) {
    nodes.clear();
    bool whole = true;
    const bool walked = walkApp(pid, limit, [&](AtspiAccessible* object, int depth) {
        auto node = read(object, depth);
        if (!node) {
            whole = false;
            return Next::stop;
        }
        nodes.push_back(std::move(*node));
        return Next::deeper;
    });
    return walked && whole;
}

}  // namespace

namespace {

// The one accessibility bus of the test program: libatspi connects once per process and cannot
// connect again, so the bus outlives each test.
struct Stack {
    // How long one call waits for the app's answer: far past the second or two a busy machine
    // keeps an app's event loop waiting, so only an app that stopped answering runs into it.
    static constexpr int callSeconds = 20;
    // Its sockets lie apart from every test's HOME, which ends with the test: so do those of the
    // services the session bus starts, whose environment is the bus daemon's.
    TempFolder runtime{"tandril-a11y", TempPlace::sockets};
    PrivateBus session{ownFolders(runtime)};
    std::unique_ptr<process::ChildProcess> launcher;
    std::string address;

    Stack() {
        process::SpawnOptions options;
        options.environment.set = ownFolders(runtime);
        options.executable = "/usr/libexec/at-spi-bus-launcher";
        options.arguments = {"--launch-immediately", "--a11y=1"};
        options.environment.set["DBUS_SESSION_BUS_ADDRESS"] = session.address();
        // Displays get the address from the harness, one by one.
        options.environment.unset.insert("DISPLAY");
        options.environment.unset.insert("AT_SPI_BUS_ADDRESS");
        options.input = process::StandardInput::null;
        options.output = process::StandardOutput::null;
        launcher = process::ChildProcess::spawn(options);
        // The address is asked only of this launcher. Asked before it owns its name on the bus, the
        // question would start another launcher as a service of the bus, this one would lose the
        // name to it and end, and the bus in use would be one the harness neither made nor ends.
        if (!waitUntil([&] { return ownerOf(session.address(), "org.a11y.Bus") == launcher->pid() || !launcher->running(); },
                       30) ||
            !launcher->running())
            throw std::runtime_error("at-spi-bus-launcher did not take its name on the session bus");
        std::optional<std::string> found;
        if (!waitUntil([&] { return (found = askAddress(session.address())).has_value(); }, 30))
            throw std::runtime_error("at-spi-bus-launcher did not come up");
        address = *found;
        // libatspi reads the address when it connects, and only then: the variable is gone again
        // before a test starts the app, as Qt's bridge fails to register when it inherits it.
        setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
        const int started = atspi_init();
        unsetenv("AT_SPI_BUS_ADDRESS");
        if (started > 1) throw std::runtime_error("the accessibility reader did not start");
        // The library gives up on a call after under a second, and its accessors then read as
        // empty: on a busy machine an app that answers late would look as if it showed nothing.
        atspi_set_timeout(callSeconds * 1000, callSeconds * 1000);
    }
};

Stack& stack() {
    static Stack one;
    return one;
}

}  // namespace

AccessibilityBus::AccessibilityBus(const std::string& display) : display_(display) {
    const std::string& address = stack().address;
    Display* connection = tandril::x11::open(display_.c_str(), XOpenDisplay);
    if (!connection) throw std::runtime_error("cannot open display " + display_);
    const Atom property = XInternAtom(connection, "AT_SPI_BUS", False);
    XChangeProperty(connection, DefaultRootWindow(connection), property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(address.data()), int(address.size()));
    XSync(connection, False);
    XCloseDisplay(connection);
}

AccessibilityBus::~AccessibilityBus() = default;

const std::string& AccessibilityBus::address() const { return stack().address; }

const std::string& AccessibilityBus::sessionBus() const { return stack().session.address(); }

std::map<std::string, std::string> AccessibilityBus::environment() const {
    return {{"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", stack().session.address()},
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
}

std::vector<AccessibilityBus::Node> AccessibilityBus::snapshot(int pid, std::size_t limit) const {
    std::vector<Node> nodes;
    if (waitUntil([&] { return look(pid, limit, nodes); }, wholeSnapshotSeconds)) return nodes;
    throw std::runtime_error("the app (pid " + std::to_string(pid) + ") gave the accessibility reader no whole tree "
                             "within " + std::to_string(int(wholeSnapshotSeconds)) + " s");
}

std::optional<AccessibilityBus::Node> AccessibilityBus::waitFor(int pid, const std::function<bool(const Node&)>& match,
                                                                 double seconds) const {
    std::optional<Node> found;
    // A walk cut short before a match is only a look to take again.
    waitUntil([&] {
        walkApp(pid, 4000, [&](AtspiAccessible* object, int depth) {
            auto node = read(object, depth);
            if (!node) return Next::stop;
            if (!match(*node)) return Next::deeper;
            found = std::move(node);
            return Next::stop;
        });
        return found.has_value();
    }, seconds);
    return found;
}

bool AccessibilityBus::press(int pid, const std::function<bool(const Node&)>& match) const {
    bool done = false;
    walkApp(pid, 4000, [&](AtspiAccessible* object, int depth) {
        const auto node = read(object, depth);
        if (!node) return Next::stop;
        if (!match(*node)) return Next::deeper;
        if (AtspiAction* action = atspi_accessible_get_action_iface(object)) {
            GError* error = nullptr;
            done = atspi_action_do_action(action, 0, &error);
            done = !failed(error) && done;
            g_object_unref(action);
        }
        return Next::stop;
    });
    return done;
}

}  // namespace tandril::test
