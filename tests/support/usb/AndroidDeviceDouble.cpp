#include "support/usb/AndroidDeviceDouble.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "usb-agent/Runtime.h"

namespace tandril::usb_agent::device_double {
namespace {

usb_alt_setting alt(std::uint8_t number, std::uint8_t c, std::uint8_t s, std::uint8_t p,
                    std::vector<usb_endpoint> endpoints = {}) {
    usb_alt_setting setting;
    setting.interface_number = number;
    setting.interface_class = c;
    setting.interface_subclass = s;
    setting.interface_protocol = p;
    setting.endpoints = std::move(endpoints);
    return setting;
}

void put_string(std::vector<std::uint8_t>& out, const std::string& text) {
    out.push_back(static_cast<std::uint8_t>(text.size() + 1));
    for (char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
}

std::vector<std::uint8_t> device_info(const std::string& manufacturer, const std::string& model) {
    std::vector<std::uint8_t> data(12, 0);
    data.insert(data.end(), {100, 0, 6, 0, 0, 0, 100, 0});
    put_string(data, "vendor.example: 1.0");
    data.insert(data.end(), {0, 0});
    for (int i = 0; i < 5; ++i) {
        data.insert(data.end(), {2, 0, 0, 0});
        data.insert(data.end(), {0x01, 0x10, 0x02, 0x10});
    }
    put_string(data, manufacturer);
    put_string(data, model);
    put_string(data, "1.0");
    put_string(data, "serial");
    std::uint32_t length = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(length >> (8 * i));
    data[4] = 2;
    data[6] = 0x01;
    data[7] = 0x10;
    data[8] = 1;
    return data;
}

}  // namespace

DoubleDevice android_phone(const std::string& serial, std::uint8_t bus, std::vector<std::uint8_t> ports) {
    DoubleDevice device;
    device.descriptor = {0, 0x04E8, 0x6860};
    usb_interface mtp;
    mtp.alt_settings.push_back(alt(0, 0x06, 0x01, 0x01, {{0x81, 2}, {0x01, 2}, {0x82, 3}}));
    usb_interface adb;
    adb.alt_settings.push_back(alt(1, 0xFF, 0x42, 0x01, {{0x83, 2}, {0x02, 2}}));
    device.config.interfaces = {mtp, adb};
    device.bus = bus;
    device.ports = std::move(ports);
    device.serial = serial;
    device.answers_aoa = true;
    device.mtp_manufacturer = "Orbis";
    device.mtp_model = "Orbis One";
    return device;
}

DoubleDevice android_accessory(const std::string& serial, std::uint8_t bus, std::vector<std::uint8_t> ports,
                               std::uint16_t product) {
    DoubleDevice device;
    device.descriptor = {0, 0x18D1, product};
    usb_interface accessory;
    accessory.alt_settings.push_back(alt(0, 0xFF, 0xFF, 0x00, {{0x81, 2}, {0x01, 2}}));
    device.config.interfaces = {accessory};
    if (product == 0x2D01) {
        usb_interface adb;
        adb.alt_settings.push_back(alt(1, 0xFF, 0x42, 0x01, {{0x82, 2}, {0x02, 2}}));
        device.config.interfaces.push_back(adb);
    }
    device.bus = bus;
    device.ports = std::move(ports);
    device.serial = serial;
    device.answers_aoa = true;
    return device;
}

DoubleDevice plain_device(std::uint16_t vendor, std::uint16_t product,
                          std::vector<std::array<std::uint8_t, 3>> interfaces, std::uint8_t device_class) {
    DoubleDevice device;
    device.descriptor = {device_class, vendor, product};
    std::uint8_t number = 0;
    for (const auto& triple : interfaces) {
        usb_interface interface;
        interface.alt_settings.push_back(alt(number++, triple[0], triple[1], triple[2]));
        device.config.interfaces.push_back(interface);
    }
    return device;
}

AndroidDeviceDouble::AndroidDeviceDouble() = default;

AndroidDeviceDouble::~AndroidDeviceDouble() {
    for (auto& [id, entry] : devices_)
        if (entry.owns_link && entry.device.link_fd >= 0) ::close(entry.device.link_fd);
    if (companion_fd_ >= 0) ::close(companion_fd_);
}

int AndroidDeviceDouble::add(DoubleDevice device) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry entry;
    bool accessory = device.descriptor.vendor_id == 0x18D1 &&
                     (device.descriptor.product_id == 0x2D00 || device.descriptor.product_id == 0x2D01);
    entry.device = std::move(device);
    if (accessory && entry.device.link_fd < 0) {
        if (link_fd_ >= 0) {
            entry.device.link_fd = link_fd_;
        } else {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
                entry.device.link_fd = pair[0];
                entry.owns_link = true;
                if (companion_fd_ >= 0) ::close(companion_fd_);
                companion_fd_ = pair[1];
            }
        }
    }
    int id = next_id_++;
    devices_[id] = std::move(entry);
    return id;
}

