#include <gtest/gtest.h>

#include "app/updates/UpdatePolicy.h"
#include "app/updates/UpdateState.h"
#include "app/updates/UpdaterFramework.h"

namespace tandril {
namespace update_presentation_test {

using S = UpdateState;
using A = UpdatePresentation::Action;

constexpr Date now = 1'000'000;

struct Row {
    UpdateState state;
    std::optional<Date> lastChecked;
    std::string line;
    std::optional<A> action;
    bool enabled;
    std::optional<double> progress;
    bool busy;
    std::optional<std::string> title;
};

TEST(UpdatePresentationTest, EachStateHasItsLineButtonAndProgress) {
    const std::vector<Row> rows = {
        {S::Idle{}, std::nullopt, "Not checked yet", A::checkForUpdates, true, {}, false, "Check for Updates"},
        {S::Idle{now - 7200}, now - 30, "Checked 2 h ago", A::checkForUpdates, true, {}, false, "Check for Updates"},
        {S::Idle{}, now - 120, "Checked 2 min ago", A::checkForUpdates, true, {}, false, "Check for Updates"},
        {S::Checking{}, std::nullopt, "Checking for updates\u2026", A::checkForUpdates, false, {}, true, "Check for Updates"},
        {S::UpToDate{now - 30}, std::nullopt, "Tandril is up to date \u00B7 Checked just now", A::checkForUpdates, true, {},
         false, "Check for Updates"},
        {S::Available{"2.1", "", std::nullopt}, std::nullopt, "Version 2.1 is available", A::updateNow, true, {}, false,
         "Update Now"},
        {S::Available{"2.1", "", 12'500'000}, std::nullopt, "Version 2.1 is available \u00B7 12.5 MB", A::updateNow, true,
         {}, false, "Update Now"},
        {S::Downloading{}, std::nullopt, "Downloading the update\u2026", {}, false, {}, true, {}},
        {S::Downloading{"2.1", 0.5, false}, std::nullopt, "Downloading version 2.1\u2026 \u00B7 50%", {}, false, 0.5, false,
         {}},
        {S::Downloading{"2.1", 0.4299, false}, std::nullopt, "Downloading version 2.1\u2026 \u00B7 42%", {}, false, 0.4299,
         false, {}},
        {S::Downloading{"2.1", 0.5, true}, std::nullopt, "Preparing version 2.1\u2026", {}, false, {}, true, {}},
        {S::ReadyToInstall{"2.1", "a session"}, std::nullopt, "Version 2.1 is ready \u00B7 Installs when a session ends",
         A::restart, true, {}, false, "Restart Now (ends a session)"},
        {S::ReadyToInstall{"2.1", std::nullopt}, std::nullopt, "Version 2.1 is ready \u00B7 Installing now", A::restart, true,
         {}, true, "Restart Tandril"},
        {S::Installing{}, std::nullopt, "Installing the update\u2026", {}, false, {}, true, {}},
        {S::Installed{"2.0", "2.1"}, std::nullopt, "Updated from 2.0 to 2.1", A::checkForUpdates, true, {}, false,
         "Check for Updates"},
        {S::Installed{"2.0", "2.1"}, now - 90000, "Updated from 2.0 to 2.1 \u00B7 Checked yesterday", A::checkForUpdates,
         true, {}, false, "Check for Updates"},
        {S::Failed{"Oops"}, std::nullopt, "Oops \u00B7 Try again later", A::checkForUpdates, true, {}, false,
         "Check for Updates"},
        {S::Failed{"Oops"}, now - 180000, "Oops \u00B7 Last checked 2 days ago", A::checkForUpdates, true, {}, false,
         "Check for Updates"},
        // A build that cannot update says so, with nothing about trying again.
        {S::Failed{UpdatePolicy::message(UpdaterErrors::domain, UpdaterErrors::notConfigured)}, now - 180000,
         "Updates aren\u2019t available in this build.", A::checkForUpdates, true, {}, false, "Check for Updates"},
    };
    for (const auto& row : rows) {
        const auto p = UpdatePresentation::make(row.state, row.lastChecked, now);
        SCOPED_TRACE(row.line);
        EXPECT_EQ(p.line, row.line);
        EXPECT_EQ(p.action, row.action);
        EXPECT_EQ(p.actionEnabled, row.enabled);
        EXPECT_EQ(p.progress, row.progress);
        EXPECT_EQ(p.busy, row.busy);
        EXPECT_EQ(p.buttonTitle(), row.title);
    }
    EXPECT_EQ(UpdatePresentation::make(S::ReadyToInstall{"2.1", "Camera"}, {}, now).ends, "Camera");
}

TEST(UpdatePresentationTest, RelativeTimesAndByteCounts) {
    const std::vector<std::pair<double, std::string>> times = {
        {59.9, "just now"},      {60, "1 min ago"},      {3599, "59 min ago"},   {3600, "1 h ago"},
        {86399, "23 h ago"},     {86400, "yesterday"},   {172799, "yesterday"},  {172800, "2 days ago"},
        {-500, "just now"},
    };
    for (const auto& [ago, text] : times) EXPECT_EQ(UpdatePresentation::relative(now - ago, now), text) << ago;

    const std::vector<std::pair<std::int64_t, std::string>> sizes = {
        {0, "Zero KB"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"}, {12'345, "12 KB"},
        {1'000'000, "1 MB"}, {1'550'000, "1.6 MB"}, {2'345'678'901, "2.35 GB"}, {1'500'000'000'000, "1.5 TB"},
    };
    for (const auto& [count, text] : sizes) EXPECT_EQ(UpdatePresentation::bytes(count), text) << count;
}

TEST(UpdatePresentationTest, OnlyOfferedOrReadyUpdatesNeedAttention) {
    EXPECT_EQ(UpdateState(S::Available{"2", "", {}}).badgeCount(), 1);
    EXPECT_TRUE(UpdateState(S::ReadyToInstall{"2", "Mirror"}).needsAttention());
    for (const UpdateState& state : {UpdateState(S::Downloading{}), UpdateState(S::Installing{}), UpdateState(S::Failed{"x"}),
                                     UpdateState(S::Idle{}), UpdateState(S::Checking{})})
        EXPECT_EQ(state.badgeCount(), 0);
}

}  // namespace update_presentation_test
}  // namespace tandril
