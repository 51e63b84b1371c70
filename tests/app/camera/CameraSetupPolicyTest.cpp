#include <gtest/gtest.h>

#include "app/camera/CameraSetupPolicy.h"

namespace tandril {
namespace {

using namespace CameraSetupPolicy;

TEST(CameraSetupPolicy, StateAndTheWaitAfterActivation) {
    EXPECT_EQ(state(true, true), State::ready);
    EXPECT_EQ(state(false, true), State::needsRestart);
    EXPECT_EQ(state(false, false), State::needsInstall);
    EXPECT_EQ(afterActivation(false, 19.9), std::nullopt);
    EXPECT_EQ(afterActivation(false, 20.0), State::needsRestart);
    EXPECT_EQ(afterActivation(true, 0), State::ready);
    EXPECT_EQ(afterActivation(true, 500), State::ready);
}

TEST(CameraSetupPolicy, InstallAndUpdateDecisions) {
    const struct {
        bool present, stuck;
        std::optional<long long> enabled;
        long long bundled;
        InstallAction action;
    } installs[] = {
        {false, false, std::nullopt, 7, InstallAction::submit}, {false, false, 7, 7, InstallAction::restart},
        {false, false, 6, 7, InstallAction::submit},           {false, true, 6, 7, InstallAction::restart},
        {true, true, 7, 7, InstallAction::none},               {true, false, std::nullopt, 7, InstallAction::none},
    };
    for (const auto& c : installs)
        EXPECT_EQ(install(c.present, c.stuck, c.enabled, c.bundled), c.action)
            << c.present << c.stuck << c.enabled.value_or(-1) << c.bundled;

    const struct {
        std::optional<long long> enabled;
        long long bundled;
        std::optional<int> viewers;
        bool streaming;
        UpdateStep step;
    } updates[] = {
        {6, 7, std::nullopt, false, UpdateStep::replace}, {6, 7, 0, true, UpdateStep::wait},
        {6, 7, 1, false, UpdateStep::wait},               {8, 7, std::nullopt, false, UpdateStep::none},
        {7, 7, 0, false, UpdateStep::none},               {std::nullopt, 7, 3, true, UpdateStep::none},
    };
    for (const auto& c : updates)
        EXPECT_EQ(update(c.enabled, c.bundled, c.viewers, c.streaming), c.step)
            << c.enabled.value_or(-1) << " " << c.viewers.value_or(-1) << c.streaming;
}

TEST(CameraSetupPolicy, EnabledVersionIsTheLargestNumberOfTheEnabledRecords) {
    EXPECT_EQ(enabledVersion({{"3", true, false}, {"5", true, true}, {"x", true, false}, {"4", false, false}}), 3);
    EXPECT_EQ(enabledVersion({}), std::nullopt);
    EXPECT_EQ(enabledVersion({{"2", true, false}, {"10", true, false}}), 10);
    EXPECT_EQ(enabledVersion({{"", true, false}, {"+", true, false}, {"1 ", true, false}, {"99999999999999999999", true, false}}),
              std::nullopt);
    EXPECT_EQ(enabledVersion({{"+4", true, false}, {"-2", true, false}}), 4);
}

}  // namespace
}  // namespace tandril
