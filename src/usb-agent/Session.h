#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "usb-agent/UsbSeam.h"

namespace tandril::usb_agent {

struct media_lane {
    std::uint8_t channel = 0;
    const char* name = "";
    int fd = -1;
    std::uint16_t port = 0;
    std::uint8_t token[32] = {};
    std::mutex lock;
    std::atomic<bool> input_ended{false};
    std::atomic<bool> write_failed{false};
    std::atomic<bool> unavailable{false};
};

// The state of one stream or listen run; lives until the command returns.
struct stream_session {
    usb_handle device = 0;
    usb_backend* usb_context = nullptr;
    int interface = -1;
    std::uint8_t in_endpoint = 0;
    std::uint8_t out_endpoint = 0;
    std::int64_t no_reader_ms = 0;
    int stop_pipe[2] = {-1, -1};
    int outbound_pipe[2] = {-1, -1};
    int primary_fd = -1;
    int control_fd = -1;
    std::uint16_t control_port = 0;
    std::uint8_t control_token[32] = {};
    std::atomic<bool> control_closed{true};
    std::atomic<bool> control_data_seen{false};
    std::uint32_t control_frames_sent = 0;
    std::atomic<int> decline_reason{0};
    media_lane lanes[3];
    std::atomic<bool> ended{false};
    // The socket thread ended because a USB write failed: the run failed, whatever ended it.
    std::atomic<bool> usb_write_failed{false};
    int pair_mode = 0;
    bool mux = false;
    bool full_control = false;
    std::uint8_t secret[32] = {};
    std::uint8_t bootstrap[4100] = {};
    int bootstrap_length = 0;

    stream_session() = default;
    stream_session(const stream_session&) = delete;
    stream_session& operator=(const stream_session&) = delete;
    ~stream_session();
    // Zeroes the secret, the tokens and the bootstrap record.
    void wipe_material();
};

// Channels 3, 4, 5 with their names and ports (0 = lane not used).
void lanes_init(stream_session* session, std::uint16_t camera_port, std::uint16_t sound_port,
                std::uint16_t mic_port);
bool is_base(const stream_session* session);

}  // namespace tandril::usb_agent
