#pragma once
#include <QImage>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "mirror/media/MirrorVideoRenderer.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril::mirror {

class MirrorVideoLayer;

// The layer's own renderer: decodes samples with libavcodec's H.264 decoder on a worker thread
// ("dev.tandril.mirror.video.decode", at real-time scheduling where the system grants it; slices of
// a picture decode in parallel on the decoder's own threads, which inherit it), converts each good picture to 32-bit RGB with swscale there, and hands it to its layer
// on the main queue. A picture the decoder marks as damaged is never shown: it is counted as
// corrupted and the renderer asks to be flushed, so the pipeline resumes at the next keyframe; a
// renderer that failed (a decoder that would not open) starts afresh at its next flush.
//
// Not ready means really full: a sample handed in has waited `maximumLag` for the worker without
// being decoded (a decoder that stopped, or one that cannot keep up with the stream), or the
// samples waiting hold `maximumQueuedBytes`. A burst of samples (the main thread was busy for a
// while, a slow picture on a loaded machine) waits in the queue and is decoded in order.
class MirrorDecodingRenderer final : public MirrorVideoRenderer,
                                     public std::enable_shared_from_this<MirrorDecodingRenderer> {
public:
    static constexpr Seconds maximumLag = 0.5;
    static constexpr std::size_t maximumQueuedBytes = 16 * 1024 * 1024;
    // The decoder's slice threads.
    static int decodingThreads();

    MirrorDecodingRenderer(Queue& main, MirrorVideoLayer* layer);
    ~MirrorDecodingRenderer() override;

    bool ready() const override;
    bool failed() const override;
    bool requiresFlush() const override;
    void enqueue(MirrorSample sample) override;
    void flush(bool removingImage) override;
    void requestWhenReady(std::function<void()> block) override;
    void stopRequesting() override;
    // Its state sits behind one lock and the worker's queue, so samples may come from any thread.
    bool takesSamplesOnAnyThread() const override { return true; }

    // The size, in device pixels, that pictures are painted at (the largest view's); pictures are
    // scaled to fit it, never beyond their own size, with the conversion on the worker, so a paint
    // only copies them. Empty: each picture at its own size. Any thread; from the next picture on.
    void setPictureBounds(QSize bounds);

    // The counts so far; `completion` runs on the worker thread once the samples already handed in
    // are decoded.
    void loadVideoPerformanceMetrics(std::function<void(std::optional<MirrorRendererMetrics>)> completion);
    // Main queue: the layer is going away.
    void detachLayer() { layer_ = nullptr; }

private:
    struct Shared;
    struct Decoder;
    void decodeOnWorker(const MirrorSample& sample, std::uint64_t epoch);
    void finishJob(std::size_t bytes);
    bool readyLocked() const;

    Queue& main_;
    MirrorVideoLayer* layer_;  // main queue only
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Decoder> decoder_;  // worker only
    std::function<void()> whenReady_;   // main queue only
    bool requesting_ = false;           // main queue only
    std::atomic<bool> wantsReady_{false};  // requesting_, for the worker
    std::unique_ptr<SerialQueue> worker_;
};

// A display layer: the picture a mirror window or split pane shows, and the renderer that feeds it.
// Identity matters (the pipeline keys its state by the layer's address). Main queue only.
class MirrorVideoLayer {
public:
    explicit MirrorVideoLayer(Queue& main);
    ~MirrorVideoLayer();
    MirrorVideoLayer(const MirrorVideoLayer&) = delete;
    MirrorVideoLayer& operator=(const MirrorVideoLayer&) = delete;

    const std::shared_ptr<MirrorDecodingRenderer>& videoRenderer() const { return renderer_; }

    // The picture now shown; null when none.
    const std::shared_ptr<const QImage>& picture() const { return picture_; }
    std::int64_t presentedFrames() const { return presented_; }
    // Called on the main queue after the picture changed (set by the view that paints the layer).
    void setOnPictureChanged(std::function<void()> callback) { onPictureChanged_ = std::move(callback); }
    // Further views showing the same picture (split panes share one decode): each is told after
    // the picture changed; `owner` keys its callback.
    void addPictureObserver(const void* owner, std::function<void()> callback) { observers_[owner] = std::move(callback); }
    void removePictureObserver(const void* owner) { observers_.erase(owner); }
    // What each view paints the picture into, in device pixels, keyed by the view (empty: it left);
    // pictures come scaled for the largest.
    void setViewBounds(const void* view, QSize bounds);

    // A new picture from the renderer. While a view shows the layer, a picture that arrives before
    // the one on show has been painted waits for that paint, and the pictures that wait are shown in
    // the order they came, one paint each: a burst (the main thread was held up, the decoder caught
    // up) reaches the screen whole and a little late, never with pictures replaced unseen. A view
    // that stops painting while shown (a covered window the compositor no longer draws) would make
    // them pile up: a waiting picture that came more than `maximumHold` before the newest gives way,
    // so what waits is at most the last `maximumHold` of the stream.
    void present(std::shared_ptr<const QImage> picture);
    void clearPicture();

    static constexpr Seconds maximumHold = 0.1;
    // Views that paint the layer say when they are shown or hidden, and what they painted.
    void viewShown(bool shown);
    void painted(const QImage* picture);

private:
    void show(std::shared_ptr<const QImage> picture);
    void notifyPictureChanged();

    Queue& main_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int shownViews_ = 0;
    std::optional<Seconds> unpaintedSince_;  // the picture on show has not been painted yet
    struct Waiting {
        std::shared_ptr<const QImage> picture;
        Seconds since;  // when it came, on the main queue's clock
    };
    std::deque<Waiting> waiting_;  // the next pictures, oldest first, each held for a paint
    bool releasing_ = false;       // the first waiting picture's turn is posted
    std::shared_ptr<MirrorDecodingRenderer> renderer_;
    std::shared_ptr<const QImage> picture_;
    std::int64_t presented_ = 0;
    std::function<void()> onPictureChanged_;
    std::map<const void*, std::function<void()>> observers_;
    std::map<const void*, QSize> viewBounds_;
};

}  // namespace tandril::mirror
