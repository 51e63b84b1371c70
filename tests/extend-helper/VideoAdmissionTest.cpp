#include <gtest/gtest.h>

#include "extend/helper/VideoAdmission.h"

namespace tandril::extend {
namespace {

TEST(VideoAdmission, GapsStaleReportsAndAFullQueueForceAnIDR) {
    VideoAdmission a(4);
    EXPECT_FALSE(a.offer(1, false)) << "waits for an IDR from the start";
    VideoAdmission b(4);
    EXPECT_TRUE(b.offer(1, true));
    EXPECT_TRUE(b.offer(2, false));
    EXPECT_FALSE(b.offer(4, false));
    EXPECT_EQ(b.unexplainedGaps, 1u);
    EXPECT_FALSE(b.offer(4, true)) << "a sequence already seen is stale";
    EXPECT_EQ(b.stale, 1u);
    EXPECT_EQ(b.dropped, 2u);
    EXPECT_TRUE(b.offer(5, true));
    EXPECT_TRUE(b.offer(6, false));
    EXPECT_EQ(b.queued, 4u);
    EXPECT_FALSE(b.offer(7, false)) << "the queue is full";
    EXPECT_TRUE(b.waitingForIDR);
    EXPECT_TRUE(b.complete());
    EXPECT_FALSE(b.offer(8, false));
    EXPECT_TRUE(b.offer(9, true));
    EXPECT_EQ(b.highWater, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(b.complete());
    EXPECT_FALSE(b.complete());

    VideoAdmission c(4);
    c.offer(1, true);
    c.skip(2);  // an encoder skip is no loss
    EXPECT_TRUE(c.offer(3, false));
    c.drop(4);
    EXPECT_FALSE(c.offer(5, false));
    EXPECT_TRUE(VideoAdmission::encoderSkippedInput(true, true, false));
    EXPECT_FALSE(VideoAdmission::encoderSkippedInput(true, true, true));
}

TEST(VideoClient, SendsFromTheFirstIDRInOrder) {
    VideoClient c;
    c.begin(1, 11);
    EXPECT_FALSE(c.eligible(1, 10));
    EXPECT_FALSE(c.canSend(1, 11, false));
    EXPECT_FALSE(c.didSend(2, 12, true)) << "another generation";
    EXPECT_TRUE(c.didSend(1, 12, true));
    EXPECT_EQ(c.firstIDRSequence, 12u);
    EXPECT_TRUE(c.didSend(1, 13, false));
    EXPECT_FALSE(c.didSend(1, 13, false)) << "never twice";
    c.close(0);
    EXPECT_TRUE(c.active) << "an older connection's close leaves this one";
    EXPECT_TRUE(c.didSend(1, 14, false));
    c.close(1);
    EXPECT_FALSE(c.canSend(1, 15, true));
}

TEST(VideoClient, RefreshSerialsSpacingAndTheBarrier) {
    VideoClient c;
    c.begin(1, 1);
    c.didSend(1, 1, true);
    EXPECT_EQ(c.requestRefresh(1, 5, 1'000'000), 1);
    EXPECT_EQ(c.requestRefresh(1, 5, 1'000'000), -1);
    EXPECT_EQ(c.requestRefresh(1, 6, 1'000'000), 0);
    EXPECT_EQ(c.requestRefresh(1, 0, 1'000'000), -1);
    ASSERT_TRUE(c.startRefresh(1, 5, 1'000'000));
    EXPECT_EQ(c.bootstrapEpoch, 2u);
    EXPECT_EQ(c.refreshBarrier(1, 5, false), 0u);
    EXPECT_EQ(c.refreshBarrier(1, 5, true), 6u) << "the newer serial is announced";
    ASSERT_TRUE(c.didSend(1, 5, true));
    EXPECT_EQ(c.activeRefreshSerial, 0u);

    EXPECT_EQ(c.requestRefresh(1, 7, 1'100'000), 1);
    EXPECT_EQ(c.refreshNotBeforeUs, 1'250'000u) << "250 ms after the last one started";
    EXPECT_FALSE(c.startRefresh(1, 6, 1'200'000));
    EXPECT_TRUE(c.startRefresh(1, 6, 1'250'000));
}

TEST(VideoClient, BootstrapsPerEpochAndRecovery) {
    VideoClient c;
    c.begin(1, 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.requestBootstrap(1)) << i;
        EXPECT_FALSE(c.requestBootstrap(1)) << "one at a time";
        ASSERT_TRUE(c.startBootstrap(1, 1, true));
        c.finishBootstrap(1, 1);
    }
    EXPECT_FALSE(c.requestBootstrap(1)) << "the fourth of an epoch";

    VideoClient d;
    d.begin(1, 1);
    ASSERT_TRUE(d.requestBootstrap(1));
    d.didSend(1, 1, true);
    d.requestRefresh(1, 1, 0);
    d.finishBootstrap(1, 1);
    ASSERT_TRUE(d.startRefresh(1, 2, 0));
    EXPECT_FALSE(d.startBootstrap(1, 1, true)) << "an old epoch's bootstrap is ignored";

    VideoAdmission admission(4);
    VideoClient e;
    e.begin(1, 1);
    admission.offer(1, true);
    e.didSend(1, 1, true);
    admission.drop(2);
    EXPECT_FALSE(e.recoverDroppedFrame(admission, 1, 3)) << "one still queued";
    admission.complete();
    e.requestRefresh(1, 9, 0);
    EXPECT_FALSE(e.recoverDroppedFrame(admission, 1, 3)) << "a refresh is scheduled";
    e.refreshScheduled = false;
    ASSERT_TRUE(e.recoverDroppedFrame(admission, 1, 3));
    EXPECT_TRUE(e.waitingForIDR);
    EXPECT_FALSE(e.recoverDroppedFrame(admission, 1, 4)) << "already waiting";

    // The result after the dropped one is never one the connection was already sent.
    VideoAdmission sent(4);
    VideoClient g;
    g.begin(1, 1);
    sent.offer(1, true);
    g.didSend(1, 1, true);
    sent.complete();
    sent.drop(2);
    g.didSend(1, 3, false);
    EXPECT_FALSE(g.recoverDroppedFrame(sent, 1, 3)) << "a result already sent";
    EXPECT_FALSE(g.recoverDroppedFrame(sent, 1, 0)) << "no result";
    EXPECT_FALSE(g.recoverDroppedFrame(sent, 2, 4)) << "another connection's";
    EXPECT_TRUE(g.recoverDroppedFrame(sent, 1, 4));
    EXPECT_EQ(g.minimumSequence, 4u) << "nothing before it goes out";
}

}  // namespace
}  // namespace tandril::extend
