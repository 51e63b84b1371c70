// The reader through one change of the recorder's quantum after another: each change's level is
// measured afresh from that change's reads alone, so the pitch the recorder hears stays the
// phone's however many changes came before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mirror/media/mic/MicRingWriter.h"
#include "platform/common/MicRingName.h"
#include "virtual-mic/MicRingReader.h"

namespace tandril {
namespace {

struct Change {
    double at;            // seconds of the recording
    std::size_t quantum;  // the reads' size from then on
    double pause;         // the graph's break before it, in which no read comes
};

struct Heard {
    double furthest = 0;  // the rate over a quarter second, its furthest from the phone's after a change
    double lowest = 1e9;  // the queue just after a read, at its lowest after a change
};

// Reads of 1,024 samples, then of each change's quantum from its time on, until `end`; the phone's
// 10 ms frames are handed over `bunch` at a time, as a loaded machine's receiving thread does. Both
// clocks are simulated. What is heard is taken after the first change only, per change.
std::vector<Heard> playThroughChanges(int bunch, const std::vector<Change>& changes, double end) {
    const std::string name = "/tandril-vmqq-" + std::to_string(::getpid());
    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    MicRingReader reader(name);
    constexpr double rate = 48000;
    const std::size_t delivery = 480 * static_cast<std::size_t>(bunch);
    const std::vector<float> piece(delivery, 0.25f);
    std::uint64_t delivered = 0;
    std::vector<Heard> heard(changes.size());
    std::size_t next = 0;  // the next change to come
    std::size_t quantum = 1024;
    double taken = 0, out = 0, quarterEnd = 0;
    for (double now = 0; now < end;) {
        for (; static_cast<double>(delivered + delivery) / rate <= now; delivered += delivery) writer.write(piece);
        std::vector<float> samples(quantum);
        reader.read(samples, micRing::nowNs());
        if (next > 0) {
            Heard& h = heard[next - 1];
            h.lowest = std::min(h.lowest, static_cast<double>(writer.framesWritten() - reader.position()));
            taken += reader.ratio() * static_cast<double>(quantum);
            out += static_cast<double>(quantum);
            if (now >= quarterEnd) {
                h.furthest = std::max(h.furthest, std::abs(taken / out - 1));
                taken = out = 0;
                quarterEnd += 0.25;
            }
        }
        now += static_cast<double>(quantum) / rate;
        if (next < changes.size() && now + static_cast<double>(quantum) / rate >= changes[next].at) {
            now = changes[next].at + changes[next].pause;
            quantum = changes[next].quantum;
            taken = out = 0;
            quarterEnd = now + 0.25;
            ++next;
        }
    }
    writer.close();
    return heard;
}

// The recorder changes its quantum, and then again: after the second change as after the first,
// each quarter second's rate is within 0.2 % of the phone's clock and the queue keeps its room.
// A change by a little more than a tenth is one too, both up and down.
TEST(MicRingReaderQuantumChanges, EachChangeIsMeasuredFromItsOwnReads) {
    struct Case {
        std::size_t first, second;
    };
    for (const Case c : {Case{557, 2048}, Case{2048, 557}, Case{557, 1024}, Case{1160, 1024}}) {
        for (const int bunch : {1, 2}) {
            SCOPED_TRACE("quanta of " + std::to_string(c.first) + ", then of " + std::to_string(c.second) + ", " +
                         std::to_string(bunch) + " frames a step");
            const auto heard = playThroughChanges(bunch, {{40, c.first, 0.06}, {52, c.second, 0.06}}, 64);
            ASSERT_EQ(heard.size(), 2u);
            for (std::size_t i = 0; i < heard.size(); ++i) {
                SCOPED_TRACE(i == 0 ? "after the first change" : "after the second change");
                EXPECT_LE(heard[i].furthest, 0.002);
                EXPECT_GT(heard[i].lowest, 0.75 * static_cast<double>(MicRingReader::primeSamples));
            }
        }
    }
}

// The graph's quantum grows in two steps a third of a second apart, each with no break (each falls
// a millisecond after a read was due, so hardly any time is gained): the level measured after the
// second is short by both growths together, and the whole of it is built up slowly, none of it
// taken up by the rate a percent low.
TEST(MicRingReaderQuantumChanges, TwoGrowthsInABreathAreBuiltUpAsOne) {
    for (const int bunch : {1, 2}) {
        SCOPED_TRACE(std::to_string(bunch) + " frames a step");
        const auto heard = playThroughChanges(bunch, {{40, 512, 0.06}, {50.0557, 1536, 0}, {50.3767, 2048, 0}}, 70);
        ASSERT_EQ(heard.size(), 3u);
        EXPECT_LE(heard[2].furthest, 0.002);
        EXPECT_GT(heard[2].lowest, static_cast<double>(MicRingReader::primeSamples) / 4);
    }
}

}  // namespace
}  // namespace tandril
