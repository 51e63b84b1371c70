#pragma once
#include <cstdint>

namespace tandril::extend {

// Where the retirement of a published display stands: captures stopped, the stream drained, the
// display released, its removal seen and the physical displays restored. Each transition changes
// the record only in the phase it names, so late or repeated reports are harmless.
struct RetirementState {
    enum class Phase : std::int32_t {
        idle = 0,
        stoppingCaptures = 1,
        drainingStreamer = 2,
        releasingDisplay = 3,
        awaitingRemoval = 4,
        complete = 5,
        failed = 6,
    };
    static constexpr std::uint32_t maximumCaptures = 64;

    Phase phase = Phase::idle;
    std::uint32_t display = 0;  // 0 when none was made
    std::uint32_t captures = 0;
    std::uint64_t pendingCaptures = 0;  // bit i: capture i has not reported its stop
    bool everAllocated = false;
    bool removed = false;
    bool restored = false;

    bool terminal() const { return phase == Phase::complete || phase == Phase::failed; }

    void begin(std::uint32_t captureCount, bool everAllocated, std::uint32_t display);
    void fail();
    void captureDone(std::uint32_t index, bool ok);
    void streamerDone(bool ok);
    void released(bool observerInstalled);
    void removedDisplay(std::uint32_t display);
    void restoredDisplay(std::uint32_t display, bool ok);
    void observe(bool listComplete, bool absent);
};

}  // namespace tandril::extend
