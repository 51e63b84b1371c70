// The External Display modes area on its own: a restart asked for a route with nothing running
// starts External Display where it can, and otherwise says on the route's editor how to reconnect.
#include <gtest/gtest.h>

#include <thread>

#include "app/orchestration/display-modes/DisplayModes.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace display_modes_test {

const std::string phone(64, 'a');

struct DisplayModesArea : ::testing::Test {
    MainQueue main;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("display-modes-test", std::make_shared<MemoryDefaultsStore>());
    bool held = false;
    bool reachable = true;
    std::vector<std::string> cables = {"3-1"};
    std::vector<std::string> started;
    std::shared_ptr<DisplayModes> modes = make();

    std::shared_ptr<DisplayModes> make() {
        DisplayModes::Services services{main, *defaults};
        services.session = [](const std::string&) { return std::shared_ptr<ModeSession>(); };
        services.held = [this] { return held; };
        services.allCables = [this] { return cables; };
        services.presentCables = [this] { return cables; };
        services.reachable = [this](const std::string&) { return reachable; };
        services.startCable = [this](const std::string& id) { started.push_back("usb:" + id); };
        services.startNetwork = [this](const std::string& fp) { started.push_back(fp); };
        return std::make_shared<DisplayModes>(std::move(services));
    }
};

TEST_F(DisplayModesArea, ARestartStartsWhereItCanAndOtherwiseSaysHowToReconnect) {
    struct Case {
        const char* what;
        std::string key;
        bool held, reachable, cablePresent;
        std::optional<std::string> error;  // none: started
    };
    const std::vector<Case> cases = {
        {"network route", phone, false, true, true, std::nullopt},
        {"cable route", "usb:3-1", false, true, true, std::nullopt},
        {"asleep", phone, true, true, true, "Reconnect when this Mac is awake."},
        {"cable gone", "usb:3-1", false, true, false, "Reconnect this device\u2019s USB cable, then apply again."},
        {"device unreachable", phone, false, false, true, "Reconnect this device on Wi-Fi, then apply again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        held = c.held;
        reachable = c.reachable;
        cables = c.cablePresent ? std::vector<std::string>{"3-1"} : std::vector<std::string>{};
        started.clear();
        modes->edit(c.key, [](DisplayModeEditor& e) { e.error.reset(); });
        modes->restartDisplayMode(c.key);
        EXPECT_EQ(modes->editors()->at(c.key).error, c.error);
        EXPECT_EQ(started, c.error ? std::vector<std::string>{} : std::vector<std::string>{c.key});
    }
    // With nothing running and nothing reported, the cable's editor is the device's.
    EXPECT_EQ(modes->displayEditorKey(phone, std::string("3-1")), "usb:3-1");
    EXPECT_EQ(modes->displayEditorKey(phone, std::nullopt), phone);
}

TEST_F(DisplayModesArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { modes->restartDisplayMode(phone); });
            other.join();
        },
        "DisplayModes::restartDisplayMode.*off its main queue");
}

}  // namespace display_modes_test
}  // namespace tandril
