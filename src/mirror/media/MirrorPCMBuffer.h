#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace tandril::mirror {

// Non-interleaved 32-bit float PCM: one array per channel, `frameLength` valid frames of
// `frameCapacity`. A buffer made with no channels has no float data.
class MirrorPCMBuffer {
public:
    MirrorPCMBuffer(double sampleRate, int channels, std::uint32_t frameCapacity)
        : sampleRate_(sampleRate), capacity_(frameCapacity),
          data_(static_cast<std::size_t>(channels > 0 ? channels : 0), std::vector<float>(frameCapacity, 0.0f)) {}

    static std::shared_ptr<MirrorPCMBuffer> make(double sampleRate, int channels, std::uint32_t frameCapacity) {
        return std::make_shared<MirrorPCMBuffer>(sampleRate, channels, frameCapacity);
    }

    double sampleRate() const { return sampleRate_; }
    int channelCount() const { return static_cast<int>(data_.size()); }
    std::uint32_t frameCapacity() const { return capacity_; }
    std::uint32_t frameLength() const { return length_; }
    void setFrameLength(std::uint32_t frames) { length_ = frames > capacity_ ? capacity_ : frames; }
    bool hasFloatData() const { return !data_.empty(); }
    float* channel(int index) { return data_[static_cast<std::size_t>(index)].data(); }
    const float* channel(int index) const { return data_[static_cast<std::size_t>(index)].data(); }
    // Duration at the player's fixed 48 kHz output rate.
    double milliseconds() const { return static_cast<double>(length_) / 48.0; }

private:
    double sampleRate_;
    std::uint32_t capacity_;
    std::uint32_t length_ = 0;
    std::vector<std::vector<float>> data_;
};

using MirrorPCMBufferPtr = std::shared_ptr<MirrorPCMBuffer>;

}  // namespace tandril::mirror
