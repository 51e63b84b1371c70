#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "mirror/MirrorConsumers.h"
#include "mirror/media/MirrorGOPCache.h"
#include "mirror/media/MirrorPerformanceMetrics.h"
#include "mirror/media/MirrorVideoLayer.h"
#include "mirror/media/MirrorVideoRenderer.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/Queue.h"

namespace tandril::mirror {

// Turns the phone's H.264 access units (Annex B) into samples for one or more display layers: keeps
// the parameter sets and format, caches the current group of pictures so a layer added mid-stream
// starts from the last keyframe, flushes a layer whose renderer failed, needs a flush or fell behind
// and brings it back at the next keyframe, and reports timings every 2 seconds on standard error.
// Main queue only, but for its hand-off (`handOff()`): while the stream runs plainly (one layer,
// its renderer ready and taking samples on any thread, no keyframe awaited, the parameter sets
// unchanged) the lane's receiving side hands a unit straight to the decoder through it, and the
// main queue takes the unit into its counts and replay cache afterwards, in order. Everything else
// (a new format, a flush, a renderer not ready or failed, a further layer, a reset) closes it
// first, takes in what it delivered, and the unit takes the main queue's way as before.
class H264Display {
public:
    using Layer = std::shared_ptr<MirrorVideoLayer>;
    using RendererFactory = std::function<std::shared_ptr<MirrorVideoRenderer>(MirrorVideoLayer&)>;
    // Where diagnostic lines go (standard error by default); each line comes without its line feed.
    using DiagnosticWriter = std::function<void(std::string_view)>;

    static constexpr std::int64_t defaultMaximumReplayFrames = 120;
    static constexpr std::int64_t defaultMaximumReplayBytes = 16 * 1024 * 1024;
    static constexpr std::size_t maximumLayers = 7;
    static constexpr double metricsInterval = 2.0;

    // `makeRenderer` defaults to the layer's own decoding renderer.
    H264Display(Layer layer, RendererFactory makeRenderer = {},
                std::int64_t maximumReplayFrames = defaultMaximumReplayFrames,
                std::int64_t maximumReplayBytes = defaultMaximumReplayBytes, Queue& main = defaultMainQueue(),
                DiagnosticWriter diagnostics = {});
    ~H264Display();
    H264Display(const H264Display&) = delete;
    H264Display& operator=(const H264Display&) = delete;

    // Called on every unit with the new frameCount: before the unit is examined, or, for one the
    // hand-off delivered, when the main queue takes it in.
    std::function<void(std::int64_t)> onFrame;

    void configureDimensions(int width, int height);
    void append(ByteView accessUnit, std::uint64_t presentationTimeUs);
    void reset();
    void add(Layer layer);
    void remove(const Layer& layer);
    void recordPacketMain(double receivedAt, double queuedAt, double enteredAt);
    void recordPacketWork(double began);
    // Any thread may offer units to it; it outlives the display, closed.
    std::shared_ptr<MirrorVideoHandOff> handOff() const;

    // State, for the helper's diagnostics and for tests.
    const std::vector<Layer>& layers() const { return layers_; }
    std::shared_ptr<MirrorVideoRenderer> renderer(const Layer& layer) const;
    std::uint64_t renderGeneration() const { return renderGeneration_; }
    std::optional<std::pair<double, double>> dimensions() const { return dimensions_; }
    const std::shared_ptr<const MirrorVideoFormat>& format() const { return format_; }
    std::int64_t frameCount() const { return frameCount_; }
    std::int64_t submittedFrames() const { return submittedFrames_; }
    std::int64_t applicationRejectedBeforeEnqueue() const { return applicationRejectedBeforeEnqueue_; }
    bool waitingForKeyframe(const Layer& layer) const { return waitingForKeyframe_.count(layer.get()) != 0; }
    bool replaying(const Layer& layer) const { return bootstraps_.count(layer.get()) != 0; }
    const MirrorGOPCache<MirrorSample>& replayCache() const { return replay_; }
    const MirrorPerformanceMetrics& performance() const { return performance_; }
    bool metricsTimerScheduled() const { return metricsTimer_.has_value(); }
    // Runs one metrics tick now (the timer's work).
    void sampleMetrics();
    // Where a metrics tick asks for the primary layer's renderer counts; the answer may come on any
    // thread. By default the layer's own decoding renderer answers.
    using MetricsLoader =
        std::function<void(MirrorVideoLayer&, std::function<void(std::optional<MirrorRendererMetrics>)>)>;
    void setMetricsLoader(MetricsLoader loader) { metricsLoader_ = std::move(loader); }

    static Queue& defaultMainQueue();

private:
    class LaneHandOff;
    struct Delivered;
    struct Bootstrap {
        std::deque<MirrorSample> frames;
        std::int64_t bytes = 0;
        std::uint64_t generation = 0;
        bool requesting = false;
        Bootstrap(std::deque<MirrorSample> f, std::uint64_t g);
    };
    using LayerId = const MirrorVideoLayer*;
    struct PreviousMetrics {
        double time;
        std::int64_t total;
        std::int64_t dropped;
    };

    bool formatChanged(const Bytes& sps, const Bytes& pps) const;
    void appendOnMain(ByteView accessUnit, std::uint64_t presentationTimeUs);
    void startMetricsTimer();
    // Closes the hand-off and takes in what it delivered, so the main queue decides from here on.
    void settleHandOff();
    void takeIn(std::deque<Delivered> delivered);
    void takeInDelivered();
    void openHandOffIfPlain();
    void enqueue(const MirrorSample& sample, std::int64_t byteCount, bool keyframe);
    void invalidateRenderers();
    void pumpBootstrap(LayerId id);
    void cancelBootstrap(LayerId id);
    void startBootstrap(LayerId id, std::deque<MirrorSample> frames);
    void handleMetrics(std::optional<MirrorRendererMetrics> metrics);
    double now() const;
    void write(std::string_view line) const;

    Queue& main_;
    DiagnosticWriter diagnostics_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // callbacks hold it weakly

    std::vector<Layer> layers_;
    RendererFactory makeRenderer_;
    std::map<LayerId, std::shared_ptr<MirrorVideoRenderer>> renderers_;
    std::map<LayerId, std::shared_ptr<Bootstrap>> bootstraps_;
    std::uint64_t renderGeneration_ = 0;
    std::optional<std::pair<double, double>> dimensions_;
    std::shared_ptr<const MirrorVideoFormat> format_;
    std::optional<Bytes> currentSPS_, currentPPS_;
    std::int64_t frameCount_ = 0;
    std::int64_t submittedFrames_ = 0;
    std::int64_t applicationRejectedBeforeEnqueue_ = 0;
    std::set<LayerId> waitingForKeyframe_;
    std::optional<Deadline> metricsTimer_;
    bool metricsPending_ = false;
    std::int64_t metricsGeneration_ = 0;
    std::optional<PreviousMetrics> previousMetrics_;
    MirrorGOPCache<MirrorSample> replay_;
    MirrorPerformanceMetrics performance_;
    std::optional<double> performanceWindowStarted_;
    std::optional<Bytes> storedSPS_, storedPPS_;
    MetricsLoader metricsLoader_;
    std::shared_ptr<LaneHandOff> handOff_;
};

}  // namespace tandril::mirror
