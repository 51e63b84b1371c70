#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/common/Bytes.h"
#include "support/usb/Companion.h"

namespace tandril::usb_agent::device_double {

// The phone's side of one media lane of the mux (camera 3, sound 4, microphone 5): whole records
// out of the frames it reads, its own data out, and the two ways a lane's connection ends.
class MuxLanePhone {
public:
    MuxLanePhone(Companion& companion, int channel) : companion_(companion), channel_(channel) {}

    // The next `count` bytes the computer wrote on the channel; empty when its connection ended first.
    Bytes read(std::size_t count, int timeout_ms = 15000);
    bool write(ByteView bytes) { return companion_.send_data(channel_, bytes); }
    // The phone ends its half of the connection; the tool reconnects the lane once the computer's
    // half has ended too (see closeAfterComputer).
    bool endInput() { return companion_.send(channel_, 2); }
    // Waits for the computer's end of the connection (a frame other than data on the channel).
    bool awaitComputerEnd(int timeout_ms = 15000);
    // Waits for the computer's end of the connection and ends the phone's half too, so the tool
    // connects the lane again.
    bool closeAfterComputer(int timeout_ms = 15000) { return awaitComputerEnd(timeout_ms) && endInput(); }

private:
    Companion& companion_;
    int channel_;
    Bytes pending_;
};

// The phone's records on the sound lane.
namespace sound_lane {
inline constexpr int channel = 4;
inline constexpr std::size_t requestLength = 40;  // "QVUSND01" and the sound session's secret
// A status record: the state (1 ready, 2 waiting, 3 ended, 4 off) and the phone's words.
Bytes status(std::uint8_t state, const std::string& words = {});
}  // namespace sound_lane

}  // namespace tandril::usb_agent::device_double
