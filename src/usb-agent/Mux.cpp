#include "usb-agent/Mux.h"

#include <cstring>

namespace tandril::usb_agent {

void put32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t be32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

void qvmux_init(qvmux_receiver* receiver) {
    std::memset(receiver, 0, sizeof *receiver);
    receiver->needed = qvmux_header_size;
}

long qvmux_encode(std::uint8_t* output, std::size_t capacity, int channel, int kind, std::uint32_t sequence,
                  const std::uint8_t* payload, std::size_t length) {
    if (output == nullptr || channel < 1 || channel > 5 || kind < 0 || kind > 2) return -1;
    if (kind == qvmux_kind_end_of_input && (channel < 3 || channel > 5)) return -1;
    if (sequence == 0xFFFFFFFFu || length > qvmux_max_payload) return -1;
    if (kind == qvmux_kind_data && length == 0) return -1;
    if (kind != qvmux_kind_data && length != 0) return -1;
    if (length > 0 && payload == nullptr) return -1;
    if (capacity < qvmux_header_size + length) return -1;
    std::memcpy(output, "QVMX", 4);
    output[4] = 1;
    output[5] = static_cast<std::uint8_t>(channel);
    output[6] = static_cast<std::uint8_t>(kind);
    output[7] = 0;
    put32(output + 8, sequence);
    put32(output + 12, static_cast<std::uint32_t>(length));
    if (length > 0) std::memcpy(output + qvmux_header_size, payload, length);
    return static_cast<long>(qvmux_header_size + length);
}

int validate_header(qvmux_receiver* receiver) {
    const std::uint8_t* h = receiver->buffer;
    if (std::memcmp(h, "QVMX", 4) != 0 || h[4] != 1) return -1;
    int channel = h[5];
    int kind = h[6];
    if (channel < 1 || channel > 5) return -1;
    if (kind > 2 || (kind == qvmux_kind_end_of_input && channel < 3)) return -1;
    if (h[7] != 0) return -1;
    std::uint32_t length = be32(h + 12);
    if (length > qvmux_max_payload) return -1;
    if (kind == qvmux_kind_data ? length == 0 : length != 0) return -1;
    int index = channel - 1;
    if (receiver->closed[index]) return -1;
    if (receiver->expected[index] == 0xFFFFFFFFu || be32(h + 8) != receiver->expected[index]) return -1;
    receiver->needed = qvmux_header_size + length;
    return 0;
}

int qvmux_feed(qvmux_receiver* receiver, const std::uint8_t* bytes, std::size_t count, qvmux_deliver deliver,
               void* context) {
    if (receiver == nullptr || (count > 0 && bytes == nullptr) || deliver == nullptr) return -1;
    if (receiver->failed) return -1;
    std::size_t offset = 0;
    while (offset < count) {
        std::size_t take = static_cast<std::size_t>(receiver->needed - receiver->filled);
        if (take > count - offset) take = count - offset;
        std::memcpy(receiver->buffer + receiver->filled, bytes + offset, take);
        receiver->filled += take;
        offset += take;
        if (receiver->filled == qvmux_header_size && receiver->needed == qvmux_header_size) {
            if (validate_header(receiver) != 0) {
                receiver->failed = true;
                return -1;
            }
        }
        if (receiver->filled == receiver->needed) {
            const std::uint8_t* h = receiver->buffer;
            qvmux_frame frame{h[5], h[6], 0, be32(h + 8), be32(h + 12), 0, h + qvmux_header_size};
            if (deliver(frame, context) != 0) {
                receiver->failed = true;
                return -1;
            }
            int index = frame.channel - 1;
            receiver->expected[index] += 1;
            if (frame.kind == qvmux_kind_close) receiver->closed[index] = true;
            receiver->filled = 0;
            receiver->needed = qvmux_header_size;
        }
    }
    return 0;
}

}  // namespace tandril::usb_agent
