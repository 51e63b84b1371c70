#pragma once
#include <cstdint>

namespace tandril::extend {

// The encoder's average bit rate on the Wi-Fi route, moved once a second from what the last
// second's sends cost: down by 30 % when sending takes more than half a frame interval (or a
// quarter with many frames deferred), up by 15 % after three clean seconds in a row, always
// between 2.5 and 20 Mbit/s. No clock, no lock: the capture thread calls it.
struct EncoderRate {
    static constexpr int lowest = 2'500'000;
    static constexpr int highest = 20'000'000;
    static constexpr int initial = 10'000'000;

    struct Window {
        std::uint64_t deferred = 0, sends = 0, sendUs = 0, bytes = 0;
    };

    int target = 0;
    int cleanWindows = 0;

    // One second's window at `fps`: whether the target changed.
    bool adapt(int fps, const Window& window);
    // The average send time of the window in seconds (1 with no sends).
    static double averageSend(const Window& window);
};

}  // namespace tandril::extend
