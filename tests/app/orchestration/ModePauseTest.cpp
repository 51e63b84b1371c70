// A device's modes paused on the desktop, on the area alone: a pause set on one route holds on every
// route of the same phone, is kept across a reload from the defaults, and logs only a change.
#include <gtest/gtest.h>

#include <thread>

#include "app/orchestration/mode-pause/ModePause.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace {

struct PauseArea : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("mode-pause-test", std::make_shared<MemoryDefaultsStore>());
    std::map<std::string, std::string> cables{{"cable-1", "phone-local"}};
    std::map<std::string, std::string> accounts{{"phone-local", "phone-account"}};
    std::vector<std::string> log;
    std::unique_ptr<ModePause> pause = make();

    std::unique_ptr<ModePause> make() {
        ModePause::Services s{main, defaults, cables};
        s.accounts = [this]() -> const auto& { return accounts; };
        s.record = [this](const std::string& category, const std::string& message) {
            log.push_back(category + ": " + message);
        };
        return std::make_unique<ModePause>(std::move(s));
    }
};

TEST_F(PauseArea, APauseOnOneRouteHoldsOnEveryRouteOfThePhoneAndOnlyThere) {
    const std::vector<std::string> samePhone = {"usb:cable-1", "phone-local", "phone-account"};
    for (const auto& on : samePhone) {
        SCOPED_TRACE(on);
        pause->set(true, on, "menu");
        for (const auto& route : samePhone) {
            EXPECT_TRUE(pause->paused(route)) << route;
            EXPECT_TRUE(pause->sameDevice(on, route)) << route;
        }
        EXPECT_FALSE(pause->paused("other-phone"));
        EXPECT_FALSE(pause->paused("usb:cable-2"));
        EXPECT_FALSE(pause->sameDevice(on, "usb:cable-2"));
        // Unpaused from another of its routes, none of them stays paused.
        pause->set(false, on == samePhone[0] ? samePhone[1] : samePhone[0], "android");
        for (const auto& route : samePhone) EXPECT_FALSE(pause->paused(route)) << route;
    }
}

TEST_F(PauseArea, APauseIsKeptAcrossAReloadAndOnlyAChangeIsLogged) {
    pause->set(true, "usb:cable-1", "menu");
    pause->set(true, "phone-local", "menu");  // already paused: nothing to log
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("mode-pause: pause route=", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(" source=menu"), std::string::npos) << log[0];

    pause->reload();
    EXPECT_TRUE(pause->paused("phone-account"));
    pause = make();
    EXPECT_TRUE(pause->paused("phone-local"));
    pause->set(false, "phone-local", "android");
    pause = make();
    EXPECT_FALSE(pause->paused("usb:cable-1"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("mode-pause: resume route=", 0), 0u) << log[1];
}

TEST_F(PauseArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { pause->set(true, "phone-local", "menu"); });
            other.join();
        },
        "ModePause::set.*off its main queue");
}

}  // namespace
}  // namespace tandril
