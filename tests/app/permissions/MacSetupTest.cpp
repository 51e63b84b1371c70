#include <gtest/gtest.h>

#include <functional>

#include "app/permissions/MacSetup.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {
namespace {

using P = PermissionID;
using S = PermissionState;

TEST(MacSetupTest, ReadsEachFactAndLearnsNotificationsLater) {
    MainQueue main;
    bool screen = true, camera = false;
    std::function<void(bool)> answer;
    MacSetup::Facts facts;
    facts.screenRecording = [&] { return screen; };
    facts.accessibility = [] { return true; };
    facts.cameraExtension = [&] { return camera; };
    facts.localNetwork = [] { return true; };
    facts.readNotifications = [&](std::function<void(bool)> done) { answer = std::move(done); };
    auto setup = MacSetup::create(facts, main);
    EXPECT_EQ(setup->states.get(), (PermissionStates{{P::macScreenRecording, S::allowed},
                                                     {P::macAccessibility, S::allowed},
                                                     {P::macCameraExtension, S::needed},
                                                     {P::macLocalNetwork, S::allowed},
                                                     {P::macNotifications, S::unknown}}));
    int changes = 0;
    auto watch = setup->states.observe([&](const PermissionStates&) { ++changes; });
    ASSERT_TRUE(answer);
    answer(true);  // answered on any thread; applied on the main queue
    EXPECT_EQ(setup->states->at(P::macNotifications), S::unknown);
    main.drain();
    EXPECT_EQ(setup->states->at(P::macNotifications), S::allowed);
    EXPECT_EQ(changes, 1);

    screen = false;
    camera = true;
    setup->refresh();
    EXPECT_EQ(setup->states->at(P::macScreenRecording), S::needed);
    EXPECT_EQ(setup->states->at(P::macCameraExtension), S::allowed);
    EXPECT_EQ(setup->states->at(P::macNotifications), S::allowed);
    EXPECT_EQ(changes, 2);
    setup->refresh();  // nothing changed: nothing published
    EXPECT_EQ(changes, 2);
    answer(false);
    main.drain();
    EXPECT_EQ(setup->states->at(P::macNotifications), S::needed);
}

}  // namespace
}  // namespace tandril
