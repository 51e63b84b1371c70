#include <gtest/gtest.h>

#include <limits>

#include "mirror/media/MirrorPerformanceMetrics.h"

using namespace tandril::mirror;

namespace {
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto space = text.find(' ', start);
        if (space == std::string::npos) space = text.size();
        parts.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    return parts;
}
}  // namespace

TEST(TimingWindow, EmptyWindowAndRejectedSamples) {
    MirrorTimingWindow window;
    EXPECT_EQ(window.fields("x"), (std::vector<std::string>{"x_count=0", "x_overflow=0", "x_p50_ms=0.000",
                                                            "x_p95_ms=0.000", "x_max_ms=0.000"}));
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(), -0.5}) {
        window.add(bad);
    }
    EXPECT_EQ(window.count, 0);
    window.add(0);
    EXPECT_EQ(window.count, 1);
    window.add(7.25);
    MirrorTimingWindow single;
    single.add(7.25);
    EXPECT_EQ(single.fields("s")[2], "s_p50_ms=7.250");
    EXPECT_EQ(single.fields("s")[3], "s_p95_ms=7.250");
}

TEST(TimingWindow, KeepsTheFirstSamplesAndCountsTheRest) {
    MirrorTimingWindow window;
    for (int i = 0; i < 2148; ++i) window.add(i == 2100 ? 5000.0 : 1.0);
    EXPECT_EQ(window.samples.size(), 2048u);
    EXPECT_EQ(window.fields("w")[1], "w_overflow=100");
    EXPECT_EQ(window.fields("w")[4], "w_max_ms=5000.000") << "the maximum sees samples that were not stored";
}

TEST(PerformanceMetrics, SelfTestPassesAndItsFirstReportReadsFieldByField) {
    std::string first;
    ASSERT_EQ(runMirrorMetricsChecks(first), std::nullopt);
    const auto fields = split(first.substr(std::string("Mirror timing window: ").size()));
    ASSERT_EQ(fields.size(), 37u);
    const std::vector<std::string> head{"interval_ms=2000.000", "flush_events=2", "flush_failed=1",
                                        "flush_required=1",     "flush_not_ready=1", "dependent_rejected=3",
                                        "recovering_layers=1",  "packet_main_count=1", "packet_main_overflow=0",
                                        "packet_main_p50_ms=4.000", "packet_main_p95_ms=4.000",
                                        "packet_main_max_ms=4.000"};
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 12), head);
    for (std::size_t i = 12; i < fields.size(); ++i) {
        const auto& f = fields[i];
        const auto value = f.substr(f.find('=') + 1);
        EXPECT_TRUE(value == "0" || value == "0.000") << f;
    }
}

TEST(PerformanceMetrics, NegativeIntervalAndRecoveryFromTheFirstFlush) {
    MirrorPerformanceMetrics metrics;
    const int layer = 0;
    metrics.flushed(&layer, false, false, true, 1.0);
    metrics.flushed(&layer, false, false, true, 1.5);
    metrics.accepted(&layer, 2.0);
    const auto line = metrics.report(-3);
    EXPECT_NE(line.find("interval_ms=0.000 flush_events=2"), std::string::npos) << line;
    EXPECT_NE(line.find("recovery_count=1 recovery_overflow=0 recovery_p50_ms=1000.000"), std::string::npos) << line;
}
