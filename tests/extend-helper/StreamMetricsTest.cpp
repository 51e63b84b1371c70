// The cumulative metrics lines and when they are written.
#include <gtest/gtest.h>

#include <sstream>

#include "extend/helper/StreamMetrics.h"

namespace tandril::extend {
namespace {

TEST(StreamMetrics, TheLinesCarryEveryKeyInOrder) {
    StreamMetrics m;
    m.videoSends = 4;
    m.sendTotalUs = 10'000;
    m.sendMaximumUs = 4'500;
    m.waitingIDR = true;
    m.deferredFrames = 3;
    m.lastEncoderError = -22;
    const std::string line = streamMetricsLine(m);
    const std::string prefix = "Extend metrics cumulative: ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u);
    std::istringstream pairs(line.substr(prefix.size()));
    std::string keys, pair;
    while (pairs >> pair) keys += pair.substr(0, pair.find('=')) + " ";
    EXPECT_EQ(keys,
              "queued_frames queue_high_water dropped_access_units stale_callbacks waiting_idr encoder_inflight "
              "encoder_high_water video_sends send_ms_avg send_ms_max active_send_ms enqueue_age_ms_avg "
              "enqueue_age_ms_max encode_ms_avg encode_ms_max awaiting_first_idr bootstrap_attempts "
              "stale_client_frames deferred_frames ");
    EXPECT_NE(line.find(" waiting_idr=1 "), std::string::npos);
    EXPECT_NE(line.find(" send_ms_avg=2.50 send_ms_max=4.50 "), std::string::npos);
    EXPECT_NE(line.find(" encode_ms_avg=0.00 "), std::string::npos) << "no encodes yet";
    EXPECT_NE(line.find(" deferred_frames=3"), std::string::npos);
    const std::string reasons = encoderReasonsLine(m);
    EXPECT_EQ(reasons.rfind("Extend encoder reasons cumulative: intentional_skips=0 ", 0), 0u);
    EXPECT_NE(reasons.find(" last_encoder_error=-22"), std::string::npos);
}

TEST(StreamMetrics, SilentWhileNothingMovesUnlessAnIDRIsAwaited) {
    StreamMetricsReporter reporter;
    StreamMetrics idle;
    EXPECT_TRUE(reporter.due(idle)) << "the first reading always";
    EXPECT_FALSE(reporter.due(idle));
    idle.videoSends = 1;
    EXPECT_TRUE(reporter.due(idle));
    EXPECT_FALSE(reporter.due(idle));
    idle.encodeCount = 9;
    EXPECT_FALSE(reporter.due(idle)) << "encode times alone are no change";

    StreamMetrics waiting;
    waiting.awaitingFirstIDR = true;
    StreamMetricsReporter second;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(second.due(waiting)) << "busy while the first IDR is awaited";
    waiting.awaitingFirstIDR = false;
    EXPECT_TRUE(second.due(waiting)) << "and once more when that changes";
    EXPECT_FALSE(second.due(waiting));
}

}  // namespace
}  // namespace tandril::extend