void AndroidDeviceDouble::remove(int id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = devices_.find(id);
    if (found != devices_.end()) found->second.present = false;
}

void AndroidDeviceDouble::set_link_fd(int host_fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    link_fd_ = host_fd;
}

int AndroidDeviceDouble::take_companion_fd() {
    std::lock_guard<std::mutex> guard(mutex_);
    int fd = companion_fd_;
    companion_fd_ = -1;
    return fd;
}

AndroidDeviceDouble::Entry* AndroidDeviceDouble::entry(usb_device device) {
    auto found = devices_.find(static_cast<int>(device));
    return found == devices_.end() ? nullptr : &found->second;
}

int AndroidDeviceDouble::get_device_list(std::vector<usb_device>& devices) {
    std::lock_guard<std::mutex> guard(mutex_);
    devices.clear();
    if (list_fails) return LIBUSB_ERROR_NO_MEM;
    std::int64_t now = monotonic_ms();
    for (auto& [id, entry] : devices_)
        if (entry.present && entry.appears_at <= now) devices.push_back(static_cast<usb_device>(id));
    return 0;
}

int AndroidDeviceDouble::get_device_descriptor(usb_device device, usb_device_descriptor& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* e = entry(device);
    if (e == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    out = e->device.descriptor;
    return 0;
}

int AndroidDeviceDouble::get_active_config(usb_device device, usb_config& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* e = entry(device);
    if (e == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    if (e->device.unconfigured) return LIBUSB_ERROR_NOT_FOUND;
    out = e->device.config;
    return 0;
}

int AndroidDeviceDouble::get_config(usb_device device, std::uint8_t index, usb_config& out) {
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* e = entry(device);
    if (e == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    out = e->device.config;
    return 0;
}

std::uint8_t AndroidDeviceDouble::get_bus_number(usb_device device) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* e = entry(device);
    return e == nullptr ? 0 : e->device.bus;
}

int AndroidDeviceDouble::get_port_numbers(usb_device device, std::uint8_t* ports, int capacity) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* e = entry(device);
    if (e == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    if (static_cast<int>(e->device.ports.size()) > capacity) return LIBUSB_ERROR_OVERFLOW;
    std::memcpy(ports, e->device.ports.data(), e->device.ports.size());
    return static_cast<int>(e->device.ports.size());
}

bool AndroidDeviceDouble::serial_for_location(std::uint32_t location, std::string& serial) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::int64_t now = monotonic_ms();
    for (auto& [id, entry] : devices_) {
        if (!entry.present || entry.appears_at > now || entry.device.ports.empty() || entry.device.ports.size() > 6)
            continue;
        std::uint32_t here = static_cast<std::uint32_t>(entry.device.bus) << 24;
        for (std::size_t i = 0; i < entry.device.ports.size(); ++i)
            here |= static_cast<std::uint32_t>(entry.device.ports[i] & 0x0F) << (20 - 4 * i);
        if (here != location || entry.device.serial.empty()) continue;
        serial = entry.device.serial;
        return true;
    }
    return false;
}

int AndroidDeviceDouble::open(usb_device device, usb_handle& handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    handle = 0;
    Entry* e = entry(device);
    if (e == nullptr || !e->present) return LIBUSB_ERROR_NO_DEVICE;
    if (e->device.open_result != 0) return e->device.open_result;
    handle = next_handle_++;
    handles_[handle] = Handle{static_cast<int>(device)};
    ++open_count;
    return 0;
}

usb_handle AndroidDeviceDouble::open_by_ids(std::uint16_t vendor_id, std::uint16_t product_id) {
    std::vector<usb_device> devices;
    get_device_list(devices);
    for (usb_device device : devices) {
        usb_device_descriptor descriptor;
        if (get_device_descriptor(device, descriptor) != 0) continue;
        if (descriptor.vendor_id != vendor_id || descriptor.product_id != product_id) continue;
        usb_handle handle = 0;
        if (open(device, handle) == 0) return handle;
        return 0;
    }
    return 0;
}

void AndroidDeviceDouble::close(usb_handle handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (handles_.erase(handle) > 0) ++close_count;
}

usb_device AndroidDeviceDouble::handle_device(usb_handle handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = handles_.find(handle);
    return found == handles_.end() ? 0 : static_cast<usb_device>(found->second.device);
}

int AndroidDeviceDouble::claim_interface(usb_handle handle, int) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = handles_.find(handle);
    if (found == handles_.end()) return LIBUSB_ERROR_NO_DEVICE;
    Entry* e = entry(static_cast<usb_device>(found->second.device));
    if (e->device.claim_result != 0) return e->device.claim_result;
    ++claims;
    return 0;
}

