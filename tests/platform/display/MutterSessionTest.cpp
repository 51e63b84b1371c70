// The GNOME desktop the Wayland tests run on: a real compositor with its virtual monitor, reached by
// a Wayland client and an X client alike, and gone with the fixture.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/wayland/MutterSession.h"

using namespace tandril;
using namespace tandril::test;

namespace {

// Everything a client printed until it ended.
std::string outputOf(process::ChildProcess& child) {
    std::string text;
    while (auto line = child.readLine(uptimeNow() + 60)) text += *line + "\n";
    return text;
}

}  // namespace

TEST(MutterSession, OffersItsMonitorToWaylandAndXClientsAndEndsWithTheFixture) {
    std::string whyNot;
    auto desk = MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    const std::filesystem::path socket = desk->waylandDisplay();
    ASSERT_TRUE(std::filesystem::exists(socket));
    ASSERT_FALSE(desk->x11Display().empty()) << desk->log();

    auto wayland = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--screens"}, {{"QT_QPA_PLATFORM", "wayland"}});
    const std::string seen = outputOf(*wayland);
    EXPECT_NE(seen.find("platform wayland"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" 1920x1080"), std::string::npos) << seen;

    auto x11 = desk->spawn(TANDRIL_WAYLAND_PROBE, {"--screens"}, {{"QT_QPA_PLATFORM", "xcb"}});
    const std::string viaX = outputOf(*x11);
    EXPECT_NE(viaX.find("platform xcb"), std::string::npos) << viaX;
    EXPECT_NE(viaX.find(" 1920x1080"), std::string::npos) << viaX;

    const std::string address = desk->busAddress();
    desk.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    auto bus = dbus::Connection::open(address);
    EXPECT_FALSE(bus->connected()) << "the private bus outlived the desktop";
}
