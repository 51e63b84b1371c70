#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tandril::mirror {

// A display layer's identity (the layer object's address).
using MirrorLayerId = const void*;

// One timing window in milliseconds: every accepted sample counts, the first `capacity` are kept.
struct MirrorTimingWindow {
    static constexpr std::size_t capacity = 2048;

    std::int64_t count = 0;
    double maximum = 0;
    std::vector<double> samples;

    // Ignores NaN, infinities and negative values.
    void add(double milliseconds);
    // prefix_count, prefix_overflow, prefix_p50_ms, prefix_p95_ms, prefix_max_ms.
    std::vector<std::string> fields(const std::string& prefix) const;
    // Nearest-rank percentile of the stored samples; 0 when none.
    double percentile(double p) const;
};

// "%.3f" with a point and no grouping, whatever the process locale says.
std::string mirrorNumberText(double value);

// Where the time of each video frame goes, and how often layers were flushed and brought back.
struct MirrorPerformanceMetrics {
    MirrorTimingWindow packetMain;
    MirrorTimingWindow mainWait;
    MirrorTimingWindow mainWork;
    MirrorTimingWindow prepare;
    MirrorTimingWindow enqueue;
    MirrorTimingWindow recovery;
    std::int64_t flushEvents = 0;
    std::int64_t flushFailed = 0;
    std::int64_t flushRequired = 0;
    std::int64_t flushNotReady = 0;
    std::int64_t dependentRejected = 0;
    std::map<MirrorLayerId, double> recovering;

    void flushed(MirrorLayerId id, bool failed, bool required, bool notReady, double now);
    void accepted(MirrorLayerId id, double now);
    void remove(MirrorLayerId id);
    void reset();
    // The "Mirror timing window: ..." line; starts a new window but keeps `recovering`.
    std::string report(double interval);
};

// The built-in check. Returns the failure text, or none with `firstReport` set to the report the
// success output shows.
std::optional<std::string> runMirrorMetricsChecks(std::string& firstReport);
// The helper's --metrics-self-test: prints the report and the PASS line on standard output; on a
// failed check writes "Precondition failed: " and its message on standard error and ends the process with status 1.
void mirrorMetricsSelfTest();

}  // namespace tandril::mirror
