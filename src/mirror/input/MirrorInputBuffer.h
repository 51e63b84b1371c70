#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "mirror/input/MirrorInput.h"

namespace tandril::mirror {

// Encoded input commands on their way to the device: bounded, with at most one command in flight.
// Pointer presses and releases pass every bound; consecutive moves merge. Not thread-safe: the
// session server holds its input lock around every call.
class MirrorInputBuffer {
public:
    struct Flight {
        std::uint64_t id = 0;
        std::uint64_t generation = 0;
        Bytes bytes;
    };

    static constexpr std::size_t minimumLength = 8;
    static constexpr std::size_t maximumLength = 1031;
    static constexpr std::size_t maximumCount = 32;
    static constexpr std::size_t maximumBytes = 32768;
    static constexpr std::size_t maximumPerSecond = 120;

    void configure(const MirrorInputPresentation& presentation);
    bool enqueue(ByteView command, std::uint64_t session, double now);
    std::optional<Flight> take();
    void finish(std::uint64_t id);
    void clearPending();
    void newSession();

    const MirrorInputPresentation& presentation() const { return presentation_; }
    std::uint64_t generation() const { return generation_; }
    const std::deque<Bytes>& pending() const { return pending_; }
    const std::optional<Flight>& flight() const { return flight_; }

private:
    std::size_t count() const { return pending_.size() + (flight_ ? 1 : 0); }
    std::size_t byteCount() const;

    MirrorInputPresentation presentation_;
    std::uint64_t generation_ = 0;
    std::deque<Bytes> pending_;
    std::optional<Flight> flight_;
    std::uint64_t nextID_ = 0;
    std::deque<double> acceptedAt_;
};

}  // namespace tandril::mirror
