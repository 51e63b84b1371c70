// The control channels on their own: the sentence that says why a device is offline and its
// re-check once a wait is over, the bound on noted unrouted types, and a probe of a device that
// has no channel.
#include <gtest/gtest.h>

#include <thread>

#include "app/link/ControlChannels.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace {

const std::string phone(64, 'a');

struct ControlChannelsArea : ::testing::Test {
    ManualClock clock;
    MainQueue main{clock};
    double wall = 5000;
    bool paused = false;
    bool held = false;
    std::map<std::string, std::string> shown;
    std::shared_ptr<ControlChannels> channels = make();

    std::shared_ptr<ControlChannels> make() {
        ControlChannels::Services services{main};
        services.wallNow = [this] { return wall; };
        services.linkClock = [this] { return clock.now(); };
        services.epochCurrent = [](const Uuid&) { return true; };
        services.deviceName = [](const std::string& fingerprint) -> std::optional<std::string> {
            if (fingerprint == phone) return std::string("Pixel");
            return std::nullopt;
        };
        services.paused = [this](const std::string&) { return paused; };
        services.showMessage = [this](const std::string& fingerprint, const std::string& message) {
            shown[fingerprint] = message;
        };
        services.rechecksHeld = [this] { return held; };
        return ControlChannels::create(std::move(services));
    }

    // Moves both clocks on and runs what came due.
    void pass(double seconds) {
        wall += seconds;
        clock.advance(seconds);
        main.drain();
    }
};

TEST_F(ControlChannelsArea, AnOfflineDeviceWaitsThenIsLookedAtAgainUnlessTheMacSleeps) {
    channels->showLinkCause(phone, wall);
    ASSERT_TRUE(channels->link().causes->at(phone).isWaiting());
    const std::string waiting = shown.at(phone);
    EXPECT_EQ(waiting, MacLinkDiagnosis::message(MacLinkDiagnosis::cause(false, std::nullopt, 0), "Pixel"));

    // The re-check after the wait gives the cause past it.
    pass(MacLinkDiagnosis::waitBound + 1);
    EXPECT_FALSE(channels->link().causes->at(phone).isWaiting());
    EXPECT_NE(shown.at(phone), waiting);
    EXPECT_TRUE(channels->link().offlineRecheck.empty());

    // While the Mac sleeps the re-check does nothing.
    channels->showLinkCause(phone, wall);
    ASSERT_TRUE(channels->link().causes->at(phone).isWaiting());
    held = true;
    pass(MacLinkDiagnosis::waitBound + 1);
    EXPECT_TRUE(channels->link().causes->at(phone).isWaiting());

    // A paused pairing is no wait; a device without a row shows nothing.
    paused = true;
    channels->showLinkCause(phone, wall);
    EXPECT_FALSE(channels->link().causes->at(phone).isWaiting());
    EXPECT_TRUE(channels->link().offlineRecheck.empty());
    channels->showLinkCause(std::string(64, 'b'), wall);
    EXPECT_EQ(shown.count(std::string(64, 'b')), 0u);
}

TEST_F(ControlChannelsArea, ALinkComingUpClearsItsOfflineCauseAndRecheck) {
    channels->showLinkCause(phone, wall);
    channels->phoneGoodbye(phone, LinkClosing::otherMac);
    ASSERT_EQ(channels->link().offlineRecheck.size(), 1u);
    channels->linkUp(phone);
    EXPECT_EQ(channels->link().causes->count(phone), 0u);
    EXPECT_EQ(channels->link().phoneGoodbyes.count(phone), 0u);
    EXPECT_TRUE(channels->link().offlineRecheck.empty());
    pass(30);
    EXPECT_EQ(channels->linkDown(phone), 30);
    EXPECT_EQ(channels->linkDown(phone), std::nullopt);
}

TEST_F(ControlChannelsArea, UnroutedTypesAreNotedOnceEachAndBoundedPerChannel) {
    EXPECT_TRUE(channels->noteUnrouted("c1", "mic-start"));
    EXPECT_FALSE(channels->noteUnrouted("c1", "mic-start"));
    for (std::size_t i = 1; i < ControlChannels::maximumUnroutedNotes; ++i)
        EXPECT_TRUE(channels->noteUnrouted("c1", std::string("t").append(std::to_string(i))));
    EXPECT_FALSE(channels->noteUnrouted("c1", "one-too-many"));
    EXPECT_TRUE(channels->noteUnrouted("c2", "one-too-many"));
}

TEST_F(ControlChannelsArea, AProbeOfADeviceWithoutAChannelAnswersNoOnALaterTurn) {
    std::optional<bool> answer;
    channels->probe(phone, [&](bool alive) { answer = alive; });
    EXPECT_FALSE(answer);
    main.drain();
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(channels->link().probes.empty());
}

TEST_F(ControlChannelsArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { channels->connected(); });
            other.join();
        },
        "ControlChannels::connected.*off its main queue");
}

}  // namespace
}  // namespace tandril
