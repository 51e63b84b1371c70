#include <gtest/gtest.h>

#include <set>

#include "CenterFixture.h"
#include "app/updates/UpdateNotificationRouter.h"
#include "support/RefusingDefaults.h"

namespace tandril {
namespace update_center_test {

using S = UpdateState;

class UpdateCenterTest : public ::testing::Test, protected test::CenterFixture {
protected:
    int installs = 0;

    // An update found, downloaded and handed over for installing.
    void readyUpdate() {
        driver->updateFound(item(), 0, [](int) {});
        driver->readyToInstallAndRelaunch([this](int choice) {
            if (choice == 1) ++installs;
        });
    }
};

TEST_F(UpdateCenterTest, AReadyUpdateWaitsForTheSessionThenInstallsWhenIdle) {
    make()->start();
    blocking = "Mirror";
    readyUpdate();
    EXPECT_EQ(*center->state, UpdateState(S::ReadyToInstall{"2.1", "Mirror"}));
    main.drain();
    EXPECT_EQ(installs, 0);

    blocking.reset();
    clock.advance(60);  // the recheck timer
    main.drain();
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(logged("install idle"));
    EXPECT_EQ(*center->state, UpdateState(S::Installing{"2.1"}));
    const auto record = UpdatePolicy::PendingInstall::fromJson(asString(*defaults->data(UpdateCenter::pendingKey)));
    EXPECT_EQ(record, (UpdatePolicy::PendingInstall{"2.0", "100", "2.1", "105", "\u2022 Faster mirroring"}));
    EXPECT_EQ(defaults->doubleValue(UpdateCenter::quitStampKey), wall);

    // The timer stopped with the decision: nothing more happens.
    clock.advance(600);
    main.drain();
    EXPECT_EQ(installs, 1);
}

// Quitting hands a waiting update to the engine's install at quit: a session that ends just
// before the quit, or any change after it, starts no install of the centre's own.
TEST_F(UpdateCenterTest, SessionChangesAroundTheQuitStartNoInstall) {
    make()->start();
    blocking = "Mirror";
    readyUpdate();
    main.drain();
    blocking.reset();
    sessionChanges.emit();  // the session ends; its install would come once the changes rest
    center->quitting();
    sessionChanges.emit();
    clock.advance(UpdateCenter::settle + 60);
    main.drain();
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(defaults->contains(UpdateCenter::pendingKey));
}

// The install goes on when its record or the quit stamp cannot be saved, and the log says what the
// next launch and the phones then miss.
TEST_F(UpdateCenterTest, AnInstallRecordTheDiskRefusesIsSaidInTheLog) {
    auto store = std::make_shared<test::RefusingDefaultsStore>();
    store->refusedKeys = {UpdateCenter::pendingKey, UpdateCenter::quitStampKey};
    defaults = std::make_shared<UserDefaults>("dev.tandril.app", store);
    make()->start();
    blocking = "Camera";
    readyUpdate();
    center->perform(UpdatePresentation::Action::restart);
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(logged("the install record was not saved, so the next launch cannot name the update"));
    EXPECT_TRUE(logged("the quit stamp was not saved, so the phones are told of a quit, not an update"));
}

TEST_F(UpdateCenterTest, ABlockerThatArisesBeforeTheDeferredInstallSendsItBackToWaiting) {
    make()->start();
    readyUpdate();
    EXPECT_EQ(*center->state, UpdateState(S::ReadyToInstall{"2.1", std::nullopt}));
    blocking = "the file transfer";
    main.drain();
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(*center->state, UpdateState(S::ReadyToInstall{"2.1", "the file transfer"}));
    EXPECT_FALSE(defaults->contains(UpdateCenter::pendingKey));
}

TEST_F(UpdateCenterTest, RestartAndTheNoticeActionInstallAtOnceWhileBlocked) {
    make()->start();
    blocking = "Camera";
    readyUpdate();
    center->perform(UpdatePresentation::Action::restart);
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(logged("install restart"));
    EXPECT_TRUE(defaults->contains(UpdateCenter::quitStampKey));
    center->perform(UpdatePresentation::Action::restart);  // the continuation ran once
    EXPECT_EQ(installs, 1);

    test::CenterFixture other;
    other.make()->start();
    other.blocking = "Camera";
    int otherInstalls = 0;
    other.driver->updateFound(item(), 0, [](int) {});
    other.driver->readyToInstallAndRelaunch([&](int) { ++otherInstalls; });
    // 24 hours later the first decision posts the ready notice, once per run.
    other.wall += 86400;
    other.center->sessionsChanged();
    other.center->sessionsChanged();
    const auto added = other.notifications->added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].identifier, "pellion.update.ready");
    EXPECT_EQ(added[0].content.body, "Version 2.1 installs when Camera ends. Restart Now ends Camera.");
    EXPECT_EQ(added[0].content.categoryIdentifier, "pellion.update.ready");
    EXPECT_EQ(added[0].content.userInfo.at("pellionUpdate"), "ready");

