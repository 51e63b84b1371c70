// The sessions the model launches look for a device's virtual display on the desktop, so that a
// session whose helper did not confirm the display's removal keeps holding External Display while
// the display is still there; a display whose owner has ended is released, not waited for.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "ModelFixture.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "extend/DisplayArrangement.h"
#include "platform/display/X11DisplaySystem.h"
#include "support/Facility.h"
#include "support/XServer.h"

namespace tandril::model_test {
namespace {

// DISPLAY set for the test's span, as the app has it from its desktop.
struct DisplayVariable {
    explicit DisplayVariable(const std::string& value) {
        if (const char* before = std::getenv("DISPLAY")) kept = before;
        ::setenv("DISPLAY", value.c_str(), 1);
    }
    ~DisplayVariable() {
        if (kept) ::setenv("DISPLAY", kept->c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    std::optional<std::string> kept;
};

display::X11DisplaySystem::VirtualDisplayRequest deviceDisplay(const std::string& deviceID) {
    const auto [serial, model] = DisplayArrangement::virtualDisplayNumbers(deviceID);
    display::X11DisplaySystem::VirtualDisplayRequest wanted;
    wanted.vendor = static_cast<std::uint16_t>(DisplayArrangement::virtualVendor);
    wanted.product = static_cast<std::uint16_t>(model & 0xFFFF);
    wanted.serial = serial;
    wanted.name = "Tandril";
    wanted.pixelWidth = 1600;
    wanted.pixelHeight = 900;
    wanted.refreshHz = 60;
    return wanted;
}

TEST_F(ModelFixture, ASessionsHeldDisplayCountsWhileItIsOnTheDesktopAndNotOnceItsOwnerIsGone) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    const DisplayVariable variable(server->display());
    start();
    const auto& platform = model->cableSessions().platform();
    ASSERT_TRUE(platform);
    ASSERT_TRUE(platform->virtualDisplayOnline);
    const auto online = platform->virtualDisplayOnline;

    const std::string device = "usb:0123456789abcdef";
    EXPECT_FALSE(online(device));
    auto system = display::X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    const auto before = system->onlineDisplays(32).ids;
    int error = 0;
    const auto shown = system->createVirtualDisplay(deviceDisplay(device), error);
    ASSERT_TRUE(shown) << error;
    EXPECT_TRUE(online(device)) << "the device's display is on the desktop";
    EXPECT_FALSE(online("another device")) << "only the device's own display counts";
    ASSERT_EQ(system->releaseVirtualDisplay(*shown), 0);
    EXPECT_FALSE(online(device));

    // A helper that ended with the display still published: nobody holds it, so it goes.
    const pid_t child = ::fork();
    if (child == 0) {
        auto own = display::X11DisplaySystem::open(server->display());
        int e = 0;
        ::_exit(own && own->createVirtualDisplay(deviceDisplay(device), e) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(DisplayArrangement::virtualDisplay(*system, device, true)) << "the ended helper's display is still there";
    EXPECT_FALSE(online(device));
    EXPECT_EQ(system->onlineDisplays(32).ids, before) << "the ended helper's display was released";
    stopModel();  // before DISPLAY is put back: the model's threads may read the environment
}

}  // namespace
}  // namespace tandril::model_test
