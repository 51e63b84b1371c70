#include "usb-agent/Listen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "usb-agent/Accessory.h"
#include "usb-agent/Bootstrap.h"
#include "usb-agent/Relay.h"
#include "usb-agent/Runtime.h"
#include "usb-agent/StreamRequest.h"

namespace tandril::usb_agent {

void listen_scanner_reset(listen_scanner* scanner) { std::memset(scanner, 0, sizeof *scanner); }

int listen_scan_byte(listen_scanner* scanner, std::uint8_t byte) {
    scanner->buffer[scanner->fill++] = byte;
    for (;;) {
        int compare = scanner->fill < 8 ? scanner->fill : 8;
        if (compare == 0 || std::memcmp(scanner->buffer, listen_magic, static_cast<std::size_t>(compare)) == 0) break;
        std::memmove(scanner->buffer, scanner->buffer + 1, static_cast<std::size_t>(scanner->fill - 1));
        scanner->fill -= 1;
        scanner->skipped += 1;
        if (scanner->skipped > 65536) return -1;
    }
    if (scanner->fill < 16) return 0;
    const std::uint8_t* b = scanner->buffer;
    unsigned version = b[8];
    unsigned mode = b[9];
    std::uint32_t tap = (std::uint32_t{b[10]} << 24) | (std::uint32_t{b[11]} << 16) | (std::uint32_t{b[12]} << 8) | b[13];
    unsigned sent = (unsigned{b[14]} << 8) | b[15];
    bool valid = (version == 1 || version == 2) && (mode == 1 || mode == 2 || mode == 3 || mode == 6);
    if (valid && version == 1) valid = tap == 0 && sent == 0;
    if (valid && version == 2) valid = tap != 0;
    scanner->version = valid ? version : 0;
    scanner->tap = tap;
    scanner->sent = sent;
    scanner->fill = 0;
    return valid ? static_cast<int>(mode) : 0;
}

int listen_lifetime_stdin() {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
    int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags < 0 || ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    return STDIN_FILENO;
}

bool listen_parent_alive(int fd) {
    if (fd < 0) return true;
    std::uint8_t byte;
    for (;;) {
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // end of file, a byte, or an error
    }
}

int listen_loop(stream_session* session, int lifetime_fd) {
    listen_scanner scanner;
    listen_scanner_reset(&scanner);
    status_line("QVUSB listening\n");
    std::uint8_t buffer[1024];
    while (stopping.load() == 0 && listen_parent_alive(lifetime_fd)) {
        std::size_t count = 0;
        int result = endpoint_read(session, buffer, sizeof buffer, &count, monotonic_ms() + 500);
        if (!listen_parent_alive(lifetime_fd)) break;
        for (std::size_t i = 0; i < count; ++i) {
            int mode = listen_scan_byte(&scanner, buffer[i]);
            if (mode == 6) {
                status_line("QVUSB base-ready\n");
                return 0;
            }
            if (mode > 0) {
                if (scanner.version == 2)
                    status_line("QVUSB request mode=%d tap=%08x sent=%u\n", mode, scanner.tap, scanner.sent);
                else
                    status_line("QVUSB request mode=%d\n", mode);
                return 0;
            }
            if (mode < 0) {
                status_line("QVUSB listen-ended reason=garbage\n");
                return 1;
            }
        }
        if (result != 0 && result != LIBUSB_ERROR_TIMEOUT) {
            status_line("QVUSB listen-ended reason=usb-read\n");
            return 1;
        }
    }
    return 0;
}

int listen_command(usb_backend& usb, int argc, const char* const* argv) {
    bool lifetime = false;
    if (argc == 5 && std::strcmp(argv[4], "--parent-lifetime-stdin") == 0) lifetime = true;
    else if (argc != 4) return 2;
    if (std::strcmp(argv[2], "--device-id") != 0 || !valid_device_id(argv[3])) return 2;
    install_stop_handlers();
    lifetime_begin();
    int lifetime_fd = -1;
    if (lifetime) {
        lifetime_fd = listen_lifetime_stdin();
        if (lifetime_fd < 0) return 2;
        if (!listen_parent_alive(lifetime_fd)) return 0;
    }
    if (usb.init() != 0) return 1;
    usb_handle handle = open_existing_accessory(usb, argv[3]);
    if (handle == 0) {
        status_line("QVUSB listen-unavailable\n");
        usb.exit();
        return 3;
    }
    stream_session session;
    session.device = handle;
    session.usb_context = &usb;
    int interface_number = 0;
    if (bulk_endpoints(usb, handle, &interface_number, &session.in_endpoint, &session.out_endpoint) != 0 ||
        usb.claim_interface(handle, interface_number) != 0) {
        status_line("QVUSB listen-unavailable\n");
        usb.close(handle);
        usb.exit();
        return 1;
    }
    session.interface = interface_number;
    bridge_wake_init(&session);
    int result = listen_loop(&session, lifetime_fd);
    bridge_wake_close(&session);
    usb.release_interface(handle, session.interface);
    usb.close(handle);
    usb.exit();
    return result;
}

}  // namespace tandril::usb_agent
