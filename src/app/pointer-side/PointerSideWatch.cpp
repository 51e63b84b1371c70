#include "app/pointer-side/PointerSideWatch.h"

#include <utility>

#include "app/diagnostics/AppDiagnostics.h"
#include "flow/FlowNotices.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/input/X11PointerWatch.h"

namespace tandril::PointerSideWatch {
namespace {

// What one install keeps. The threads that hear the notice and the presses hold it weakly, and so
// does the work they hand to the main queue, so nothing is called once it is gone.
struct Watchers {
    Claimed claimed;
    Clicked clicked;
    std::shared_ptr<dbus::Connection> bus;
    dbus::Handle claimObserver;
    // Last, so it goes first: the press thread stops, then the subscription before its connection.
    std::unique_ptr<input::X11PointerWatch> pointer;
};

struct Installed {
    Queue& main;
    Options options;
    std::shared_ptr<Watchers> watchers;
};

void install(Installed& installed, Claimed claimed, Clicked clicked) {
    auto watchers = std::make_shared<Watchers>();
    watchers->claimed = std::move(claimed);
    watchers->clicked = std::move(clicked);
    std::weak_ptr<Watchers> weak = watchers;
    Queue* main = &installed.main;

    watchers->bus = installed.options.bus ? installed.options.bus : dbus::Connection::open(dbus::Bus::session);
    if (watchers->bus && watchers->bus->connected()) {
        const auto [interface, member] = flow::noticeName(flow::flowPointerClaimNotification());
        watchers->claimObserver = watchers->bus->subscribe({"", flow::noticePath, interface, member},
                                                           [main, weak](const dbus::Incoming&) {
                                                               main->async([weak] {
                                                                   if (auto held = weak.lock()) held->claimed();
                                                               });
                                                           });
    } else {
        AppDiagnostics::record("flow", "pointer watch: no session bus, a Duzu helper taking the pointer is not heard");
    }

    input::X11PointerWatch::Options pointerOptions;
    pointerOptions.displayName = installed.options.displayName;
    pointerOptions.countXTest = installed.options.countXTest;
    pointerOptions.buttons = {1, 3};
    // A press while a Duzu helper holds the pointer goes to the device, not to this computer.
    pointerOptions.duringOtherGrabs = false;
    watchers->pointer = input::X11PointerWatch::start(
        [main, weak](input::X11PointerWatch::Kind kind) {
            if (kind != input::X11PointerWatch::Kind::buttonPress) return;
            main->async([weak] {
                if (auto held = weak.lock()) held->clicked();
            });
        },
        pointerOptions);
    if (!watchers->pointer)
        AppDiagnostics::record("flow",
                               "pointer watch: no X server with XInput 2, clicks on this computer are not seen");
    installed.watchers = std::move(watchers);
}

}  // namespace

Hook hook(Queue& main, Options options) {
    auto installed = std::make_shared<Installed>(Installed{main, std::move(options), nullptr});
    return [installed](Claimed claimed, Clicked clicked) {
        if (installed->watchers) return;
        install(*installed, std::move(claimed), std::move(clicked));
    };
}

}  // namespace tandril::PointerSideWatch
