#include <gtest/gtest.h>

#include "app/sessions/DeviceSession.h"
#include "app/sessions/HelperPerformanceRecords.h"
#include "platform/dispatch/MainQueue.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

std::string timingWindow(const std::string& replace = "", const std::string& with = "") {
    std::string line = "Mirror timing window: interval_ms=1000.5 flush_events=3 flush_failed=0 flush_required=1 "
                       "flush_not_ready=0 dependent_rejected=0 recovering_layers=0";
    for (const char* stage : {"packet_main", "main_wait", "main_work", "prepare", "enqueue", "recovery"})
        line += std::string(" ") + stage + "_count=10 " + stage + "_overflow=0 " + stage + "_p50_ms=1.25 " + stage +
                "_p95_ms=2 " + stage + "_max_ms=3.5";
    if (!replace.empty()) line.replace(line.find(replace), replace.size(), with);
    return line;
}

const std::string bare = "Mirror metrics renderer=unavailable received=5 submitted=5 applicationRejectedBeforeEnqueue=0";
const std::string rendered =
    "Mirror metrics primaryRendererPresentedEstimateFps=59.9 rendererTotal=60 rendererDropped=0 rendererCorrupt=0 "
    "received=60 submitted=60 applicationRejectedBeforeEnqueue=0 photonLatency=unmeasured";

std::string extend(const std::string& replace = "", const std::string& with = "") {
    std::string line = "Extend metrics cumulative:";
    for (const char* key : {"queued_frames", "queue_high_water", "dropped_access_units", "stale_callbacks",
                            "waiting_idr", "encoder_inflight", "encoder_high_water", "video_sends", "send_ms_avg",
                            "send_ms_max", "active_send_ms", "enqueue_age_ms_avg", "enqueue_age_ms_max",
                            "encode_ms_avg", "encode_ms_max", "awaiting_first_idr", "bootstrap_attempts",
                            "stale_client_frames", "deferred_frames"})
        line += std::string(" ") + key + "=1.5";
    if (!replace.empty()) line.replace(line.find(replace), replace.size(), with);
    return line;
}

TEST(HelperPerformanceRecords, MirrorSummariesAreCheckedFieldByField) {
    struct Case {
        std::string line;
        bool valid;
    };
    const std::vector<Case> cases = {
        {timingWindow(), true},
        {timingWindow(" recovering_layers=0", ""), false},                         // 36 keys
        {timingWindow("recovering_layers=0", "flush_events=3"), false},            // a key twice
        {timingWindow("recovering_layers=0", "other=0"), false},                   // outside the set
        {timingWindow("flush_events=3", "flush_events=3.5"), false},               // whole numbers only
        {timingWindow("flush_events=3", "flush_events=1234567890123456789012345"), false},  // 25 digits
        {timingWindow("flush_events=3", "flush_events=-3"), false},
        {timingWindow("flush_events=3", "flush_events=1e3"), false},
        {timingWindow("flush_events=3", "flush_events="), false},
        {timingWindow("flush_events=3", "flush_events=1000000000001"), false},
        {timingWindow("flush_events=3", "flush_events=1000000000000"), true},
        {timingWindow("flush_events=3", "flush_events=3=4"), false},
        {bare, true},
        {rendered, true},
        {"Mirror metrics primaryRendererPresentedEstimateFps=unavailable rendererTotal=60 rendererDropped=0 "
         "rendererCorrupt=0 received=60 submitted=60 applicationRejectedBeforeEnqueue=0 photonLatency=unmeasured",
         true},
        {"Mirror metrics primaryRendererPresentedEstimateFps=59.9 rendererTotal=60 rendererDropped=0 "
         "rendererCorrupt=0 received=60 submitted=60 applicationRejectedBeforeEnqueue=0 photonLatency=12",
         false},
        {"x " + bare, false},
        {timingWindow() + std::string(4096, ' '), false},  // over 4,096 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(mirrorPerformanceRecord(c.line).has_value(), c.valid) << c.line;
    auto spaced = bare;
    for (std::size_t at = spaced.find("received"); at != std::string::npos; at = spaced.find(' ', at + 2))
        spaced.insert(at, 1, ' ');
    EXPECT_EQ(mirrorPerformanceRecord(bare), bare);
    EXPECT_EQ(mirrorPerformanceRecord(spaced), bare);
}

TEST(HelperPerformanceRecords, ExtendSummariesDropTheirLoggingPrefix) {
    EXPECT_EQ(extendPerformanceRecord("12:00:01 probe: " + extend()), extend());
    for (const auto& bad : {extend("queued_frames=1.5", "queued_frames=1234567890123456789012345"),
                            extend("queued_frames=1.5", "queued_frames=-1"),
                            extend("queued_frames=1.5", "queued_frames=+1"),
                            extend("queued_frames=1.5", "queued_frames=1e2"),
                            extend(" deferred_frames=1.5", ""), extend() + std::string(2048, ' ')})
        EXPECT_FALSE(extendPerformanceRecord(bad)) << bad;
}

TEST(HelperPerformanceRecords, SessionsRecordOnlyWithTheSwitchAndUpToTheirCap) {
    MainQueue queue;
    for (const char* value : {"1", "true", "01"}) {
        test::ScopedEnvironment env;
        env.set("PELLION_PERFORMANCE_DIAGNOSTICS", value);
        for (BridgeMode mode : {BridgeMode::mirror, BridgeMode::remote, BridgeMode::flow}) {
            int written = 0;
            SessionPlatform p;
            p.record = [&](std::string_view category, std::string_view) {
                if (category.ends_with("-performance")) ++written;
            };
            auto s = DeviceSession::create(mode, {}, std::nullopt, std::nullopt, p, queue);
            for (int i = 0; i < 3601; ++i) s->receive(mode == BridgeMode::mirror ? bare : extend());
            int expected = std::string_view(value) != "1" ? 0
                           : mode == BridgeMode::mirror   ? 3600
                           : mode == BridgeMode::remote   ? 720
                                                          : 0;
            EXPECT_EQ(written, expected) << value << " mode " << rawValue(mode);
        }
    }
}

}  // namespace
}  // namespace tandril