int AndroidDeviceDouble::release_interface(usb_handle, int) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++releases;
    return 0;
}

void AndroidDeviceDouble::make_accessory_from(const Entry& phone) {
    DoubleDevice accessory = android_accessory(phone.device.serial, phone.device.bus,
                                               phone.device.comeback_ports.empty() ? phone.device.ports
                                                                                   : phone.device.comeback_ports);
    Entry entry;
    if (link_fd_ >= 0) {
        accessory.link_fd = link_fd_;
    } else if (phone.device.link_fd >= 0) {
        accessory.link_fd = phone.device.link_fd;  // a restarted accessory keeps its link
    } else {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            accessory.link_fd = pair[0];
            entry.owns_link = true;
            if (companion_fd_ >= 0) ::close(companion_fd_);
            companion_fd_ = pair[1];
        }
    }
    entry.device = std::move(accessory);
    entry.appears_at = monotonic_ms() + reenumerate_ms;
    devices_[next_id_++] = std::move(entry);
}

int AndroidDeviceDouble::control_transfer(usb_handle handle, std::uint8_t request_type, std::uint8_t request,
                                          std::uint16_t, std::uint16_t index, std::uint8_t* data,
                                          std::uint16_t length, unsigned) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = handles_.find(handle);
    if (found == handles_.end()) return LIBUSB_ERROR_NO_DEVICE;
    Entry* e = entry(static_cast<usb_device>(found->second.device));
    if (e == nullptr || !e->present) return LIBUSB_ERROR_NO_DEVICE;
    if (!e->device.answers_aoa) return LIBUSB_ERROR_PIPE;
    if (request_type == 0xC0 && request == 51) {
        int moved = e->device.protocol_bytes < length ? e->device.protocol_bytes : length;
        if (moved < 0) return moved;
        std::uint8_t version[2] = {static_cast<std::uint8_t>(e->device.protocol_version),
                                   static_cast<std::uint8_t>(e->device.protocol_version >> 8)};
        std::memcpy(data, version, static_cast<std::size_t>(moved));
        return moved;
    }
    if (request_type == 0x40 && request == 52) {
        aoa_strings.emplace_back(index, std::string(reinterpret_cast<const char*>(data), length));
        return e->device.string_result.value_or(length);
    }
    if (request_type == 0x40 && request == 53) {
        ++start_requests;
        if (e->device.start_result != 0 && e->device.start_result != LIBUSB_ERROR_NO_DEVICE)
            return e->device.start_result;
        e->present = false;
        if (e->device.comes_back) make_accessory_from(*e);
        if (e->owns_link) e->owns_link = false;  // the link now belongs to the device that came back
        return e->device.start_result;
    }
    return LIBUSB_ERROR_PIPE;
}

