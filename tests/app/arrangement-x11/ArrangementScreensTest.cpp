// The Arrangement page on an X server with two outputs of its own: each display is named by the
// screen at its own place.
#include "app/arrangement/ArrangementPane.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/display/X11DisplaySystem.h"
#include "support/Facility.h"
#include "support/Wait.h"
#include "support/XServer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace tandril {
namespace {

struct Desk {
    std::unique_ptr<test::XServer> server;
    std::unique_ptr<QApplication> app;
    std::string whyNot;
};

// The dummy driver's server (two outputs side by side) and the app on it, kept for the whole run:
// Qt's own statics outlive a QApplication destroyed earlier.
Desk& desk() {
    static Desk* made = [] {
        auto* d = new Desk;
        d->server = test::XServer::start(test::XServer::Kind::dummy, d->whyNot);
        if (!d->server) return d;
        ::setenv("DISPLAY", d->server->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        static int argc = 1;
        static char name[] = "tests_app_arrangement_x11";
        static char* argv[] = {name, nullptr};
        d->app = std::make_unique<QApplication>(argc, argv);
        return d;
    }();
    return *made;
}

// A display the desktop gives no name of its own is called by the screen at its place: the maker
// and model it reports, else its connector.
TEST(ArrangementScreens, EachDisplayIsNamedByTheScreenAtItsOwnPlace) {
    Desk& d = desk();
    if (!d.server) TANDRIL_NEEDS_FACILITY(d.whyNot);
    ASSERT_TRUE(test::waitUntil([] {
        QApplication::processEvents();
        return QGuiApplication::screens().size() >= 2;
    }, 10)) << "Qt sees " << QGuiApplication::screens().size() << " screens";
    auto memory = std::make_shared<MemoryDefaultsStore>();
    ArrangementPane::Services services{std::make_shared<UserDefaults>("app", memory),
                                       std::make_shared<UserDefaults>(DisplayArrangement::suite(), memory),
                                       std::shared_ptr<display::DisplaySystem>(display::X11DisplaySystem::open(d.server->display())),
                                       [](std::uint32_t) { return std::optional<QString>(); },
                                       {},
                                       {}};
    ASSERT_TRUE(services.system);
    const auto namesAgree = [&](const char* how) {
        SCOPED_TRACE(how);
        ArrangementPane pane(services);
        ASSERT_EQ(pane.screens().size(), 2u);
        const QPoint origin = QGuiApplication::primaryScreen()->geometry().topLeft();
        std::vector<QString> names;
        for (const auto& screen : pane.screens()) {
            const QScreen* at = nullptr;
            for (QScreen* s : QGuiApplication::screens())
                if (s->geometry().translated(-origin).topLeft() == QPoint(int(screen.bounds.x), int(screen.bounds.y))) at = s;
            ASSERT_TRUE(at) << "no screen at " << screen.bounds.x << "," << screen.bounds.y;
            const QString model = (at->manufacturer() + QStringLiteral(" ") + at->model()).trimmed();
            const QString expected = model.isEmpty() ? at->name() : model;
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_EQ(pane.screenName(screen.displayID).toStdString(), expected.toStdString()) << "display " << screen.displayID;
            names.push_back(expected);
        }
        EXPECT_NE(names[0], names[1]) << "both screens have one name: a mix-up would not show";
    };
    namesAgree("the left-hand screen the main one");
    // The right-hand screen made the main one: the arrangement's places start at its corner, Qt's
    // at the root window's, and the left-hand screen sits at a negative place.
    ASSERT_EQ(d.server->xrandr({"--output", "DUMMY1", "--primary"}), 0);
    ASSERT_TRUE(test::waitUntil([] {
        QApplication::processEvents();
        return QGuiApplication::primaryScreen()->geometry().x() > 0;
    }, 10)) << "Qt's main screen stays at " << QGuiApplication::primaryScreen()->geometry().x();
    namesAgree("the right-hand screen the main one");
    EXPECT_EQ(d.server->xrandr({"--output", "DUMMY0", "--primary"}), 0);
}

}  // namespace
}  // namespace tandril

// Font configuration and the session bus keep caches for the life of the process; they are
// theirs, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
