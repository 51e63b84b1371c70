#include "usb-agent/StreamRequest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/crypto/Uuid.h"
#include "usb-agent/Runtime.h"

namespace tandril::usb_agent {
namespace {

const char* pair_flag(int mode) {
    static const char* const flags[] = {"--pair-mirror-stdin", "--pair-extend-stdin", "--pair-flow-stdin",
                                        "--pair-files-stdin",  "--pair-camera-stdin", "--pair-base-stdin"};
    return mode >= 1 && mode <= 6 ? flags[mode - 1] : nullptr;
}

bool sameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Reads exactly `length` bytes; false on a short read or an error.
bool read_exact(int fd, std::uint8_t* out, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::read(fd, out + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// True when the next read meets end of file without an error.
bool at_end(int fd) {
    std::uint8_t byte = 0;
    for (;;) {
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        wipe_bytes(&byte, 1);
        return n == 0;
    }
}

bool read_record(int fd, StreamMaterial& material, std::uint32_t maximum) {
    std::uint8_t* record = material.bootstrap;
    if (!read_exact(fd, record, 4)) return false;
    std::uint32_t length = (std::uint32_t{record[0]} << 24) | (std::uint32_t{record[1]} << 16) |
                           (std::uint32_t{record[2]} << 8) | record[3];
    if (length < 1 || length > maximum) return false;
    if (!read_exact(fd, record + 4, length)) return false;
    material.bootstrap_length = static_cast<int>(length) + 4;
    return at_end(fd);
}

// A strict reader of the camera bootstrap object.
class CameraReader {
public:
    CameraReader(const std::uint8_t* bytes, std::size_t length) : bytes_(bytes), length_(length) {}

    bool read() {
        bool seen_version = false, seen_request = false, seen_session = false, seen_generation = false;
        skip_space();
        if (!take('{')) return false;
        for (int member = 0; member < 4; ++member) {
            if (member > 0) {
                skip_space();
                if (!take(',')) return false;
            }
            skip_space();
            char key[37];
            if (!read_string(key)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            if (sameText(key, "version") || sameText(key, "generation")) {
                bool& seen = key[0] == 'v' ? seen_version : seen_generation;
                if (seen) return false;
                seen = true;
                std::uint64_t value = 0;
                if (!read_integer(value)) return false;
                if (key[0] == 'v' && value != 1) return false;
            } else if (sameText(key, "requestId") || sameText(key, "sessionId")) {
                bool& seen = key[0] == 'r' ? seen_request : seen_session;
                if (seen) return false;
                seen = true;
                char value[37];
                if (!read_string(value) || !uuid(value)) return false;
            } else {
                return false;
            }
        }
        skip_space();
        if (!take('}')) return false;
        skip_space();
        return position_ == length_;
    }

private:
    void skip_space() {
        while (position_ < length_ && (bytes_[position_] == ' ' || bytes_[position_] == '\t' ||
                                       bytes_[position_] == '\r' || bytes_[position_] == '\n'))
            ++position_;
    }
    bool take(char c) {
        if (position_ >= length_ || bytes_[position_] != static_cast<std::uint8_t>(c)) return false;
        ++position_;
        return true;
    }
    static int hex_value(std::uint8_t c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // At most 36 characters, each 32 to 126 after unescaping.
    bool read_string(char out[37]) {
        if (!take('"')) return false;
        int count = 0;
        for (;;) {
            if (position_ >= length_) return false;
            std::uint8_t c = bytes_[position_++];
            if (c == '"') break;
            unsigned value = c;
            if (c == '\\') {
                if (position_ >= length_) return false;
                std::uint8_t e = bytes_[position_++];
                if (e == '"' || e == '/' || e == '\\') {
                    value = e;
                } else if (e == 'u') {
                    if (length_ - position_ < 4) return false;
                    value = 0;
                    for (int i = 0; i < 4; ++i) {
                        int digit = hex_value(bytes_[position_++]);
                        if (digit < 0) return false;
                        value = value * 16 + static_cast<unsigned>(digit);
                    }
                } else {
                    return false;
                }
            }
            if (value < 32 || value > 126 || count >= 36) return false;
            out[count++] = static_cast<char>(value);
        }
        out[count] = '\0';
        return true;
    }
    bool read_integer(std::uint64_t& value) {
        if (position_ >= length_ || bytes_[position_] < '1' || bytes_[position_] > '9') return false;
        value = 0;
        while (position_ < length_ && bytes_[position_] >= '0' && bytes_[position_] <= '9') {
            value = value * 10 + (bytes_[position_] - '0');
            if (value > 4294967295ull) return false;
            ++position_;
        }
        return true;
    }
    // Lower case only, and never the nil id.
    static bool uuid(const char* text) {
        const std::string_view view(text);
        const auto id = Uuid::parse(view);
        return id && id->lower() == view && *id != Uuid{};
    }

    const std::uint8_t* bytes_;
    std::size_t length_;
    std::size_t position_ = 0;
};

}  // namespace

void StreamMaterial::wipe() {
    wipe_bytes(secret, sizeof secret);
    wipe_bytes(control_token, sizeof control_token);
    wipe_bytes(camera_token, sizeof camera_token);
    wipe_bytes(sound_token, sizeof sound_token);
    wipe_bytes(mic_token, sizeof mic_token);
    wipe_bytes(bootstrap, sizeof bootstrap);
    bootstrap_length = 0;
}

bool valid_device_id(const char* text) {
    if (std::strlen(text) != 32) return false;
    for (int i = 0; i < 32; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool parse_decimal(const char* text, long maximum, long& value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed <= 0 || parsed > maximum) return false;
    value = parsed;
    return true;
}

bool parse_stream_request(int argc, const char* const* argv, StreamRequest& request) {
    request = StreamRequest{};
    if (argc < 2 || !sameText(argv[1], "stream")) return false;
    int n = argc;
    if (argc > 6 && sameText(argv[argc - 1], "--mux-v3")) {
        request.mux = true;
        n = argc - 1;
    }
    if (request.mux) {
        while (n > 6) {
            const char* word = argv[n - 1];
            if (sameText(word, "--full-control") && !request.full_control) request.full_control = true;
            else if (sameText(word, "--switch-accessory") && !request.switch_accessory) request.switch_accessory = true;
            else if (sameText(word, "--base-invite") && !request.base_invite) request.base_invite = true;
            else break;
            --n;
        }
    }
    bool any_route = false;
    while (n >= 8) {
        const char* option = argv[n - 2];
        int* slot = nullptr;
        if (sameText(option, "--control-port")) slot = &request.control_port;
        else if (sameText(option, "--camera-port")) slot = &request.camera_port;
        else if (sameText(option, "--sound-port")) slot = &request.sound_port;
        else if (sameText(option, "--mic-port")) slot = &request.mic_port;
        if (slot == nullptr) break;
        long value = 0;
        if (*slot != 0 || !parse_decimal(argv[n - 1], 65535, value) || value < 1024) return false;
        *slot = static_cast<int>(value);
        any_route = true;
        n -= 2;
    }
    if (any_route && !request.mux) return false;
    if (n < 6 || n > 9) return false;
    if (!sameText(argv[2], "--mode") || !sameText(argv[4], "--port")) return false;
    long mode = 0;
    if (!parse_decimal(argv[3], 6, mode)) return false;
    request.mode = static_cast<int>(mode);
    if (mode == 6 && sameText(argv[5], "0")) {
        request.port = 0;
    } else {
        long port = 0;
        if (!parse_decimal(argv[5], 65535, port)) return false;
        request.port = static_cast<int>(port);
    }
    int pair_index = 6;
    if (n >= 8) {
        if (!sameText(argv[6], "--device-id") || !valid_device_id(argv[7])) return false;
        std::memcpy(request.device_id, argv[7], 33);
        request.has_device_id = true;
        pair_index = 8;
    }
    if (n == pair_index + 1) {
        if (!sameText(argv[pair_index], pair_flag(request.mode))) return false;
        request.pair = request.mode;
    } else if (n != pair_index) {
        return false;
    }
    if (request.mode == 3 && request.pair != 3) return false;
    if (request.mode == 4 && request.pair != 4) return false;
    if (request.mode == 5) {
        if (request.pair != 5 || request.port < 1024 || !sameText(argv[3], "5")) return false;
        for (const char* c = argv[5]; *c != '\0'; ++c)
            if (*c < '0' || *c > '9') return false;
    }
    bool base_rule = request.mode == 6 && request.pair == 6 && request.port == 0 && request.control_port != 0 &&
                     request.sound_port == 0 && request.mic_port == 0;
    if (request.mux) {
        if (request.mode >= 1 && request.mode <= 3) {
            if (request.pair != request.mode) return false;
        } else if (!base_rule) {
            return false;
        }
    }
    if (request.mode == 6 && (!request.mux || !base_rule)) return false;
    if (request.full_control && (request.control_port == 0 || request.mode > 3)) return false;
    if ((request.switch_accessory || request.base_invite) && request.mode != 6) return false;
    if (any_route && !request.has_device_id) return false;
    return true;
}

bool read_stream_material(int fd, const StreamRequest& request, StreamMaterial& material) {
    auto refuse = [&material] {
        material.wipe();
        return false;
    };
    if (request.pair == 6) {
        do {
            if (!random_bytes(material.secret, sizeof material.secret)) return refuse();
        } while (all_zero(material.secret, sizeof material.secret));
    } else if (request.pair >= 1 && request.pair <= 5) {
        if (!read_exact(fd, material.secret, sizeof material.secret)) return refuse();
        if (request.pair == 3 && all_zero(material.secret, sizeof material.secret)) return refuse();
    }
    struct Token {
        int port;
        std::uint8_t* bytes;
    } tokens[] = {{request.control_port, material.control_token},
                  {request.camera_port, material.camera_token},
                  {request.sound_port, material.sound_token},
                  {request.mic_port, material.mic_token}};
    for (const Token& token : tokens) {
        if (token.port == 0) continue;
        if (!read_exact(fd, token.bytes, 32) || all_zero(token.bytes, 32)) return refuse();
    }
    if (request.pair == 3 || (request.pair == 6 && !request.base_invite)) {
        if (!at_end(fd)) return refuse();
    } else if (request.pair == 4) {
        if (!read_record(fd, material, 4096)) return refuse();
    } else if (request.pair == 5) {
        if (all_zero(material.secret, sizeof material.secret)) return refuse();
        if (!read_record(fd, material, 2048)) return refuse();
        if (!camera_bootstrap_valid(material.bootstrap + 4, static_cast<std::size_t>(material.bootstrap_length - 4)))
            return refuse();
    } else if (request.pair == 6) {
        if (!read_record(fd, material, 512)) return refuse();
    }
    return true;
}

bool camera_bootstrap_valid(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr) return false;
    return CameraReader(bytes, length).read();
}

}  // namespace tandril::usb_agent
