#include "mirror/media/MirrorJitterBuffer.h"

#include <algorithm>
#include <cmath>

namespace tandril::mirror {

MirrorJitterBuffer::Decision MirrorJitterBuffer::arrived(double d, bool quiet, double now) {
    if (!playing) {
        queuedMs += d;
        if (targetMs > queuedMs) return Hold{};
        playing = true;
        calmSince_ = now;
        return Play{0};
    }
    const double excess = queuedMs - targetMs;
    if (excess > dropAboveMs || (quiet && excess > catchUpAboveMs)) {
        ++drops;
        return Drop{};
    }
    const double fraction = excess > fastCatchUpAboveMs ? fastCatchUpFraction
                            : excess > catchUpAboveMs   ? catchUpFraction
                                                        : 0.0;
    queuedMs += d * (1 - fraction);
    if (now - calmSince_ >= 10 && targetMs > minimumTargetMs) {
        targetMs = std::max(minimumTargetMs, targetMs - 5);
        calmSince_ = now;
    }
    return Play{fraction};
}

void MirrorJitterBuffer::played(double d, double now) {
    queuedMs = std::max(0.0, queuedMs - d);
    if (playing && queuedMs <= 0) {
        ++underruns;
        targetMs = std::min(maximumTargetMs, targetMs + 10);
        playing = false;
        calmSince_ = now;
    }
}

void MirrorJitterBuffer::reset() {
    queuedMs = 0;
    playing = false;
}

namespace MirrorAudioShape {

float peak(const MirrorPCMBuffer& buffer) {
    if (!buffer.hasFloatData()) return 0;
    float result = 0;
    for (int c = 0; c < buffer.channelCount(); ++c) {
        const float* s = buffer.channel(c);
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) result = std::max(result, std::fabs(s[i]));
    }
    return result;
}

MirrorPCMBufferPtr shortened(const MirrorPCMBufferPtr& buffer, double f) {
    if (!buffer) return buffer;
    const std::uint32_t n = buffer->frameLength();
    const double m = std::round(static_cast<double>(n) * (1 - f));  // halves away from zero
    if (!(f > 0) || n <= 2 || m <= 1 || m >= n) return buffer;
    if (!buffer->hasFloatData()) return buffer;
    const auto frames = static_cast<std::uint32_t>(m);
    auto out = MirrorPCMBuffer::make(buffer->sampleRate(), buffer->channelCount(), frames);
    out->setFrameLength(frames);
    const double step = static_cast<double>(n - 1) / static_cast<double>(frames - 1);
    for (int c = 0; c < buffer->channelCount(); ++c) {
        const float* s = buffer->channel(c);
        float* o = out->channel(c);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double pos = static_cast<double>(i) * step;
            const std::uint32_t j = std::min(static_cast<std::uint32_t>(pos), n - 2);
            const auto w = static_cast<float>(pos - j);
            o[i] = s[j] + (s[j + 1] - s[j]) * w;
        }
    }
    return out;
}

void fadeIn(MirrorPCMBuffer& buffer, int frames) {
    if (!buffer.hasFloatData()) return;
    const std::int64_t n = std::min<std::int64_t>(frames, buffer.frameLength());
    if (n <= 0) return;
    for (int c = 0; c < buffer.channelCount(); ++c) {
        float* s = buffer.channel(c);
        for (std::int64_t i = 0; i < n; ++i) s[i] *= static_cast<float>(i) / static_cast<float>(n);
    }
}

}  // namespace MirrorAudioShape
}  // namespace tandril::mirror
