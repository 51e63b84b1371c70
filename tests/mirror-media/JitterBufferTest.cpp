#include <gtest/gtest.h>

#include "mirror/media/MirrorJitterBuffer.h"

using namespace tandril::mirror;
using J = MirrorJitterBuffer;

namespace {
MirrorPCMBufferPtr ramp(std::uint32_t frames, int channels = 2) {
    auto b = MirrorPCMBuffer::make(48000, channels, frames);
    b->setFrameLength(frames);
    for (int c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) b->channel(c)[i] = static_cast<float>(i) + c * 0.5f;
    }
    return b;
}
}  // namespace

TEST(JitterBuffer, FillsThenCatchesUpThenDrops) {
    J jitter;
    EXPECT_EQ(jitter.arrived(21.8, false, 0), J::Decision(J::Hold{}));
    EXPECT_EQ(jitter.arrived(21.8, false, 0.02), J::Decision(J::Hold{}));
    EXPECT_EQ(jitter.arrived(21.8, false, 0.04), J::Decision(J::Play{0}));
    EXPECT_TRUE(jitter.playing);
    for (int i = 0; i < 3; ++i) jitter.arrived(21.8, false, 0.06 + i * 0.02);
    EXPECT_GT(jitter.queuedMs, 120);
    EXPECT_EQ(jitter.arrived(21.8, false, 0.12), J::Decision(J::Play{0.01}));
    EXPECT_EQ(jitter.arrived(21.8, true, 0.14), J::Decision(J::Drop{}));
    EXPECT_EQ(jitter.drops, 1);

    for (int i = 0; i < 20; ++i) jitter.arrived(21.8, false, 0.16 + i * 0.02);
    ASSERT_GT(jitter.queuedMs - jitter.targetMs, 400);
    const double queued = jitter.queuedMs;
    const auto dropsBefore = jitter.drops;
    EXPECT_EQ(jitter.arrived(21.8, false, 0.6), J::Decision(J::Drop{}));
    EXPECT_EQ(jitter.drops, dropsBefore + 1);
    EXPECT_EQ(jitter.queuedMs, queued);

    jitter.played(10000, 0.3);
    EXPECT_EQ(jitter.underruns, 1);
    EXPECT_EQ(jitter.targetMs, 70);
    EXPECT_FALSE(jitter.playing);
    EXPECT_EQ(jitter.queuedMs, 0);
}

TEST(JitterBuffer, CalmPlaybackLowersTheTargetOnce) {
    J jitter;
    EXPECT_EQ(jitter.arrived(60, false, 0), J::Decision(J::Play{0}));
    for (int i = 0; i <= 600; ++i) {
        jitter.arrived(20, false, 0.02 * i);
        jitter.played(20, 0.02 * i + 0.001);
    }
    EXPECT_EQ(jitter.targetMs, 55);
    EXPECT_EQ(jitter.underruns, 0);
    EXPECT_EQ(jitter.drops, 0);
}

TEST(JitterBuffer, ThresholdsAreStrict) {
    struct Case {
        double excess;
        bool quiet;
        J::Decision expected;
    };
    const Case cases[] = {
        {30, true, J::Play{0}},   {30.5, true, J::Drop{}},  {31, false, J::Play{0.01}},
        {150, false, J::Play{0.01}}, {151, false, J::Play{0.03}}, {400, false, J::Play{0.03}},
        {401, false, J::Drop{}},
    };
    for (const auto& c : cases) {
        J jitter;
        jitter.arrived(60, false, 0);  // playing, target 60, queued 60
        jitter.queuedMs = 60 + c.excess;
        EXPECT_EQ(jitter.arrived(10, c.quiet, 0.01), c.expected) << c.excess << " quiet=" << c.quiet;
    }
}

TEST(JitterBuffer, TargetStaysInItsRange) {
    J jitter;
    for (int i = 0; i < 50; ++i) {
        jitter.arrived(jitter.targetMs, false, i);
        jitter.played(1000, i + 0.5);
    }
    EXPECT_EQ(jitter.targetMs, 150);
    EXPECT_EQ(jitter.underruns, 50);
    jitter.arrived(150, false, 100);
    for (int i = 0; i < 400; ++i) jitter.arrived(0, false, 100 + 10.0 * (i + 1));
    EXPECT_EQ(jitter.targetMs, 50);
    jitter.reset();
    EXPECT_FALSE(jitter.playing);
    EXPECT_EQ(jitter.queuedMs, 0);
    EXPECT_EQ(jitter.underruns, 50) << "counters survive a reset";
}

TEST(AudioShape, ShortenedLengths) {
    struct Case {
        std::uint32_t frames;
        double fraction;
        std::uint32_t expected;
        bool same;
    };
    for (const Case& c : {Case{1024, 0.01, 1014, false}, Case{1024, 0.03, 993, false}, Case{150, 0.01, 149, false},
                          Case{50, 0.01, 50, true}, Case{2, 0.5, 2, true}, Case{1024, 0, 1024, true}}) {
        auto in = ramp(c.frames);
        auto out = MirrorAudioShape::shortened(in, c.fraction);
        EXPECT_EQ(out->frameLength(), c.expected) << c.frames << " by " << c.fraction;
        EXPECT_EQ(out == in, c.same);
    }
    auto in = ramp(1024);
    auto out = MirrorAudioShape::shortened(in, 0.03);
    for (int c = 0; c < 2; ++c) {
        EXPECT_FLOAT_EQ(out->channel(c)[0], in->channel(c)[0]);
        EXPECT_FLOAT_EQ(out->channel(c)[992], in->channel(c)[1023]) << "the ends stay";
    }
    auto none = MirrorPCMBuffer::make(48000, 0, 1024);
    none->setFrameLength(1024);
    EXPECT_EQ(MirrorAudioShape::shortened(none, 0.03), none);
}

TEST(AudioShape, FadeInAndPeak) {
    auto shortOne = MirrorPCMBuffer::make(48000, 2, 100);
    shortOne->setFrameLength(100);
    std::fill(shortOne->channel(0), shortOne->channel(0) + 100, 1.0f);
    MirrorAudioShape::fadeIn(*shortOne);
    EXPECT_EQ(shortOne->channel(0)[0], 0.0f);
    EXPECT_FLOAT_EQ(shortOne->channel(0)[50], 0.5f);
    EXPECT_FLOAT_EQ(shortOne->channel(0)[99], 0.99f);

    auto longOne = MirrorPCMBuffer::make(48000, 1, 1024);
    longOne->setFrameLength(1024);
    std::fill(longOne->channel(0), longOne->channel(0) + 1024, 1.0f);
    MirrorAudioShape::fadeIn(*longOne);
    EXPECT_FLOAT_EQ(longOne->channel(0)[239], 239.0f / 240.0f);
    EXPECT_EQ(longOne->channel(0)[240], 1.0f);

    auto quiet = MirrorPCMBuffer::make(48000, 2, 4);
    quiet->setFrameLength(4);
    const float samples[] = {0.001f, -0.001f, 0.0005f, 0};
    for (int c = 0; c < 2; ++c) std::copy(samples, samples + 4, quiet->channel(c));
    EXPECT_LE(MirrorAudioShape::peak(*quiet), 0.001f);
    quiet->channel(1)[2] = -0.5f;
    EXPECT_EQ(MirrorAudioShape::peak(*quiet), 0.5f);
    EXPECT_EQ(MirrorAudioShape::peak(MirrorPCMBuffer(48000, 0, 8)), 0.0f);
}
