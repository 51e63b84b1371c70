#include <unistd.h>

#include <gtest/gtest.h>

#include <numeric>

#include "mirror/media/mic/MicRingWriter.h"
#include "virtual-mic/MicRingReader.h"

namespace tandril {
namespace {

std::vector<float> ramp(std::size_t n, float from) {
    std::vector<float> out(n);
    std::iota(out.begin(), out.end(), from);
    return out;
}

TEST(MicRingReader, SilenceWithoutALiveRingAndTheWritersSamplesInOrderWithOne) {
    const std::string name = "/tandril-vmr-" + std::to_string(::getpid());
    MicRingReader reader(name);
    std::vector<float> out(480, 1.0f);
    EXPECT_FALSE(reader.read(out, uptimeNs()));  // no ring yet
    EXPECT_EQ(out, std::vector<float>(480, 0.0f));

    auto writer = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    const auto first = ramp(2400, 1.0f);
    writer.write(first);
    // The reader looks for a ring again only every quarter second of its clock.
    const std::uint64_t later = uptimeNs() + 300'000'000;
    EXPECT_FALSE(reader.read(out, later));  // opens it
    ASSERT_TRUE(reader.read(out, micRing::nowNs()));
    EXPECT_EQ(out.front(), 1.0f);
    EXPECT_EQ(out.back(), 480.0f);

    // A stale heartbeat gives silence.
    EXPECT_FALSE(reader.read(out, micRing::nowNs() + MicRingReader::staleNs + 1));

    // A new ring under the name (a new session) starts afresh from its own samples.
    const auto oldSession = reader.session();
    writer.close();
    auto again = std::get<MicRingWriter>(MicRingWriter::create(name, 16384));
    again.write(ramp(4800, 100000.0f));
    std::vector<float> more(480);
    bool played = false;
    for (int i = 0; i < 4 && !played; ++i)
        played = reader.read(more, micRing::nowNs() + static_cast<std::uint64_t>(i) * 300'000'000 / 4);
    ASSERT_TRUE(played);
    EXPECT_NE(reader.session(), oldSession);
    EXPECT_GE(more.front(), 100000.0f);
}

}  // namespace
}  // namespace tandril
