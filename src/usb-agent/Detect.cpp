#include "usb-agent/Detect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "platform/crypto/Crypto.h"
#include "usb-agent/Runtime.h"

namespace tandril::usb_agent {
namespace {

bool mtp_char(unsigned unit) {
    return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z') || (unit >= '0' && unit <= '9') ||
           unit == ' ' || unit == '(' || unit == ')' || unit == '-' || unit == '.' || unit == '_';
}

void mtp_debug(const char* format, int a, int b = 0) {
    if (std::getenv("CORVANE_MTP_DEBUG") == nullptr) return;
    std::fprintf(stderr, format, a, b);
    std::fputc('\n', stderr);
}

}  // namespace

bool is_aoa_descriptor(const usb_device_descriptor& descriptor) {
    return descriptor.vendor_id == 0x18D1 && (descriptor.product_id == 0x2D00 || descriptor.product_id == 0x2D01);
}

int interface_kind(std::uint8_t interface_class, std::uint8_t subclass, std::uint8_t protocol) {
    if (interface_class == 0x06 && subclass == 0x01 && protocol == 0x01) return 1;
    if (interface_class == 0xFF) {
        if (subclass == 0x42 && protocol == 0x01) return 1;
        if (subclass == 0xFF) return 1;
        return 0;
    }
    if (interface_class == 0x02 || interface_class == 0x0A || interface_class == 0xE0) return 0;
    return -1;
}

bool android_vendor(std::uint16_t vendor_id) {
    static const std::uint16_t vendors[] = {0x04E8, 0x18D1, 0x22B8, 0x2717, 0x2A70, 0x22D9, 0x2D95, 0x12D1,
                                            0x1004, 0x0FCE, 0x0BB4, 0x17EF, 0x0B05, 0x19D2, 0x2B0E, 0x2AE5,
                                            0x1EBF, 0x29A9, 0x0489, 0x0E8D, 0x1BBB, 0x2916, 0x05C6};
    for (std::uint16_t vendor : vendors)
        if (vendor == vendor_id) return true;
    return false;
}

int android_interfaces(usb_backend& usb, usb_device device) {
    usb_config config;
    if (usb.get_active_config(device, config) != 0 && usb.get_config(device, 0, config) != 0) return 0;
    bool android = false;
    for (const usb_interface& interface : config.interfaces) {
        int verdict = 0;
        for (const usb_alt_setting& alt : interface.alt_settings) {
            verdict = interface_kind(alt.interface_class, alt.interface_subclass, alt.interface_protocol);
            if (verdict != 0) break;
        }
        if (verdict == -1) return -1;
        if (verdict == 1) android = true;
    }
    return android ? 1 : 0;
}

bool android_candidate(usb_backend& usb, usb_device device) {
    usb_device_descriptor descriptor;
    if (usb.get_device_descriptor(device, descriptor) != 0 || descriptor.device_class == 9) return false;
    int verdict = android_interfaces(usb, device);
    if (verdict == 1) return true;
    if (verdict == -1) return false;
    return android_vendor(descriptor.vendor_id);
}

int device_path(usb_backend& usb, usb_device device, device_path_info& path) {
    path = device_path_info{};
    path.bus = usb.get_bus_number(device);
    int count = usb.get_port_numbers(device, path.ports, 8);
    if (count < 0) return count;
    path.depth = count;
    return 0;
}

bool path_location_id(const device_path_info& path, std::uint32_t& location) {
    if (path.depth < 1 || path.depth > 6) return false;
    std::uint32_t value = static_cast<std::uint32_t>(path.bus) << 24;
    for (int i = 0; i < path.depth; ++i) {
        if (path.ports[i] < 1 || path.ports[i] > 15) return false;
        value |= static_cast<std::uint32_t>(path.ports[i]) << (20 - 4 * i);
    }
    location = value;
    return true;
}

bool same_path(const device_path_info& a, const device_path_info& b) {
    if (a.bus != b.bus || a.depth != b.depth) return false;
    return std::memcmp(a.ports, b.ports, static_cast<std::size_t>(a.depth)) == 0;
}

bool stable_device_id(usb_backend& usb, usb_device device, char id[33]) {
    device_path_info path;
    std::uint32_t location = 0;
    if (device_path(usb, device, path) != 0 || !path_location_id(path, location)) return false;
    std::string serial;
    if (!usb.serial_for_location(location, serial)) return false;
    std::size_t length = ::strnlen(serial.data(), serial.size());
    bool usable = length > 0 && length <= 255;
    if (usable) {
        crypto::Digest digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(serial.data()), length));
        static const char hex[] = "0123456789abcdef";
        for (int i = 0; i < 16; ++i) {
            id[2 * i] = hex[digest[i] >> 4];
            id[2 * i + 1] = hex[digest[i] & 0x0F];
        }
        id[32] = '\0';
        wipe_bytes(digest.data(), digest.size());
    }
    wipe_bytes(serial.data(), serial.size());
    return usable;
}

