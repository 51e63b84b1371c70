#pragma once
#include <cstddef>
#include <cstdint>

#include "usb-agent/Mux.h"
#include "usb-agent/Session.h"

namespace tandril::usb_agent {

int duplex_stream(stream_session* session, int mode, int port);
int base_stream(stream_session* session, std::uint8_t* buffer, std::size_t leftover);

int bridge_wake_init(stream_session* session);
void bridge_wake_close(stream_session* session);
void bridge_wake_stop(stream_session* session);
void bridge_wake_outbound(stream_session* session);

int socket_write_fd(stream_session* session, int fd, const std::uint8_t* bytes, std::size_t count, int timeout_ms);
int socket_write(stream_session* session, const std::uint8_t* bytes, std::size_t count);
int open_control_route(stream_session* session);
int open_lane_route(stream_session* session, media_lane* lane);
int mux_primary_to_socket(const qvmux_frame& frame, void* session);
media_lane* lane_for_channel(stream_session* session, int channel);
int lane_from_android(stream_session* session, media_lane* lane, const qvmux_frame& frame);
void socket_to_usb(stream_session* session);
void close_control_lane(stream_session* session);
void shutdown_lane(media_lane* lane);
void close_lane_session(media_lane* lane);
void final_write(stream_session* session, const std::uint8_t* bytes, std::size_t count, int timeout_ms);

// The word for a base link decline reason byte.
const char* base_decline_word(int reason);

}  // namespace tandril::usb_agent
