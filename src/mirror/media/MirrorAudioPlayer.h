#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "mirror/media/MirrorAudioOutput.h"
#include "mirror/media/MirrorAudioWire.h"
#include "mirror/media/MirrorJitterBuffer.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril::mirror {

// Where "QVMIRROR audio decoded=..." lines go. The default writes to standard output under one
// process-wide lock and flushes; the helper points it at its status-line writer so that lines from
// the player's queue and the session's never interleave. Thread-safe.
using MirrorStatusLineWriter = std::function<void(std::string_view line)>;
void setMirrorAudioStatusLineWriter(MirrorStatusLineWriter writer);

// Plays the phone's sound: decodes config and media frames, paces them through the jitter buffer,
// shapes them and schedules them on the output. Every public call returns at once; the work runs
// in call order on the player's own serial queue ("dev.tandril.mirror.audio"), which is also where
// onEarphonesRemoved and onAudibleChanged are called.
class MirrorAudioPlayer {
public:
    // `playback` may be null (decode and count only). `clock` is the pacing clock (system uptime);
    // `wallClock` (seconds) times the periodic queue log, the system's wall clock when empty.
    explicit MirrorAudioPlayer(std::shared_ptr<MirrorAudioPlayback> playback, Clock& clock = systemClock(),
                               std::function<double()> wallClock = {});
    // The production player, on the default output through QAudioSink.
    MirrorAudioPlayer();
    ~MirrorAudioPlayer();
    MirrorAudioPlayer(const MirrorAudioPlayer&) = delete;
    MirrorAudioPlayer& operator=(const MirrorAudioPlayer&) = delete;

    // Set once, before the first frame.
    void setOnEarphonesRemoved(std::function<void()> callback);
    void setOnAudibleChanged(std::function<void(bool)> callback);

    void configure(std::uint8_t codec);
    void receive(MirrorAudioWire::Frame frame);
    // Runs `done` on the player's queue after every call made before it.
    void afterQueued(std::function<void()> done);
    void setMuted(bool muted);
    void flushForPause();
    void reset();

    // The helper's --audio-self-test round trip.
    static bool roundTripSelfTest();

    // What the queue holds now, read on the queue after all earlier calls ran (for diagnostics
    // and tests).
    struct Snapshot {
        std::uint8_t codec = 0;
        bool hasDecoder = false;
        MirrorJitterBuffer jitter;
        std::size_t held = 0;
        std::uint64_t generation = 0;
        bool outputNeedsRebuild = true;
        bool outputStarted = false;
        bool outputUnavailable = false;
        double nextStartAttempt = 0;
        bool muted = false;
        bool audibleActive = false;
        std::int64_t decodedFrames = 0;
        std::int64_t audibleFrames = 0;
        MirrorAudioOutputRoute lastOutputRoute;
        std::size_t reusableMaximumPacketSize = 0;
    };
    Snapshot snapshot() const;
    // Waits until every call made so far has run.
    void sync() const;
    // Sets the discard generation (to show that it wraps).
    void setGenerationForTesting(std::uint64_t generation);

    static constexpr float quietPeak = 0.001f;

private:
    struct State;
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<State> state_;
};

}  // namespace tandril::mirror
