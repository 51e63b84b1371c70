#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mirror/media/mic/MicRingWriter.h"
#include "platform/common/Bytes.h"

namespace tandril {

// Turns the microphone frames of one link into samples in the ring: opens the ring on the first
// frame, counts, keeps the peak and logs a line at most every 5 seconds while frames flow. One
// thread at a time; no lock.
class MirrorMicFeed {
public:
    using MakeWriter = std::function<std::variant<MicRingWriter, MicRingWriter::Failure>()>;

    // Defaults: the ring under MicRingWriter::defaultName() with 16,384 frames; uptime seconds;
    // each line to standard output, flushed.
    explicit MirrorMicFeed(MakeWriter makeWriter = {}, std::function<double()> now = {},
                           std::function<void(const std::string&)> log = {});

    // True when the payload was a frame and went into the ring; false when it was rejected or no
    // ring could be opened.
    bool receive(ByteView payload);
    bool isOpen() const { return writer_ && writer_->isOpen(); }
    // A last report, the ring closed and unlinked, "QVMIC closed"; nothing without a ring. The
    // next frame opens a new ring.
    void close();

    std::int64_t packets() const { return packets_; }
    std::uint64_t frames() const { return frames_; }
    std::int64_t rejected() const { return rejected_; }

private:
    void report();

    MakeWriter makeWriter_;
    std::function<void(const std::string&)> log_;
    std::function<double()> now_;
    std::optional<MicRingWriter> writer_;
    std::int64_t packets_ = 0;
    std::uint64_t frames_ = 0;
    std::int64_t rejected_ = 0;
    float peak_ = 0;
    std::optional<double> loggedAt_;
    std::vector<float> samples_;
};

}  // namespace tandril
