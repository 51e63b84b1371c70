#pragma once
#include <functional>

#include "mirror/media/MirrorSampleBuffer.h"

namespace tandril::mirror {

// What the display pipeline needs of a layer's renderer. Called on the main queue only, but for a
// renderer that takes samples on any thread: its ready(), failed(), requiresFlush() and enqueue()
// may then also be called elsewhere, one caller at a time with the main queue's calls.
class MirrorVideoRenderer {
public:
    virtual ~MirrorVideoRenderer() = default;
    virtual bool ready() const = 0;          // accepts more media now
    virtual bool failed() const = 0;         // rendering has failed
    virtual bool requiresFlush() const = 0;  // must be flushed before it decodes again
    virtual void enqueue(MirrorSample sample) = 0;
    // Drops everything queued; with `removingImage` also clears the picture on screen.
    virtual void flush(bool removingImage) = 0;
    // `block` runs on the main queue each time the renderer can take more media, until
    // stopRequesting().
    virtual void requestWhenReady(std::function<void()> block) = 0;
    virtual void stopRequesting() = 0;
    virtual bool takesSamplesOnAnyThread() const { return false; }
};

// The renderer's own counts, as the metrics sampling reads them.
struct MirrorRendererMetrics {
    std::int64_t totalNumberOfFrames = 0;
    std::int64_t numberOfDroppedFrames = 0;
    std::int64_t numberOfCorruptedFrames = 0;
};

}  // namespace tandril::mirror
