#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "mirror/media/MirrorMediaConsumers.h"
#include "platform/dispatch/MainQueue.h"
#include "support/media/MediaEncoders.h"

using namespace tandril;
using namespace tandril::mirror;
namespace media = tandril::testing::media;

TEST(MediaConsumers, TheServersAudioPacketsReachThePlayerAndItsReportsComeBack) {
    setMirrorAudioStatusLineWriter([](std::string_view) {});
    const auto audio = media::encodeAAC(0.5);
    std::atomic<int> audible{0};  // outlives the consumer that tells of it
    MirrorPlayerConsumer consumer(std::make_unique<MirrorAudioPlayer>(nullptr));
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

TEST(MediaConsumers, UnitsHandedOverFromTheLaneAreDecodedWithoutTheMainQueue) {
    MainQueue main;
    MirrorDisplayConsumer consumer(std::make_shared<MirrorVideoLayer>(main), main);
    media::H264Options options;
    options.frames = 6;
    const auto units = media::encodeH264(options);
    consumer.configureDimensions(options.width, options.height);
    consumer.append(units.at(0).annexB, 0);
    std::vector<bool> taken;
    std::thread lane([&] {
        const auto handOff = consumer.handOff();
        for (std::size_t i = 1; i < units.size(); ++i) taken.push_back(handOff->offer(units[i].annexB, i));
    });
    lane.join();
    EXPECT_EQ(taken, std::vector<bool>(units.size() - 1, true));
    // Decoded on the worker while the main queue ran nothing: the renderer's counts say so.
    // Shared with the callback, which may still come after a wait that ran out.
    auto counted = std::make_shared<std::promise<std::optional<MirrorRendererMetrics>>>();
    auto answer = counted->get_future();
    consumer.layer()->videoRenderer()->loadVideoPerformanceMetrics(
        [counted](std::optional<MirrorRendererMetrics> metrics) { counted->set_value(metrics); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the renderer gave no counts";
    const auto metrics = answer.get();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->totalNumberOfFrames, static_cast<std::int64_t>(units.size()));
    EXPECT_EQ(metrics->numberOfDroppedFrames, 0);
    ASSERT_TRUE(main.runUntil([&] { return consumer.layer()->presentedFrames() == static_cast<std::int64_t>(units.size()); }, 30));
    EXPECT_EQ(consumer.display().submittedFrames(), static_cast<std::int64_t>(units.size()));
    EXPECT_EQ(consumer.display().frameCount(), static_cast<std::int64_t>(units.size()));
}
