#include "extend/helper/EncodePipeline.h"

#include <chrono>

namespace tandril::extend {

std::unique_ptr<EncodePipeline> EncodePipeline::start(std::unique_ptr<H264Encoder> encoder, Output output) {
    if (!encoder) return nullptr;
    std::unique_ptr<EncodePipeline> pipeline(new EncodePipeline(std::move(encoder), std::move(output)));
    for (int i = 0; i < 3; ++i) {
        auto picture = pipeline->encoder_->newPicture();
        if (!picture) return nullptr;
        pipeline->pictures_.push_back(std::move(picture));
        pipeline->free_.push_back(i);
    }
    pipeline->thread_ = std::thread([p = pipeline.get()] { p->serve(); });
    return pipeline;
}

EncodePipeline::EncodePipeline(std::unique_ptr<H264Encoder> encoder, Output output)
    : encoder_(std::move(encoder)), output_(std::move(output)) {}

EncodePipeline::~EncodePipeline() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool EncodePipeline::submit(const std::uint8_t* bgra, int width, int height, int stride, bool keyframe) {
    int slot = -1;
    {
        std::lock_guard guard(lock_);
        if (free_.empty()) return false;  // only one thread fills, so never: one encodes, one waits
        slot = free_.back();
        free_.pop_back();
    }
    const bool filled = encoder_->fill(*pictures_[static_cast<std::size_t>(slot)], bgra, width, height, stride);
    {
        std::lock_guard guard(lock_);
        if (!filled) {
            free_.push_back(slot);
            return false;
        }
        if (waiting_ >= 0) {
            free_.push_back(waiting_);
            keyframe = keyframe || waitingKey_;
            ++replaced_;
        }
        waiting_ = slot;
        waitingKey_ = keyframe;
    }
    wake_.notify_all();
    return true;
}

void EncodePipeline::serve() {
    std::unique_lock lock(lock_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || waiting_ >= 0; });
        if (stop_) break;
        const int slot = waiting_;
        const bool key = waitingKey_;
        waiting_ = -1;
        working_ = true;
        idle_.notify_all();  // the picture is taken
        const int bitRate = bitRate_;
        bitRate_ = 0;
        lock.unlock();
        if (bitRate > 0) encoder_->setBitRate(bitRate);
        const auto began = std::chrono::steady_clock::now();
        Encoded encoded;
        encoded.unit = encoder_->encode(*pictures_[static_cast<std::size_t>(slot)], key);
        encoded.keyframeAsked = key;
        encoded.encodeUs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
        {
            std::lock_guard guard(lock_);
            free_.push_back(slot);
        }
        output_(std::move(encoded));
        lock.lock();
        working_ = false;
        idle_.notify_all();
    }
    if (waiting_ >= 0) free_.push_back(waiting_);
    waiting_ = -1;
    idle_.notify_all();
}

bool EncodePipeline::busy() {
    std::lock_guard guard(lock_);
    return working_ || waiting_ >= 0;
}

void EncodePipeline::drain() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [this] { return stop_ || (!working_ && waiting_ < 0); });
}

void EncodePipeline::awaitTaken() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [this] { return stop_ || waiting_ < 0; });
}

void EncodePipeline::setBitRate(int bitsPerSecond) {
    std::lock_guard guard(lock_);
    bitRate_ = bitsPerSecond;
}

std::uint64_t EncodePipeline::replaced() {
    std::lock_guard guard(lock_);
    return replaced_;
}

}  // namespace tandril::extend
