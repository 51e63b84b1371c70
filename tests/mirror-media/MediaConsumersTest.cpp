#include <gtest/gtest.h>

#include <atomic>

#include "mirror/media/MirrorMediaConsumers.h"
#include "platform/dispatch/MainQueue.h"
#include "support/media/MediaEncoders.h"

using namespace tandril;
using namespace tandril::mirror;
namespace media = tandril::testing::media;

TEST(MediaConsumers, TheServersAudioPacketsReachThePlayerAndItsReportsComeBack) {
    setMirrorAudioStatusLineWriter([](std::string_view) {});
    const auto audio = media::encodeAAC(0.5);
    MirrorPlayerConsumer consumer(std::make_unique<MirrorAudioPlayer>(nullptr));
    std::atomic<int> audible{0};
    consumer.onAudibleChanged = [&](bool on) { audible += on ? 1 : 0; };
    consumer.configure(MirrorAudioWire::aac);
    consumer.receive({true, 0, audio.config});
    for (std::size_t i = 1; i < 6; ++i) consumer.receive({false, 0, audio.packets[i]});
    EXPECT_EQ(consumer.player().snapshot().decodedFrames, 5);
    EXPECT_EQ(audible.load(), 1);
    consumer.setMuted(true);
    EXPECT_TRUE(consumer.player().snapshot().muted);
    setMirrorAudioStatusLineWriter(nullptr);
}

TEST(MediaConsumers, TheServersAccessUnitsReachTheLayer) {
    MainQueue main;
    MirrorDisplayConsumer consumer(std::make_shared<MirrorVideoLayer>(main), main);
    media::H264Options options;
    options.frames = 3;
    consumer.configureDimensions(options.width, options.height);
    for (const auto& unit : media::encodeH264(options)) consumer.append(unit.annexB, 0);
    ASSERT_TRUE(main.runUntil([&] { return consumer.layer()->presentedFrames() == 3; }, 30));
    EXPECT_EQ(consumer.display().submittedFrames(), 3);
    consumer.reset();
    EXPECT_EQ(consumer.display().frameCount(), 0);
}
