#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>

#include "mirror/media/MirrorAudioOutput.h"
#include "mirror/media/MirrorSystemAudioPlayback.h"

using namespace tandril::mirror;
namespace policy = tandril::mirror::MirrorAudioEarphonePolicy;
using Kind = MirrorAudioOutputKind;

TEST(EarphonePolicy, Classify) {
    const std::uint32_t hdpn = policy::headphonesDataSource, ispk = fourCharCode("ispk");
    struct Case {
        std::uint32_t transport;
        const std::uint32_t* dataSource;
        bool jack;
        const char* name;
        Kind expected;
    };
    const Case cases[] = {
        {policy::bluetoothTransport, nullptr, false, "Living Room Speaker", Kind::personal},
        {policy::bluetoothLETransport, nullptr, false, "Speaker", Kind::personal},
        {policy::usbTransport, nullptr, false, "Desk Monitor", Kind::personal},
        {policy::builtInTransport, &hdpn, false, "Built-in Output", Kind::personal},
        {policy::builtInTransport, &ispk, false, "Built-in Output", Kind::speaker},
        {policy::builtInTransport, &ispk, true, "Built-in Output", Kind::personal},
        {policy::builtInTransport, nullptr, false, "Built-in Output", Kind::speaker},
        {fourCharCode("hdmi"), nullptr, false, "Display Audio", Kind::speaker},
        {fourCharCode("virt"), nullptr, false, "My HeadPhones", Kind::personal},
        {0, nullptr, false, "Tiny earbuds", Kind::personal},
        {0, nullptr, false, "Headset loop", Kind::personal},
    };
    for (const auto& c : cases) {
        const auto route = policy::classify(42, c.transport, c.dataSource, c.jack, c.name);
        EXPECT_EQ(route.kind, c.expected) << c.name;
        EXPECT_EQ(route.id, 42u);
    }
    EXPECT_EQ(policy::classify(0, policy::usbTransport, &hdpn, true, "headphones"), MirrorAudioOutputRoute::unknownRoute());
}

TEST(EarphonePolicy, PausesOnlyWhenPersonalListeningEnds) {
    const MirrorAudioOutputRoute personal{1, Kind::personal}, otherPersonal{2, Kind::personal},
        speaker{3, Kind::speaker}, unknown = MirrorAudioOutputRoute::unknownRoute();
    EXPECT_TRUE(policy::shouldPause(personal, speaker));
    EXPECT_TRUE(policy::shouldPause(personal, unknown));
    EXPECT_FALSE(policy::shouldPause(personal, otherPersonal));
    EXPECT_FALSE(policy::shouldPause(speaker, personal));
    EXPECT_FALSE(policy::shouldPause(unknown, speaker));
    EXPECT_FALSE(policy::shouldPause(speaker, {4, Kind::speaker}));
}

