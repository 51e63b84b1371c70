// The External Display modes area on its own: a restart asked for a route with nothing running
// starts External Display where it can, and otherwise says on the route's editor how to reconnect.
#include <gtest/gtest.h>

#include <thread>

#include "app/orchestration/display-modes/DisplayModes.h"
#include "support/areas/DisplayModesWorld.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace display_modes_test {

const std::string phone(64, 'a');

struct DisplayModesArea : ::testing::Test, test::DisplayModesWorld {
    DisplayModesArea() : DisplayModesWorld("display-modes-test") {}
    std::shared_ptr<DisplayModes> area = makeDisplayModes();

    // Where External Display was started again: a cable as "usb:" and its id, or a network route.
    std::vector<std::string> started() const {
        std::vector<std::string> routes;
        for (const auto& call : modes.calls) {
            if (call.starts_with("enable-usb ")) routes.push_back("usb:" + call.substr(11));
            else if (call.starts_with("enable ")) routes.push_back(call.substr(7));
        }
        return routes;
    }
};

TEST_F(DisplayModesArea, ARestartStartsWhereItCanAndOtherwiseSaysHowToReconnect) {
    struct Case {
        const char* what;
        std::string key;
        bool held, reachable, cablePresent;
        std::optional<std::string> error;  // none: started, unless the mode's selection is refused
        bool selectionRefused = false;
    };
    const std::vector<Case> cases = {
        {"network route", phone, false, true, true, std::nullopt},
        {"cable route", "usb:3-1", false, true, true, std::nullopt},
        {"asleep", phone, true, true, true, "Reconnect when this Mac is awake."},
        {"cable gone", "usb:3-1", false, true, false, "Reconnect this device\u2019s USB cable, then apply again."},
        {"device unreachable", phone, false, false, true, "Reconnect this device on Wi-Fi, then apply again."},
        {"network route whose mode is not selected", phone, false, true, true, std::nullopt, true},
        {"cable route whose mode is not selected", "usb:3-1", false, true, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        modes.refusedSelections.clear();
        if (c.selectionRefused) modes.refusedSelections.insert(c.key);
        host.sleeping = c.held;
        devices.rows[phone].available = c.reachable;
        channels.wifiLinkedIDs = {phone};
        cables.listedIDs = {"3-1"};
        cables.attached = c.cablePresent ? std::set<std::string>{"3-1"} : std::set<std::string>{};
        modes.calls.clear();
        area->edit(c.key, [](DisplayModeEditor& e) { e.error.reset(); });
        area->restartDisplayMode(c.key);
        EXPECT_EQ(area->editors()->at(c.key).error, c.error);
        EXPECT_EQ(started(), c.error || c.selectionRefused ? std::vector<std::string>{} : std::vector<std::string>{c.key});
    }
    // With nothing running and nothing reported, the cable's editor is the device's.
    EXPECT_EQ(area->displayEditorKey(phone, std::string("3-1")), "usb:3-1");
    EXPECT_EQ(area->displayEditorKey(phone, std::nullopt), phone);
}

TEST_F(DisplayModesArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { area->restartDisplayMode(phone); });
            other.join();
        },
        "DisplayModes::restartDisplayMode.*off its main queue");
}

}  // namespace display_modes_test
}  // namespace tandril
