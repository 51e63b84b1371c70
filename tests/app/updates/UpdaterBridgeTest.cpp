#include <gtest/gtest.h>

#include "CenterFixture.h"

namespace tandril {
namespace updater_bridge_test {

using S = UpdateState;

class UpdaterBridgeTest : public ::testing::Test, protected test::CenterFixture {};

TEST_F(UpdaterBridgeTest, AnswersTheEngineAsItExpects) {
    make()->start();
    EXPECT_FALSE(delegate->shouldPromptForPermission());
    std::optional<UpdaterUserDriver::PermissionAnswer> permission;
    driver->permissionRequest([&](UpdaterUserDriver::PermissionAnswer a) { permission = a; });
    ASSERT_TRUE(permission);
    EXPECT_TRUE(permission->automaticChecks && permission->automaticDownloads);
    EXPECT_FALSE(permission->sendSystemProfile);

    // Information only: dismissed at once, shown as up to date.
    auto info = item();
    info.informationOnly = true;
    std::vector<int> replies;
    driver->updateFound(info, 0, [&](int c) { replies.push_back(c); });
    EXPECT_EQ(replies, std::vector<int>{2});
    EXPECT_TRUE(center->state->is<S::UpToDate>());

    // An update already downloaded goes straight to ready; its install answers 1.
    blocking = "Mirror";
    driver->updateFound(item(), 2, [&](int c) { replies.push_back(c); });
    EXPECT_EQ(*center->state, UpdateState(S::ReadyToInstall{"2.1", "Mirror"}));
    center->installNow("restart");
    EXPECT_EQ(replies, (std::vector<int>{2, 1}));

    // Will-install-on-quit with a known version does not re-announce it and answers true.
    bool immediate = false;
    EXPECT_TRUE(delegate->willInstallOnQuit(item("9.9", "999"), [&] { immediate = true; }));
    EXPECT_EQ(*center->state, UpdateState(S::ReadyToInstall{"2.1", "Mirror"}));
    center->installNow("restart");
    EXPECT_TRUE(immediate);
}

TEST_F(UpdaterBridgeTest, BackgroundFindsOnlyCountWhileAtRest) {
    make()->start();
    driver->userInitiatedCheckStarted({});
    delegate->validUpdateFound(item());
    EXPECT_TRUE(center->state->is<S::Checking>());
    EXPECT_FALSE(center->hasPending());
    delegate->cycleFinished(UpdateCheckKind::background, std::nullopt);
    EXPECT_TRUE(center->state->is<S::Idle>());
    delegate->validUpdateFound(item());
    EXPECT_EQ(*center->state, UpdateState(S::Downloading{"2.1", std::nullopt, false}));
}

TEST_F(UpdaterBridgeTest, TheEndOfACycleSortsItsError) {
    make()->start();
    delegate->cycleFinished(UpdateCheckKind::background, UpdaterError{"elsewhere", 1001, ""});
    EXPECT_EQ(*center->state, UpdateState(S::UpToDate{wall}));
    delegate->cycleFinished(UpdateCheckKind::background, UpdaterError{UpdaterErrors::domain, 4007, ""});
    EXPECT_TRUE(center->state->is<S::UpToDate>());
    delegate->cycleFinished(UpdateCheckKind::background, UpdaterError{"elsewhere", 4007, ""});
    EXPECT_EQ(*center->state, UpdateState(S::Failed{"Couldn\u2019t install the update"}));
    // A download left over from a background cycle settles.
    delegate->validUpdateFound(item());
    delegate->cycleFinished(UpdateCheckKind::background, std::nullopt);
    EXPECT_EQ(*center->state, UpdateState(S::UpToDate{wall}));
}

// A found update's size is shown only when the feed gives one the page can show: none for a length
// of 0 or one beyond the signed range.
TEST_F(UpdaterBridgeTest, AFoundUpdatesSizeIsShownOnlyWhenTheFeedGivesOne) {
    make("2.0", "100", [](test::RecordingUpdater& u) { u.downloads = false; })->start();
    constexpr auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    struct Case {
        std::uint64_t length;
        std::optional<std::int64_t> shown;
    };
    for (const Case& c : {Case{5'000'000, 5'000'000}, Case{0, std::nullopt}, Case{1, 1},
                          Case{largest, std::int64_t(largest)}, Case{largest + 1, std::nullopt}}) {
        auto found = item();
        found.contentLength = c.length;
        driver->updateFound(found, 0, [](int) {});
        const auto* available = center->state->get<S::Available>();
        ASSERT_TRUE(available) << c.length;
        EXPECT_EQ(available->size, c.shown) << c.length;
    }
}

TEST_F(UpdaterBridgeTest, ReleaseNotesFollowTheirMimeType) {
    make()->start();
    driver->updateFound(item(), 0, [](int) {});
    const std::string text = "a < b</p>";
    driver->releaseNotesDownloaded(Bytes(text.begin(), text.end()), "text/plain");
    EXPECT_EQ(*center->notes, "a < b");  // a closing tag makes it HTML even so
    const std::string plain = "x <b> y";
    driver->releaseNotesDownloaded(Bytes(plain.begin(), plain.end()), "text/plain");
    EXPECT_EQ(*center->notes, "x <b> y");
    driver->releaseNotesDownloaded(Bytes(plain.begin(), plain.end()), "Text/Plain");
    EXPECT_EQ(*center->notes, "x  y");
    driver->releaseNotesDownloaded(Bytes{0xff, 0xfe}, std::nullopt);  // not UTF-8: nothing changes
    EXPECT_EQ(*center->notes, "x  y");
    EXPECT_EQ(*center->notesVersion, "2.1");
}

// A build that cannot update shows its switch off, whatever is stored, and unavailable.
TEST_F(UpdaterBridgeTest, AnEngineThatDoesNotStartShowsTheSwitchOffAndChecksNothing) {
    make("2.0", "100", [](test::RecordingUpdater& u) { u.startError = UpdaterError{"dev.tandril.updater", 5000, ""}; })->start();
    EXPECT_TRUE(updater->checks && updater->downloads) << "the fixture stores the switch on";
    EXPECT_FALSE(*center->automatic);
    EXPECT_FALSE(center->updatesAvailable());
    EXPECT_TRUE(logged("updater did not start dev.tandril.updater 5000"));
    // A build without the engine at all says the same.
    noEngine = true;
    log.clear();
    make("2.0", "100")->start();
    EXPECT_FALSE(*center->automatic);
    EXPECT_FALSE(center->updatesAvailable());
    EXPECT_TRUE(logged("updater did not start dev.tandril.updater 5000"));
    noEngine = false;
    make("2.0", "100", [](test::RecordingUpdater& u) { u.startError = UpdaterError{"dev.tandril.updater", 5000, ""}; })->start();
    updater->canCheck = false;
    center->checkNow();
    EXPECT_EQ(updater->checkRequests, 0);
    // The person who asked for the check is told why it cannot; the page does not stay as it was.
    EXPECT_EQ(center->presentation().line, "Updates aren\u2019t available in this build.");
    updater->canCheck = true;
    center->checkNow();
    EXPECT_EQ(updater->checkRequests, 1);

    // allowsAutomatic false: checks follow the switch, downloads stay, and the switch shows the
    // checks alone, at a change as at the start.
    updater->allowsAutomatic = false;
    updater->downloads = false;
    center->setAutomatic(true);
    EXPECT_TRUE(updater->checks);
    EXPECT_FALSE(updater->downloads);
    EXPECT_TRUE(*center->automatic);
    make("2.0", "100", [](test::RecordingUpdater& u) {
        u.allowsAutomatic = false;
        u.downloads = false;
    })->start();
    EXPECT_TRUE(*center->automatic);
}

}  // namespace updater_bridge_test
}  // namespace tandril
