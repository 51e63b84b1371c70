#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril::extend {

// The device's liveness pong: exactly 0x1A 0x01.
bool displayPongValid(ByteView packet);

// The device's goodbye: 0x1B 0x01, the reason (1 stopped, 2 left, 3 failed) and an optional cause
// key (a lower-case letter, then lower-case letters, digits and hyphens, 48 at most).
struct DisplayGoodbye {
    int reason = 0;
    std::optional<std::string> cause;
    // "peer-ended reason=... cause=..." or without the cause.
    std::string statusLine() const;
};
std::optional<DisplayGoodbye> parseDisplayGoodbye(ByteView packet);
bool displayCauseKey(std::string_view key);
std::optional<std::string_view> displayGoodbyeName(int reason);

// The watch's state. Arms on the first pong; from then on expires (once) when no packet has
// arrived for `timeout` seconds since the reader last finished handling one. Time spent handling
// a packet never counts as silence.
struct DisplayLiveness {
    explicit DisplayLiveness(double timeout) : timeout(timeout) {}
    double timeout;
    bool armed = false;
    bool awaitingHandling = false;
    bool expired = false;
    double lastActivity = 0;

    // True when this packet armed the watch just now.
    bool received(std::uint8_t packetType, double now);
    void handled(double now);
    bool checkExpired(double now);
};

// One connection's watch, with its own queue running the periodic check once armed. Stopping (or
// destroying) it guarantees the expiry action no longer runs, so the caller may then close what
// the action touches.
class DisplayLivenessMonitor {
public:
    static constexpr std::uint8_t pongType = 0x1A;

    DisplayLivenessMonitor(bool armingDisabled, Clock& clock, std::function<void()> onExpired, double timeout,
                           double checkInterval);
    ~DisplayLivenessMonitor();

    // Reader thread: a packet with this first byte arrived; its handling finished.
    void received(std::uint8_t packetType);
    void handled();
    bool armed() const;
    void stop();

private:
    void check();

    mutable std::mutex lock_;
    DisplayLiveness state_;
    const bool armingDisabled_;
    const double checkInterval_;
    Clock& clock_;
    std::function<void()> onExpired_;
    // Touched only on the queue.
    Deadline timer_;
    bool stopped_ = false;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace tandril::extend
