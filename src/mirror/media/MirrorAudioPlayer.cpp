#include "mirror/media/MirrorAudioPlayer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "mirror/media/MirrorAudioDecoder.h"
#include "mirror/media/MirrorSystemAudioPlayback.h"
#include "platform/common/Identifiers.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril::mirror {

namespace {

std::mutex& statusMutex() {
    static std::mutex mutex;
    return mutex;
}
MirrorStatusLineWriter& statusWriter() {
    static MirrorStatusLineWriter writer;
    return writer;
}

void writeStatusLine(std::string_view line) {
    std::lock_guard lock(statusMutex());
    if (statusWriter()) {
        statusWriter()(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

double systemWallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string fixed0(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// Hands blocks from engine threads to the player's queue while the player exists.
struct Poster {
    std::mutex mutex;
    Queue* queue = nullptr;
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (queue) queue->async(std::move(work));
    }
};

}  // namespace

void setMirrorAudioStatusLineWriter(MirrorStatusLineWriter writer) {
    std::lock_guard lock(statusMutex());
    statusWriter() = std::move(writer);
}

struct MirrorAudioPlayer::State : std::enable_shared_from_this<MirrorAudioPlayer::State> {
    std::shared_ptr<MirrorAudioPlayback> playback;
    Clock* clock = nullptr;
    std::function<double()> wallClock;
    std::shared_ptr<Poster> poster = std::make_shared<Poster>();

    std::uint8_t codec = 0;
    MirrorAudioDecoder decoder;
    MirrorJitterBuffer jitter;
    std::vector<MirrorPCMBufferPtr> held;
    std::uint64_t generation = 0;
    bool outputNeedsRebuild = true;
    bool outputStarted = false;
    double nextStartAttempt = 0;
    bool outputUnavailable = false;
    double lastReport = 0;
    bool muted = false;
    MirrorAudioOutputRoute lastOutputRoute;
    std::function<void()> onEarphonesRemoved;
    std::function<void(bool)> onAudibleChanged;
    bool audibleActive = false;
    double lastAudibleAt = 0;
    bool fadeNext = true;
    std::int64_t decodedFrames = 0;
    std::int64_t audibleFrames = 0;
    double lastCountReport = 0;

    double now() const { return clock->now(); }

    void setAudible(bool audible) {
        if (audible == audibleActive) return;
        audibleActive = audible;
        if (onAudibleChanged) onAudibleChanged(audible);
    }

    void discardPlayback() {
        ++generation;  // unsigned: wraps at 2^64
        if (playback) playback->stop();
        held.clear();
        jitter.reset();
        fadeNext = true;
        outputStarted = false;
        outputNeedsRebuild = true;
    }

    void resetOnQueue() {
        discardPlayback();
        decoder.reset();
        codec = 0;
        nextStartAttempt = 0;
        setAudible(false);
    }

    void countDecoded(const MirrorPCMBuffer& buffer) {
        ++decodedFrames;
        const double t = now();
        if (MirrorAudioShape::peak(buffer) > quietPeak) {
            ++audibleFrames;
            lastAudibleAt = t;
            if (!muted) setAudible(true);
        } else if (audibleActive && t - lastAudibleAt >= 3) {
            setAudible(false);
        }
        if (t - lastCountReport >= 5) {
            lastCountReport = t;
            // The output's own losses come after the player's counts, so one line shows where sound went missing.
            const auto lost = playback ? playback->losses() : MirrorOutputLosses{};
            writeStatusLine("QVMIRROR audio decoded=" + std::to_string(decodedFrames) +
                            " audible=" + std::to_string(audibleFrames) + " dropped=" + std::to_string(jitter.drops) +
                            " underruns=" + std::to_string(jitter.underruns) +
                            " outputUnderruns=" + std::to_string(lost.underruns) +
                            " starvedMs=" + std::to_string(lost.starvedMs));
        }
    }

    bool startOutput(double t) {
        try {
            if (outputNeedsRebuild) playback->rebuildGraph();
            playback->start();
            if (!playback->isRunning()) throw std::runtime_error("not running");
            outputStarted = true;
            outputNeedsRebuild = false;
            playback->setMuted(muted);
            outputUnavailable = false;
            return true;
        } catch (const std::exception&) {
            discardPlayback();
            nextStartAttempt = t + 0.5;
            if (!outputUnavailable) {
                audioLog().error("Mirror audio output unavailable; retrying with fresh incoming audio");
                outputUnavailable = true;
            }
            return false;
        }
    }

    void periodicLog() {
        const double wall = wallClock();
        if (wall - lastReport < 10) return;
        lastReport = wall;
        const double delay = jitter.queuedMs + playback->presentationLatency() * 1000;
        audioLog().debug("Mirror audio queued=" + fixed0(jitter.queuedMs) + "ms target=" + fixed0(jitter.targetMs) +
                         "ms underruns=" + std::to_string(jitter.underruns) + " dropped=" +
                         std::to_string(jitter.drops) + " estimatedOutputDelay\xE2\x89\x88" + fixed0(delay) + "ms");
    }

    void enqueue(MirrorPCMBufferPtr buffer) {
        if (!playback) return;
        const double t = now();
        if (outputStarted && !playback->isRunning()) discardPlayback();
        if (t < nextStartAttempt) return;
        const double d = buffer->milliseconds();
        const bool wasPlaying = jitter.playing;
        const bool quiet = MirrorAudioShape::peak(*buffer) <= quietPeak;
        const auto decision = jitter.arrived(d, quiet, t);
        if (std::holds_alternative<MirrorJitterBuffer::Hold>(decision)) {
            held.push_back(std::move(buffer));
            periodicLog();
            return;
        }
        if (std::holds_alternative<MirrorJitterBuffer::Drop>(decision)) {
            fadeNext = true;
            periodicLog();
            return;
        }
        const double f = std::get<MirrorJitterBuffer::Play>(decision).speedup;
        if (!wasPlaying) fadeNext = true;
        held.push_back(f <= 0 ? std::move(buffer) : MirrorAudioShape::shortened(buffer, f));
        if (fadeNext) {
            // A shortened buffer is our own copy; an unshortened one is only ours from here on too,
            // as nothing else holds decoded buffers.
            MirrorAudioShape::fadeIn(*held.front());
            fadeNext = false;
        }
        if (!playback->isRunning() && !startOutput(t)) return;
        const std::uint64_t g = generation;
        std::weak_ptr<State> weak = weak_from_this();
        for (auto& pcm : held) {
            const double ms = pcm->milliseconds();
            std::weak_ptr<Poster> poster = this->poster;
            playback->schedule(pcm, [weak, poster, g, ms] {
                auto target = poster.lock();
                if (!target) return;
                target->post([weak, g, ms] {
                    auto self = weak.lock();
                    if (!self || self->generation != g) return;
                    self->jitter.played(ms, self->now());
                });
            });
        }
        held.clear();
        if (!playback->isPlaying()) playback->play();
        periodicLog();
    }

    void outputChanged() {
        const auto route = playback ? playback->currentRoute() : MirrorAudioOutputRoute::unknownRoute();
        const bool pause = MirrorAudioEarphonePolicy::shouldPause(lastOutputRoute, route);
        lastOutputRoute = route;
        if (pause) {
            discardPlayback();
            nextStartAttempt = now() + 0.4;
            setAudible(false);
            if (!muted && codec != 0 && onEarphonesRemoved) onEarphonesRemoved();
        } else if (!outputNeedsRebuild || !held.empty()) {
            discardPlayback();
            nextStartAttempt = 0;
        }
    }

    void receive(const MirrorAudioWire::Frame& frame) {
        if (frame.config) {
            decoder.configure(codec, frame.payload);
            return;
        }
        if (codec == 0) return;
        auto buffer = decoder.decode(frame.payload);
        if (!buffer) return;
        countDecoded(*buffer);
        enqueue(std::move(buffer));
    }
};

MirrorAudioPlayer::MirrorAudioPlayer(std::shared_ptr<MirrorAudioPlayback> playback, Clock& clock,
                                     std::function<double()> wallClock)
    : queue_(std::make_unique<SerialQueue>(identifiers::developer(".mirror.audio"), clock)),
      state_(std::make_shared<State>()) {
    state_->playback = std::move(playback);
    state_->clock = &clock;
    state_->wallClock = wallClock ? std::move(wallClock) : std::function<double()>(systemWallClock);
    state_->lastReport = state_->wallClock();
    state_->poster->queue = queue_.get();
    if (state_->playback) {
        state_->lastOutputRoute = state_->playback->currentRoute();
        std::weak_ptr<State> weak = state_;
        std::weak_ptr<Poster> poster = state_->poster;
        state_->playback->observeChanges(*queue_, [weak, poster] {
            if (auto target = poster.lock()) {
                target->post([weak] {
                    if (auto self = weak.lock()) self->outputChanged();
                });
            }
        });
    }
}

MirrorAudioPlayer::MirrorAudioPlayer() : MirrorAudioPlayer(std::make_shared<MirrorSystemAudioPlayback>()) {}

MirrorAudioPlayer::~MirrorAudioPlayer() {
    // Engine threads stop posting first; then the work already queued runs out, so nothing can
    // start the output again once it is stopped below.
    {
        std::lock_guard lock(state_->poster->mutex);
        state_->poster->queue = nullptr;
    }
    queue_.reset();
    if (state_->playback) {
        state_->playback->removeObserver();
        state_->playback->stop();
    }
}

void MirrorAudioPlayer::setOnEarphonesRemoved(std::function<void()> callback) {
    queue_->async([s = state_, callback = std::move(callback)]() mutable { s->onEarphonesRemoved = std::move(callback); });
}

void MirrorAudioPlayer::setOnAudibleChanged(std::function<void(bool)> callback) {
    queue_->async([s = state_, callback = std::move(callback)]() mutable { s->onAudibleChanged = std::move(callback); });
}

void MirrorAudioPlayer::configure(std::uint8_t codec) {
    queue_->async([s = state_, codec] {
        s->resetOnQueue();
        s->codec = codec;
    });
}

void MirrorAudioPlayer::receive(MirrorAudioWire::Frame frame) {
    queue_->async([s = state_, frame = std::move(frame)] { s->receive(frame); });
}

void MirrorAudioPlayer::afterQueued(std::function<void()> done) { queue_->async(std::move(done)); }

void MirrorAudioPlayer::setMuted(bool muted) {
    queue_->async([s = state_, muted] {
        s->muted = muted;
        if (s->playback) s->playback->setMuted(muted);
        if (muted) s->setAudible(false);
    });
}

void MirrorAudioPlayer::flushForPause() {
    queue_->async([s = state_] {
        s->discardPlayback();
        s->nextStartAttempt = s->now() + 0.4;
        s->setAudible(false);
    });
}

void MirrorAudioPlayer::reset() {
    queue_->async([s = state_] { s->resetOnQueue(); });
}

bool MirrorAudioPlayer::roundTripSelfTest() { return mirrorAudioRoundTripSelfTest(); }

MirrorAudioPlayer::Snapshot MirrorAudioPlayer::snapshot() const {
    Snapshot snap;
    queue_->sync([&] {
        const State& s = *state_;
        snap.codec = s.codec;
        snap.hasDecoder = s.decoder.hasConverter();
        snap.jitter = s.jitter;
        snap.held = s.held.size();
        snap.generation = s.generation;
        snap.outputNeedsRebuild = s.outputNeedsRebuild;
        snap.outputStarted = s.outputStarted;
        snap.outputUnavailable = s.outputUnavailable;
        snap.nextStartAttempt = s.nextStartAttempt;
        snap.muted = s.muted;
        snap.audibleActive = s.audibleActive;
        snap.decodedFrames = s.decodedFrames;
        snap.audibleFrames = s.audibleFrames;
        snap.lastOutputRoute = s.lastOutputRoute;
        snap.reusableMaximumPacketSize = s.decoder.reusableMaximumPacketSize();
    });
    return snap;
}

void MirrorAudioPlayer::sync() const {
    queue_->sync([] {});
}

void MirrorAudioPlayer::setGenerationForTesting(std::uint64_t generation) {
    queue_->async([s = state_, generation] { s->generation = generation; });
}

}  // namespace tandril::mirror
