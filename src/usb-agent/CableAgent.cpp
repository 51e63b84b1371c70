#include "usb-agent/CableAgent.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "usb-agent/Accessory.h"
#include "usb-agent/Detect.h"
#include "usb-agent/Legacy.h"
#include "usb-agent/Listen.h"
#include "usb-agent/Relay.h"
#include "usb-agent/Runtime.h"
#include "usb-agent/StreamRequest.h"

namespace tandril::usb_agent {
namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s switch [VID_HEX PID_HEX] | start [VID_HEX PID_HEX] | connect | mirror | mirror-start "
                 "[VID_HEX PID_HEX] | --self-test\n",
                 program);
    return 2;
}

bool parse_hex_id(const char* text, std::uint16_t& value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 16);
    if (errno != 0 || *end != '\0' || end == text || parsed > 0xFFFF) return false;
    value = static_cast<std::uint16_t>(parsed);
    return true;
}

bool equals(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

int stream_command(usb_backend& usb, int argc, const char* const* argv) {
    StreamRequest request;
    if (!parse_stream_request(argc, argv, request)) return 2;
    StreamMaterial material;
    if (!read_stream_material(STDIN_FILENO, request, material)) return 2;

    install_stop_handlers();
    lifetime_begin();
    if (usb.init() != 0) return 1;  // the material wipes itself

    const char* device_id = request.has_device_id ? request.device_id : nullptr;
    usb_handle handle = 0;
    bool already_accessory = false;
    if (request.mode == 6 && !request.switch_accessory) {
        handle = device_id != nullptr ? open_existing_accessory(usb, device_id) : 0;
        if (handle == 0) {
            status_line("QVUSB listen-unavailable\n");
            usb.exit();
            return 3;
        }
        already_accessory = true;
    } else {
        std::uint16_t product = 0;
        handle = open_stream_target(usb, device_id, &product, &already_accessory);
    }

    stream_session session;
    session.device = handle;
    session.usb_context = &usb;
    session.interface = -1;
    session.no_reader_ms = already_accessory ? 5000 : 0;
    session.control_port = static_cast<std::uint16_t>(request.control_port);
    std::memcpy(session.control_token, material.control_token, 32);
    lanes_init(&session, static_cast<std::uint16_t>(request.camera_port), static_cast<std::uint16_t>(request.sound_port),
               static_cast<std::uint16_t>(request.mic_port));
    std::memcpy(session.lanes[0].token, material.camera_token, 32);
    std::memcpy(session.lanes[1].token, material.sound_token, 32);
    std::memcpy(session.lanes[2].token, material.mic_token, 32);
    session.pair_mode = request.pair;
    session.mux = request.mux;
    session.full_control = request.full_control;
    std::memcpy(session.secret, material.secret, 32);
    std::memcpy(session.bootstrap, material.bootstrap, sizeof session.bootstrap);
    session.bootstrap_length = material.bootstrap_length;
    material.wipe();

    int status = 1;
    int interface_number = 0;
    if (handle == 0 ||
        bulk_endpoints(usb, handle, &interface_number, &session.in_endpoint, &session.out_endpoint) != 0 ||
        usb.claim_interface(handle, interface_number) != 0) {
        status_line("QVUSB error accessory-unavailable\n");
    } else {
        session.interface = interface_number;
        bridge_wake_init(&session);
        status = duplex_stream(&session, request.mode, request.port);
        bridge_wake_close(&session);
    }
    if (session.device != 0) {
        if (session.interface >= 0) usb.release_interface(session.device, session.interface);
        usb.close(session.device);
    }
    usb.exit();
    session.wipe_material();
    return status;
}

int cable_agent_main(int argc, const char* const* argv, usb_backend& usb) {
    const char* program = argc > 0 ? argv[0] : "cable_agent";
    if (argc >= 2 && equals(argv[1], "stream")) return stream_command(usb, argc, argv);
    if (argc >= 2 && equals(argv[1], "listen")) return listen_command(usb, argc, argv);
    if (argc == 2 && equals(argv[1], "detect")) {
        if (usb.init() != 0) return 1;
        int result = detect_candidates(usb);
        usb.exit();
        return result;
    }
    if ((argc == 2 && equals(argv[1], "mirror")) || (argc >= 2 && equals(argv[1], "mirror-start"))) {
        std::fprintf(stderr, "Legacy plaintext USB Mirror is disabled; use stream --mode 1 --port 47688.\n");
        return 2;
    }
    if (argc == 2 && equals(argv[1], "--self-test")) return self_test();
    if (argc >= 2 && (equals(argv[1], "switch") || equals(argv[1], "start"))) {
        std::uint16_t vendor = 0x04E8, product = 0x6860;
        if (argc == 4) {
            if (!parse_hex_id(argv[2], vendor) || !parse_hex_id(argv[3], product)) {
                std::fprintf(stderr, "Invalid hexadecimal VID/PID\n");
                return 2;
            }
        } else if (argc != 2) {
            return usage(program);
        }
        return legacy_command(usb, argv[1], vendor, product);
    }
    if (argc == 2 && equals(argv[1], "connect")) return legacy_command(usb, "connect", 0, 0);
    return usage(program);
}

}  // namespace tandril::usb_agent
