// The latency the jitter buffer adds: 20 ms packets sent at a steady pace arrive with up to 15 ms of
// network jitter (in order, as on the lane) and play on an output that consumes audio in real time.
// For each played buffer the added latency is the time from its arrival to the start of its
// playback. The figure is the mean over a minute of sound, beside the buffer's own target depth.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>
#include <vector>

#include "mirror/media/MirrorJitterBuffer.h"

using namespace tandril::mirror;

namespace {

struct Result {
    double meanMs;
    double p95Ms;
    double targetMs;
    std::int64_t underruns;
    std::int64_t drops;
};

Result simulate(std::uint32_t seed) {
    constexpr double packetMs = 20;
    constexpr int packets = 3000;  // one minute
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(0, 0.015);

    MirrorJitterBuffer buffer;
    struct Scheduled {
        double end;
        double durationMs;
    };
    std::deque<Scheduled> playing;  // in output order
    std::vector<double> heldArrivals;
    std::vector<double> latencies;
    double outputEnd = 0;
    double lastArrival = 0;
    auto playedUntil = [&](double t) {
        while (!playing.empty() && playing.front().end <= t) {
            buffer.played(playing.front().durationMs, playing.front().end);
            playing.pop_front();
        }
    };
    for (int n = 0; n < packets; ++n) {
        const double arrival = std::max(lastArrival, n * packetMs / 1000 + jitter(random));
        lastArrival = arrival;
        playedUntil(arrival);
        const auto decision = buffer.arrived(packetMs, false, arrival);
        if (std::holds_alternative<MirrorJitterBuffer::Hold>(decision)) {
            heldArrivals.push_back(arrival);
            continue;
        }
        if (std::holds_alternative<MirrorJitterBuffer::Drop>(decision)) continue;
        heldArrivals.push_back(arrival);
        const double f = std::get<MirrorJitterBuffer::Play>(decision).speedup;
        for (std::size_t i = 0; i < heldArrivals.size(); ++i) {
            const double d = (i + 1 == heldArrivals.size() ? packetMs * (1 - f) : packetMs);
            const double start = std::max(outputEnd, arrival);
            latencies.push_back((start - heldArrivals[i]) * 1000);
            outputEnd = start + d / 1000;
            playing.push_back({outputEnd, d});
        }
        heldArrivals.clear();
    }
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double l : latencies) sum += l;
    return {sum / static_cast<double>(latencies.size()), sorted[sorted.size() * 95 / 100], buffer.targetMs,
            buffer.underruns, buffer.drops};
}

}  // namespace

int main() {
    double mean = 0, p95 = 0, target = 0;
    std::int64_t underruns = 0, drops = 0;
    constexpr int runs = 5;
    for (int run = 0; run < runs; ++run) {
        const Result r = simulate(1234u + static_cast<std::uint32_t>(run));
        mean += r.meanMs / runs;
        p95 = std::max(p95, r.p95Ms);
        target += r.targetMs / runs;
        underruns += r.underruns;
        drops += r.drops;
    }
    std::printf("jitter buffer over %d minutes: p95 added latency %.1f ms, underruns %lld, drops %lld, "
                "final target %.1f ms\n",
                runs, p95, static_cast<long long>(underruns), static_cast<long long>(drops), target);
    std::printf("mirror-audio-jitter: ours=%.1f ms limit=%.1f ms ratio=%.3f\n", mean, target, target / mean);
    return 0;
}
