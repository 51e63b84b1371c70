#pragma once
#include "usb-agent/UsbSeam.h"

namespace tandril::usb_agent {

// The seam over libusb-1.0; the device registry's serial numbers come from sysfs.
class libusb_backend final : public usb_backend {
public:
    ~libusb_backend() override;
    int init() override;
    void exit() override;
    int get_device_list(std::vector<usb_device>& devices) override;
    void free_device_list(std::vector<usb_device>& devices) override;
    int get_device_descriptor(usb_device device, usb_device_descriptor& out) override;
    int get_active_config(usb_device device, usb_config& out) override;
    int get_config(usb_device device, std::uint8_t index, usb_config& out) override;
    std::uint8_t get_bus_number(usb_device device) override;
    int get_port_numbers(usb_device device, std::uint8_t* ports, int capacity) override;
    bool serial_for_location(std::uint32_t location, std::string& serial) override;
    int open(usb_device device, usb_handle& handle) override;
    usb_handle open_by_ids(std::uint16_t vendor_id, std::uint16_t product_id) override;
    void close(usb_handle handle) override;
    usb_device handle_device(usb_handle handle) override;
    int set_configuration(usb_handle handle, int configuration) override;
    int claim_interface(usb_handle handle, int interface_number) override;
    int release_interface(usb_handle handle, int interface_number) override;
    int control_transfer(usb_handle handle, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                         std::uint16_t index, std::uint8_t* data, std::uint16_t length, unsigned timeout_ms) override;
    int bulk_transfer(usb_handle handle, std::uint8_t endpoint, std::uint8_t* data, int length, int* transferred,
                      unsigned timeout_ms) override;
    const char* error_name(int code) const override;

    // Where the registry lives; tests point it at a fake tree.
    std::string sysfs_root = "/sys/bus/usb/devices";

private:
    libusb_context* context_ = nullptr;
};

}  // namespace tandril::usb_agent
