#include "MicRingReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/paths/MicRingPlace.h"

namespace tandril {

namespace {

constexpr std::size_t headerBytes = 256;
constexpr std::uint64_t reopenEveryNs = 250'000'000;
constexpr double rate = 48000.0;
// The queue level is smoothed over this many seconds: longer than any burst of the writer's.
constexpr double smoothingSeconds = 0.5;
// How far the queue dips is measured from its level smoothed over this many seconds, over which
// any pattern of the writer's steps against the reads has come round.
constexpr double dipSmoothingSeconds = 5.0;
// A burst is remembered for about this long after the writer last made one.
constexpr double burstSeconds = 3.0;
// A dip of the queue is remembered for about this long: much longer than the writer's pattern of
// steps against the reads takes to come round again.
constexpr double dipSeconds = 30.0;
// The room kept for the writer's dips grows by at most this many samples a second: the rate that
// builds it is then 0.05 % under the phone's, under a cent, which nobody hears, where following one
// late frame's deeper dip at once put the pitch a quarter of a percent low for a second. Growth
// this slow only ever costs what is in hand at the lowest, and never more than half of
// `primeSamples`: dips deeper than that are followed at once.
constexpr double roomGrowth = 24.0;
// The rate control: a critically damped loop of about 0.25 rad/s, slow enough to be inaudible
// and to let bursts pass, quick enough to take up a phone clock some tenths of a percent off.
constexpr double loopGain = 0.5;        // per second of queue error
constexpr double loopIntegral = 0.0625; // per second of queue error and second of time
// A level that a change of the recorder's quantum left short of its target (reads that grew take
// the difference from what is in hand, and no break of the graph's brought it back) is built up at
// most this many samples a second: 0.1 % under the phone's rate, under two cents, where the rate
// loop took it up a percent low for seconds, a sag anyone hears. A thousand samples take about
// twenty seconds, with never less than `shortInHand` in hand at the lowest meanwhile.
constexpr double levelGrowth = 48.0;
// What is in hand at the lowest while that shortfall is built up slowly: a quarter of
// `primeSamples`, more than one of the phone's frames. Below it the rate loop builds it up at once.
constexpr double shortInHand = static_cast<double>(MicRingReader::primeSamples) / 4;
// Input the resampler keeps beyond a read's need: a little over half its filter.
constexpr double resamplerHeld = 24;
// The resampler's correction is set over this many output samples.
constexpr int compensationDistance = 480000;
// After the recorder's quantum changed, the level is measured afresh over this long before the
// control goes on from it: long enough for the writer's pattern of steps against the new reads to
// come round (steps of 40 ms against reads of 2,048 samples come round every 0.64 s), or its mean
// is that of the part of the pattern the reads happened to see.
constexpr double rebaseSeconds = 1.0;
// For this long after the level was learnt afresh, the graph's cycles at its new rate may still come
// unevenly, and on a loaded machine one it misses leaves its quantum in the ring: a rise of the level
// above the target meanwhile is drained at `levelGrowth` (0.1 % over the phone's rate), where the
// rate loop took up one quantum half a percent high for seconds, and the loop learns no drift of the
// phone's clock from it (that was learnt before the change).
constexpr double settleSeconds = 10.0;

std::uint64_t load64(const std::uint8_t* base, std::size_t offset) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(const_cast<std::uint8_t*>(base) + offset))
        .load(std::memory_order_acquire);
}

std::uint32_t load32(const std::uint8_t* base, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(base) + offset))
        .load(std::memory_order_acquire);
}

std::uint32_t plain32(const std::uint8_t* base, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

}  // namespace

std::uint64_t uptimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

void MicRingReader::SwrFree::operator()(SwrContext* context) const { swr_free(&context); }

MicRingReader::MicRingReader(std::string name) : name_(std::move(name)) {}

MicRingReader::~MicRingReader() { unmap(); }

void MicRingReader::unmap() {
    if (base_) ::munmap(const_cast<std::uint8_t*>(base_), length_);
    base_ = nullptr;
    length_ = 0;
    primed_ = false;
}

bool MicRingReader::open() {
    unmap();
    std::string path;
    try {
        path = paths::micRingPath(name_).string();
    } catch (const std::filesystem::filesystem_error&) {
        return false;  // no private folder to look in, or a name that would lead out of it
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // Only a ring file of our own user: anything else under the name is not our phone's.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size < static_cast<off_t>(headerBytes)) {
        ::close(fd);
        return false;
    }
    // Read only, every page mapped now and kept in memory where the system allows it: the reader
    // runs on the graph's real-time thread, and a page fault there (a store into a page the disk
    // is writing back waits for the file system) is a quantum the recorder gets as silence.
    void* mapping =
        ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) return false;
    ::mlock(mapping, static_cast<std::size_t>(info.st_size));
    base_ = static_cast<const std::uint8_t*>(mapping);
    length_ = static_cast<std::size_t>(info.st_size);
    return true;
}

