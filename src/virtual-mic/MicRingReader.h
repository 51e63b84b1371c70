#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct SwrContext;

namespace tandril {

// The virtual microphone's side of the phone microphone ring: maps the ring file of its name in
// this user's private folder (paths::micRingPath), never through a link, read only and resident,
// reads by write_index, and gives silence while the ring is missing, its magic is unset, or its
// heartbeat is 0 or stale. A new session starts it afresh. One thread, which never faults on the
// ring: it writes nothing there (its read_index stays as the writer left it) and every page is
// mapped when the ring is opened.
//
// The phone's clock and ours never run at quite the same rate, so the samples are resampled by
// the measured ratio of the two. The queue ahead of the reader is measured just after each read,
// when the recorder's quantum has been taken, and held so that it keeps `primeSamples` at its
// lowest however the writer's deliveries bunch; the ratio follows any drift in that level, and the
// room kept for deeper dips grows only at a pace nobody hears in the pitch, as does a level that a
// growing quantum left short.
class MicRingReader {
public:
    // What the reader keeps in hand at its lowest, so the writer's bursts never run it dry.
    static constexpr std::uint64_t primeSamples = 2400;
    // A heartbeat older than this means the writer stopped.
    static constexpr std::uint64_t staleNs = 500'000'000;
    // The largest correction of the rate, either way.
    static constexpr double maxCorrection = 0.01;
    // How far above its target the queue may be before the excess is skipped rather than taken up
    // by the rate (which at its bound takes a hundred times as long).
    static constexpr std::uint64_t catchUpSamples = 2400;

    explicit MicRingReader(std::string name);
    ~MicRingReader();
    MicRingReader(const MicRingReader&) = delete;
    MicRingReader& operator=(const MicRingReader&) = delete;

    // Fills `out` with the next samples (silence where there are none); `nowNs` is the uptime
    // clock the writer's heartbeat uses. True when any real sample went out.
    bool read(std::span<float> out, std::uint64_t nowNs);

    bool mapped() const { return base_ != nullptr; }
    std::uint64_t session() const { return session_; }
    // Ring samples taken so far (the read_index it publishes).
    std::uint64_t position() const { return position_; }
    // Ring samples taken per sample given out, as last set.
    double ratio() const { return ratio_; }
    // Times the reader ran dry or lost track while playing.
    std::uint64_t underruns() const { return underruns_; }
    // Times it skipped ahead to catch up with the writer.
    std::uint64_t skips() const { return skips_; }

private:
    bool open();
    void unmap();
    void restart();
    void steer(double queued, std::uint64_t taken);

    std::string name_;
    const std::uint8_t* base_ = nullptr;
    std::size_t length_ = 0;
    std::uint64_t capacity_ = 0;
    std::uint64_t session_ = 0;
    std::uint64_t position_ = 0;
    bool primed_ = false;
    std::uint64_t lastOpenNs_ = 0;
    bool triedOpen_ = false;

    struct SwrFree {
        void operator()(SwrContext* context) const;
    };
    std::unique_ptr<SwrContext, SwrFree> resampler_;
    // The writer's largest step between two reads, held and let go slowly.
    double burst_ = 0;
    std::uint64_t lastWritten_ = 0;
    bool haveLastWritten_ = false;
    // The queue ahead of the reader after a read, smoothed over the writer's bursts, how far it
    // dips below that and the room kept for those dips, and the rate control.
    double queued_ = 0;
    double settled_ = 0;  // the same over a longer time, which the dip is measured from
    bool measured_ = false;
    double seen_ = 0;  // how far the queue has dipped below that, held and let go slowly
    double dip_ = 0;   // the room kept for the dips, which follows `seen_` up at a bounded pace
    double drift_ = 1.0;
    double ratio_ = 1.0;
    std::uint64_t underruns_ = 0;
    std::uint64_t skips_ = 0;
    // The size of the last read, and how long the level is still being measured afresh after the
    // recorder's quantum changed.
    std::uint64_t lastTaken_ = 0;
    double rebaseLeft_ = 0;
    // The levels after the reads since the quantum changed, summed, and how many there were.
    double rebaseSum_ = 0;
    std::uint64_t rebaseReads_ = 0;
    // How far below the target the level a change of the quantum left still is, built up slowly.
    double shortfall_ = 0;
    // How much the reads grew since the level was last measured (with what was still short then):
    // as much of a shortfall as the change of the quantum accounts for.
    double readsGrew_ = 0;
    // How long the graph is still taken to be settling after a change of the quantum, and how far
    // above the target the level stands meanwhile (and after, while that is drained slowly).
    double settleLeft_ = 0;
    double excess_ = 0;
    std::vector<float> chunk_;  // kept, so a read allocates only while its quantum grows
};

std::uint64_t uptimeNs();

}  // namespace tandril