void mtp_string(mtp_cursor& cursor, char* out, std::size_t size) {
    std::size_t kept = 0;
    if (size > 0) out[0] = '\0';
    if (cursor.position >= cursor.length) {
        cursor.position = cursor.length + 1;
        return;
    }
    unsigned count = cursor.data[cursor.position++];
    for (unsigned i = 0; i < count; ++i) {
        if (cursor.length - cursor.position < 2) {
            cursor.position = cursor.length + 1;
            break;
        }
        unsigned unit = cursor.data[cursor.position] | (unsigned{cursor.data[cursor.position + 1]} << 8);
        cursor.position += 2;
        if (unit == 0 || !mtp_char(unit)) continue;
        if (size > 0 && kept < size - 1) out[kept++] = static_cast<char>(unit);
    }
    if (size > 0) out[kept] = '\0';
}

void mtp_skip_array(mtp_cursor& cursor) {
    if (cursor.position > cursor.length || cursor.length - cursor.position < 4) {
        cursor.position = cursor.length + 1;
        return;
    }
    const std::uint8_t* p = cursor.data + cursor.position;
    std::uint32_t count = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    cursor.position += 4;
    if (count > 4096) {
        cursor.position = cursor.length + 1;
        return;
    }
    std::size_t bytes = std::size_t{count} * 2;
    if (cursor.length - cursor.position < bytes) {
        cursor.position = cursor.length + 1;
        return;
    }
    cursor.position += bytes;
}

bool mtp_parse_device_info(const std::uint8_t* data, std::size_t received, char* manufacturer,
                           std::size_t manufacturer_size, char* model, std::size_t model_size) {
    if (manufacturer_size > 0) manufacturer[0] = '\0';
    if (model_size > 0) model[0] = '\0';
    if (received < 12 || data[4] != 2 || data[6] != 0x01 || data[7] != 0x10) return false;
    std::uint32_t container = data[0] | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16) |
                              (std::uint32_t{data[3]} << 24);
    std::size_t usable = container != 0 && container <= received ? container : received;
    mtp_cursor cursor{data, usable, 20};
    bool ok = usable >= 20;
    if (ok) {
        char scratch[128];
        mtp_string(cursor, scratch, sizeof scratch);
        cursor.position += 2;
        for (int i = 0; i < 5 && cursor.position <= cursor.length; ++i) mtp_skip_array(cursor);
        mtp_string(cursor, manufacturer, manufacturer_size);
        mtp_string(cursor, model, model_size);
        ok = cursor.position <= cursor.length && model[0] != '\0';
    }
    if (!ok) {
        if (manufacturer_size > 0) manufacturer[0] = '\0';
        if (model_size > 0) model[0] = '\0';
    }
    return ok;
}