void MicRingReader::restart() {
    primed_ = false;
    resampler_.reset();
    lastTaken_ = 0;
    rebaseLeft_ = 0;
    shortfall_ = 0;
    settleLeft_ = 0;
    excess_ = 0;
}

bool MicRingReader::read(std::span<float> out, std::uint64_t nowNs) {
    std::fill(out.begin(), out.end(), 0.0f);
    bool live = false;
    if (base_) {
        std::uint32_t magic = 0;
        std::memcpy(&magic, "PLMC", 4);
        const std::uint64_t heartbeat = load64(base_, 192);
        // The writer may beat between our clock read and this load: a heartbeat a little ahead of
        // `nowNs` is as live as one a little behind.
        live = load32(base_, 0) == magic && heartbeat != 0 && heartbeat < nowNs + staleNs && nowNs < heartbeat + staleNs;
        if (live) {
            const std::uint64_t capacity = plain32(base_, 16);
            const bool fits = capacity >= 1024 && (capacity & (capacity - 1)) == 0 &&
                              headerBytes + 4 * capacity <= length_ && plain32(base_, 20) == headerBytes;
            std::uint64_t session = 0;
            std::memcpy(&session, base_ + 24, sizeof session);
            if (!fits) {
                live = false;
            } else if (session != session_ || capacity != capacity_) {
                session_ = session;
                capacity_ = capacity;
                restart();
                haveLastWritten_ = false;
                burst_ = 0;
                drift_ = 1.0;
                // What the writer wrote last may play at once.
                const std::uint64_t written = load64(base_, 64);
                position_ = written - std::min(written, capacity_ / 2);
            }
        }
    }
    if (!live) {
        // The ring may have been made anew under the name: look again now and then.
        if (!triedOpen_ || nowNs - lastOpenNs_ >= reopenEveryNs) {
            triedOpen_ = true;
            lastOpenNs_ = nowNs;
            open();
        }
        return false;
    }

    const std::uint64_t wanted = out.size();
    const double seconds = static_cast<double>(wanted) / rate;
    const std::uint64_t written = load64(base_, 64);
    if (haveLastWritten_ && written >= lastWritten_)
        burst_ = std::max(static_cast<double>(written - lastWritten_), burst_ * std::exp(-seconds / burstSeconds));
    lastWritten_ = written;
    haveLastWritten_ = true;
    if (written < position_ || written - position_ > capacity_) {
        // Lost track (more than a whole ring behind): start again behind the writer.
        if (primed_) ++underruns_;
        restart();
    }
    if (!primed_) {
        // Start once the writer's step is known, with enough in hand that after this read the
        // queue holds `primeSamples` and room for a dip as deep as the writer's whole step, which
        // is at most what it brings beyond one read, or its step when that is longer than a read.
        // The room leaves half the ring free: after the link stalled, the writer's step is the
        // whole backlog arriving at once, and room for that would wait seconds for the step to be
        // forgotten, or start so close to the writer that its next steps overtake the reader.
        const double free = static_cast<double>(capacity_ / 2) - static_cast<double>(primeSamples + wanted);
        const double room = std::min(std::max(burst_ - static_cast<double>(wanted), burst_ / 2), std::max(free, 0.0));
        const auto start = static_cast<std::uint64_t>(static_cast<double>(primeSamples + wanted) + room);
        if (burst_ <= 0 || written - position_ < start || start >= capacity_) return false;
        SwrContext* context = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, static_cast<int>(rate), &mono, AV_SAMPLE_FMT_FLT,
                                static_cast<int>(rate), 0, nullptr) < 0)
            return false;
        resampler_.reset(context);
        // Resample from the start, equal rates included, so the delay never changes under way.
        av_opt_set_int(context, "flags", SWR_FLAG_RESAMPLE, 0);
        if (swr_init(context) < 0) {
            resampler_.reset();
            return false;
        }
        position_ = written - start;
        measured_ = false;
        // Aimed at from the start, and let go as the queue shows how far it really dips.
        dip_ = seen_ = room;
        primed_ = true;
    }

    const std::uint64_t from = position_;
    const float* slots = reinterpret_cast<const float*>(base_ + headerBytes);
    std::vector<float>& chunk = chunk_;
    std::uint64_t produced = 0;
    bool stalled = false;
    while (produced < wanted) {
        const std::uint64_t need = wanted - produced;
        const std::uint64_t available = written - position_;
        // Only what this read needs goes in, so the resampler never holds more than its filter.
        const auto held = static_cast<double>(swr_get_delay(resampler_.get(), 48000));
        auto feed = static_cast<std::uint64_t>(std::max(0.0, std::ceil(double(need) * ratio_ + resamplerHeld - held)));
        if (stalled) feed = std::max<std::uint64_t>(feed, 1);
        feed = std::min(feed, available);
        chunk.resize(std::max<std::uint64_t>(feed, 1));
        for (std::uint64_t i = 0; i < feed; ++i) chunk[i] = slots[(position_ + i) & (capacity_ - 1)];
        auto* target = reinterpret_cast<std::uint8_t*>(out.data() + produced);
        const auto* source = reinterpret_cast<const std::uint8_t*>(chunk.data());
        const int got =
            swr_convert(resampler_.get(), &target, static_cast<int>(need), &source, static_cast<int>(feed));
        if (got < 0) break;
        produced += static_cast<std::uint64_t>(got);
        position_ += feed;
        if (got == 0 && feed == 0 && stalled) break;  // ran dry
        stalled = got == 0;
    }
    // A copy the writer overtook meanwhile is dropped as silence.
    if (load64(base_, 64) - from > capacity_) {
        std::fill(out.begin(), out.end(), 0.0f);
        position_ = load64(base_, 64);
        ++underruns_;
        restart();
        return false;
    }
    if (produced < wanted) {
        // Ran dry: build up again before playing on.
        ++underruns_;
        restart();
    } else {
        // The recorder's quantum changed (the graph's rate or quantum did): the level just after a
        // read moves with the size of the reads, which is no drift of the phone's clock.
        if (lastTaken_ && (wanted * 10 < lastTaken_ * 9 || wanted * 10 > lastTaken_ * 11)) {
            // So is the writer's step between two reads, and with it the room kept for its dips:
            // both are learnt again from the new reads.
            measured_ = false;
            burst_ = 0;
            // Reads that grew take the difference from what is in hand: that much of a shortfall is
            // the change's (and the one still being built up, or the growth of a change just before
            // this one that the level was still being measured for).
            readsGrew_ = (rebaseLeft_ > 0 ? readsGrew_ : shortfall_) + static_cast<double>(wanted) -
                           static_cast<double>(lastTaken_);
            rebaseLeft_ = rebaseSeconds;
            rebaseSum_ = 0;
            rebaseReads_ = 0;
        }
        lastTaken_ = wanted;
        // The level that matters is the one just after the recorder took its quantum: the lowest
        // the queue gets before the writer's next step.
        const auto inResampler = static_cast<double>(swr_get_delay(resampler_.get(), 48000));
        steer(static_cast<double>(written - position_) + inResampler, wanted);
    }
    return produced > 0;
}

