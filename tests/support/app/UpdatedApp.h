#pragma once
// The app an update installed, as the tests of a real install see it: the one program of the tree
// that came up in place of the one that ran, and that it answers a later launch. Header-only, so
// that only the programs that test installs (and link the app's launch code) take it in.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/main/launch/MenuBarInstance.h"
#include "app/main/launch/MenuBarReopen.h"
#include "support/AppTrees.h"
#include "support/Wait.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/AppProcess.h"

namespace tandril::test {

// Waits until exactly one app of the tree under `tree`'s folder runs, not `old`, and has drawn its
// status item since `readyBefore` such lines; the desk follows it. Its pid, or 0 (said) when none came.
inline int oneAppCameUpInPlaceOf(AppOnDisplay& desk, const std::filesystem::path& tree, int old, std::size_t readyBefore) {
    std::set<int> running;
    const bool came = eventually([&] {
        running = appsUnder(tree.parent_path());
        return running.size() == 1 && !running.count(old) && AppProcess::logCount("statusButtonReady") > readyBefore;
    }, 180);
    EXPECT_TRUE(came) << running.size() << " apps of the tree run; the log:\n" << AppProcess::logText();
    if (!came) return 0;
    desk.follow(*running.begin());
    return *running.begin();
}

// The running app answers a later launch: its menu opens, and Escape closes it.
inline void expectItAnswersALaterLaunch(AppOnDisplay& desk) {
    const auto opened = AppProcess::logCount("settledVisible");
    const auto closed = AppProcess::logCount("escapeOrderedOut");
    EXPECT_EQ(MenuBarReopen::ask(MenuBarInstance::defaultDirectory()), MenuBarReopen::Answer::reopened);
    EXPECT_TRUE(AppProcess::waitForLogAfter("settledVisible", opened)) << "the menu never opened";
    EXPECT_TRUE(desk.xdo.key("Escape"));
    EXPECT_TRUE(AppProcess::waitForLogAfter("escapeOrderedOut", closed)) << "Escape did not close the menu";
}

}  // namespace tandril::test