    other.notifications->respond("pellion.update.ready", "default");
    other.main.drain();
    EXPECT_EQ(other.settingsOpened, 1);
    EXPECT_EQ(otherInstalls, 0);
    other.notifications->add(added[0], {});  // a click takes the notice away; show it again
    other.notifications->respond("pellion.update.ready", std::string(notify::dismissActionIdentifier));
    other.main.drain();
    EXPECT_EQ(other.settingsOpened, 1);
    other.notifications->add(added[0], {});
    other.notifications->respond("pellion.update.ready", "pellion.update.restart");
    other.main.drain();
    EXPECT_EQ(otherInstalls, 1);
    EXPECT_TRUE(other.logged("install notification"));
}

// What an install leaves is stored whole or not at all: refused, the pending install stays for the
// next launch and the log says why.
TEST_F(UpdateCenterTest, AnInstallsOutcomeTheDiskRefusesStaysPendingAndIsSaidInTheLog) {
    auto store = std::make_shared<test::RefusingDefaultsStore>();
    defaults = std::make_shared<UserDefaults>("dev.tandril.app", store);
    const UpdatePolicy::PendingInstall record{"2.0", "100", "2.1", "105", "\u2022 Faster mirroring"};
    ASSERT_TRUE(defaults->setData(UpdateCenter::pendingKey, asBytes(record.json())));
    store->refusedKeys = {UpdateCenter::pendingKey};
    make("2.1", "105")->start();
    EXPECT_EQ(*center->state, UpdateState(S::Installed{"2.0", "2.1"}));
    EXPECT_TRUE(logged("the outcome of the last install could not be stored: No space left on device"));
    EXPECT_TRUE(defaults->contains(UpdateCenter::pendingKey));
    EXPECT_FALSE(defaults->contains(UpdateCenter::installedNotesKey)) << "stored in part";
}

TEST_F(UpdateCenterTest, TheNextLaunchTellsWhichVersionItCameFrom) {
    const UpdatePolicy::PendingInstall record{"2.0", "100", "2.1", "105", "\u2022 Faster mirroring"};
    defaults->setData(UpdateCenter::pendingKey, asBytes(record.json()));
    make("2.1", "105")->start();
    EXPECT_EQ(*center->state, UpdateState(S::Installed{"2.0", "2.1"}));
    EXPECT_EQ(*center->notes, "\u2022 Faster mirroring");
    EXPECT_EQ(*center->notesVersion, "2.1");
    EXPECT_TRUE(logged("installed 100->105"));
    EXPECT_FALSE(defaults->contains(UpdateCenter::pendingKey));
    const auto added = notifications->added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].identifier, "pellion.update.installed");
    EXPECT_EQ(added[0].content.body, "Version 2.1 is installed. Faster mirroring.");

    // The launch after that shows the notes again, quietly.
    test::CenterFixture again;
    again.defaults = defaults;
    again.make("2.1", "105")->start();
    EXPECT_EQ(*again.center->state, UpdateState(S::Idle{}));
    EXPECT_EQ(*again.center->notesVersion, "2.1");
    EXPECT_TRUE(again.notifications->added().empty());

    // A record for another build is dropped without a word; one that does not decode counts as none.
    for (const std::string& stale : {UpdatePolicy::PendingInstall{"2.0", "100", "2.2", "110", ""}.json(),
                                     std::string("{\"fromVersion\":1}")}) {
        test::CenterFixture other;
        other.defaults->setData(UpdateCenter::pendingKey, asBytes(stale));
        other.make("2.1", "105")->start();
        EXPECT_TRUE(other.center->state->is<S::Idle>());
        EXPECT_TRUE(other.notifications->added().empty());
        EXPECT_FALSE(other.defaults->contains(UpdateCenter::pendingKey));
    }
}

// An install the center never saw ready leaves no record for the next launch to read.
TEST_F(UpdateCenterTest, AnInstallWithNoUpdateReadyWritesNoRecord) {
    make("2.1", "105")->start();
    center->willInstall();
    EXPECT_FALSE(defaults->contains(UpdateCenter::pendingKey));
}

TEST_F(UpdateCenterTest, TitleComesFromTheBuildSettings) {
    EXPECT_EQ(make("2.1", "57")->title(), "Tandril 2.1 (57)");
    test::CenterFixture bare;
    EXPECT_EQ(bare.make("", "")->title(), "Tandril dev (0)");
}

TEST_F(UpdateCenterTest, FoundUpdatesWaitForTheUserUnlessAutomatic) {
    make("2.0", "100", [](test::RecordingUpdater& u) { u.downloads = false; })->start();
    EXPECT_FALSE(*center->automatic);
    std::vector<int> replies;
    driver->updateFound(item(), 0, [&](int choice) { replies.push_back(choice); });
    EXPECT_EQ(*center->state, UpdateState(S::Available{"2.1", "\u2022 Faster mirroring", 5'000'000}));
    center->perform(UpdatePresentation::Action::updateNow);
    EXPECT_EQ(replies, std::vector<int>{1});
    center->perform(UpdatePresentation::Action::updateNow);  // the reply was used: a check instead
    EXPECT_EQ(updater->checkRequests, 1);

    center->setAutomatic(true);
    EXPECT_TRUE(updater->checks && updater->downloads);
    driver->updateFound(item(), 0, [&](int choice) { replies.push_back(choice); });
    EXPECT_EQ(replies, (std::vector<int>{1, 1}));
    EXPECT_EQ(*center->state, UpdateState(S::Downloading{"2.1", std::nullopt, false}));
}

