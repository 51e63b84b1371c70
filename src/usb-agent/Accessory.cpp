#include "usb-agent/Accessory.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "usb-agent/Runtime.h"

namespace tandril::usb_agent {
namespace {

void sleep_ms(std::int64_t ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

const char* transfer_error(usb_backend& usb, int result, const char* positive) {
    return result < 0 ? usb.error_name(result) : positive;
}

// C.2 to C.7 on an opened handle; the handle is closed in every case.
int aoa_switch(usb_backend& usb, usb_handle handle, const device_path_info& path) {
    usb_device_descriptor descriptor;
    usb.get_device_descriptor(usb.handle_device(handle), descriptor);
    std::uint8_t version_bytes[2] = {0, 0};
    int result = usb.control_transfer(handle, 0xC0, 51, 0, 0, version_bytes, 2, 1000);
    if (result != 2) {
        std::fprintf(stderr, "GET_PROTOCOL failed: %s (%d)\n", transfer_error(usb, result, "short transfer"), result);
        status_line("QVUSB error accessory-unsupported\n");
        usb.close(handle);
        return -1;
    }
    unsigned version = version_bytes[0] | (unsigned{version_bytes[1]} << 8);
    std::printf("%04x:%04x supports AOA protocol %u on bus %u\n", descriptor.vendor_id, descriptor.product_id, version,
                unsigned{path.bus});
    if (version == 0) {
        usb.close(handle);
        return -1;
    }
    static const struct {
        std::uint16_t index;
        const char* text;
    } strings[] = {{0, "Corvane"}, {1, "MacHost"}, {2, "Tandril wired transport"}, {3, "1.0"}, {5, "corvane-usb-1"}};
    for (const auto& entry : strings) {
        result = send_string(usb, handle, entry.index, entry.text);
        if (result == -2) {
            usb.close(handle);
            return -1;
        }
        if (result != 0) {
            std::fprintf(stderr, "SEND_STRING[%u] failed: %s (%d)\n", unsigned{entry.index},
                         transfer_error(usb, result, "short transfer"), result);
            usb.close(handle);
            return -1;
        }
    }
    std::printf("Sending START_ACCESSORY; USB and ADB may disconnect temporarily.\n");
    std::fflush(stdout);
    result = usb.control_transfer(handle, 0x40, 53, 0, 0, nullptr, 0, 1000);
    usb.close(handle);
    if (result == 0 || result == LIBUSB_ERROR_NO_DEVICE) return 0;
    std::fprintf(stderr, "START_ACCESSORY failed: %s (%d)\n", transfer_error(usb, result, "unexpected response"),
                 result);
    return -1;
}

}  // namespace

bool usb_open_blocked(int result) { return result == LIBUSB_ERROR_BUSY || result == LIBUSB_ERROR_ACCESS; }
bool usb_open_busy(int result) { return result == LIBUSB_ERROR_BUSY; }

const char* usb_open_blocked_message(int result) {
    if (result == LIBUSB_ERROR_BUSY) return "QVUSB error accessory-busy";
    if (result == LIBUSB_ERROR_ACCESS) return "QVUSB error accessory-access-denied";
    return nullptr;
}

void report_usb_open_blocked(int result) {
    const char* message = usb_open_blocked_message(result);
    if (message != nullptr) status_line("%s\n", message);
}

bool should_negotiate_stream(int open_result, bool is_accessory) { return open_result == 0 && !is_accessory; }
bool allow_switch_fallback(bool switch_requested, int presence) { return switch_requested && presence == 0; }

usb_handle open_stream_target(usb_backend& usb, const char* device_id, std::uint16_t* product_id,
                              bool* already_accessory) {
    if (already_accessory != nullptr) *already_accessory = false;
    std::vector<usb_device> devices;
    if (usb.get_device_list(devices) != 0) return 0;
    int count = 0;
    usb_device chosen = 0;
    bool chosen_accessory = false;
    std::uint16_t chosen_product = 0;
    for (usb_device device : devices) {
        usb_device_descriptor descriptor;
        if (usb.get_device_descriptor(device, descriptor) != 0) continue;
        bool accessory = is_aoa_descriptor(descriptor);
        if (!accessory && !android_candidate(usb, device)) continue;
        if (device_id != nullptr) {
            char id[33];
            if (!stable_device_id(usb, device, id) || std::strcmp(id, device_id) != 0) continue;
        }
        ++count;
        chosen = device;
        chosen_accessory = accessory;
        chosen_product = descriptor.product_id;
    }
    usb_handle handle = 0;
    int opened = LIBUSB_ERROR_NOT_FOUND;
    if (count != 1) {
        status_line("QVUSB error expected-one-device found=%d\n", count);
    } else {
        opened = usb.open(chosen, handle);
        if (usb_open_blocked(opened)) {
            report_usb_open_blocked(opened);
        } else if (opened != 0) {
            status_line("QVUSB error %s-open-failed reason=%s\n", chosen_accessory ? "accessory" : "candidate",
                        usb.error_name(opened));
        }
    }
    usb.free_device_list(devices);
    if (opened != 0) return 0;
    if (product_id != nullptr) *product_id = chosen_product;
    if (chosen_accessory) {
        if (already_accessory != nullptr) *already_accessory = true;
        return handle;
    }
    return start_open_accessory(usb, handle, product_id);
}

usb_handle open_existing_accessory(usb_backend& usb, const char* device_id) {
    std::vector<usb_device> devices;
    if (usb.get_device_list(devices) != 0) return 0;
    usb_handle handle = 0;
    for (usb_device device : devices) {
        usb_device_descriptor descriptor;
        if (usb.get_device_descriptor(device, descriptor) != 0 || !is_aoa_descriptor(descriptor)) continue;
        char id[33];
        if (!stable_device_id(usb, device, id) || std::strcmp(id, device_id) != 0) continue;
        if (usb.open(device, handle) == 0) break;
        handle = 0;
    }
    usb.free_device_list(devices);
    return handle;
}

usb_handle start_open_accessory(usb_backend& usb, usb_handle handle, std::uint16_t* product_id) {
    device_path_info path;
    if (device_path(usb, usb.handle_device(handle), path) != 0) {
        std::fprintf(stderr, "Could not identify USB port path\n");
        usb.close(handle);
        return 0;
    }
    if (aoa_request_start(usb, handle, path) != 0) return 0;
    return aoa_await(usb, path, product_id);
}

int aoa_request_start(usb_backend& usb, usb_handle handle, const device_path_info& path) {
    return aoa_switch(usb, handle, path);
}

int send_string(usb_backend& usb, usb_handle handle, std::uint16_t index, const char* text) {
    std::size_t length = std::strlen(text);
    if (length > 255) return -2;
    std::uint8_t data[256];
    std::memcpy(data, text, length + 1);
    int result = usb.control_transfer(handle, 0x40, 52, 0, index, data, static_cast<std::uint16_t>(length + 1), 1000);
    if (result < 0) return result;
    return result == static_cast<int>(length + 1) ? 0 : -1;
}

usb_handle aoa_await(usb_backend& usb, const device_path_info& path, std::uint16_t* product_id) {
    std::int64_t deadline = monotonic_ms() + aoa_await_ms;
    for (;;) {
        if (stopping.load() != 0 || monotonic_ms() >= deadline) {
            std::fprintf(stderr, "No Google AOA VID/PID on the original USB port after 10 seconds\n");
            return 0;
        }
        report_alive();
        int open_error = 0;
        usb_handle handle = open_aoa(usb, &path, product_id, &open_error);
        if (handle != 0) return handle;
        if (usb_open_blocked(open_error)) return 0;
        sleep_ms(aoa_poll_ms);
    }
}

usb_handle open_aoa(usb_backend& usb, const device_path_info* path, std::uint16_t* product_id, int* open_error) {
    if (open_error != nullptr) *open_error = 0;
    std::vector<usb_device> devices;
    if (usb.get_device_list(devices) != 0) return 0;
    usb_handle handle = 0;
    for (usb_device device : devices) {
        usb_device_descriptor descriptor;
        if (usb.get_device_descriptor(device, descriptor) != 0 || !is_aoa_descriptor(descriptor)) continue;
        if (path != nullptr) {
            device_path_info here;
            if (device_path(usb, device, here) != 0 || !same_path(here, *path)) continue;
        }
        int result = usb.open(device, handle);
        if (result == 0) {
            if (product_id != nullptr) *product_id = descriptor.product_id;
            break;
        }
        handle = 0;
        if (usb_open_blocked(result)) {
            if (open_error != nullptr) *open_error = result;
            report_usb_open_blocked(result);
            break;
        }
        std::fprintf(stderr, "AOA %04x:%04x found but cannot open: %s\n", 0x18d1, descriptor.product_id,
                     usb.error_name(result));
    }
    usb.free_device_list(devices);
    return handle;
}

int aoa_presence(usb_backend& usb) {
    std::vector<usb_device> devices;
    if (usb.get_device_list(devices) != 0) return -1;
    int present = 0;
    for (usb_device device : devices) {
        usb_device_descriptor descriptor;
        if (usb.get_device_descriptor(device, descriptor) == 0 && is_aoa_descriptor(descriptor)) {
            present = 1;
            break;
        }
    }
    usb.free_device_list(devices);
    return present;
}

usb_handle start_accessory(usb_backend& usb, std::uint16_t vendor_id, std::uint16_t product_id,
                           std::uint16_t* accessory_product_id) {
    usb_handle handle = usb.open_by_ids(vendor_id, product_id);
    if (handle == 0) {
        std::fprintf(stderr, "Could not open %04x:%04x (absent or access denied)\n", vendor_id, product_id);
        return 0;
    }
    return start_open_accessory(usb, handle, accessory_product_id);
}

int bulk_endpoints(usb_backend& usb, usb_handle handle, int* interface_number, std::uint8_t* in_endpoint,
                   std::uint8_t* out_endpoint) {
    usb_device device = usb.handle_device(handle);
    usb_config config;
    if (usb.get_active_config(device, config) != 0) {
        int result = usb.set_configuration(handle, 1);
        if (result != 0 && result != LIBUSB_ERROR_BUSY) {
            std::fprintf(stderr, "SET_CONFIGURATION(1): %s\n", usb.error_name(result));
            return result;
        }
        result = usb.get_active_config(device, config);
        if (result != 0) {
            std::fprintf(stderr, "Read active USB configuration: %s\n", usb.error_name(result));
            return result;
        }
    }
    std::uint8_t in = 0, out = 0;
    for (const usb_interface& interface : config.interfaces) {
        for (const usb_alt_setting& alt : interface.alt_settings) {
            if (alt.interface_number != 0 || alt.alternate_setting != 0) continue;
            for (const usb_endpoint& endpoint : alt.endpoints) {
                if ((endpoint.attributes & 0x03) != 2) continue;
                if (endpoint.address & 0x80) in = endpoint.address;
                else out = endpoint.address;
            }
        }
    }
    *interface_number = 0;
    *in_endpoint = in;
    *out_endpoint = out;
    if (in != 0 && out != 0) return 0;
    std::fprintf(stderr, "AOA interface 0 lacks bulk IN/OUT endpoints\n");
    return LIBUSB_ERROR_NOT_FOUND;
}

int restart_accessory(stream_session* session) {
    status_line("QVUSB diagnostic accessory-restart\n");
    if (session->device == 0 || session->usb_context == nullptr) return -1;
    usb_backend& usb = *session->usb_context;
    device_path_info path;
    if (device_path(usb, usb.handle_device(session->device), path) != 0) return -1;
    usb_handle old = session->device;
    if (session->interface >= 0) usb.release_interface(old, session->interface);
    session->device = 0;
    session->interface = -1;
    if (aoa_switch(usb, old, path) != 0) return -1;
    sleep_ms(aoa_restart_pause_ms);
    std::uint16_t product = 0;
    usb_handle fresh = aoa_await(usb, path, &product);
    if (fresh == 0) return -1;
    int interface_number = 0;
    if (bulk_endpoints(usb, fresh, &interface_number, &session->in_endpoint, &session->out_endpoint) != 0 ||
        usb.claim_interface(fresh, interface_number) != 0) {
        usb.close(fresh);
        return -1;
    }
    session->device = fresh;
    session->interface = interface_number;
    return 0;
}

}  // namespace tandril::usb_agent
