#include "usb-agent/Legacy.h"

#include <cstdio>
#include <cstring>

#include "usb-agent/Accessory.h"
#include "usb-agent/Bootstrap.h"
#include "usb-agent/Detect.h"
#include "usb-agent/Listen.h"
#include "usb-agent/Runtime.h"

namespace tandril::usb_agent {

int echo_test(usb_backend& usb, usb_handle handle, std::uint16_t product_id) {
    int interface_number = 0;
    std::uint8_t in = 0, out = 0;
    if (bulk_endpoints(usb, handle, &interface_number, &in, &out) != 0) return 1;
    std::printf("AOA %04x:%04x interface %d bulk OUT 0x%02x IN 0x%02x\n", 0x18d1, product_id, interface_number, out, in);
    std::fflush(stdout);
    int claim = usb.claim_interface(handle, interface_number);
    if (claim != 0) {
        std::fprintf(stderr, "Claim interface %d: %s\n", interface_number, usb.error_name(claim));
        return 1;
    }
    std::uint8_t record[32];
    std::memcpy(record, "QVUSBECHO", 9);
    std::int64_t now = monotonic_ms();
    for (int i = 0; i < 8; ++i) record[9 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(now) >> (8 * i));
    for (int i = 17; i < 32; ++i) record[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    int written = 0;
    int result = usb.bulk_transfer(handle, out, record, 32, &written, 2000);
    if (result != 0 || written != 32) {
        std::fprintf(stderr, "Bulk OUT failed: %s, %d/%d bytes\n", usb.error_name(result), written, 32);
        usb.release_interface(handle, interface_number);
        return 1;
    }
    std::printf("Bulk OUT: %d bytes sent; waiting for companion echo...\n", 32);
    std::fflush(stdout);
    std::uint8_t back[32];
    int received = 0;
    std::int64_t deadline = monotonic_ms() + 20000;
    while (received < 32 && monotonic_ms() < deadline) {
        int got = 0;
        result = usb.bulk_transfer(handle, in, back + received, 32 - received, &got, 1000);
        if (got > 0) received += got;
        if (result != 0 && result != LIBUSB_ERROR_TIMEOUT) {
            std::fprintf(stderr, "Bulk IN failed: %s\n", usb.error_name(result));
            break;
        }
    }
    usb.release_interface(handle, interface_number);
    if (received == 32 && std::memcmp(back, record, 32) == 0) {
        std::printf("PASS: 32-byte round-trip echo through Android accessory app; no ADB used.\n");
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr,
                 "Echo failed: received %d/%d matching bytes. Android app may not have opened the accessory.\n",
                 received, 32);
    return 1;
}

int legacy_command(usb_backend& usb, const char* command, std::uint16_t vendor_id, std::uint16_t product_id) {
    int started = usb.init();
    if (started != 0) {
        std::fprintf(stderr, "libusb_init: %s\n", usb.error_name(started));
        return 1;
    }
    bool is_switch = std::strcmp(command, "switch") == 0;
    bool is_connect = std::strcmp(command, "connect") == 0;
    std::uint16_t accessory_product = 0;
    usb_handle handle = 0;
    if (is_switch) {
        handle = open_aoa(usb, nullptr, &accessory_product, nullptr);
        if (handle == 0 && aoa_presence(usb) != 0) {
            std::fprintf(stderr, "AOA presence cannot be ruled out; refusing another mode switch\n");
            usb.exit();
            return 1;
        }
    }
    if (handle == 0) {
        if (is_connect) handle = open_aoa(usb, nullptr, &accessory_product, nullptr);
        else handle = start_accessory(usb, vendor_id, product_id, &accessory_product);
    }
    if (handle == 0) {
        if (is_connect) std::fprintf(stderr, "No AOA device 18d1:2d00/2d01 available\n");
        usb.exit();
        return 1;
    }
    int result = 0;
    if (is_switch) {
        std::printf("AOA %04x:%04x ready; no bulk command sent.\n", 0x18d1, accessory_product);
        std::fflush(stdout);
    } else {
        result = echo_test(usb, handle, accessory_product);
    }
    usb.close(handle);
    usb.exit();
    return result;
}

bool route_diagnostic_test() {
    const std::uint8_t valid[8] = {'Q', 'V', 'U', '1', 1, 1, 0, 0};
    int passed = 0;
    auto check = [&passed](bool ok) {
        if (ok) ++passed;
        return ok;
    };
    auto code_is = [](const char* code, const char* expected) {
        if (code == nullptr || expected == nullptr) return code == expected;
        return std::strcmp(code, expected) == 0;
    };
    if (!check(code_is(route_failure_code(valid, 8, 0, false, false, 1), nullptr))) return false;
    if (!check(code_is(route_failure_code(valid, 0, 0, false, true, 1), "route-cancelled"))) return false;
    if (!check(code_is(route_failure_code(valid, 0, -7, true, false, 1), "route-expired"))) return false;
    if (!check(code_is(route_failure_code(valid, 0, -4, false, false, 1), "route-read-failed"))) return false;
    if (!check(code_is(route_failure_code(valid, 8, -1, false, false, 1), "route-read-failed"))) return false;
    if (!check(code_is(route_failure_code(valid, 3, -7, false, false, 1), "route-incomplete"))) return false;
    const struct {
        int byte;
        const char* code;
    } flips[] = {{0, "route-unexpected-data"}, {4, "route-invalid-version"}, {5, "route-mode-mismatch"},
                 {7, "route-invalid-reserved"}};
    for (const auto& flip : flips) {
        std::uint8_t mutated[8];
        std::memcpy(mutated, valid, 8);
        mutated[flip.byte] ^= 0x02;
        if (!check(code_is(route_failure_code(mutated, 8, 0, false, false, 1), flip.code))) return false;
    }
    const std::uint8_t framed[8] = {0, 0, 1, 0, 1, 1, 0, 0};
    if (!check(route_has_secure_frame_shape(framed, 8))) return false;
    if (!check(!route_has_secure_frame_shape(framed, 7))) return false;
    if (!check(code_is(route_failure_code(framed, 8, 0, false, false, 1), "route-framed-data"))) return false;
    if (!check(!route_has_magic(framed, 8))) return false;
    if (!check(!route_has_secure_frame_shape(valid, 8))) return false;
    std::printf("USB route diagnostic checks passed: %d (no endpoint opened)\n", passed);
    return true;
}

bool fresh_scanner_test() {
    std::uint8_t mac[16] = {1}, android[16] = {2};
    std::uint8_t header[48];
    fresh_header(header, 4, 2, 1, 0, mac, android);
    int passed = 0;
    for (int n = 0; n <= 47; ++n) {
        fresh_scanner scanner{};
        for (int i = 0; i < n; ++i)
            if (fresh_scan_byte(&scanner, 'x') != 0) return false;
        for (int i = 0; i < 48; ++i) {
            int result = fresh_scan_byte(&scanner, header[i]);
            if (i < 47 && (result != 0 || scanner.filled > 47)) return false;
            if (i == 47 && result != 1) return false;
        }
        if (scanner.discarded != static_cast<std::uint32_t>(n) || std::memcmp(scanner.buffer, header, 48) != 0)
            return false;
        ++passed;
    }
    fresh_scanner limit{};
    limit.discarded = fresh_discard_limit - 1;
    if (fresh_scan_byte(&limit, 'x') != 0 || fresh_scan_byte(&limit, 'x') != -1) return false;
    ++passed;
    std::printf("USB fresh scanner checks passed: %d (no endpoint opened)\n", passed);
    return passed == 49;
}

bool scanner_test() {
    const std::uint8_t frames[18] = {0, 0, 0, 3, 2, 0xAA, 0xBB, 0, 0, 0, 2, 2, 0xCC, 0, 0, 0, 1, 3};
    frame_scan_state state{};
    state.type = -1;
    for (std::uint8_t byte : frames) scan_frames(&state, &byte, 1);
    if (state.video_frames != 2 || !state.ended || state.invalid) return false;
    const std::uint8_t oversize[4] = {1, 0, 0, 1};
    frame_scan_state big{};
    big.type = -1;
    scan_frames(&big, oversize, 4);
    if (!big.invalid) return false;
    std::printf("USB Mirror fragmented-frame scanner: PASS\n");
    return true;
}

bool usb_admission_test() {
    auto aoa = [](std::uint16_t vendor, std::uint16_t product) {
        usb_device_descriptor descriptor;
        descriptor.vendor_id = vendor;
        descriptor.product_id = product;
        return is_aoa_descriptor(descriptor);
    };
    auto message_is = [](int result, const char* expected) {
        const char* message = usb_open_blocked_message(result);
        return expected == nullptr ? message == nullptr : message != nullptr && std::strcmp(message, expected) == 0;
    };
    return !aoa(0x04E8, 0x6860) && aoa(0x18D1, 0x2D00) && aoa(0x18D1, 0x2D01) && !aoa(0x18D1, 0x2D02) &&
           usb_open_busy(-6) && !usb_open_busy(-3) && !usb_open_busy(-4) && usb_open_blocked(-6) &&
           usb_open_blocked(-3) && !usb_open_blocked(-4) && message_is(-6, "QVUSB error accessory-busy") &&
           message_is(-3, "QVUSB error accessory-access-denied") && message_is(-4, nullptr) &&
           !allow_switch_fallback(false, 0) && !allow_switch_fallback(true, 1) && !allow_switch_fallback(true, -1) &&
           allow_switch_fallback(true, 0) && !should_negotiate_stream(-6, false) &&
           !should_negotiate_stream(-3, false) && !should_negotiate_stream(0, true) &&
           should_negotiate_stream(0, false);
}

bool listen_scanner_test() {
    listen_scanner scanner;
    listen_scanner_reset(&scanner);
    auto feed = [&scanner](const std::uint8_t* bytes, std::size_t count) {
        int result = 0;
        for (std::size_t i = 0; i < count; ++i) {
            result = listen_scan_byte(&scanner, bytes[i]);
            if (i + 1 < count && result != 0) return -100;
        }
        return result;
    };
    auto record = [](std::uint8_t version, std::uint8_t mode, const std::uint8_t tail[6], std::uint8_t out[16]) {
        std::memcpy(out, listen_magic, 8);
        out[8] = version;
        out[9] = mode;
        std::memcpy(out + 10, tail, 6);
    };
    const std::uint8_t noise[8] = {'Q', 'V', 'U', 'x', 0, 'Q', 'Q', 'V'};
    for (std::uint8_t byte : noise)
        if (listen_scan_byte(&scanner, byte) != 0) return false;
    const std::uint8_t zeros[6] = {0, 0, 0, 0, 0, 0};
    const std::uint8_t nine[6] = {0, 0, 0, 0, 0, 9};
    const std::uint8_t stamped[6] = {0x6F, 0x96, 0x19, 0xFF, 0x61, 0x4E};
    const std::uint8_t untapped[6] = {0, 0, 0, 0, 0x61, 0x4E};
    std::uint8_t bytes[16];
    record(1, 2, zeros, bytes);
    if (feed(bytes, 16) != 2) return false;
    record(1, 6, zeros, bytes);
    if (feed(bytes, 16) != 6) return false;
    record(1, 4, zeros, bytes);
    if (feed(bytes, 16) != 0) return false;
    record(1, 1, nine, bytes);
    if (feed(bytes, 16) != 0) return false;
    record(3, 1, zeros, bytes);
    if (feed(bytes, 16) != 0) return false;
    record(2, 3, stamped, bytes);
    if (feed(bytes, 16) != 3 || scanner.version != 2 || scanner.tap != 0x6F9619FFu || scanner.sent != 24910)
        return false;
    record(2, 3, untapped, bytes);
    if (feed(bytes, 16) != 0) return false;
    record(1, 1, zeros, bytes);
    if (feed(bytes, 16) != 1 || scanner.version != 1) return false;
    listen_scanner fresh;
    listen_scanner_reset(&fresh);
    fresh.skipped = 65536;
    if (listen_scan_byte(&fresh, 'x') != -1) return false;
    std::fprintf(stderr, "USB request listener scanner: PASS\n");
    return true;
}

bool android_candidate_test() {
    if (!android_vendor(0x04E8) || !android_vendor(0x18D1) || !android_vendor(0x2717) || android_vendor(0x05AC) ||
        android_vendor(0x046D))
        return false;
    const struct {
        std::uint8_t c, s, p;
        int verdict;
    } cases[] = {{0x06, 0x01, 0x01, 1},  {0xFF, 0x42, 0x01, 1}, {0xFF, 0xFF, 0x00, 1},  {0xFF, 0x00, 0x00, 0},
                 {0x02, 0x02, 0x00, 0},  {0xE0, 0x01, 0x03, 0}, {0x08, 0x06, 0x50, -1}, {0x03, 0x01, 0x01, -1},
                 {0x01, 0x01, 0x00, -1}, {0x09, 0x00, 0x00, -1}};
    for (const auto& c : cases)
        if (interface_kind(c.c, c.s, c.p) != c.verdict) return false;
    std::fprintf(stderr, "Android candidate rules: PASS\n");
    return true;
}

int self_test() {
    if (!route_diagnostic_test()) return 1;
    if (!fresh_scanner_test()) return 1;
    if (!scanner_test()) return 1;
    if (!usb_admission_test()) return 1;
    if (!listen_scanner_test()) return 1;
    if (!android_candidate_test()) return 1;
    std::fflush(stdout);
    return 0;
}

}  // namespace tandril::usb_agent
