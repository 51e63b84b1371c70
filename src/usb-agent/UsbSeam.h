#pragma once
#include <libusb.h>

#include <cstdint>
#include <string>
#include <vector>

// The one seam between the tool's logic and USB. Result codes are libusb's (0 success, negative
// LIBUSB_ERROR_* values), whichever implementation stands behind it.
namespace tandril::usb_agent {

using usb_device = std::uintptr_t;  // opaque, valid while its device list is held or a handle is open
using usb_handle = std::uintptr_t;  // opaque, 0 means none

struct usb_device_descriptor {
    std::uint8_t device_class = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

struct usb_endpoint {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0;
};

struct usb_alt_setting {
    std::uint8_t interface_number = 0;
    std::uint8_t alternate_setting = 0;
    std::uint8_t interface_class = 0;
    std::uint8_t interface_subclass = 0;
    std::uint8_t interface_protocol = 0;
    std::vector<usb_endpoint> endpoints;
};

struct usb_interface {
    std::vector<usb_alt_setting> alt_settings;
};

struct usb_config {
    std::vector<usb_interface> interfaces;
};

class usb_backend {
public:
    virtual ~usb_backend() = default;

    virtual int init() = 0;
    virtual void exit() = 0;

    // Fills `devices` and holds a reference to each until free_device_list.
    virtual int get_device_list(std::vector<usb_device>& devices) = 0;
    virtual void free_device_list(std::vector<usb_device>& devices) = 0;

    virtual int get_device_descriptor(usb_device device, usb_device_descriptor& out) = 0;
    virtual int get_active_config(usb_device device, usb_config& out) = 0;
    virtual int get_config(usb_device device, std::uint8_t index, usb_config& out) = 0;
    virtual std::uint8_t get_bus_number(usb_device device) = 0;
    // Port numbers from the root; LIBUSB_ERROR_OVERFLOW when `capacity` is too small.
    virtual int get_port_numbers(usb_device device, std::uint8_t* ports, int capacity) = 0;
    // The serial number that the system's device registry reports for the device at `location`.
    virtual bool serial_for_location(std::uint32_t location, std::string& serial) = 0;

    virtual int open(usb_device device, usb_handle& handle) = 0;
    virtual usb_handle open_by_ids(std::uint16_t vendor_id, std::uint16_t product_id) = 0;
    virtual void close(usb_handle handle) = 0;
    virtual usb_device handle_device(usb_handle handle) = 0;

    virtual int set_configuration(usb_handle handle, int configuration) = 0;
    virtual int claim_interface(usb_handle handle, int interface_number) = 0;
    virtual int release_interface(usb_handle handle, int interface_number) = 0;
    // Bytes moved, or a negative error.
    virtual int control_transfer(usb_handle handle, std::uint8_t request_type, std::uint8_t request,
                                 std::uint16_t value, std::uint16_t index, std::uint8_t* data,
                                 std::uint16_t length, unsigned timeout_ms) = 0;
    // `transferred` holds the bytes moved, also when the transfer timed out.
    virtual int bulk_transfer(usb_handle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
                              int* transferred, unsigned timeout_ms) = 0;

    virtual const char* error_name(int code) const = 0;
};

}  // namespace tandril::usb_agent
