#pragma once
#include <cstdint>

#include "usb-agent/Session.h"
#include "usb-agent/UsbSeam.h"

namespace tandril::usb_agent {

inline constexpr std::uint8_t listen_magic[8] = {'Q', 'V', 'U', 'S', 'B', 'R', 'Q', '1'};

struct listen_scanner {
    std::uint8_t buffer[16];
    int fill;
    std::uint32_t skipped;
    unsigned version;
    std::uint32_t tap;
    unsigned sent;
};

void listen_scanner_reset(listen_scanner* scanner);
int listen_scan_byte(listen_scanner* scanner, std::uint8_t byte);
int listen_lifetime_stdin();
bool listen_parent_alive(int fd);
int listen_loop(stream_session* session, int lifetime_fd);
int listen_command(usb_backend& usb, int argc, const char* const* argv);

}  // namespace tandril::usb_agent
