#include "support/usb/MuxLanePhone.h"

namespace tandril::usb_agent::device_double {

Bytes MuxLanePhone::read(std::size_t count, int timeout_ms) {
    while (pending_.size() < count) {
        MuxFrame frame;
        if (!companion_.read_frame(frame, timeout_ms)) return {};
        if (frame.channel != channel_) continue;
        if (frame.kind != 0) return {};
        pending_.insert(pending_.end(), frame.payload.begin(), frame.payload.end());
    }
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

bool MuxLanePhone::awaitComputerEnd(int timeout_ms) {
    for (;;) {
        MuxFrame frame;
        if (!companion_.read_frame(frame, timeout_ms)) return false;
        if (frame.channel == channel_ && frame.kind != 0) break;
    }
    pending_.clear();
    return true;
}

namespace sound_lane {
Bytes status(std::uint8_t state, const std::string& words) {
    Bytes record{'Q', 'V', 'S', 'N', 'D', 'S', 'T', '1'};
    record.push_back(state);
    record.push_back(static_cast<std::uint8_t>(words.size()));
    for (const char c : words) record.push_back(static_cast<std::uint8_t>(c));
    return record;
}
}  // namespace sound_lane

}  // namespace tandril::usb_agent::device_double
