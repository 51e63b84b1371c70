#pragma once
#include <cstdint>
#include <vector>

namespace tandril::mirror {

// The current group of pictures: empty, or a keyframe and the dependent frames after it, bounded by
// frame count and bytes. A frame that does not fit drops the whole group (never a trimmed group,
// which would start without its keyframe). Frames are small handles (shared samples), so copies of
// the group share their data.
template <typename Frame>
class MirrorGOPCache {
public:
    MirrorGOPCache(std::int64_t maximumFrames, std::int64_t maximumBytes)
        : maximumFrames_(maximumFrames), maximumBytes_(maximumBytes) {}

    void reset() {
        std::vector<Frame>().swap(frames_);
        bytes_ = 0;
    }

    void append(Frame frame, std::int64_t byteCount, bool keyframe) {
        if (keyframe) reset();
        const bool fits = byteCount > 0 && byteCount <= maximumBytes_ &&
                          static_cast<std::int64_t>(frames_.size()) < maximumFrames_ &&
                          maximumBytes_ - byteCount >= bytes_;
        if (!fits) {
            reset();
            return;
        }
        if (keyframe || !frames_.empty()) {
            frames_.push_back(std::move(frame));
            bytes_ += byteCount;
        }
    }

    const std::vector<Frame>& frames() const { return frames_; }
    std::int64_t bytes() const { return bytes_; }
    std::int64_t maximumFrames() const { return maximumFrames_; }
    std::int64_t maximumBytes() const { return maximumBytes_; }

private:
    std::vector<Frame> frames_;
    std::int64_t bytes_ = 0;
    std::int64_t maximumFrames_;
    std::int64_t maximumBytes_;
};

}  // namespace tandril::mirror
