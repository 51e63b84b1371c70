#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "extend/helper/EncodePipeline.h"
#include "extend/helper/H264Encoder.h"
#include "extend/helper/H264ParameterSets.h"
#include "support/ProcessCpu.h"
#include "support/media/MediaEncoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tandril::extend {
namespace {

using testing::media::nalTypes;

Bytes solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    Bytes picture(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < picture.size(); i += 4) picture[i] = b, picture[i + 1] = g, picture[i + 2] = r, picture[i + 3] = 255;
    return picture;
}

// libavcodec's decoder, told to fail on any error in the stream rather than hide it.
class StrictDecoder {
public:
    StrictDecoder(const Bytes& sps, const Bytes& pps) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!context_ || !packet_ || !frame_) return;
        context_->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL;
        if (avcodec_open2(context_, codec, nullptr) < 0) return;
        for (const Bytes* set : {&sps, &pps}) {
            parameterSets_.insert(parameterSets_.end(), {0, 0, 0, 1});
            parameterSets_.insert(parameterSets_.end(), set->begin(), set->end());
        }
        ready_ = true;
    }
    ~StrictDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    // The luma of the picture's first and last pixels; none when the unit did not decode cleanly.
    std::optional<std::pair<int, int>> corners(const Bytes& annexB) {
        if (!ready_) return std::nullopt;
        Bytes whole = parameterSets_;
        whole.insert(whole.end(), annexB.begin(), annexB.end());
        if (av_new_packet(packet_, static_cast<int>(whole.size())) < 0) return std::nullopt;
        std::copy(whole.begin(), whole.end(), packet_->data);
        const int sent = avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        if (sent < 0 || avcodec_receive_frame(context_, frame_) < 0) return std::nullopt;
        const bool clean = frame_->decode_error_flags == 0 && (frame_->flags & AV_FRAME_FLAG_CORRUPT) == 0;
        const int last = frame_->data[0][static_cast<std::ptrdiff_t>(frame_->height - 1) * frame_->linesize[0] + frame_->width - 1];
        const int first = frame_->data[0][0];
        av_frame_unref(frame_);
        if (!clean) return std::nullopt;
        return std::pair{first, last};
    }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    Bytes parameterSets_;
    bool ready_ = false;
};

TEST(H264Encoder, OneUnitPerPictureAndIDRsWhenAsked) {
    for (bool high : {true, false}) {
        H264Encoder::Settings settings;
        settings.width = 320;
        settings.height = 240;
        settings.fps = 30;
        settings.highProfile = high;
        settings.bitRate = 2'000'000;
        std::string error;
        auto encoder = H264Encoder::open(settings, &error);
        ASSERT_TRUE(encoder) << error;
        EXPECT_EQ(encoder->sps().at(0) & 0x1F, 7);
        EXPECT_EQ(encoder->pps().at(0) & 0x1F, 8);
        EXPECT_EQ(encoder->sps().at(1), high ? 100 : 66) << "profile_idc";
        std::array<std::uint8_t, 600> low{};
        EXPECT_GT(H264ParameterSets::lowLatency(encoder->sps(), low.data(), low.size(), 2), 0u);

        // Every unit decodes whole, to its picture's colour from corner to corner (the luma of
        // green, red and blue in studio range).
        StrictDecoder decoder(encoder->sps(), encoder->pps());
        const auto decodesTo = [&](const H264Encoder::AccessUnit& unit, int luma) {
            const auto corners = decoder.corners(unit.annexB);
            ASSERT_TRUE(corners) << "a unit that does not decode cleanly";
            EXPECT_NEAR(corners->first, luma, 6);
            EXPECT_NEAR(corners->second, luma, 6);
        };

        // Pictures of the encoder's own size are converted in bands on its threads.
        const Bytes green = solid(320, 240, 0, 255, 0);
        const auto first = encoder->encode(green.data(), 320, 240, 320 * 4, true);
        ASSERT_TRUE(first);
        decodesTo(*first, 145);
        // Pictures of another size are scaled to the encoder's.
        const Bytes red = solid(640, 480, 0, 0, 255), blue = solid(640, 480, 255, 0, 0);
        for (int i = 0; i < 8; ++i) {
            const bool forced = i == 0 || i == 5;
            if (i == 6) encoder->setBitRate(1'000'000);
            const Bytes& picture = i % 2 ? blue : red;
            auto unit = encoder->encode(picture.data(), 640, 480, 640 * 4, forced);
            ASSERT_TRUE(unit) << i;
            const auto types = nalTypes(unit->annexB);
            EXPECT_EQ(unit->keyframe, forced) << i;
            EXPECT_EQ(std::count(types.begin(), types.end(), 5) > 0, forced) << i;
            EXPECT_EQ(std::count(types.begin(), types.end(), 7), 0) << "parameter sets stay out of band";
            decodesTo(*unit, i % 2 ? 41 : 82);
        }
    }
}

