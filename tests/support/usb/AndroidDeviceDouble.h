#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usb-agent/UsbSeam.h"

// A USB bus with Android devices on it, behind the tool's USB seam. An ordinary phone answers the
// accessory-mode requests and comes back as an accessory on the same port; an accessory's bulk
// endpoints are one end of a stream socket whose other end the companion double plays.
namespace tandril::usb_agent::device_double {

struct DoubleDevice {
    usb_device_descriptor descriptor;
    usb_config config;
    std::uint8_t bus = 1;
    std::vector<std::uint8_t> ports = {1};
    std::string serial;  // empty: the registry has none
    bool unconfigured = false;  // no active configuration: only configuration 0 can be read
    int open_result = 0;
    int claim_result = 0;
    // Accessory-mode behaviour of an ordinary Android device.
    bool answers_aoa = false;
    int protocol_bytes = 2;  // what GET_PROTOCOL moves
    std::uint16_t protocol_version = 2;
    std::optional<int> string_result;  // what each SEND_STRING answers; none: the length it was sent
    int start_result = 0;
    bool comes_back = true;
    std::vector<std::uint8_t> comeback_ports;  // empty: the same port
    // MTP identity, answered on the MTP interface's bulk endpoints.
    std::string mtp_manufacturer;
    std::string mtp_model;
    int link_fd = -1;  // accessories: host end of the bulk link
};

DoubleDevice android_phone(const std::string& serial, std::uint8_t bus = 1, std::vector<std::uint8_t> ports = {1});
DoubleDevice android_accessory(const std::string& serial, std::uint8_t bus = 1, std::vector<std::uint8_t> ports = {1},
                               std::uint16_t product = 0x2D01);
DoubleDevice plain_device(std::uint16_t vendor, std::uint16_t product,
                          std::vector<std::array<std::uint8_t, 3>> interfaces, std::uint8_t device_class = 0);

class AndroidDeviceDouble final : public usb_backend {
public:
    AndroidDeviceDouble();
    ~AndroidDeviceDouble() override;

    // Adds a device; returns its id.
    int add(DoubleDevice device);
    void remove(int id);
    // The companion's end of the bulk link of accessories that appear from now on (including those
    // that come back after a switch). Without it each accessory gets a fresh socket pair.
    void set_link_fd(int host_fd);
    // The device end of the most recent accessory link made by a socket pair (owned by the caller).
    int take_companion_fd();

    int reenumerate_ms = 30;
    bool list_fails = false;
    std::atomic<bool> bulk_out_fails{false};  // the OUT endpoint stalls while IN still works
    int init_result = 0;

    // What the tool did, for assertions.
    std::vector<std::pair<std::uint16_t, std::string>> aoa_strings;
    int start_requests = 0;
    int open_count = 0;
    int close_count = 0;
    int claims = 0;
    int releases = 0;

    int init() override { return init_result; }
    void exit() override {}
    int get_device_list(std::vector<usb_device>& devices) override;
    void free_device_list(std::vector<usb_device>& devices) override { devices.clear(); }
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
    int set_configuration(usb_handle, int) override { return 0; }
    int claim_interface(usb_handle handle, int interface_number) override;
    int release_interface(usb_handle handle, int interface_number) override;
    int control_transfer(usb_handle handle, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                         std::uint16_t index, std::uint8_t* data, std::uint16_t length, unsigned timeout_ms) override;
    int bulk_transfer(usb_handle handle, std::uint8_t endpoint, std::uint8_t* data, int length, int* transferred,
                      unsigned timeout_ms) override;
    const char* error_name(int code) const override { return libusb_error_name(code); }

private:
    struct Entry {
        DoubleDevice device;
        bool present = true;
        std::int64_t appears_at = 0;  // monotonic ms; a device coming back after a switch
        std::vector<std::uint8_t> mtp_pending;
        bool owns_link = false;
    };
    struct Handle {
        int device;
    };
    void make_accessory_from(const Entry& phone);
    Entry* entry(usb_device device);

    std::mutex mutex_;
    std::map<int, Entry> devices_;
    std::map<usb_handle, Handle> handles_;
    int next_id_ = 1;
    usb_handle next_handle_ = 1;
    int link_fd_ = -1;
    int companion_fd_ = -1;
};

}  // namespace tandril::usb_agent::device_double
