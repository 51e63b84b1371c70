#include "support/usb/Companion.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tandril::usb_agent::device_double {
namespace {

std::int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void put_be32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

Bytes route_header(const std::string& magic, int kind, int mode, int flags, std::uint32_t length, ByteView mac_nonce,
                   ByteView android_nonce) {
    Bytes out(magic.begin(), magic.end());
    out.push_back(magic == "QVUSBR03" ? 3 : 2);
    out.push_back(static_cast<std::uint8_t>(kind));
    out.push_back(static_cast<std::uint8_t>(mode));
    out.push_back(static_cast<std::uint8_t>(flags));
    put_be32(out, length);
    Bytes mac(mac_nonce.begin(), mac_nonce.end()), android(android_nonce.begin(), android_nonce.end());
    mac.resize(16);
    android.resize(16);
    out.insert(out.end(), mac.begin(), mac.end());
    out.insert(out.end(), android.begin(), android.end());
    return out;
}

Bytes mux_frame(int channel, int kind, std::uint32_t sequence, ByteView payload) {
    Bytes out = {'Q', 'V', 'M', 'X', 1, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(kind), 0};
    put_be32(out, sequence);
    put_be32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes session_request(int version, int mode, std::uint32_t tap, std::uint16_t sent) {
    Bytes out = {'Q', 'V', 'U', 'S', 'B', 'R', 'Q', '1', static_cast<std::uint8_t>(version),
                 static_cast<std::uint8_t>(mode)};
    put_be32(out, tap);
    out.push_back(static_cast<std::uint8_t>(sent >> 8));
    out.push_back(static_cast<std::uint8_t>(sent));
    return out;
}

Companion::Companion(int fd) : fd_(fd) {}

Companion::~Companion() {
    if (fd_ >= 0) ::close(fd_);
}

bool Companion::write(ByteView bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

Bytes Companion::read(std::size_t count, int timeout_ms) {
    std::int64_t deadline = now_ms() + timeout_ms;
    while (pending_.size() < count) {
        std::int64_t left = deadline - now_ms();
        if (left <= 0) break;
        pollfd entry{fd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        std::uint8_t chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending_.insert(pending_.end(), chunk, chunk + n);
    }
    std::size_t take = pending_.size() < count ? pending_.size() : count;
    Bytes out(pending_.begin(), pending_.begin() + static_cast<long>(take));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(take));
    return out;
}

bool Companion::read_header(RouteHeader& header, int timeout_ms) {
    Bytes bytes = read(48, timeout_ms);
    if (bytes.size() != 48) return false;
    header.magic.assign(bytes.begin(), bytes.begin() + 8);
    header.version = bytes[8];
    header.kind = bytes[9];
    header.mode = bytes[10];
    header.flags = bytes[11];
    header.length = get_be32(bytes.data() + 12);
    header.mac_nonce.assign(bytes.begin() + 16, bytes.begin() + 32);
    header.android_nonce.assign(bytes.begin() + 32, bytes.end());
    return true;
}

bool Companion::bootstrap(Bootstrap& out, ByteView after_go, int timeout_ms) {
    RouteHeader offer;
    if (!read_header(offer, timeout_ms) || offer.kind != 1) return false;
    out.offer = offer;
    magic = offer.magic;
    mode = offer.mode;
    flags = offer.flags;
    mac_nonce = offer.mac_nonce;
    android_nonce = Bytes(16, 0);
    for (int i = 0; i < 16; ++i) android_nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    if (!write(route_header(magic, 2, mode, flags, 0, mac_nonce, android_nonce))) return false;
    // Further offers may have gone out before the answer arrived; the confirm follows them.
    RouteHeader header;
    do {
        if (!read_header(header, timeout_ms)) return false;
    } while (header.kind == 1);
    if (header.kind != 3 || header.android_nonce != android_nonce) return false;
    Bytes go = route_header(magic, 4, mode, flags, 0, mac_nonce, android_nonce);
    go.insert(go.end(), after_go.begin(), after_go.end());
    if (!write(go)) return false;
    RouteHeader record;
    do {
        if (!read_header(record, timeout_ms)) return false;
    } while (record.kind == 3);
    if (record.kind != 5 || record.mac_nonce != mac_nonce) return false;
    if (record.length > 0) {
        out.secret = read(32, timeout_ms);
        if (out.secret.size() != 32) return false;
        if (record.length > 32) {
            out.record = read(record.length - 32, timeout_ms);
            if (out.record.size() != record.length - 32) return false;
        }
    }
    return true;
}

bool Companion::send(int channel, int kind, ByteView payload) {
    std::uint32_t& sequence = sequences_[channel];
    Bytes frame = mux_frame(channel, kind, sequence, payload);
    if (kind != 1) ++sequence;
    return write(frame);
}

std::uint32_t Companion::next_sequence(int channel) const {
    auto found = sequences_.find(channel);
    return found == sequences_.end() ? 0 : found->second;
}

bool Companion::read_frame(MuxFrame& frame, int timeout_ms) {
    std::int64_t deadline = now_ms() + timeout_ms;
    Bytes header = read(16, timeout_ms);
    if (header.size() != 16 || std::memcmp(header.data(), "QVMX", 4) != 0) {
        pending_.insert(pending_.begin(), header.begin(), header.end());
        return false;
    }
    std::uint32_t length = get_be32(header.data() + 12);
    int left = static_cast<int>(deadline - now_ms());
    Bytes payload = length > 0 ? read(length, left > 0 ? left : 1) : Bytes{};
    if (payload.size() != length) {
        payload.insert(payload.begin(), header.begin(), header.end());
        pending_.insert(pending_.begin(), payload.begin(), payload.end());
        return false;
    }
    frame.channel = header[5];
    frame.kind = header[6];
    frame.sequence = get_be32(header.data() + 8);
    frame.payload = std::move(payload);
    return true;
}

}  // namespace tandril::usb_agent::device_double
