#include "mirror/media/H264Display.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/media/AnnexB.h"
#include "platform/common/BigEndian.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril::mirror {

namespace {
constexpr std::uint8_t spsType = 7, ppsType = 8, sliceType = 1, idrType = 5;

std::int64_t sampleBytes(const MirrorSample& sample) { return std::max<std::int64_t>(1, sample->totalSampleSize()); }

struct PreparedSample {
    MirrorSample sample;
    std::int64_t byteCount = 0;
    bool keyframe = false;
};

// The unit's slices, length-prefixed, as one sample in `format`; none when it holds no slice.
std::optional<PreparedSample> prepareSample(ByteView accessUnit, const std::vector<AnnexBNALRange>& ranges,
                                            const std::shared_ptr<const MirrorVideoFormat>& format,
                                            std::uint64_t presentationTimeUs) {
    bool slice = false, keyframe = false;
    std::size_t total = 0;
    for (const auto& range : ranges) {
        if (range.nalType == spsType || range.nalType == ppsType) continue;
        if (range.nalType == sliceType || range.nalType == idrType) slice = true;
        if (range.nalType == idrType) keyframe = true;
        total += static_cast<std::size_t>(range.length) + 4;
    }
    if (!slice || total == 0) return std::nullopt;

    auto sample = std::make_shared<MirrorSampleBuffer>();
    sample->format = format;
    sample->keyframe = keyframe;
    sample->displayImmediately = true;
    sample->payload.reserve(total);
    for (const auto& range : ranges) {
        if (range.nalType == spsType || range.nalType == ppsType) continue;
        if (static_cast<std::uint64_t>(range.length) > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        const auto length = static_cast<std::uint32_t>(range.length);
        std::uint8_t prefix[4];
        storeBigEndian(prefix, length);
        sample->payload.insert(sample->payload.end(), prefix, prefix + 4);
        auto part = accessUnit.subspan(static_cast<std::size_t>(range.offset), length);
        sample->payload.insert(sample->payload.end(), part.begin(), part.end());
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    sample->presentationTime = static_cast<std::int64_t>(std::min(presentationTimeUs, largest));
    return PreparedSample{std::move(sample), static_cast<std::int64_t>(total), keyframe};
}

bool sameBytes(ByteView unit, const AnnexBNALRange& range, const Bytes& bytes) {
    const auto part = unit.subspan(static_cast<std::size_t>(range.offset), static_cast<std::size_t>(range.length));
    return std::equal(part.begin(), part.end(), bytes.begin(), bytes.end());
}
}  // namespace

// A unit the hand-off gave the primary renderer, waiting for the main queue to take it in.
struct H264Display::Delivered {
    MirrorSample sample;
    std::int64_t byteCount = 0;
    bool keyframe = false;
    double prepareMs = 0;
};

// The lane's way to the primary renderer. Open only while the main queue has said the stream runs
// plainly; the lock makes each offer's checks and enqueue one step against the main queue's
// closing, so a unit is either in the renderer before a flush or goes the main queue's way after.
class H264Display::LaneHandOff final : public MirrorVideoHandOff {
public:
    explicit LaneHandOff(Queue& main) : main_(main) {}

    bool offer(ByteView accessUnit, std::uint64_t presentationTimeUs) override {
        std::lock_guard lock(mutex_);
        if (!renderer_) return false;
        // What waits for the main queue stays within what the replay cache holds.
        if (static_cast<std::int64_t>(pending_.size()) >= maximumFrames_ || pendingBytes_ >= maximumBytes_) return false;
        const double start = main_.clock().now();
        const auto ranges = scanAnnexBRanges(accessUnit);
        if (ranges.empty()) return false;
        for (const auto& range : ranges) {
            if (range.nalType == spsType && !sameBytes(accessUnit, range, sps_)) return false;
            if (range.nalType == ppsType && !sameBytes(accessUnit, range, pps_)) return false;
        }
        auto prepared = prepareSample(accessUnit, ranges, format_, presentationTimeUs);
        if (!prepared) return false;
        if (renderer_->failed() || renderer_->requiresFlush() || !renderer_->ready()) return false;
        renderer_->enqueue(prepared->sample);
        pendingBytes_ += sampleBytes(prepared->sample);
        pending_.push_back(Delivered{std::move(prepared->sample), prepared->byteCount, prepared->keyframe,
                                     (main_.clock().now() - start) * 1000});
        if (pending_.size() == 1) main_.async(takeIn_);
        return true;
    }

    // Main queue.
    void open(std::shared_ptr<MirrorVideoRenderer> renderer, Bytes sps, Bytes pps,
              std::shared_ptr<const MirrorVideoFormat> format, std::int64_t maximumFrames, std::int64_t maximumBytes,
              std::function<void()> takeIn) {
        std::lock_guard lock(mutex_);
        renderer_ = std::move(renderer);
        sps_ = std::move(sps);
        pps_ = std::move(pps);
        format_ = std::move(format);
        maximumFrames_ = maximumFrames;
        maximumBytes_ = maximumBytes;
        takeIn_ = std::move(takeIn);
    }
    // Main queue: no unit gets through from here on; what it delivered comes back, oldest first.
    std::deque<Delivered> close() {
        std::lock_guard lock(mutex_);
        renderer_.reset();
        format_.reset();
        return takeLocked();
    }
    // Main queue: what it delivered so far; none while an offer is under way. The lane's thread may
    // be held off the processor there by the decoder's threads it has just woken, and the main queue
    // must not wait that out.
    std::optional<std::deque<Delivered>> tryTake() {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return takeLocked();
    }

private:
    std::deque<Delivered> takeLocked() {
        pendingBytes_ = 0;
        return std::exchange(pending_, {});
    }

    Queue& main_;
    mutable std::mutex mutex_;
    std::shared_ptr<MirrorVideoRenderer> renderer_;  // null: closed
    Bytes sps_, pps_;
    std::shared_ptr<const MirrorVideoFormat> format_;
    std::int64_t maximumFrames_ = 0, maximumBytes_ = 0;
    std::function<void()> takeIn_;  // posted to the main queue when a first unit waits there
    std::deque<Delivered> pending_;
    std::int64_t pendingBytes_ = 0;
};

H264Display::Bootstrap::Bootstrap(std::deque<MirrorSample> f, std::uint64_t g) : frames(std::move(f)), generation(g) {
    for (const auto& sample : frames) bytes += sampleBytes(sample);
}

Queue& H264Display::defaultMainQueue() { return MainQueue::shared(); }

H264Display::H264Display(Layer layer, RendererFactory makeRenderer, std::int64_t maximumReplayFrames,
                         std::int64_t maximumReplayBytes, Queue& main, DiagnosticWriter diagnostics)
    : main_(main), diagnostics_(std::move(diagnostics)), makeRenderer_(std::move(makeRenderer)),
      replay_(maximumReplayFrames, maximumReplayBytes), handOff_(std::make_shared<LaneHandOff>(main)) {
    if (!makeRenderer_) {
        makeRenderer_ = [](MirrorVideoLayer& l) -> std::shared_ptr<MirrorVideoRenderer> { return l.videoRenderer(); };
    }
    renderers_[layer.get()] = makeRenderer_(*layer);
    layers_.push_back(std::move(layer));
}

H264Display::~H264Display() {
    handOff_->close();
    for (auto& [id, renderer] : renderers_) renderer->stopRequesting();
}

double H264Display::now() const { return main_.clock().now(); }

void H264Display::write(std::string_view line) const {
    if (diagnostics_) {
        diagnostics_(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

std::shared_ptr<MirrorVideoRenderer> H264Display::renderer(const Layer& layer) const {
    auto found = renderers_.find(layer.get());
    return found == renderers_.end() ? nullptr : found->second;
}

void H264Display::configureDimensions(int width, int height) {
    const std::pair<double, double> size{width, height};
    if (dimensions_ && *dimensions_ != size) reset();
    dimensions_ = size;
}

bool H264Display::formatChanged(const Bytes& sps, const Bytes& pps) const {
    return !storedSPS_ || *storedSPS_ != sps || !storedPPS_ || *storedPPS_ != pps;
}

std::shared_ptr<MirrorVideoHandOff> H264Display::handOff() const { return handOff_; }

void H264Display::startMetricsTimer() {
    if (metricsTimer_) return;
    std::weak_ptr<int> alive = alive_;
    metricsTimer_ = main_.every(metricsInterval, [this, alive] {
        if (alive.lock()) sampleMetrics();
    });
}

void H264Display::settleHandOff() { takeIn(handOff_->close()); }

void H264Display::takeIn(std::deque<Delivered> delivered) {
    const std::uint64_t generation = renderGeneration_;
    for (auto& unit : delivered) {
        // A reset from a callback below flushed the rest with the renderer.
        if (renderGeneration_ != generation || layers_.empty()) return;
        if (!performanceWindowStarted_) performanceWindowStarted_ = now();
        ++frameCount_;
        if (onFrame) onFrame(frameCount_);
        if (renderGeneration_ != generation || layers_.empty()) return;
        startMetricsTimer();
        performance_.prepare.add(unit.prepareMs);
        replay_.append(unit.sample, unit.byteCount, unit.keyframe);
        performance_.accepted(layers_.front().get(), now());
        ++submittedFrames_;
    }
}

void H264Display::openHandOffIfPlain() {
    if (layers_.size() != 1 || !bootstraps_.empty() || !format_ || !storedSPS_ || !storedPPS_) return;
    if (currentSPS_ != storedSPS_ || currentPPS_ != storedPPS_) return;
    const LayerId primary = layers_.front().get();
    if (waitingForKeyframe_.count(primary) != 0) return;
    auto found = renderers_.find(primary);
    if (found == renderers_.end() || !found->second->takesSamplesOnAnyThread()) return;
    std::weak_ptr<int> alive = alive_;
    handOff_->open(found->second, *storedSPS_, *storedPPS_, format_, replay_.maximumFrames(), replay_.maximumBytes(),
                   [this, alive] {
                       if (alive.lock()) takeInDelivered();
                   });
}

void H264Display::takeInDelivered() {
    if (auto delivered = handOff_->tryTake()) {
        takeIn(std::move(*delivered));
        return;
    }
    // An offer holds the hand-off: come back right after the work queued meanwhile.
    std::weak_ptr<int> alive = alive_;
    main_.async([this, alive] {
        if (alive.lock()) takeInDelivered();
    });
}

void H264Display::append(ByteView accessUnit, std::uint64_t presentationTimeUs) {
    settleHandOff();
    appendOnMain(accessUnit, presentationTimeUs);
    openHandOffIfPlain();
}

void H264Display::appendOnMain(ByteView accessUnit, std::uint64_t presentationTimeUs) {
    const double start = now();
    if (!performanceWindowStarted_) performanceWindowStarted_ = start;
    ++frameCount_;
    ++applicationRejectedBeforeEnqueue_;
    if (onFrame) onFrame(frameCount_);
    startMetricsTimer();
    bool enqueued = false;
    struct PrepareOnReturn {
        H264Display& display;
        double start;
        bool& enqueued;
        ~PrepareOnReturn() {
            if (!enqueued) display.performance_.prepare.add((display.now() - start) * 1000);
        }
    } prepareOnReturn{*this, start, enqueued};

    const auto ranges = scanAnnexBRanges(accessUnit);
    auto bytesOf = [&](const AnnexBNALRange& r) {
        auto part = accessUnit.subspan(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length));
        return Bytes(part.begin(), part.end());
    };
    std::optional<Bytes> spsCandidate, ppsCandidate;
    for (const auto& range : ranges) {
        if (range.nalType == spsType) {
            Bytes sps = bytesOf(range);
            if (!currentSPS_ || *currentSPS_ != sps) spsCandidate = std::move(sps);
        } else if (range.nalType == ppsType) {
            Bytes pps = bytesOf(range);
            if (!currentPPS_ || *currentPPS_ != pps) ppsCandidate = std::move(pps);
        }
    }
    if (ranges.empty()) return;
    if (spsCandidate) currentSPS_ = std::move(spsCandidate);
    if (ppsCandidate) currentPPS_ = std::move(ppsCandidate);

    if (currentSPS_ && currentPPS_ && (!format_ || formatChanged(*currentSPS_, *currentPPS_))) {
        auto built = makeMirrorVideoFormat(*currentSPS_, *currentPPS_);
        if (!built.format) {
            write("H.264 format error: " + std::to_string(static_cast<int>(built.status)));
            return;
        }
        invalidateRenderers();
        ++metricsGeneration_;
        metricsPending_ = false;
        previousMetrics_.reset();
        format_ = std::move(built.format);
        storedSPS_ = currentSPS_;
        storedPPS_ = currentPPS_;
    }
    if (!format_) return;

    auto prepared = prepareSample(accessUnit, ranges, format_, presentationTimeUs);
    if (!prepared) return;

    performance_.prepare.add((now() - start) * 1000);
    enqueued = true;
    enqueue(prepared->sample, prepared->byteCount, prepared->keyframe);
}

void H264Display::enqueue(const MirrorSample& sample, std::int64_t byteCount, bool keyframe) {
    replay_.append(sample, byteCount, keyframe);
    const double t0 = now();
    // Layers may be added by a callback below; walk a copy.
    const std::vector<Layer> current = layers_;
    for (std::size_t index = 0; index < current.size(); ++index) {
        const LayerId id = current[index].get();
        auto found = renderers_.find(id);
        if (found == renderers_.end()) continue;
        const std::shared_ptr<MirrorVideoRenderer> r = found->second;
        const bool primary = index == 0;

        if (auto running = bootstraps_.find(id); running != bootstraps_.end()) {
            auto bootstrap = running->second;
            if (keyframe) {
                cancelBootstrap(id);
                r->flush(false);
                if (byteCount >= 1 && byteCount <= replay_.maximumBytes()) {
                    startBootstrap(id, {sample});
                } else {
                    waitingForKeyframe_.insert(id);
                }
            } else if (static_cast<std::int64_t>(bootstrap->frames.size()) < replay_.maximumFrames() &&
                       byteCount <= replay_.maximumBytes() - bootstrap->bytes) {
                bootstrap->frames.push_back(sample);
                bootstrap->bytes += sampleBytes(sample);
                pumpBootstrap(id);
            } else {
                cancelBootstrap(id);
                r->flush(false);
                waitingForKeyframe_.insert(id);
            }
            continue;
        }

        const bool failed = r->failed();
        const bool required = r->requiresFlush();
        const bool ready = r->ready();
        if (failed || required || !ready) {
            performance_.flushed(id, failed, required, !ready, now());
            r->flush(false);
            waitingForKeyframe_.insert(id);
        }
        if (!primary && keyframe && waitingForKeyframe_.count(id)) {
            if (byteCount >= 1 && byteCount <= replay_.maximumBytes()) startBootstrap(id, {sample});
            continue;
        }
        const bool waiting = waitingForKeyframe_.count(id) != 0;
        if (r->ready() && (keyframe || !waiting)) {
            waitingForKeyframe_.erase(id);
            r->enqueue(sample);
            performance_.accepted(id, now());
            if (primary) {
                ++submittedFrames_;
                --applicationRejectedBeforeEnqueue_;
            }
        } else if (!keyframe && waiting) {
            ++performance_.dependentRejected;
        }
    }
    performance_.enqueue.add((now() - t0) * 1000);
}

void H264Display::startBootstrap(LayerId id, std::deque<MirrorSample> frames) {
    bootstraps_[id] = std::make_shared<Bootstrap>(std::move(frames), renderGeneration_);
    pumpBootstrap(id);
}

void H264Display::pumpBootstrap(LayerId id) {
    auto found = bootstraps_.find(id);
    if (found == bootstraps_.end()) return;
    auto bootstrap = found->second;
    if (bootstrap->generation != renderGeneration_) return;
    auto rendererFound = renderers_.find(id);
    if (rendererFound == renderers_.end()) return;
    const std::shared_ptr<MirrorVideoRenderer> r = rendererFound->second;
    if (r->failed() || r->requiresFlush()) {
        cancelBootstrap(id);
        r->flush(false);
        waitingForKeyframe_.insert(id);
        return;
    }
    while (!bootstrap->frames.empty() && r->ready()) {
        MirrorSample sample = std::move(bootstrap->frames.front());
        bootstrap->frames.pop_front();
        bootstrap->bytes -= sampleBytes(sample);
        r->enqueue(sample);
        performance_.accepted(id, now());
    }
    if (bootstrap->frames.empty()) {
        cancelBootstrap(id);
        waitingForKeyframe_.erase(id);
        return;
    }
    if (!bootstrap->requesting) {
        bootstrap->requesting = true;
        std::weak_ptr<int> alive = alive_;
        std::weak_ptr<Bootstrap> weakBootstrap = bootstrap;
        r->requestWhenReady([this, alive, weakBootstrap, id] {
            auto display = alive.lock();
            auto current = weakBootstrap.lock();
            if (!display || !current) return;
            auto running = bootstraps_.find(id);
            if (running == bootstraps_.end() || running->second != current) return;
            if (current->generation != renderGeneration_) return;
            pumpBootstrap(id);
        });
    }
}

void H264Display::cancelBootstrap(LayerId id) {
    bootstraps_.erase(id);
    if (auto found = renderers_.find(id); found != renderers_.end()) found->second->stopRequesting();
}

void H264Display::invalidateRenderers() {
    ++renderGeneration_;
    std::vector<LayerId> running;
    for (const auto& [id, bootstrap] : bootstraps_) running.push_back(id);
    for (LayerId id : running) cancelBootstrap(id);
    for (auto& [id, r] : renderers_) r->flush(true);
    replay_.reset();
    waitingForKeyframe_.clear();
    for (const auto& layer : layers_) waitingForKeyframe_.insert(layer.get());
}

void H264Display::reset() {
    settleHandOff();
    performance_.reset();
    performanceWindowStarted_.reset();
    invalidateRenderers();
    dimensions_.reset();
    format_.reset();
    currentSPS_.reset();
    currentPPS_.reset();
    replay_.reset();
    frameCount_ = 0;
    submittedFrames_ = 0;
    applicationRejectedBeforeEnqueue_ = 0;
    waitingForKeyframe_.clear();
    for (const auto& layer : layers_) waitingForKeyframe_.insert(layer.get());
    storedSPS_.reset();
    storedPPS_.reset();
    ++metricsGeneration_;
    metricsPending_ = false;
    previousMetrics_.reset();
    metricsTimer_.reset();  // destroying the handle cancels the timer
}

void H264Display::add(Layer layer) {
    if (!layer || layers_.size() >= maximumLayers) return;
    // The new layer's replay starts from every unit the primary one has.
    settleHandOff();
    const LayerId id = layer.get();
    if (std::any_of(layers_.begin(), layers_.end(), [&](const Layer& l) { return l.get() == id; })) return;
    renderers_[id] = makeRenderer_(*layer);
    layers_.push_back(std::move(layer));
    waitingForKeyframe_.insert(id);
    if (!replay_.frames().empty()) {
        startBootstrap(id, std::deque<MirrorSample>(replay_.frames().begin(), replay_.frames().end()));
    }
}

void H264Display::remove(const Layer& layer) {
    if (!layer) return;
    settleHandOff();
    const LayerId id = layer.get();
    cancelBootstrap(id);
    performance_.remove(id);
    waitingForKeyframe_.erase(id);
    // Keep the layer alive until its renderer has let go of the picture.
    const Layer keep = layer;
    layers_.erase(std::remove_if(layers_.begin(), layers_.end(), [&](const Layer& l) { return l.get() == id; }),
                  layers_.end());
    if (auto found = renderers_.find(id); found != renderers_.end()) {
        auto r = found->second;
        renderers_.erase(found);
        r->flush(true);
    }
}

void H264Display::recordPacketMain(double receivedAt, double queuedAt, double enteredAt) {
    performance_.packetMain.add(std::max(0.0, enteredAt - receivedAt) * 1000);
    performance_.mainWait.add(std::max(0.0, enteredAt - queuedAt) * 1000);
}

void H264Display::recordPacketWork(double began) { performance_.mainWork.add((now() - began) * 1000); }

void H264Display::sampleMetrics() {
    const double t = now();
    if (performanceWindowStarted_) {
        write(performance_.report(t - *performanceWindowStarted_));
        performanceWindowStarted_ = t;
    }
    if (metricsPending_ || layers_.empty()) return;
    MirrorVideoLayer& primary = *layers_.front();
    if (!metricsLoader_ && !primary.videoRenderer()) return;
    metricsPending_ = true;
    const std::int64_t generation = metricsGeneration_;
    std::weak_ptr<int> alive = alive_;
    Queue& main = main_;
    auto answer = [this, alive, generation, &main](std::optional<MirrorRendererMetrics> m) {
        main.async([this, alive, generation, m] {
            if (!alive.lock() || metricsGeneration_ != generation) return;
            metricsPending_ = false;
            handleMetrics(m);
        });
    };
    if (metricsLoader_) {
        metricsLoader_(primary, std::move(answer));
    } else {
        primary.videoRenderer()->loadVideoPerformanceMetrics(std::move(answer));
    }
}

void H264Display::handleMetrics(std::optional<MirrorRendererMetrics> m) {
    const std::string counts = " received=" + std::to_string(frameCount_) + " submitted=" +
                               std::to_string(submittedFrames_) + " applicationRejectedBeforeEnqueue=" +
                               std::to_string(applicationRejectedBeforeEnqueue_);
    if (!m) {
        write("Mirror metrics renderer=unavailable" + counts);
        return;
    }
    const double t = now();
    const std::int64_t total = m->totalNumberOfFrames, dropped = m->numberOfDroppedFrames;
    std::string fps = "unavailable";
    if (previousMetrics_ && total >= previousMetrics_->total && dropped >= previousMetrics_->dropped &&
        previousMetrics_->time < t) {
        const double presented = std::max<double>(
            0, static_cast<double>((total - previousMetrics_->total) - (dropped - previousMetrics_->dropped)));
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", presented / (t - previousMetrics_->time));
        fps = text;
    }
    previousMetrics_ = PreviousMetrics{t, total, dropped};
    write("Mirror metrics primaryRendererPresentedEstimateFps=" + fps + " rendererTotal=" + std::to_string(total) +
          " rendererDropped=" + std::to_string(dropped) + " rendererCorrupt=" +
          std::to_string(m->numberOfCorruptedFrames) + counts + " photonLatency=unmeasured");
}

}  // namespace tandril::mirror
