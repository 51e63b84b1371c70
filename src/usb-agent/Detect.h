#pragma once
#include <cstddef>
#include <cstdint>

#include "usb-agent/UsbSeam.h"

namespace tandril::usb_agent {

struct device_path_info {
    std::uint8_t bus = 0;
    std::uint8_t ports[8] = {};
    int depth = 0;
};

bool is_aoa_descriptor(const usb_device_descriptor& descriptor);
// 1 Android, 0 undecided, -1 not Android.
int interface_kind(std::uint8_t interface_class, std::uint8_t subclass, std::uint8_t protocol);
bool android_vendor(std::uint16_t vendor_id);
int android_interfaces(usb_backend& usb, usb_device device);
bool android_candidate(usb_backend& usb, usb_device device);
int device_path(usb_backend& usb, usb_device device, device_path_info& path);
bool path_location_id(const device_path_info& path, std::uint32_t& location);
bool same_path(const device_path_info& a, const device_path_info& b);
// Writes 32 lower-case hexadecimal digits and a zero byte.
bool stable_device_id(usb_backend& usb, usb_device device, char id[33]);

struct mtp_cursor {
    const std::uint8_t* data;
    std::size_t length;
    std::size_t position;
};
void mtp_string(mtp_cursor& cursor, char* out, std::size_t size);
void mtp_skip_array(mtp_cursor& cursor);
// Parses a GetDeviceInfo data phase (container included); true when the model is known.
bool mtp_parse_device_info(const std::uint8_t* data, std::size_t received, char* manufacturer,
                           std::size_t manufacturer_size, char* model, std::size_t model_size);
bool mtp_model(usb_backend& usb, usb_device device, char* manufacturer, std::size_t manufacturer_size, char* model,
               std::size_t model_size);

// The `detect` command: prints the candidate document; 0, or 1 with nothing printed.
int detect_candidates(usb_backend& usb);

}  // namespace tandril::usb_agent