bool mtp_model(usb_backend& usb, usb_device device, char* manufacturer, std::size_t manufacturer_size, char* model,
               std::size_t model_size) {
    if (manufacturer_size > 0) manufacturer[0] = '\0';
    if (model_size > 0) model[0] = '\0';
    usb_config config;
    if (usb.get_active_config(device, config) != 0) return false;
    const usb_alt_setting* chosen = nullptr;
    std::uint8_t in = 0, out = 0;
    for (const usb_interface& interface : config.interfaces) {
        for (const usb_alt_setting& alt : interface.alt_settings) {
            bool mtp = alt.interface_class == 0x06 && alt.interface_subclass == 0x01 && alt.interface_protocol == 0x01;
            bool vendor = alt.interface_class == 0xFF && alt.interface_subclass == 0xFF && alt.endpoints.size() == 3;
            if (!mtp && !vendor) continue;
            std::uint8_t found_in = 0, found_out = 0;
            for (const usb_endpoint& endpoint : alt.endpoints) {
                if ((endpoint.attributes & 0x03) != 2) continue;
                if (endpoint.address & 0x80) found_in = endpoint.address;
                else found_out = endpoint.address;
            }
            if (found_in != 0 && found_out != 0) {
                chosen = &alt;
                in = found_in;
                out = found_out;
                break;
            }
        }
        if (chosen != nullptr) break;
    }
    if (chosen == nullptr) {
        mtp_debug("mtp: no interface", 0);
        return false;
    }
    usb_handle handle = 0;
    int opened = usb.open(device, handle);
    if (opened != 0) {
        mtp_debug("mtp: open %d", opened);
        return false;
    }
    int interface_number = chosen->interface_number;
    int claim = usb.claim_interface(handle, interface_number);
    mtp_debug("mtp: interface %d claim %d", interface_number, claim);
    if (claim != 0) {
        usb.close(handle);
        return false;
    }
    bool ok = false;
    std::uint8_t command[12] = {12, 0, 0, 0, 1, 0, 0x01, 0x10, 1, 0, 0, 0};
    int written = 0;
    int result = usb.bulk_transfer(handle, out, command, 12, &written, 500);
    if (result == 0 && written == 12) {
        static thread_local std::uint8_t data[8192];
        std::size_t received = 0;
        for (;;) {
            int got = 0;
            result = usb.bulk_transfer(handle, in, data + received, static_cast<int>(sizeof data - received), &got, 500);
            if (got > 0) received += static_cast<std::size_t>(got);
            if (result != 0 || got <= 0 || received >= sizeof data) break;
            if (received >= 12) {
                std::uint32_t length = data[0] | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16) |
                                       (std::uint32_t{data[3]} << 24);
                if (length != 0 && received >= length) break;
            }
        }
        std::uint8_t response[64];
        int ignored = 0;
        usb.bulk_transfer(handle, in, response, sizeof response, &ignored, 500);
        ok = mtp_parse_device_info(data, received, manufacturer, manufacturer_size, model, model_size);
    }
    usb.release_interface(handle, interface_number);
    usb.close(handle);
    return ok;
}

int detect_candidates(usb_backend& usb) {
    std::vector<usb_device> devices;
    if (usb.get_device_list(devices) != 0) return 1;
    std::string line = "{\"version\":2,\"devices\":[";
    int accessories = 0, others = 0;
    for (usb_device device : devices) {
        usb_device_descriptor descriptor;
        if (usb.get_device_descriptor(device, descriptor) != 0) continue;
        bool accessory = is_aoa_descriptor(descriptor);
        if (!accessory && !android_candidate(usb, device)) continue;
        if (accessories + others > 0) line += ',';
        (accessory ? accessories : others) += 1;
        char id[33];
        line += "{\"id\":";
        if (stable_device_id(usb, device, id)) {
            line += '"';
            line += id;
            line += '"';
        } else {
            line += "null";
        }
        line += accessory ? ",\"accessory\":true" : ",\"accessory\":false";
        std::uint8_t ports[7];
        int depth = usb.get_port_numbers(device, ports, 7);
        if (depth >= 1 && depth <= 6) {
            std::uint32_t location = static_cast<std::uint32_t>(usb.get_bus_number(device)) << 24;
            for (int i = 0; i < depth; ++i) location |= static_cast<std::uint32_t>(ports[i] & 0x0F) << (20 - 4 * i);
            line += ",\"location\":" + std::to_string(location);
        }
        if (!accessory) {
            char manufacturer[48], model[48];
            if (mtp_model(usb, device, manufacturer, sizeof manufacturer, model, sizeof model)) {
                line += ",\"manufacturer\":\"";
                line += manufacturer;
                line += "\",\"model\":\"";
                line += model;
                line += '"';
            }
        }
        line += '}';
    }
    usb.free_device_list(devices);
    line += "],\"candidateCount\":" + std::to_string(accessories + others) +
            ",\"accessoryCount\":" + std::to_string(accessories) +
            ",\"negotiationCandidateCount\":" + std::to_string(others) + "}\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace tandril::usb_agent
