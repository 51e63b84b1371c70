#pragma once
#include <cstddef>
#include <cstdint>

namespace tandril::usb_agent {

struct StreamRequest {
    int mode = 0;
    int port = 0;
    bool has_device_id = false;
    char device_id[33] = {};
    int pair = 0;
    int control_port = 0;
    int camera_port = 0;
    int sound_port = 0;
    int mic_port = 0;
    bool mux = false;
    bool full_control = false;
    bool switch_accessory = false;
    bool base_invite = false;
};

// What `stream` reads from standard input, in fixed buffers wiped on release.
struct StreamMaterial {
    std::uint8_t secret[32] = {};
    std::uint8_t control_token[32] = {};
    std::uint8_t camera_token[32] = {};
    std::uint8_t sound_token[32] = {};
    std::uint8_t mic_token[32] = {};
    std::uint8_t bootstrap[4100] = {};
    int bootstrap_length = 0;

    StreamMaterial() = default;
    StreamMaterial(const StreamMaterial&) = delete;
    StreamMaterial& operator=(const StreamMaterial&) = delete;
    ~StreamMaterial() { wipe(); }
    void wipe();
};

bool valid_device_id(const char* text);
// The decimal number rule: a complete base-10 conversion, above 0 and at most `maximum`.
bool parse_decimal(const char* text, long maximum, long& value);

// The stream grammar; false for any line it refuses.
bool parse_stream_request(int argc, const char* const* argv, StreamRequest& request);

// Reads the standard-input records the request calls for from `fd`; false for a short or malformed
// record (everything read so far is wiped then).
bool read_stream_material(int fd, const StreamRequest& request, StreamMaterial& material);

// The camera bootstrap object's rules.
bool camera_bootstrap_valid(const std::uint8_t* bytes, std::size_t length);

}  // namespace tandril::usb_agent
