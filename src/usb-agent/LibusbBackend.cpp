#include "usb-agent/LibusbBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tandril::usb_agent {
namespace {

libusb_device* dev(usb_device device) { return reinterpret_cast<libusb_device*>(device); }
libusb_device_handle* hnd(usb_handle handle) { return reinterpret_cast<libusb_device_handle*>(handle); }

void copy_config(const libusb_config_descriptor* config, usb_config& out) {
    out.interfaces.clear();
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        usb_interface interface;
        const libusb_interface& source = config->interface[i];
        for (int a = 0; a < source.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = source.altsetting[a];
            usb_alt_setting setting;
            setting.interface_number = alt.bInterfaceNumber;
            setting.alternate_setting = alt.bAlternateSetting;
            setting.interface_class = alt.bInterfaceClass;
            setting.interface_subclass = alt.bInterfaceSubClass;
            setting.interface_protocol = alt.bInterfaceProtocol;
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                setting.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
            interface.alt_settings.push_back(std::move(setting));
        }
        out.interfaces.push_back(std::move(interface));
    }
}

// Reads a small sysfs attribute without its line end; false when absent.
bool read_attribute(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got < 0) return false;
    out.assign(buffer, static_cast<std::size_t>(got));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return true;
}

// A sysfs device's location in the registry's format, from "busnum" and "devpath" ("1.3").
bool sysfs_location(const std::string& dir, std::uint32_t& location) {
    std::string bus_text, devpath;
    if (!read_attribute(dir + "/busnum", bus_text) || !read_attribute(dir + "/devpath", devpath)) return false;
    char* end = nullptr;
    unsigned long bus = std::strtoul(bus_text.c_str(), &end, 10);
    if (bus_text.empty() || *end != '\0' || bus > 255) return false;
    location = static_cast<std::uint32_t>(bus) << 24;
    int level = 0;
    const char* cursor = devpath.c_str();
    if (*cursor == '\0' || std::strcmp(cursor, "0") == 0) return false;  // a root hub
    while (*cursor != '\0') {
        unsigned long port = std::strtoul(cursor, &end, 10);
        if (end == cursor || port < 1 || port > 15 || level >= 6) return false;
        location |= static_cast<std::uint32_t>(port) << (20 - 4 * level);
        ++level;
        if (*end == '.') ++end;
        else if (*end != '\0') return false;
        cursor = end;
    }
    return true;
}

}  // namespace

libusb_backend::~libusb_backend() { exit(); }

int libusb_backend::init() {
    if (context_ != nullptr) return 0;
    return libusb_init(&context_);
}

void libusb_backend::exit() {
    if (context_ != nullptr) libusb_exit(context_);
    context_ = nullptr;
}

int libusb_backend::get_device_list(std::vector<usb_device>& devices) {
    devices.clear();
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) return static_cast<int>(count);
    for (ssize_t i = 0; i < count; ++i) devices.push_back(reinterpret_cast<usb_device>(list[i]));
    libusb_free_device_list(list, 0);  // the references now belong to `devices`
    return 0;
}

void libusb_backend::free_device_list(std::vector<usb_device>& devices) {
    for (usb_device device : devices) libusb_unref_device(dev(device));
    devices.clear();
}

int libusb_backend::get_device_descriptor(usb_device device, usb_device_descriptor& out) {
    libusb_device_descriptor descriptor{};
    int result = libusb_get_device_descriptor(dev(device), &descriptor);
    if (result != 0) return result;
    out.device_class = descriptor.bDeviceClass;
    out.vendor_id = descriptor.idVendor;
    out.product_id = descriptor.idProduct;
    return 0;
}

int libusb_backend::get_active_config(usb_device device, usb_config& out) {
    libusb_config_descriptor* config = nullptr;
    int result = libusb_get_active_config_descriptor(dev(device), &config);
    if (result != 0) return result;
    copy_config(config, out);
    libusb_free_config_descriptor(config);
    return 0;
}

int libusb_backend::get_config(usb_device device, std::uint8_t index, usb_config& out) {
    libusb_config_descriptor* config = nullptr;
    int result = libusb_get_config_descriptor(dev(device), index, &config);
    if (result != 0) return result;
    copy_config(config, out);
    libusb_free_config_descriptor(config);
    return 0;
}

std::uint8_t libusb_backend::get_bus_number(usb_device device) { return libusb_get_bus_number(dev(device)); }

int libusb_backend::get_port_numbers(usb_device device, std::uint8_t* ports, int capacity) {
    return libusb_get_port_numbers(dev(device), ports, capacity);
}

bool libusb_backend::serial_for_location(std::uint32_t location, std::string& serial) {
    DIR* dir = ::opendir(sysfs_root.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::strchr(entry->d_name, ':') != nullptr) continue;  // interfaces
        std::string path = sysfs_root + "/" + entry->d_name;
        std::uint32_t candidate = 0;
        if (!sysfs_location(path, candidate) || candidate != location) continue;
        std::string text;
        if (!read_attribute(path + "/serial", text) || text.empty()) continue;
        serial = std::move(text);
        found = true;
        break;
    }
    ::closedir(dir);
    return found;
}

int libusb_backend::open(usb_device device, usb_handle& handle) {
    libusb_device_handle* opened = nullptr;
    int result = libusb_open(dev(device), &opened);
    handle = result == 0 ? reinterpret_cast<usb_handle>(opened) : 0;
    return result;
}

usb_handle libusb_backend::open_by_ids(std::uint16_t vendor_id, std::uint16_t product_id) {
    return reinterpret_cast<usb_handle>(libusb_open_device_with_vid_pid(context_, vendor_id, product_id));
}

void libusb_backend::close(usb_handle handle) {
    if (handle != 0) libusb_close(hnd(handle));
}

usb_device libusb_backend::handle_device(usb_handle handle) {
    return reinterpret_cast<usb_device>(libusb_get_device(hnd(handle)));
}

int libusb_backend::set_configuration(usb_handle handle, int configuration) {
    return libusb_set_configuration(hnd(handle), configuration);
}

int libusb_backend::claim_interface(usb_handle handle, int interface_number) {
    // A kernel driver bound to the interface (usbfs users aside) would make the claim fail as busy.
    libusb_set_auto_detach_kernel_driver(hnd(handle), 1);
    return libusb_claim_interface(hnd(handle), interface_number);
}

int libusb_backend::release_interface(usb_handle handle, int interface_number) {
    return libusb_release_interface(hnd(handle), interface_number);
}

int libusb_backend::control_transfer(usb_handle handle, std::uint8_t request_type, std::uint8_t request,
                                     std::uint16_t value, std::uint16_t index, std::uint8_t* data,
                                     std::uint16_t length, unsigned timeout_ms) {
    return libusb_control_transfer(hnd(handle), request_type, request, value, index, data, length, timeout_ms);
}

int libusb_backend::bulk_transfer(usb_handle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
                                  int* transferred, unsigned timeout_ms) {
    return libusb_bulk_transfer(hnd(handle), endpoint, data, length, transferred, timeout_ms);
}

const char* libusb_backend::error_name(int code) const { return libusb_error_name(code); }

}  // namespace tandril::usb_agent