TEST(SoundServerRoutes, NodeNamesTellHowTheDeviceIsAttached) {
    struct Case {
        const char* node;
        const char* description;
        Kind expected;
    };
    const Case cases[] = {
        {"bluez_output.AA_BB_CC_DD_EE_FF.1", "Room Speaker", Kind::personal},
        {"alsa_output.usb-Generic_USB_Audio-00.analog-stereo", "USB Audio", Kind::personal},
        {"alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo", Kind::speaker},
        {"alsa_output.pci-0000_00_1f.3.analog-headphones", "Built-in Audio", Kind::personal},
        {"alsa_output.pci-0000_01_00.1.hdmi-stereo", "HDMI Audio", Kind::speaker},
        {"", "", Kind::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(mirrorRouteForOutput(c.node, c.description).kind, c.expected) << c.node;
    const auto a = mirrorRouteForOutput("alsa_output.pci-a", "x"), b = mirrorRouteForOutput("alsa_output.pci-b", "x");
    EXPECT_NE(a.id, 0u);
    EXPECT_NE(a.id, b.id) << "two devices give two routes";
    EXPECT_EQ(a, mirrorRouteForOutput("alsa_output.pci-a", "x"));
}

namespace {
MirrorPCMBufferPtr constant(std::uint32_t frames, float left, float right) {
    auto b = MirrorPCMBuffer::make(48000, 2, frames);
    b->setFrameLength(frames);
    std::fill(b->channel(0), b->channel(0) + frames, left);
    std::fill(b->channel(1), b->channel(1) + frames, right);
    return b;
}
std::vector<float> pull(MirrorPlaybackSource& source, std::size_t frames) {
    std::vector<float> out(frames * 2);
    const auto got = source.read(reinterpret_cast<char*>(out.data()), static_cast<qint64>(out.size() * 4));
    EXPECT_EQ(got, static_cast<qint64>(out.size() * 4));
    return out;
}
}  // namespace

TEST(PlaybackSource, PlaysScheduledBuffersInOrderAndCompletesEachOnce) {
    MirrorPlaybackSource source;
    std::vector<int> done;
    source.schedule(constant(3, 0.25f, -0.25f), [&] { done.push_back(1); });
    source.schedule(constant(2, 0.5f, 0.75f), [&] { done.push_back(2); });
    EXPECT_EQ(pull(source, 2), std::vector<float>(4, 0.0f)) << "silence until play()";
    source.setPlaying(true);
    EXPECT_EQ(pull(source, 2), (std::vector<float>{0.25f, -0.25f, 0.25f, -0.25f}));
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(pull(source, 4), (std::vector<float>{0.25f, -0.25f, 0.5f, 0.75f, 0.5f, 0.75f, 0, 0}));
    EXPECT_EQ(done, (std::vector<int>{1, 2}));

    source.setMuted(true);
    source.schedule(constant(2, 0.5f, 0.5f), [&] { done.push_back(3); });
    EXPECT_EQ(pull(source, 2), std::vector<float>(4, 0.0f)) << "muted plays at volume zero";
    source.setMuted(false);
    source.schedule(constant(100, 0.5f, 0.5f), [&] { done.push_back(4); });
    source.schedule(constant(100, 0.5f, 0.5f), [&] { done.push_back(5); });
    pull(source, 10);
    source.stopPlayer();
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5})) << "a stop completes what it dropped";
    EXPECT_FALSE(source.playing());
    EXPECT_EQ(source.scheduledCount(), 0u);
}

// Silence between two buffers is what a listener loses; silence before the first and after the
// last is not, and neither is what a stop ends.
TEST(PlaybackSource, CountsTheSilenceBetweenBuffersAsStarved) {
    MirrorPlaybackSource source;
    pull(source, 30);
    source.setPlaying(true);
    pull(source, 20);
    source.schedule(constant(48, 0.5f, 0.5f), [] {});
    pull(source, 48 + 96);
    EXPECT_EQ(source.starvedFrames(), 0) << "the end of the sound so far";
    source.schedule(constant(48, 0.5f, 0.5f), [] {});
    pull(source, 10);
    EXPECT_EQ(source.starvedFrames(), 96);
    pull(source, 38 + 200);
    source.stopPlayer();
    source.setPlaying(true);
    source.schedule(constant(48, 0.5f, 0.5f), [] {});
    pull(source, 48);
    EXPECT_EQ(source.starvedFrames(), 96);
}

TEST(PlaybackSource, ConvertsToSixteenBitAndSpreadsMono) {
    MirrorPlaybackSource source(MirrorPlaybackSource::Sample::int16);
    auto mono = MirrorPCMBuffer::make(48000, 1, 2);
    mono->setFrameLength(2);
    mono->channel(0)[0] = 1.5f;  // clipped
    mono->channel(0)[1] = -0.5f;
    source.schedule(mono, nullptr);
    source.setPlaying(true);
    std::int16_t out[4];
    ASSERT_EQ(source.read(reinterpret_cast<char*>(out), sizeof out), static_cast<qint64>(sizeof out));
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -16383);
    EXPECT_EQ(out[3], -16383);
}

TEST(SystemAudioPlayback, WithoutASoundServerTheOutputIsUnavailable) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    MirrorSystemAudioPlayback playback;
    if (!MirrorSystemAudioPlayback::readDefaultOutputRoute().id) {
        EXPECT_EQ(playback.currentRoute(), MirrorAudioOutputRoute::unknownRoute());
        EXPECT_THROW(playback.rebuildGraph(), MirrorOutputUnavailable);
        EXPECT_FALSE(playback.isRunning());
        bool completed = false;
        playback.schedule(constant(10, 0, 0), [&] { completed = true; });
        playback.stop();
        EXPECT_TRUE(completed);
    } else {
        // A machine with a sound server: the graph builds and starts on its default output.
        EXPECT_NO_THROW(playback.rebuildGraph());
        EXPECT_NO_THROW(playback.start());
        EXPECT_TRUE(playback.isRunning());
        playback.stop();
    }
}
