#include "support/app/AccessibilityBus.h"

#include <stdlib.h>

#include <stdexcept>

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

std::string owned(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

void release(GError*& error) {
    if (error) g_error_free(error);
    error = nullptr;
}

AccessibilityBus::Node read(AtspiAccessible* object, int depth) {
    AccessibilityBus::Node node;
    node.depth = depth;
    GError* error = nullptr;
    node.role = owned(atspi_accessible_get_role_name(object, &error));
    release(error);
    node.name = owned(atspi_accessible_get_name(object, &error));
    release(error);
    node.description = owned(atspi_accessible_get_description(object, &error));
    release(error);
    if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
        node.text = owned(atspi_text_get_text(text, 0, -1, &error));
        release(error);
        g_object_unref(text);
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(object)) {
        if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
            node.extents = QRect(rect->x, rect->y, rect->width, rect->height);
            g_free(rect);
        }
        release(error);
        g_object_unref(component);
    }
    if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
        node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        node.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        node.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
        node.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
        node.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
        g_object_unref(states);
    }
    return node;
}

// The application object of `pid` on the desktop, referenced; none until it registered.
AtspiAccessible* application(int pid) {
    // The reader's cache follows the bus's events, which arrive through GLib's main context: they
    // are let in, and the desktop's children asked for afresh.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
    atspi_accessible_clear_cache(desktop);
    AtspiAccessible* found = nullptr;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    release(error);
    for (gint i = 0; i < count && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        release(error);
        if (!app) continue;
        const guint owner = atspi_accessible_get_process_id(app, &error);
        release(error);
        if (int(owner) == pid) {
            found = app;
        } else {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    return found;
}

// Walks the tree depth first; `visit` returns false to stop.
void walk(AtspiAccessible* object, int depth, std::size_t& budget,
          const std::function<bool(AtspiAccessible*, int)>& visit, bool& stop) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(object, &error);
    release(error);
    for (gint i = 0; i < count && !stop && budget > 0; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        release(error);
        if (!child) continue;
        --budget;
        if (!visit(child, depth)) stop = true;
        if (!stop) walk(child, depth + 1, budget, visit, stop);
        g_object_unref(child);
    }
}

}  // namespace

namespace {

// The one accessibility bus of the test program: libatspi connects once per process and cannot
// connect again, so the bus outlives each test.
struct Stack {
    // Its sockets lie apart from every test's HOME, which ends with the test.
    TempFolder runtime{"tandril-a11y"};
    PrivateBus session;
    std::unique_ptr<process::ChildProcess> launcher;
    std::string address;

    Stack() {
        process::SpawnOptions options;
        options.executable = "/usr/libexec/at-spi-bus-launcher";
        options.arguments = {"--launch-immediately", "--a11y=1"};
        options.environment.set["DBUS_SESSION_BUS_ADDRESS"] = session.address();
        options.environment.set["XDG_RUNTIME_DIR"] = runtime.path().string();
        options.environment.set["HOME"] = runtime.path().string();
        // Displays get the address from the harness, one by one.
        options.environment.unset.insert("DISPLAY");
        options.environment.unset.insert("AT_SPI_BUS_ADDRESS");
        options.input = process::StandardInput::null;
        options.output = process::StandardOutput::null;
        launcher = process::ChildProcess::spawn(options);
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
    }
};

Stack& stack() {
    static Stack one;
    return one;
}

}  // namespace

AccessibilityBus::AccessibilityBus(const std::string& display) : display_(display) {
    const std::string& address = stack().address;
    Display* connection = XOpenDisplay(display_.c_str());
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
    AtspiAccessible* app = application(pid);
    if (!app) return nodes;
    // Names and states change under the reader; every snapshot asks the app afresh.
    atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
    atspi_accessible_clear_cache(app);
    std::size_t budget = limit;
    bool stop = false;
    walk(app, 0, budget, [&](AtspiAccessible* object, int depth) {
        nodes.push_back(read(object, depth));
        return true;
    }, stop);
    g_object_unref(app);
    return nodes;
}

std::optional<AccessibilityBus::Node> AccessibilityBus::waitFor(int pid, const std::function<bool(const Node&)>& match,
                                                                 double seconds) const {
    std::optional<Node> found;
    waitUntil([&] {
        for (const auto& node : snapshot(pid)) {
            if (match(node)) {
                found = node;
                return true;
            }
        }
        return false;
    }, seconds);
    return found;
}

bool AccessibilityBus::press(int pid, const std::function<bool(const Node&)>& match) const {
    AtspiAccessible* app = application(pid);
    if (!app) return false;
    atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
    atspi_accessible_clear_cache(app);
    std::size_t budget = 4000;
    bool stop = false, done = false;
    walk(app, 0, budget, [&](AtspiAccessible* object, int depth) {
        if (!match(read(object, depth))) return true;
        if (AtspiAction* action = atspi_accessible_get_action_iface(object)) {
            GError* error = nullptr;
            done = atspi_action_do_action(action, 0, &error);
            release(error);
            g_object_unref(action);
        }
        return false;
    }, stop);
    g_object_unref(app);
    return done;
}

}  // namespace tandril::test