TEST(H264Encoder, RefusesWhatItCannotEncode) {
    H264Encoder::Settings odd;
    odd.width = 321;
    odd.height = 240;
    std::string error;
    EXPECT_FALSE(H264Encoder::open(odd, &error));
    EXPECT_FALSE(error.empty());
    H264Encoder::Settings fine;
    fine.width = 64;
    fine.height = 64;
    auto encoder = H264Encoder::open(fine);
    ASSERT_TRUE(encoder);
    const Bytes picture = solid(64, 64, 1, 2, 3);
    EXPECT_FALSE(encoder->encode(picture.data(), 64, 64, 10, false)) << "a stride shorter than a row";
    EXPECT_FALSE(encoder->encode(nullptr, 64, 64, 256, false));
    H264Encoder::Settings unknown = fine;
    unknown.preset = "warp";
    EXPECT_FALSE(H264Encoder::open(unknown, &error));
    EXPECT_EQ(error, "libx264 refused the settings");
}

// The pipelines' encoder: 320 x 240 at 30 frames a second.
H264Encoder::Settings small() {
    H264Encoder::Settings settings;
    settings.width = 320;
    settings.height = 240;
    settings.fps = 30;
    return settings;
}

// While the encoder works on one picture the next is converted; a third handed over before the
// encoder took the second replaces it, with the key frame the second was asked to be.
TEST(EncodePipeline, TheNewestWaitingPictureIsEncodedNextAndKeepsItsKeyFrame) {
    const H264Encoder::Settings settings = small();
    std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    std::vector<bool> keys;
    auto pipeline = EncodePipeline::start(H264Encoder::open(settings), [&](EncodePipeline::Encoded&& encoded) {
        std::unique_lock wait(lock);
        ASSERT_TRUE(encoded.unit);
        keys.push_back(encoded.unit->keyframe);
        changed.notify_all();
        changed.wait(wait, [&] { return !held; });  // the encoder stays busy with the first
    });
    ASSERT_TRUE(pipeline);
    const Bytes green = solid(320, 240, 0, 255, 0), red = solid(320, 240, 0, 0, 255), blue = solid(320, 240, 255, 0, 0);
    ASSERT_TRUE(pipeline->submit(green.data(), 320, 240, 320 * 4, true));
    {
        std::unique_lock wait(lock);
        ASSERT_TRUE(changed.wait_for(wait, std::chrono::seconds(10), [&] { return keys.size() == 1; }));
    }
    ASSERT_TRUE(pipeline->submit(red.data(), 320, 240, 320 * 4, true));
    ASSERT_TRUE(pipeline->submit(blue.data(), 320, 240, 320 * 4, false));
    EXPECT_TRUE(pipeline->busy());
    EXPECT_EQ(pipeline->replaced(), 1u);
    {
        std::lock_guard guard(lock);
        held = false;
    }
    changed.notify_all();
    pipeline->drain();
    EXPECT_FALSE(pipeline->busy());
    EXPECT_EQ(keys, (std::vector<bool>{true, true})) << "the green picture, then the blue one as a key frame";
    // A picture of another size is scaled into the encoder's.
    const Bytes large = solid(640, 480, 9, 9, 9);
    ASSERT_TRUE(pipeline->submit(large.data(), 640, 480, 640 * 4, false));
    pipeline->drain();
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_FALSE(pipeline->submit(large.data(), 640, 480, 10, false)) << "a stride shorter than a row";
}

// Stopping finishes the picture in the encoder and drops the one still waiting for it: nothing is
// encoded for a stream that has ended.
TEST(EncodePipeline, StoppingFinishesThePictureInTheEncoderAndDropsTheOneWaiting) {
    const H264Encoder::Settings settings = small();
    std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    int encoded = 0;
    auto pipeline = EncodePipeline::start(H264Encoder::open(settings), [&](EncodePipeline::Encoded&&) {
        std::unique_lock wait(lock);
        ++encoded;
        changed.notify_all();
        changed.wait(wait, [&] { return !held; });
    });
    ASSERT_TRUE(pipeline);
    const Bytes green = solid(320, 240, 0, 255, 0), red = solid(320, 240, 0, 0, 255);
    ASSERT_TRUE(pipeline->submit(green.data(), 320, 240, 320 * 4, true));
    {
        std::unique_lock wait(lock);
        ASSERT_TRUE(changed.wait_for(wait, std::chrono::seconds(10), [&] { return encoded == 1; }));
    }
    ASSERT_TRUE(pipeline->submit(red.data(), 320, 240, 320 * 4, false));
    std::atomic<int> stopper{0};
    std::thread stopping([&] {
        stopper = static_cast<int>(gettid());
        pipeline.reset();
    });
    // The stopping thread has told the encoder's thread to stop once it waits in the join.
    const auto joining = [&] {
        const auto call = stopper ? test::threadCall(stopper, 0) : std::nullopt;
        return call && call->number == SYS_futex;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!joining() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(joining()) << "the stop never came to wait for the encoder's thread";
    {
        std::lock_guard guard(lock);
        held = false;
    }
    changed.notify_all();
    stopping.join();
    EXPECT_EQ(encoded, 1) << "the picture waiting at the stop was encoded too";
}

}  // namespace
}  // namespace tandril::extend
