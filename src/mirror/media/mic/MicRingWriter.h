#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tandril {

// The shared-memory ring the virtual microphone reads, a file of its name in this user's private
// folder (paths::micRingPath), mapped shared: a 256-byte header, then `capacity` 48 kHz
// mono float samples. The layout and the order of the stores are a format another program reads:
//   0 magic "PLMC" (stored last), 4 version 1, 8 sample rate 48000, 12 channels 1,
//   16 capacity (a power of two), 20 header bytes 256, 24 session (random, never 0),
//   64 write_index, 128 read_index (the reader's), 192 heartbeat_ns (0 before the first write
//   and after close), each of the last three at the start of a 64-byte block of its own.
// One thread at a time uses a writer; it never waits for the reader.
class MicRingWriter {
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr std::int64_t defaultCapacity = 16384;
    static constexpr std::size_t headerBytes = 256;

    struct Failure {
        enum class Kind { create, size, map, name };
        Kind kind;
        int code = 0;  // errno; none for `name`
        bool operator==(const Failure&) const = default;
    };

    // micRingName(): PELLION_MIC_SHM when it is a valid name ("/" and one file name, under 32
    // bytes), else "/<developer prefix>.pellion.mic.<login session>", or the process's own.
    static std::string defaultName();

    // Creates the ring 0600 and exclusively, never through a link. What is already under the name
    // is removed first only when it is ours (same owner); anything else is refused and left alone.
    // A private folder that cannot be had fails with `create` and its error; a name that is not
    // valid (validMicRingName) with `name`.
    static std::variant<MicRingWriter, Failure> create(const std::string& name = defaultName(),
                                                       std::int64_t capacityFrames = defaultCapacity);

    MicRingWriter(MicRingWriter&& other) noexcept;
    MicRingWriter& operator=(MicRingWriter&& other) noexcept;
    MicRingWriter(const MicRingWriter&) = delete;
    MicRingWriter& operator=(const MicRingWriter&) = delete;
    // Closes with unlinking.
    ~MicRingWriter();

    // Copies the samples in (only the newest `capacity` of a longer run) and publishes them:
    // write_index, then heartbeat_ns, each with release ordering. Nothing once closed.
    void write(std::span<const float> samples);
    void heartbeat();
    // Heartbeat 0, unmap, and (by default) remove the name, whatever it names by then.
    void close(bool unlink = true);
    bool isOpen() const { return header_ != nullptr; }

    const std::string& name() const { return name_; }
    std::int64_t capacity() const { return capacity_; }
    std::uint64_t framesWritten() const { return framesWritten_; }

private:
    MicRingWriter() = default;

    std::string name_;
    std::string path_;
    std::int64_t capacity_ = 0;
    std::uint64_t framesWritten_ = 0;
    std::uint8_t* header_ = nullptr;
    float* samples_ = nullptr;
    std::size_t length_ = 0;
};

namespace micRing {
// Nanoseconds of the uptime clock (CLOCK_MONOTONIC, which stands still while the machine sleeps).
std::uint64_t nowNs();
inline std::size_t bytes(std::uint32_t capacity) { return 256 + 4 * static_cast<std::size_t>(capacity); }
}  // namespace micRing

}  // namespace tandril