int AndroidDeviceDouble::bulk_transfer(usb_handle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
                                       int* transferred, unsigned timeout_ms) {
    *transferred = 0;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = handles_.find(handle);
        if (found == handles_.end()) return LIBUSB_ERROR_NO_DEVICE;
        Entry* e = entry(static_cast<usb_device>(found->second.device));
        if (e == nullptr || !e->present) return LIBUSB_ERROR_NO_DEVICE;
        if (e->device.link_fd < 0) {
            // An ordinary phone: its MTP endpoints answer GetDeviceInfo.
            if (!(endpoint & 0x80)) {
                if (length == 12 && data[6] == 0x01 && data[7] == 0x10 && !e->device.mtp_model.empty()) {
                    e->mtp_pending = device_info(e->device.mtp_manufacturer, e->device.mtp_model);
                    std::vector<std::uint8_t> response = {12, 0, 0, 0, 3, 0, 0x01, 0x20, 1, 0, 0, 0};
                    e->mtp_pending.insert(e->mtp_pending.end(), response.begin(), response.end());
                }
                *transferred = length;
                return 0;
            }
            if (e->mtp_pending.empty()) return LIBUSB_ERROR_TIMEOUT;
            // The data phase and the response come as separate transfers.
            std::uint32_t container = e->mtp_pending[0] | (std::uint32_t{e->mtp_pending[1]} << 8);
            std::size_t take = std::min<std::size_t>({static_cast<std::size_t>(length), container, e->mtp_pending.size()});
            std::memcpy(data, e->mtp_pending.data(), take);
            e->mtp_pending.erase(e->mtp_pending.begin(), e->mtp_pending.begin() + static_cast<long>(take));
            *transferred = static_cast<int>(take);
            return 0;
        }
        fd = e->device.link_fd;
    }
    const bool in = (endpoint & 0x80) != 0;
    if (!in && bulk_out_fails.load()) return LIBUSB_ERROR_PIPE;
    auto move = [&] {
        return in ? ::recv(fd, data, static_cast<std::size_t>(length), MSG_DONTWAIT)
                  : ::send(fd, data, static_cast<std::size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    ssize_t n = move();
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Nothing to move yet: wait like a bulk transfer with its time-out.
        // Like libusb's synchronous transfers, a signal does not cut the wait short.
        std::int64_t deadline = monotonic_ms() + timeout_ms;
        int ready;
        for (;;) {
            pollfd entry{fd, static_cast<short>(in ? POLLIN : POLLOUT), 0};
            std::int64_t left = deadline - monotonic_ms();
            ready = ::poll(&entry, 1, static_cast<int>(left > 0 ? left : 0));
            if (ready >= 0 || errno != EINTR) break;
        }
        if (ready < 0) return LIBUSB_ERROR_IO;
        if (ready == 0) return LIBUSB_ERROR_TIMEOUT;
        n = move();
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return LIBUSB_ERROR_TIMEOUT;
    if (n <= 0) return LIBUSB_ERROR_NO_DEVICE;  // the companion's end is gone: the device left
    *transferred = static_cast<int>(n);
    return 0;
}

}  // namespace tandril::usb_agent::device_double
