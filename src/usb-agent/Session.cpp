#include "usb-agent/Session.h"

#include "usb-agent/Runtime.h"

namespace tandril::usb_agent {

stream_session::~stream_session() { wipe_material(); }

void stream_session::wipe_material() {
    wipe_bytes(secret, sizeof secret);
    wipe_bytes(control_token, sizeof control_token);
    for (media_lane& lane : lanes) wipe_bytes(lane.token, sizeof lane.token);
    wipe_bytes(bootstrap, sizeof bootstrap);
    bootstrap_length = 0;
}

void lanes_init(stream_session* session, std::uint16_t camera_port, std::uint16_t sound_port,
                std::uint16_t mic_port) {
    static const std::uint8_t channels[3] = {3, 4, 5};
    static const char* const names[3] = {"camera", "sound", "mic"};
    const std::uint16_t ports[3] = {camera_port, sound_port, mic_port};
    for (int i = 0; i < 3; ++i) {
        media_lane& lane = session->lanes[i];
        lane.channel = channels[i];
        lane.name = names[i];
        lane.fd = -1;
        lane.port = ports[i];
    }
}

bool is_base(const stream_session* session) { return session->pair_mode == 6; }

}  // namespace tandril::usb_agent
