#pragma once
#include <cstdint>

#include "usb-agent/Detect.h"
#include "usb-agent/Session.h"
#include "usb-agent/UsbSeam.h"

namespace tandril::usb_agent {

bool usb_open_blocked(int result);
bool usb_open_busy(int result);
const char* usb_open_blocked_message(int result);  // nullptr when the result does not block
void report_usb_open_blocked(int result);
bool should_negotiate_stream(int open_result, bool is_accessory);
bool allow_switch_fallback(bool switch_requested, int presence);

usb_handle open_stream_target(usb_backend& usb, const char* device_id, std::uint16_t* product_id,
                              bool* already_accessory);
usb_handle open_existing_accessory(usb_backend& usb, const char* device_id);
usb_handle start_open_accessory(usb_backend& usb, usb_handle handle, std::uint16_t* product_id);
int aoa_request_start(usb_backend& usb, usb_handle handle, const device_path_info& path);
int send_string(usb_backend& usb, usb_handle handle, std::uint16_t index, const char* text);
usb_handle aoa_await(usb_backend& usb, const device_path_info& path, std::uint16_t* product_id);
usb_handle open_aoa(usb_backend& usb, const device_path_info* path, std::uint16_t* product_id, int* open_error);
int aoa_presence(usb_backend& usb);
usb_handle start_accessory(usb_backend& usb, std::uint16_t vendor_id, std::uint16_t product_id,
                           std::uint16_t* accessory_product_id);
int bulk_endpoints(usb_backend& usb, usb_handle handle, int* interface_number, std::uint8_t* in_endpoint,
                   std::uint8_t* out_endpoint);
int restart_accessory(stream_session* session);

// How long the switch waits for the accessory, and how often it looks (tests shorten them).
inline std::int64_t aoa_await_ms = 10000;
inline std::int64_t aoa_poll_ms = 100;
inline std::int64_t aoa_restart_pause_ms = 1000;

}  // namespace tandril::usb_agent
