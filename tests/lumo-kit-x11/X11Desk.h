#pragma once
// The program's one X server and application, made at the first test that asks and kept for the
// whole run: Qt's own statics outlive a QApplication destroyed earlier. QT_SCALE_FACTOR, where the
// run sets it, scales the whole desk.
#include "lumo-kit/motion/LumoAnimator.h"
#include "platform/dispatch/Clock.h"
#include "support/XServer.h"

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>

namespace tandril::lumo::x11desk {

struct Desk {
    std::unique_ptr<test::XServer> server;
    std::unique_ptr<QApplication> app;
    ManualClock clock;
    std::string whyNot;
};

inline Desk& desk() {
    static Desk* made = [] {
        auto* d = new Desk;
        d->server = test::XServer::start(test::XServer::Kind::xvfb, d->whyNot);
        if (!d->server) return d;
        ::setenv("DISPLAY", d->server->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        static int argc = 1;
        static char name[] = "tests_lumo_kit_x11";
        static char* argv[] = {name, nullptr};
        d->app = std::make_unique<QApplication>(argc, argv);
        LumoFrameClock::shared().setClock(&d->clock);
        return d;
    }();
    return *made;
}

}  // namespace tandril::lumo::x11desk
