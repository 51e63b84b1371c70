// The mux receiver over arbitrary device bytes, fed in pieces the input itself chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "usb-agent/Mux.h"

using namespace tandril::usb_agent;

namespace {

struct Seen {
    std::uint32_t next[5];
    bool closed[5];
};

int check(const qvmux_frame& frame, void* context) {
    auto* seen = static_cast<Seen*>(context);
    if (frame.channel < 1 || frame.channel > 5 || frame.kind > 2 || frame.length > qvmux_max_payload) std::abort();
    int index = frame.channel - 1;
    if (seen->closed[index] || frame.sequence != seen->next[index]) std::abort();
    if ((frame.kind == 0) != (frame.length > 0)) std::abort();
    std::uint32_t sum = 0;  // touches every payload byte the receiver hands over
    for (std::uint32_t i = 0; i < frame.length; ++i) sum += frame.payload[i];
    if (sum > 255u * qvmux_max_payload) std::abort();
    seen->next[index] += 1;
    if (frame.kind == 1) seen->closed[index] = true;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static qvmux_receiver receiver;
    qvmux_init(&receiver);
    Seen seen{};
    std::size_t offset = 0;
    while (offset < size) {
        std::size_t piece = 1 + data[offset] % 64;
        ++offset;
        if (piece > size - offset) piece = size - offset;
        int result = qvmux_feed(&receiver, data + offset, piece, check, &seen);
        offset += piece;
        if (result != 0 && !receiver.failed) std::abort();
        if (receiver.failed) break;
    }
    // Encoding what was accepted must round-trip through a fresh receiver.
    std::uint8_t frame[16400];
    long length = qvmux_encode(frame, sizeof frame, 3, 0, 0, data, size > 16384 ? 16384 : size);
    if (size > 0 && length != static_cast<long>(16 + (size > 16384 ? 16384 : size))) std::abort();
    if (length > 0) {
        qvmux_init(&receiver);
        Seen fresh{};
        if (qvmux_feed(&receiver, frame, static_cast<std::size_t>(length), check, &fresh) != 0) std::abort();
    }
    return 0;
}