void MicRingReader::steer(double queued, std::uint64_t taken) {
    const double seconds = static_cast<double>(taken) / rate;
    // The queue dips below its middle by no more than the writer's whole step, which is at most
    // what it brings beyond one read, or its step when that is longer than a read (the room primed
    // for): once the steps of a loaded machine have passed, so has the room kept for them.
    const double step = std::max(burst_ - static_cast<double>(taken), burst_ / 2);
    if (rebaseLeft_ > 0) {
        // After a change of the recorder's quantum the level after a read is measured afresh with
        // the rate held at the phone's: its middle is the plain mean of all the reads meanwhile (a
        // level smoothed from the first read on would still be mostly that one read, which may
        // fall anywhere in the writer's steps or on the backlog the graph's break left), and
        // nothing is skipped on the strength of one read: an excess taken from the top of a step
        // leaves the queue short of its room, one taken from its foot leaves some over, and the
        // rate then takes up the difference, a few tenths of a percent off for seconds.
        rebaseSum_ += queued;
        ++rebaseReads_;
        rebaseLeft_ -= seconds;
        if (rebaseLeft_ <= 0) {
            const double middle = rebaseSum_ / static_cast<double>(rebaseReads_);
            // The room kept for the writer's dips stayed meanwhile (bounded by a step not yet
            // seen, it would have been none), and is now bounded by the new step.
            seen_ = std::min(seen_, step);
            dip_ = std::min(dip_, step);
            const double target = static_cast<double>(primeSamples) + dip_;
            queued_ = settled_ = middle;
            measured_ = true;
            settleLeft_ = settleSeconds;
            excess_ = 0;
            // A level the change left short is aimed at where it is, and built up from there at
            // `levelGrowth`, as far as the reads' growth accounts for it; beyond that (the
            // writer's steps grew meanwhile) it is the loop's, as any other shortfall is.
            shortfall_ = std::clamp(target - middle, 0.0, std::max(0.0, readsGrew_));
            // An excess the change left is skipped at once rather than taken up by the rate,
            // which would keep the pitch off for seconds and teach the drift a clock error that
            // is not there.
            if (middle > target) {
                const auto skip = static_cast<std::uint64_t>(middle - target);
                position_ += skip;
                queued_ -= static_cast<double>(skip);
                settled_ -= static_cast<double>(skip);
                ++skips_;
            }
        }
        ratio_ = drift_;
        swr_set_compensation(resampler_.get(), static_cast<int>(std::lround(compensationDistance * (1 / ratio_ - 1))),
                             compensationDistance);
        return;
    }
    if (!measured_) {
        queued_ = settled_ = queued;
        measured_ = true;
    }
    // While a shortfall is built up the level rises on purpose, and its smoothed measures rise with
    // it: lagging behind, they would show the dips shallower than they are, and the room for them
    // would be let go while the level comes up, to grow back only at `roomGrowth` once it is there.
    const double rising = std::min(shortfall_, levelGrowth * seconds);
    queued_ += rising;
    settled_ += rising;
    queued_ += std::min(1.0, seconds / smoothingSeconds) * (queued - queued_);
    settled_ += std::min(1.0, seconds / dipSmoothingSeconds) * (queued - settled_);
    // How far the queue falls below its middle after a read (the writer's steps, its late
    // deliveries), held and let go slowly; the middle is kept that far above `primeSamples`. The
    // room kept for it follows it down as it is let go, but up only at `roomGrowth`, so one late
    // delivery does not move the target, and the rate with it, by hundreds of samples at once;
    // while it grows the dips take at most half of `primeSamples` from what is in hand.
    seen_ = std::min(std::max(settled_ - queued, seen_ * std::exp(-seconds / dipSeconds)), step);
    const double reserve = static_cast<double>(primeSamples) / 2;
    dip_ = std::max(std::min(seen_, dip_ + roomGrowth * seconds), seen_ - reserve);
    const double target = static_cast<double>(primeSamples) + dip_;
    if (queued_ - target > static_cast<double>(catchUpSamples) && queued - target > static_cast<double>(catchUpSamples)) {
        // Far behind (a loaded machine held the recorder's cycles back while the phone's frames
        // came on): the rate's bound would take many seconds to come back, and the latency with
        // it, so the excess is skipped at once.
        const auto skip = static_cast<std::uint64_t>(queued - target);
        position_ += skip;
        queued_ -= static_cast<double>(skip);
        settled_ -= static_cast<double>(skip);
        queued -= static_cast<double>(skip);
        ++skips_;
        shortfall_ = 0;  // skipped to the target itself
        excess_ = 0;
    }
    // The shortfall a change of the quantum left: the control aims that far below the target, and
    // the aim rises at `levelGrowth`, which the rate is lowered by outright, so the loop neither
    // takes it up at its bound nor learns it as a drift of the phone's clock. What is in hand at
    // the lowest never goes below `shortInHand` for it: the rest is the loop's at once.
    shortfall_ = std::min(shortfall_, std::max(0.0, target - seen_ - shortInHand));
    const double rise = std::min(shortfall_, levelGrowth * seconds);
    shortfall_ -= rise;
    // While the graph settles after a change of the quantum, the control aims at the level itself
    // wherever it stands above the target, and the aim falls at `levelGrowth`, which the rate is
    // raised by outright; once settled, the excess still left is drained the same way, the aim
    // following the level down where it falls faster, and any rise above the aim is the loop's.
    const double over = std::max(0.0, queued_ - target);
    if (settleLeft_ > 0) {
        settleLeft_ -= seconds;
        excess_ = over;
    } else {
        excess_ = std::min(excess_, over);
    }
    const double fall = std::min(excess_, levelGrowth * seconds);
    excess_ -= fall;
    const double aim = target - shortfall_ + excess_;
    const double error = (queued_ - aim) / rate;
    // The drift is taken up only while the correction has room, so a long way to the target does
    // not wind it up past the phone's real rate.
    const double wanted = drift_ + loopGain * error;
    if (std::abs(wanted - 1) < maxCorrection || (wanted > 1) != (error > 0))
        drift_ = std::clamp(drift_ + loopIntegral * error * seconds, 1 - maxCorrection, 1 + maxCorrection);
    ratio_ = std::clamp(drift_ + loopGain * error + (fall - rise) / (seconds * rate), 1 - maxCorrection,
                        1 + maxCorrection);
    // The resampler gives 1 / ratio samples per sample it takes.
    const int delta = static_cast<int>(std::lround(compensationDistance * (1 / ratio_ - 1)));
    swr_set_compensation(resampler_.get(), delta, compensationDistance);
}

}  // namespace tandril
