#pragma once
#include <cstdint>
#include <variant>

#include "mirror/media/MirrorPCMBuffer.h"

namespace tandril::mirror {

// Paces decoded sound: holds a cushion before playing, shortens buffers a little when the queue
// runs long, drops when it runs far too long, and moves its target between 50 and 150 ms.
struct MirrorJitterBuffer {
    static constexpr double minimumTargetMs = 50;
    static constexpr double maximumTargetMs = 150;
    static constexpr double catchUpAboveMs = 30;
    static constexpr double catchUpFraction = 0.01;
    static constexpr double fastCatchUpAboveMs = 150;
    static constexpr double fastCatchUpFraction = 0.03;
    static constexpr double dropAboveMs = 400;

    struct Play {
        double speedup = 0;
        friend bool operator==(const Play&, const Play&) = default;
    };
    struct Hold {
        friend bool operator==(const Hold&, const Hold&) = default;
    };
    struct Drop {
        friend bool operator==(const Drop&, const Drop&) = default;
    };
    using Decision = std::variant<Play, Hold, Drop>;

    double targetMs = 60;
    double queuedMs = 0;
    bool playing = false;
    std::int64_t underruns = 0;
    std::int64_t drops = 0;

    Decision arrived(double durationMs, bool quiet, double now);
    void played(double durationMs, double now);
    void reset();

private:
    double calmSince_ = 0;
};

// The sample operations applied to decoded buffers.
namespace MirrorAudioShape {
float peak(const MirrorPCMBuffer& buffer);
// A linearly resampled copy `fraction` shorter, or the same buffer when it is not to be shortened.
MirrorPCMBufferPtr shortened(const MirrorPCMBufferPtr& buffer, double fraction);
// Ramps the first `frames` frames from 0 in place.
void fadeIn(MirrorPCMBuffer& buffer, int frames = 240);
}  // namespace MirrorAudioShape

}  // namespace tandril::mirror
