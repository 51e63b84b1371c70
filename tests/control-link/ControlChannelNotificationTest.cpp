#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "control-link/ControlChannel.h"
#include "platform/net/Socket.h"

namespace tandril {
namespace {

class NotificationBudgetTest : public ::testing::Test {
protected:
    test::ManualControlRuntime rt;
    std::pair<net::Fd, net::Fd> sockets = net::socketPair();
    std::shared_ptr<ControlChannel> channel =
        ControlChannel::create(sockets.first.release(), std::string(64, 'b'), Bytes(32, 3), rt.runtime);
    int handled = 0;
    ControlChannel::RawReceiver receive = [this](const std::shared_ptr<ControlChannel>&, const Bytes&) { ++handled; };

    void TearDown() override {
        rt.main.drain();
        channel->finish();
    }
    void dispatch(std::size_t bytes = 10) { channel->dispatchNotification(Bytes(bytes, 'n'), rt.clock.now(), receive); }
};

TEST_F(NotificationBudgetTest, WindowAllows384ThenTheNextStopsTheChannel) {
    for (int i = 0; i < 384; ++i) {
        dispatch();
        if (i % 100 == 99) rt.main.drain();  // keep the pending count low
    }
    rt.main.drain();
    EXPECT_EQ(handled, 384);
    EXPECT_FALSE(channel->notificationSnapshot().stopped);
    rt.clock.advance(9.9);
    dispatch();
    EXPECT_TRUE(channel->notificationSnapshot().stopped);
}

TEST_F(NotificationBudgetTest, ANewWindowStartsExactlyTenSecondsLater) {
    for (int i = 0; i < 384; ++i) {
        dispatch();
        if (i % 100 == 99) rt.main.drain();
    }
    rt.clock.advance(10);
    dispatch();
    rt.main.drain();
    EXPECT_EQ(handled, 385);
    EXPECT_FALSE(channel->notificationSnapshot().stopped);
}

TEST_F(NotificationBudgetTest, PayloadSizeLimit) {
    dispatch(ControlChannel::maximumNotificationBytes);
    rt.main.drain();
    EXPECT_EQ(handled, 1);
    dispatch(ControlChannel::maximumNotificationBytes + 1);
    EXPECT_TRUE(channel->notificationSnapshot().stopped);
}

TEST_F(NotificationBudgetTest, ABlockedMainQueueHolds160AndTheRestStopsTheChannel) {
    for (int i = 0; i < 160; ++i) dispatch();
    EXPECT_EQ(channel->notificationSnapshot().pending, 160);
    EXPECT_FALSE(channel->notificationSnapshot().stopped);
    dispatch();
    EXPECT_TRUE(channel->notificationSnapshot().stopped);
    rt.main.drain();
    EXPECT_EQ(handled, 0);  // a stopped channel's queued payloads are not handed over
    EXPECT_EQ(channel->notificationSnapshot().pending, 0);
}

TEST_F(NotificationBudgetTest, AStoppedChannelDropsPayloads) {
    channel->close();
    dispatch();
    rt.main.drain();
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(channel->notificationSnapshot().pending, 0);
}

}  // namespace
}  // namespace tandril
