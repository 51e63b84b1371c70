// Relay throughput of the cable mux: the device double on one side of the tool's relay, a loopback
// port on the other, in both directions, beside a plain socket-to-socket copy of the same bytes
// that reads 16 KiB at a time, the most a cable frame carries. 64 KiB writes everywhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "support/usb/AndroidDeviceDouble.h"
#include "support/usb/Companion.h"
#include "usb-agent/Accessory.h"
#include "usb-agent/Relay.h"
#include "usb-agent/Runtime.h"

using namespace tandril;
using namespace tandril::usb_agent;
using namespace tandril::usb_agent::device_double;

namespace {

constexpr std::size_t kWrite = 64 * 1024;
constexpr std::size_t kTotal = 128u * 1024 * 1024;
constexpr int kRounds = 3;  // best of, against the noise of a shared machine

double seconds_now() { return static_cast<double>(monotonic_ms()) / 1000.0; }

int listen_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t drain(int fd, std::size_t total) {
    std::vector<std::uint8_t> buffer(kWrite);
    std::size_t got = 0;
    while (got < total) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The physical ceiling on this machine: one copier thread between two loopback sockets.
double plain_copy(std::size_t read_size = kWrite) {
    int port_a = 0, port_b = 0;
    int listen_a = listen_loopback(port_a), listen_b = listen_loopback(port_b);
    int source = connect_loopback(port_a);
    int copier_in = ::accept4(listen_a, nullptr, nullptr, SOCK_CLOEXEC);
    int copier_out = connect_loopback(port_b);
    int sink = ::accept4(listen_b, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<std::uint8_t> chunk(kWrite, 0x5A);
    double start = seconds_now();
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < kTotal; sent += kWrite) send_all(source, chunk.data(), kWrite);
    });
    std::thread copier([&] {
        std::vector<std::uint8_t> buffer(read_size);
        std::size_t moved = 0;
        while (moved < kTotal) {
            ssize_t n = ::recv(copier_in, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            send_all(copier_out, buffer.data(), static_cast<std::size_t>(n));
            moved += static_cast<std::size_t>(n);
        }
    });
    std::size_t got = drain(sink, kTotal);
    double elapsed = seconds_now() - start;
    writer.join();
    copier.join();
    for (int fd : {listen_a, listen_b, source, copier_in, copier_out, sink}) ::close(fd);
    return static_cast<double>(got) / elapsed / 1e6;
}

struct RelayRun {
    AndroidDeviceDouble usb;
    std::unique_ptr<Companion> companion;
    stream_session session;
    std::thread tool;
    int helper = -1;
    std::uint32_t sequence = 0;  // channel 1, device to Mac, across rounds

    bool start() {
        usb.add(android_accessory("BENCH"));
        companion = std::make_unique<Companion>(usb.take_companion_fd());
        std::vector<usb_device> devices;
        usb.get_device_list(devices);
        if (usb.open(devices.at(0), session.device) != 0) return false;
        session.usb_context = &usb;
        int interface_number = 0;
        bulk_endpoints(usb, session.device, &interface_number, &session.in_endpoint, &session.out_endpoint);
        session.interface = interface_number;
        session.pair_mode = 1;
        session.mux = true;
        session.no_reader_ms = 5000;
        lanes_init(&session, 0, 0, 0);
        std::memset(session.secret, 7, 32);
        bridge_wake_init(&session);
        int port = 0;
        int listener = listen_loopback(port);
        tool = std::thread([this, port] { duplex_stream(&session, 1, port); });
        Companion::Bootstrap boot;
        if (!companion->bootstrap(boot)) return false;
        helper = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        return helper >= 0;
    }
    void stop() {
        stopping.store(1);
        bridge_wake_stop(&session);
        tool.join();
        bridge_wake_close(&session);
        ::close(helper);
    }

    // Device to Mac: mux frames into the accessory link, bytes out of the helper's port.
    double inbound() {
        // Four whole frames per 64 KiB-sized write, built once; only the sequence numbers change.
        const std::size_t per_write = kWrite / 16384;
        std::vector<std::uint8_t> block;
        std::vector<std::uint8_t> payload(16384, 0xA5);
        for (std::size_t i = 0; i < per_write; ++i) {
            Bytes frame = mux_frame(1, 0, 0, payload);
            block.insert(block.end(), frame.begin(), frame.end());
        }
        double start = seconds_now();
        std::thread writer([&] {
            for (std::size_t sent = 0; sent < kTotal; sent += per_write * 16384) {
                for (std::size_t i = 0; i < per_write; ++i) {
                    std::uint8_t* header = block.data() + i * (16 + 16384);
                    std::uint32_t value = sequence++;
                    header[8] = static_cast<std::uint8_t>(value >> 24);
                    header[9] = static_cast<std::uint8_t>(value >> 16);
                    header[10] = static_cast<std::uint8_t>(value >> 8);
                    header[11] = static_cast<std::uint8_t>(value);
                }
                send_all(companion->fd(), block.data(), block.size());
            }
        });
        std::size_t got = drain(helper, kTotal);
        double elapsed = seconds_now() - start;
        writer.join();
        return static_cast<double>(got) / elapsed / 1e6;
    }

    // Mac to device: bytes into the helper's port, mux frames out of the accessory link.
    double outbound() {
        std::vector<std::uint8_t> chunk(kWrite, 0x3C);
        double start = seconds_now();
        std::thread writer([&] {
            for (std::size_t sent = 0; sent < kTotal; sent += kWrite) send_all(helper, chunk.data(), kWrite);
        });
        std::vector<std::uint8_t> buffer(256 * 1024);
        std::size_t held = 0, payload = 0;
        while (payload < kTotal) {
            ssize_t n = ::recv(companion->fd(), buffer.data() + held, buffer.size() - held, 0);
            if (n <= 0) break;
            held += static_cast<std::size_t>(n);
            std::size_t at = 0;
            while (held - at >= 16) {
                std::uint32_t length = (std::uint32_t{buffer[at + 12]} << 24) | (std::uint32_t{buffer[at + 13]} << 16) |
                                       (std::uint32_t{buffer[at + 14]} << 8) | buffer[at + 15];
                if (held - at < 16 + length) break;
                payload += length;
                at += 16 + length;
            }
            std::memmove(buffer.data(), buffer.data() + at, held - at);
            held -= at;
        }
        double elapsed = seconds_now() - start;
        writer.join();
        return static_cast<double>(payload) / elapsed / 1e6;
    }
};

}  // namespace

int main() {
    RelayRun relay;
    if (!relay.start()) {
        std::fprintf(stderr, "relay did not start\n");
        return 1;
    }
    double limit = 0, in = 0, out = 0, small_reads = 0;
    for (int round = 0; round < kRounds; ++round) {
        limit = std::max(limit, plain_copy());
        small_reads = std::max(small_reads, plain_copy(16384));
        in = std::max(in, relay.inbound());
        out = std::max(out, relay.outbound());
    }
    relay.stop();
    std::printf("plain socket-to-socket copy reading 64 KiB at a time: %.1f MB/s\n", limit);
    std::printf("plain copy reading 16 KiB at a time (the cable's largest frame), the limit: %.1f MB/s\n", small_reads);
    std::printf("mux relay device->Mac: %.1f MB/s\n", in);
    std::printf("mux relay Mac->device: %.1f MB/s\n", out);
    std::printf("USB 2.0 practical bulk ceiling: about 40 MB/s\n");
    double ours = std::min(in, out);
    std::printf("cable-mux: ours=%.1f MB/s limit=%.1f MB/s ratio=%.2f\n", ours, small_reads, ours / small_reads);
    return 0;
}
