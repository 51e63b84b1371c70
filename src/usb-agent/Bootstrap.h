#pragma once
#include <cstddef>
#include <cstdint>

#include "usb-agent/Session.h"

namespace tandril::usb_agent {

inline constexpr std::size_t receive_buffer_size = 16384;
inline constexpr std::uint32_t fresh_discard_limit = 8388608;

struct fresh_scanner {
    std::uint8_t buffer[48];
    int filled;
    std::uint32_t discarded;
};

struct frame_scan_state {
    std::uint8_t header[4];
    int header_filled;
    std::uint32_t remaining;
    int type;
    std::uint64_t video_frames;
    bool ended;
    bool invalid;
};

std::int64_t endpoint_timeout(const stream_session* session, std::int64_t deadline);
int endpoint_write(stream_session* session, const std::uint8_t* bytes, std::size_t count, std::int64_t deadline);
int endpoint_read(stream_session* session, std::uint8_t* buffer, std::size_t capacity, std::size_t* count,
                  std::int64_t deadline);

void fresh_header(std::uint8_t out[48], int kind, int mode, int flags, std::uint32_t length,
                  const std::uint8_t mac_nonce[16], const std::uint8_t* android_nonce);
void bridge_fresh_header(const stream_session* session, std::uint8_t out[48], int kind, int mode, std::uint32_t length,
                         const std::uint8_t mac_nonce[16], const std::uint8_t* android_nonce);
int fresh_scan_byte(fresh_scanner* scanner, std::uint8_t byte);
int fresh_discard(fresh_scanner* scanner, std::uint32_t count);
bool fresh_nonzero(const std::uint8_t bytes[16]);
int fresh_failure(const char* reason, const fresh_scanner* scanner, int phase, int mode, int endpoint_result,
                  std::int64_t start);

std::int64_t fresh_first_open_ms(const stream_session* session);
std::int64_t fresh_no_reader_ms(const stream_session* session);
std::int64_t fresh_recovery_ms(const stream_session* session);
std::int64_t camera_phase_ms(const stream_session* session, std::int64_t ms);

// 0 success, 1 failure (reported), 2 no reader.
int fresh_route(stream_session* session, int mode, std::uint8_t* buffer, std::size_t* leftover,
                std::uint8_t mac_nonce[16], std::uint8_t android_nonce[16], std::int64_t* bootstrap_deadline);

// The bootstrap of a stream run: fresh route, the one retry, the bootstrap record. 0 success with the
// leftover count, otherwise the run's exit status (1).
int route_bootstrap(stream_session* session, int mode, std::uint8_t* buffer, std::size_t* leftover,
                    std::int64_t* bootstrap_deadline);

const char* route_failure_code(const std::uint8_t* record, std::size_t count, int endpoint_result, bool expired,
                               bool cancelled, int expected_mode);
bool route_has_magic(const std::uint8_t* record, std::size_t count);
bool route_has_secure_frame_shape(const std::uint8_t* record, std::size_t count);

void scan_frames(frame_scan_state* state, const std::uint8_t* bytes, std::size_t count);

}  // namespace tandril::usb_agent
