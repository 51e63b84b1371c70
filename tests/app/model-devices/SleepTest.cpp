// Sleep and wake of the real model, announced by a session manager stand-in on a bus of the
// test's own, with a phone linked over loopback.
#include <gtest/gtest.h>

#include "app/model/ModelFixture.h"
#include "app/local-link/LocalRoute.h"
#include "app/link/ControlChannels.h"
#include "app/sleep-wake/SleepWake.h"
#include "control-link/LinkClosing.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/sleep/SleepWatch.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/FakeLogind.h"

namespace tandril::model_test {
namespace {

struct ModelSleep : ModelFixture {
    test::PrivateBus bus;
    test::FakeLogind logind{bus.address()};
};

TEST_F(ModelSleep, SleepSaysGoodbyeUnderTheDelayAndWakeListensAgain) {
    const auto phone = trust("Pixel 8");
    start();
    model->sleepWake().followSleep(std::make_unique<SleepWatch>(dbus::Connection::open(bus.address()), main));
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->send(LinkClosingWire::capabilitiesMessage()));
    ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(next(*channel));
    ASSERT_TRUE(test::waitUntil([&] { return model->sleepWake().state().sleepWatch->holdsDelay(); }));
    const Uuid awake = model->sleepWake().sleepGeneration();

    logind.prepareForSleep(true);
    const auto goodbye = onPhone([&] { return channel->receiveType("link-closing", 10); });
    ASSERT_TRUE(goodbye);
    EXPECT_EQ((*goodbye)["reason"], "link-mac-asleep");
    ASSERT_TRUE(main.runUntil([&] { return model->sleepWake().hostSleeping() && !model->localRoute().state().server; }, 15));
    EXPECT_TRUE(model->controlChannels().state().current.empty());
    EXPECT_FALSE(row(phone.fingerprint())->available);
    EXPECT_FALSE(row(phone.fingerprint())->enabled);
    EXPECT_EQ(model->accountRoute().state().remoteMessage.get(), "Mac asleep. Remote access resumes after a fresh connection on wake.");
    EXPECT_NE(model->sleepWake().sleepGeneration(), awake);
    // The suspend goes ahead once the goodbye is out.
    EXPECT_TRUE(test::waitUntil([&] { return logind.inhibitors().empty(); }));
    EXPECT_NE(log().find("[link] goodbye link-mac-asleep to 1 phone(s)"), std::string::npos);

    // A repeated announcement changes nothing; the model asleep starts nothing.
    model->sleepWake().systemWillSleep();
    model->localRoute().startLocalConnections();
    EXPECT_FALSE(model->localRoute().state().server);

    logind.prepareForSleep(false);
    ASSERT_TRUE(main.runUntil([&] { return !model->sleepWake().hostSleeping() && model->localRoute().state().server; }, 15));
    EXPECT_TRUE(model->sleepWake().state().sleepPolicy->accepts(model->sleepWake().sleepGeneration()));
    EXPECT_TRUE(test::waitUntil([&] { return logind.inhibitors().size() == 1; }));
    EXPECT_TRUE(link(phone));
    EXPECT_TRUE(row(phone.fingerprint())->available);
}

TEST_F(ModelFixture, DisplaySleepAndWakeOnlyFlipTheirFlag) {
    start();
    model->sleepWake().screensDidWake();  // not asleep: nothing
    EXPECT_FALSE(model->sleepWake().displaySleeping());
    model->sleepWake().screensDidSleep();
    EXPECT_TRUE(model->sleepWake().displaySleeping());
    model->sleepWake().systemWillSleep();
    model->sleepWake().screensDidWake();  // only clears the flag while the Mac sleeps
    EXPECT_FALSE(model->sleepWake().displaySleeping());
    EXPECT_FALSE(model->localRoute().state().server);
    model->sleepWake().systemDidWake();
    EXPECT_TRUE(model->localRoute().state().server);
    model->sleepWake().systemDidWake();  // a wake without a sleep does nothing
    EXPECT_TRUE(model->localRoute().state().server);
}

// The cables declined as a phone's base link before the sleep are each tried again on wake.
TEST_F(ModelFixture, AWakeTriesTheDeclinedCablesAgain) {
    start();
    model->cableArea().state().baseDeclined = {"1-2", "1-3"};
    model->sleepWake().systemWillSleep();
    model->sleepWake().systemDidWake();
    EXPECT_TRUE(model->cableArea().state().baseDeclined.empty());
}

}  // namespace
}  // namespace tandril::model_test
