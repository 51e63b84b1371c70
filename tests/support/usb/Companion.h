#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"

// The companion app's side of the accessory link: the route bootstrap, the session request record
// and the mux, written from the wire formats alone (it shares no code with the tool).
namespace tandril::usb_agent::device_double {

struct RouteHeader {
    std::string magic;
    int version = 0, kind = 0, mode = 0, flags = 0;
    std::uint32_t length = 0;
    Bytes mac_nonce, android_nonce;
};

Bytes route_header(const std::string& magic, int kind, int mode, int flags, std::uint32_t length, ByteView mac_nonce,
                   ByteView android_nonce);
Bytes mux_frame(int channel, int kind, std::uint32_t sequence, ByteView payload = {});
Bytes session_request(int version, int mode, std::uint32_t tap = 0, std::uint16_t sent = 0);

struct MuxFrame {
    int channel = 0, kind = 0;
    std::uint32_t sequence = 0;
    Bytes payload;
};

class Companion {
public:
    explicit Companion(int fd);  // takes ownership
    ~Companion();
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;
    int fd() const { return fd_; }

    bool write(ByteView bytes);
    // Up to `count` bytes within `timeout_ms`; fewer when time runs out or the link closes.
    Bytes read(std::size_t count, int timeout_ms);
    bool read_header(RouteHeader& header, int timeout_ms);

    struct Bootstrap {
        RouteHeader offer;
        Bytes secret;
        Bytes record;  // with its 4-byte length
    };
    // Plays the device side of a fresh route: answers the first offer, waits for the confirm, sends
    // the go (followed by `after_go` in the same write) and reads the bootstrap record.
    bool bootstrap(Bootstrap& out, ByteView after_go = {}, int timeout_ms = 5000);

    // Mux: numbered per channel automatically.
    bool send(int channel, int kind, ByteView payload = {});
    bool send_data(int channel, ByteView payload) { return send(channel, 0, payload); }
    bool read_frame(MuxFrame& frame, int timeout_ms);
    std::uint32_t next_sequence(int channel) const;

    Bytes android_nonce;
    Bytes mac_nonce;
    int flags = 0;
    std::string magic;
    int mode = 0;

private:
    int fd_;
    std::map<int, std::uint32_t> sequences_;
    Bytes pending_;
};

}  // namespace tandril::usb_agent::device_double
