#pragma once
#include <cstddef>
#include <cstdint>

namespace tandril::usb_agent {

inline constexpr std::uint32_t qvmux_header_size = 16;
inline constexpr std::uint32_t qvmux_max_payload = 16384;
inline constexpr int qvmux_kind_data = 0;
inline constexpr int qvmux_kind_close = 1;
inline constexpr int qvmux_kind_end_of_input = 2;

struct qvmux_frame {
    std::uint8_t channel;
    std::uint8_t kind;
    std::uint16_t reserved;
    std::uint32_t sequence;
    std::uint32_t length;
    std::uint32_t reserved2;
    const std::uint8_t* payload;  // valid only during the deliver call
};

struct qvmux_receiver {
    std::uint8_t buffer[qvmux_header_size + qvmux_max_payload];
    std::uint64_t filled;
    std::uint64_t needed;
    std::uint32_t expected[5];
    bool closed[5];
    bool failed;
};

using qvmux_deliver = int (*)(const qvmux_frame& frame, void* context);

void put32(std::uint8_t* out, std::uint32_t value);
std::uint32_t be32(const std::uint8_t* bytes);

void qvmux_init(qvmux_receiver* receiver);
int qvmux_feed(qvmux_receiver* receiver, const std::uint8_t* bytes, std::size_t count, qvmux_deliver deliver,
               void* context);
long qvmux_encode(std::uint8_t* output, std::size_t capacity, int channel, int kind, std::uint32_t sequence,
                  const std::uint8_t* payload, std::size_t length);
int validate_header(qvmux_receiver* receiver);

}  // namespace tandril::usb_agent
