#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace tandril {

// The virtual microphone's side of the phone microphone ring: maps the object under its name,
// reads by write_index (it owns read_index), and gives silence while the ring is missing, its
// magic is unset, or its heartbeat is 0 or stale. A new session starts it afresh. One thread.
class MicRingReader {
public:
    // How far behind the writer playback starts, so the writer's bursts never run it dry.
    static constexpr std::uint64_t primeSamples = 2400;
    // A heartbeat older than this means the writer stopped.
    static constexpr std::uint64_t staleNs = 500'000'000;

    explicit MicRingReader(std::string name);
    ~MicRingReader();
    MicRingReader(const MicRingReader&) = delete;
    MicRingReader& operator=(const MicRingReader&) = delete;

    // Fills `out` with the next samples (silence where there are none); `nowNs` is the uptime
    // clock the writer's heartbeat uses. True when any real sample went out.
    bool read(std::span<float> out, std::uint64_t nowNs);

    bool mapped() const { return base_ != nullptr; }
    std::uint64_t session() const { return session_; }

private:
    bool open();
    void unmap();

    std::string name_;
    std::uint8_t* base_ = nullptr;
    std::size_t length_ = 0;
    std::uint64_t capacity_ = 0;
    std::uint64_t session_ = 0;
    std::uint64_t position_ = 0;
    bool primed_ = false;
    std::uint64_t lastOpenNs_ = 0;
    bool triedOpen_ = false;
};

std::uint64_t uptimeNs();

}  // namespace tandril
