#include "app/views/StepActions.h"

#include "platform/url-opener/UrlOpener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandril {
namespace {

// Records what each action reached.
struct Reached {
    std::vector<std::string> calls;
    bool linkPaused = false;
    MemoryUrlOpener opener;

    StepActionTargets targets(std::optional<BridgeMode> selected = BridgeMode::mirror) {
        StepActionTargets t;
        t.retry = [this](BridgeMode m) { calls.push_back("retry " + std::to_string(static_cast<int>(m))); };
        t.selectedMode = selected;
        t.resumePausedLink = [this] {
            if (!linkPaused) return false;
            calls.push_back("resume link");
            return true;
        };
        t.showPairing = [this] { calls.push_back("pairing"); };
        t.showDeviceSettings = [this] { calls.push_back("device settings"); };
        t.opener = &opener;
        return t;
    }
};

TEST(StepActions, EachActionReachesItsTarget) {
    struct Case {
        StepAction action;
        std::vector<std::string> calls;
        std::vector<std::string> opened;
    };
    const std::string wifi(StepSettingsPages::wifi), screen(StepSettingsPages::screenRecording),
        access(StepSettingsPages::accessibility), firewall(StepSettingsPages::firewall);
    const std::vector<Case> cases{
        {StepAction::none, {}, {}},
        {StepAction::elsewhere, {}, {}},
        {StepAction::inform, {}, {}},
        {StepAction::retry, {"retry 1"}, {}},
        {StepAction::connect, {"device settings"}, {}},  // no paused link: the device's page
        {StepAction::pair, {"pairing"}, {}},
        {StepAction::wifiSettings, {}, {wifi}},
        {StepAction::notificationSettings, {}, {}},
        {StepAction::backgroundSettings, {}, {}},
        {StepAction::storageSettings, {}, {}},
        {StepAction::uninstallOld, {}, {}},
        {StepAction::androidInput, {}, {}},
        {StepAction::screenRecording, {}, {screen}},
        {StepAction::accessibility, {}, {access}},
        {StepAction::displaySettings, {"device settings"}, {}},
        {StepAction::deviceSettings, {"device settings"}, {}},
        {StepAction::firewall, {}, {firewall}},
    };
    EXPECT_EQ(cases.size(), allStepActions().size());
    for (const Case& c : cases) {
        Reached reached;
        performStepAction(c.action, std::nullopt, reached.targets());
        EXPECT_EQ(reached.calls, c.calls) << rawValue(c.action);
        EXPECT_EQ(reached.opener.opened, c.opened) << rawValue(c.action);
    }
}

TEST(StepActions, RetryModeAndPausedLink) {
    Reached reached;
    performStepAction(StepAction::retry, BridgeMode::display, reached.targets());  // the line's own mode wins
    performStepAction(StepAction::retry, std::nullopt, reached.targets(std::nullopt));  // no mode at all: nothing
    reached.linkPaused = true;
    performStepAction(StepAction::connect, std::nullopt, reached.targets());
    EXPECT_EQ(reached.calls, (std::vector<std::string>{"retry 2", "resume link"}));
}

TEST(StepActions, OnlyStepsOnThisComputerThatLeadSomewhereAreClickable) {
    EXPECT_FALSE(causeLineAction(std::nullopt));
    EXPECT_FALSE(causeLineAction(NextStep{"Unlock your phone", StepDevice::android, StepAction::screenRecording}));
    for (StepAction a : {StepAction::none, StepAction::elsewhere, StepAction::inform})
        EXPECT_FALSE(causeLineAction(NextStep{"x", StepDevice::mac, a})) << rawValue(a);
    EXPECT_EQ(causeLineAction(NextStep{"Allow Screen Recording", StepDevice::mac, StepAction::screenRecording}),
              StepAction::screenRecording);
    for (std::string_view page : {StepSettingsPages::wifi, StepSettingsPages::screenRecording,
                                  StepSettingsPages::accessibility, StepSettingsPages::firewall})
        EXPECT_TRUE(UrlOpener::isOpenable(page)) << page;
}

}  // namespace
}  // namespace tandril
