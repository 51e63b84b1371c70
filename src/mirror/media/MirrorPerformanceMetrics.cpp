#include "mirror/media/MirrorPerformanceMetrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tandril::mirror {

void MirrorTimingWindow::add(double milliseconds) {
    if (!std::isfinite(milliseconds) || milliseconds < 0) return;
    ++count;
    maximum = std::max(maximum, milliseconds);
    if (samples.size() < capacity) samples.push_back(milliseconds);
}

double MirrorTimingWindow::percentile(double p) const {
    if (samples.empty()) return 0;
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const auto n = static_cast<double>(sorted.size());
    auto rank = static_cast<std::size_t>(std::ceil(n * p));
    if (rank < 1) rank = 1;
    return sorted[std::min(rank, sorted.size()) - 1];
}

std::string mirrorNumberText(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    if (result.ec != std::errc{}) return "0.000";
    return std::string(text, result.ptr);
}

std::vector<std::string> MirrorTimingWindow::fields(const std::string& prefix) const {
    const auto stored = static_cast<std::int64_t>(samples.size());
    return {
        prefix + "_count=" + std::to_string(count),
        prefix + "_overflow=" + std::to_string(std::max<std::int64_t>(0, count - stored)),
        prefix + "_p50_ms=" + mirrorNumberText(percentile(0.5)),
        prefix + "_p95_ms=" + mirrorNumberText(percentile(0.95)),
        prefix + "_max_ms=" + mirrorNumberText(maximum),
    };
}

void MirrorPerformanceMetrics::flushed(MirrorLayerId id, bool failed, bool required, bool notReady, double now) {
    ++flushEvents;
    if (failed) ++flushFailed;
    if (required) ++flushRequired;
    if (notReady) ++flushNotReady;
    recovering.try_emplace(id, now);
}

void MirrorPerformanceMetrics::accepted(MirrorLayerId id, double now) {
    auto found = recovering.find(id);
    if (found == recovering.end()) return;
    recovery.add(std::max(0.0, now - found->second) * 1000);
    recovering.erase(found);
}

void MirrorPerformanceMetrics::remove(MirrorLayerId id) { recovering.erase(id); }

void MirrorPerformanceMetrics::reset() { *this = MirrorPerformanceMetrics{}; }

std::string MirrorPerformanceMetrics::report(double interval) {
    std::vector<std::string> fields;
    fields.push_back("interval_ms=" + mirrorNumberText(std::max(0.0, interval) * 1000));
    fields.push_back("flush_events=" + std::to_string(flushEvents));
    fields.push_back("flush_failed=" + std::to_string(flushFailed));
    fields.push_back("flush_required=" + std::to_string(flushRequired));
    fields.push_back("flush_not_ready=" + std::to_string(flushNotReady));
    fields.push_back("dependent_rejected=" + std::to_string(dependentRejected));
    fields.push_back("recovering_layers=" + std::to_string(recovering.size()));
    const std::pair<const MirrorTimingWindow*, const char*> windows[] = {
        {&packetMain, "packet_main"}, {&mainWait, "main_wait"}, {&mainWork, "main_work"},
        {&prepare, "prepare"},        {&enqueue, "enqueue"},    {&recovery, "recovery"},
    };
    for (const auto& [window, prefix] : windows) {
        for (auto& field : window->fields(prefix)) fields.push_back(std::move(field));
    }
    auto keep = std::move(recovering);
    reset();
    recovering = std::move(keep);

    std::string line = "Mirror timing window: ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ' ';
        line += fields[i];
    }
    return line;
}

namespace {

bool hasField(const std::vector<std::string>& fields, const std::string& wanted) {
    return std::find(fields.begin(), fields.end(), wanted) != fields.end();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

std::optional<std::string> runMirrorMetricsChecks(std::string& firstReport) {
    MirrorTimingWindow window;
    for (int i = 1; i <= 100; ++i) window.add(i);
    window.add(std::numeric_limits<double>::quiet_NaN());
    window.add(-std::numeric_limits<double>::infinity());
    window.add(-1);
    if (window.count != 100) return "timing window accepted a rejected value";
    auto fields = window.fields("test");
    if (!hasField(fields, "test_p50_ms=50.000") || !hasField(fields, "test_p95_ms=95.000"))
        return "timing window percentiles are wrong";
    for (int i = 0; i < 2048; ++i) window.add(1000);
    if (!hasField(window.fields("test"), "test_overflow=100") || window.maximum != 1000)
        return "timing window capacity is wrong";

    const int a = 0, b = 0;
    const MirrorLayerId layerA = &a, layerB = &b;
    MirrorPerformanceMetrics metrics;
    metrics.packetMain.add(4);
    metrics.flushed(layerA, true, true, false, 10);
    metrics.flushed(layerA, false, false, true, 11);
    metrics.dependentRejected = 3;
    const std::string first = metrics.report(2);
    if (!contains(first, "flush_events=2 flush_failed=1 flush_required=1 flush_not_ready=1 dependent_rejected=3 "
                         "recovering_layers=1"))
        return "overlapping flush reasons are counted wrongly";

    metrics.accepted(layerA, 13);
    metrics.flushed(layerB, false, false, true, 14);
    metrics.remove(layerB);
    const std::string second = metrics.report(2);
    if (!contains(second, "flush_events=1 flush_failed=0 flush_required=0 flush_not_ready=1 dependent_rejected=0 "
                          "recovering_layers=0") ||
        !contains(second, "packet_main_count=0") ||
        !contains(second, "recovery_count=1 recovery_overflow=0 recovery_p50_ms=3000.000"))
        return "recovery window or layer removal is wrong";

    metrics.flushed(layerA, false, false, true, 15);
    metrics.reset();
    metrics.accepted(layerA, 20);
    const std::string third = metrics.report(2);
    if (!contains(third, "recovering_layers=0") || !contains(third, "recovery_count=0"))
        return "reset kept a pending recovery";

    firstReport = first;
    return std::nullopt;
}

void mirrorMetricsSelfTest() {
    std::string first;
    if (auto failure = runMirrorMetricsChecks(first)) {
        std::fprintf(stderr, "Precondition failed: %s\n", failure->c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    std::printf("%s\n", first.c_str());
    std::printf("Mirror metrics checks PASS: percentiles, capacity, rejected values, overlapping flush reasons, "
                "recovery window/reset/removal\n");
    std::fflush(stdout);
}

}  // namespace tandril::mirror
