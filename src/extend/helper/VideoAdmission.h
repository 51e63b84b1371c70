#pragma once
#include <cstdint>

namespace tandril::extend {

// Which encoded access units may leave the encoder: sequence numbers watched, a bound on the units
// waiting to be sent, and after any loss nothing but an IDR. No clock, no lock: the streamer calls
// it under its admission lock.
struct VideoAdmission {
    std::uint32_t limit = 0;
    std::uint32_t queued = 0;
    std::uint32_t highWater = 0;
    std::uint64_t lastSequence = 0;
    std::uint64_t admitted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t stale = 0;
    std::uint64_t encoderSkipped = 0;
    std::uint64_t unexplainedGaps = 0;
    bool observedSequence = false;
    bool waitingForIDR = true;

    explicit VideoAdmission(std::uint32_t limit = 4) : limit(limit) {}
    void requireIDR() { waitingForIDR = true; }
    void drop(std::uint64_t sequence);
    void skip(std::uint64_t sequence);
    bool offer(std::uint64_t sequence, bool idr);
    bool complete();
    // An encoder skip: success, the frame-dropped flag and no sample.
    static bool encoderSkippedInput(bool success, bool frameDropped, bool sampleDelivered) {
        return success && frameDropped && !sampleDelivered;
    }

private:
    bool observe(std::uint64_t sequence);
};

// The gate of one device connection: every connection, refresh and recovery starts with an IDR, no
// sequence goes twice or out of order, three bootstraps per epoch, refreshes at least 250 ms apart,
// and the refresh serial announced right before the IDR that answers it.
struct VideoClient {
    static constexpr std::uint32_t bootstrapLimit = 3;
    static constexpr std::uint64_t refreshSpacingUs = 250'000;

    std::uint64_t generation = 0;
    std::uint64_t minimumSequence = 0;
    std::uint64_t firstIDRSequence = 0;
    std::uint64_t lastSentSequence = 0;
    std::uint64_t bootstrapEpoch = 0;
    std::uint64_t refreshNotBeforeUs = 0;
    std::uint64_t lastRefreshUs = 0;
    std::uint32_t bootstrapAttempts = 0;
    std::uint32_t lastRefreshSerial = 0;
    std::uint32_t pendingRefreshSerial = 0;
    std::uint32_t activeRefreshSerial = 0;
    bool active = false;
    bool waitingForIDR = false;
    bool bootstrapScheduled = false;
    bool refreshScheduled = false;
    bool hasRefreshed = false;

    void begin(std::uint64_t generation, std::uint64_t minimumSequence);
    void close(std::uint64_t generation);
    bool eligible(std::uint64_t generation, std::uint64_t sequence) const;
    bool canSend(std::uint64_t generation, std::uint64_t sequence, bool idr) const;
    bool didSend(std::uint64_t generation, std::uint64_t sequence, bool idr);
    std::uint32_t refreshBarrier(std::uint64_t generation, std::uint64_t sequence, bool idr) const;
    bool requestBootstrap(std::uint64_t generation);
    bool startBootstrap(std::uint64_t generation, std::uint64_t epoch, bool canEncode);
    void finishBootstrap(std::uint64_t generation, std::uint64_t epoch);
    bool recoverDroppedFrame(const VideoAdmission& admission, std::uint64_t generation, std::uint64_t nextSequence);
    // 1 scheduled, 0 merged into the one already scheduled, -1 refused.
    int requestRefresh(std::uint64_t generation, std::uint32_t serial, std::uint64_t nowUs);
    bool startRefresh(std::uint64_t generation, std::uint64_t minimumSequence, std::uint64_t nowUs);
};

}  // namespace tandril::extend