TEST_F(UpdateCenterTest, DownloadProgressDismissalAndFailures) {
    make()->start();
    driver->updateFound(item(), 0, [](int) {});
    driver->downloadStarted({});
    driver->expectedDownloadLength(0);
    driver->downloadDataReceived(100);
    EXPECT_EQ(*center->state, UpdateState(S::Downloading{"2.1", std::nullopt, false}));
    driver->expectedDownloadLength(200);
    driver->downloadDataReceived(86);
    EXPECT_EQ(center->presentation().line, "Downloading version 2.1\u2026 \u00B7 43%");
    driver->downloadDataReceived(500);
    EXPECT_EQ(*center->state, UpdateState(S::Downloading{"2.1", 1.0, false}));

    driver->dismissInstallation();
    EXPECT_EQ(*center->state, UpdateState(S::Idle{}));
    delegate->feedLoaded();
    driver->userInitiatedCheckStarted({});
    driver->dismissInstallation();
    EXPECT_EQ(*center->state, UpdateState(S::UpToDate{wall}));

    driver->updaterError({"dev.tandril.updater", 3001, ""}, [] {});
    EXPECT_EQ(*center->state, UpdateState(S::Failed{"Couldn\u2019t verify the update"}));
    EXPECT_TRUE(logged("error dev.tandril.updater 3001"));

    // A failure while an update waits to install leaves it waiting.
    blocking = "Duzu";
    readyUpdate();
    driver->updaterError({"dev.tandril.updater", 2000, ""}, [] {});
    EXPECT_EQ(*center->state, UpdateState(S::ReadyToInstall{"2.1", "Duzu"}));
}

TEST_F(UpdateCenterTest, NoticesAreSkippedUnlessAllowed) {
    notifications->settings.authorizationStatus = notify::AuthorizationStatus::denied;
    defaults->setData(UpdateCenter::pendingKey,
                      asBytes(UpdatePolicy::PendingInstall{"2.0", "100", "2.1", "105", ""}.json()));
    make("2.1", "105")->start();
    EXPECT_TRUE(center->state->is<S::Installed>());
    EXPECT_TRUE(notifications->added().empty());
}

TEST_F(UpdateCenterTest, RouterAnswersUpdateNoticesAndForwardsTheRest) {
    make()->start();
    const auto categories = notifications->categories();
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0].identifier, "call");
    EXPECT_EQ(categories[1].identifier, "pellion.update.ready");
    ASSERT_EQ(categories[1].actions.size(), 1u);
    EXPECT_EQ(categories[1].actions[0].identifier, "pellion.update.restart");
    EXPECT_EQ(categories[1].actions[0].title, "Restart Now");

    notify::Request foreign{"text|dev|addr", {}};
    notify::Request update{"pellion.update.installed", {}};
    update.content.userInfo["pellionUpdate"] = "installed";
    notifications->add(foreign, {});
    notifications->add(update, {});
    std::optional<notify::PresentationOptions> shown;
    notifications->askDelegateToPresent("pellion.update.installed", [&](notify::PresentationOptions o) { shown = o; });
    EXPECT_EQ(shown, (notify::PresentationOptions{.banner = true, .list = true, .sound = false}));
    notifications->askDelegateToPresent("text|dev|addr", [&](notify::PresentationOptions o) { shown = o; });
    EXPECT_EQ(presenter->presented, 1);
    EXPECT_TRUE(shown->sound);

    bool done = false;
    notifications->respond("text|dev|addr", "default", std::nullopt, [&] { done = true; });
    EXPECT_EQ(presenter->received, 1);
    EXPECT_TRUE(done);
    done = false;
    notifications->respond("pellion.update.installed", "default", std::nullopt, [&] { done = true; });
    main.drain();
    EXPECT_TRUE(done);
    EXPECT_EQ(settingsOpened, 1);

    // Without a presenter a foreign notice is not shown in front and its response just completes;
    // an update response still completes after its centre has gone.
    auto router = std::make_shared<UpdateNotificationRouter>(main);
    notify::MemoryNotificationCenter bare;
    router->install(bare, {});
    router->willPresent(foreign, [&](notify::PresentationOptions o) { shown = o; });
    EXPECT_EQ(shown, notify::PresentationOptions{});
    done = false;
    router->didReceive(notify::Response{"default", update, std::nullopt}, [&] { done = true; });
    main.drain();
    EXPECT_TRUE(done);
}

}  // namespace update_center_test
}  // namespace tandril
