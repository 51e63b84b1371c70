// The app tree's own steps: staging folders beside it that no process owns any more are swept
// when the next update stages, and the swap puts the whole new tree in place.
#include "app/updates/AppTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/FailingFolderFlush.h"
#include "support/HeldChild.h"
#include "support/RacingChild.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> stagingBeside(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.parent_path()))
        if (entry.path().filename().string().starts_with(".Tandril.app.update-")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AppTree, StagingNoProcessOwnsIsSweptAndTheRestIsLeftAlone) {
    test::TempFolder folder("tandril-apptree");
    const AppTree tree(folder / "Tandril.app");
    fs::create_directories(tree.root() / "Contents/MacOS");
    // Left by kills: one of an earlier version without a lock, one whose owner is gone.
    fs::create_directories(folder / ".Tandril.app.update-0a0b0c0d0e0f" / "Tandril.app" / "Contents");
    fs::create_directories(folder / ".Tandril.app.update-111111111111");
    std::ofstream(folder / ".Tandril.app.update-111111111111" / ".in-use");
    fs::create_directories(folder / ".Other.app.update-222222222222");
    std::ofstream(folder / ".Tandril.app.update-333333333333") << "a file, not ours";
    // One a stager was killed making an hour ago, and one a stager is making right now.
    fs::create_directories(folder / ".Tandril.app.making-444444444444");
    fs::last_write_time(folder / ".Tandril.app.making-444444444444",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::create_directories(folder / ".Tandril.app.making-555555555555");

    // Another process staging an update right now.
    test::HeldChild other([&] { return tree.makeStaging(nullptr).has_value(); });
    ASSERT_TRUE(other.ready());
    const auto theirs = stagingBeside(tree.root());
    ASSERT_EQ(theirs.size(), 2u);  // the file, and the child's folder (the leftovers are gone)

    std::string why;
    const auto ours = tree.makeStaging(&why);
    ASSERT_TRUE(ours) << why;
    EXPECT_EQ(tree.sweepStaging(), 0u);  // ours and the child's are both in use
    EXPECT_EQ(stagingBeside(tree.root()).size(), 3u);

    other.release();
    EXPECT_EQ(tree.sweepStaging(), 1u);  // its owner is gone
    EXPECT_TRUE(fs::exists(*ours));
    EXPECT_TRUE(fs::exists(folder / ".Other.app.update-222222222222"));
    EXPECT_FALSE(fs::exists(folder / ".Tandril.app.making-444444444444"));
    EXPECT_TRUE(fs::exists(folder / ".Tandril.app.making-555555555555"));
    EXPECT_TRUE(fs::is_regular_file(folder / ".Tandril.app.update-333333333333"));
    EXPECT_TRUE(fs::exists(tree.root() / "Contents/MacOS"));

    // The swap puts the unpacked tree in place whole and removes the old one.
    const auto replacement = *ours / "Tandril.app";
    fs::create_directories(replacement / "Contents/MacOS");
    std::ofstream(replacement / "Contents/MacOS/Tandril") << "new";
    ASSERT_TRUE(tree.swap(replacement, &why)) << why;
    EXPECT_EQ(test::readFile(tree.executable()), "new");
    EXPECT_FALSE(fs::exists(replacement));
}

// Another instance of the app sweeping beside the tree again and again while this one stages: a
// staging folder it hands out is never taken, from the moment it is made.
TEST(AppTree, AnotherProcessSweepingNeverTakesAStagingFolder) {
    test::TempFolder folder("tandril-apptree");
    const AppTree tree(folder / "Tandril.app");
    fs::create_directories(tree.root() / "Contents/MacOS");
    test::RacingChild sweeper([&] { (void)tree.sweepStaging(); });
    // Each folder handed out keeps its lock open for the process, so the count stays well under
    // the descriptor limit.
    int made = 0;
    int taken = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (made < 600 && std::chrono::steady_clock::now() < until) {
        std::string why;
        const auto staging = tree.makeStaging(&why);
        if (!staging) {
            ADD_FAILURE() << why;
            ++taken;
            continue;
        }
        ++made;
        if (!fs::exists(*staging / ".in-use")) ++taken;
        std::error_code ignored;
        fs::remove_all(*staging, ignored);
    }
    const int sweeps = sweeper.stop();
    std::printf("%d staging folders made while another process swept %d times: %d taken\n", made, sweeps, taken);
    EXPECT_GT(sweeps, 0);
    EXPECT_EQ(taken, 0);
}

// A swap the disk cannot make last is not an install: the exchange is undone, so the old app stays
// in use and whole, and the new tree is left where it was for the caller.
TEST(AppTree, ASwapWhoseFolderFlushFailsLeavesTheOldAppInPlace) {
    test::TempFolder folder("tandril-apptree");
    const AppTree tree(folder / "Tandril.app");
    fs::create_directories(tree.root() / "Contents/MacOS");
    std::ofstream(tree.executable()) << "old";
    const auto replacement = folder / "staging" / "Tandril.app";
    fs::create_directories(replacement / "Contents/MacOS");
    std::ofstream(replacement / "Contents/MacOS/Tandril") << "new";
    std::string why;
    {
        // The new tree's own flushes pass; the first flush of the folder that holds the app fails.
        const test::FailingFolderFlush failing(3);
        EXPECT_FALSE(tree.swap(replacement, &why));
        EXPECT_GT(failing.failed(), 0);
    }
    EXPECT_NE(why.find("cannot make the new app last"), std::string::npos) << why;
    EXPECT_EQ(test::readFile(tree.executable()), "old");
    EXPECT_EQ(test::readFile(replacement / "Contents/MacOS/Tandril"), "new");
    ASSERT_TRUE(tree.swap(replacement, &why)) << why;
    EXPECT_EQ(test::readFile(tree.executable()), "new");
}

}  // namespace
}  // namespace tandril
