// The sound lane relay's throughput and per-packet delay between two loopback connections, beside
// a plain copy loop (one recv, one send) over the same kind of connections, in the same run.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "app/usb/CableSoundTransport.h"
#include "platform/net/Socket.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t packet = 3840;  // 20 ms of 48 kHz stereo 16-bit sound
constexpr int throughputPackets = 20000;
constexpr int delayPackets = 2000;

struct Link {
    Fd a, b;
};

Link loopbackPair() {
    auto listener = net::listenTcp(net::BindAddress::loopback, 0);
    auto a = net::connectTcp("127.0.0.1", net::localPort(listener));
    auto b = net::acceptConnection(listener, uptimeNow() + 5);
    net::setNoDelay(a, true);
    net::setNoDelay(*b, true);
    return {std::move(a), std::move(*b)};
}

void plainCopy(int from, int to) {
    std::uint8_t buffer[16384];
    while (true) {
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += n;
        }
    }
    ::shutdown(to, SHUT_WR);
}

struct Result {
    double megabytesPerSecond;
    double medianDelayMicros;
};

Result measure(const std::function<void(int, int)>& forward) {
    Link phone = loopbackPair();     // phone.a: the phone; phone.b: the lane socket
    Link receiver = loopbackPair();  // receiver.a: the forwarding end; receiver.b: the audio receiver
    std::thread copier([&] { forward(phone.b.get(), receiver.a.get()); });
    std::vector<std::uint8_t> data(packet, 0x5A), in(packet);

    // Delay: one packet at a time, timed from send to its last byte at the receiver.
    std::vector<double> delays;
    for (int i = 0; i < delayPackets; ++i) {
        const auto start = Steady::now();
        net::writeAll(phone.a, data, -1);
        net::readExact(receiver.b, in, -1);
        delays.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
    }
    std::nth_element(delays.begin(), delays.begin() + delays.size() / 2, delays.end());

    // Throughput: a stream of packets sent as fast as the receiver takes them.
    const auto start = Steady::now();
    std::thread sender([&] {
        for (int i = 0; i < throughputPackets; ++i) net::writeAll(phone.a, data, -1);
    });
    for (int i = 0; i < throughputPackets; ++i) net::readExact(receiver.b, in, -1);
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    sender.join();
    ::shutdown(phone.a.get(), SHUT_RDWR);
    ::shutdown(receiver.b.get(), SHUT_RDWR);
    copier.join();
    return {static_cast<double>(packet) * throughputPackets / seconds / 1e6, delays[delays.size() / 2]};
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    // Alternate the two so that both see the same machine load; keep the best of three each.
    Result ours{0, 1e18}, limit{0, 1e18};
    for (int round = 0; round < 3; ++round) {
        auto r = measure([](int lane, int receiver) { CableSoundTransport::relay(lane, receiver); });
        auto p = measure(plainCopy);
        ours = {std::max(ours.megabytesPerSecond, r.megabytesPerSecond), std::min(ours.medianDelayMicros, r.medianDelayMicros)};
        limit = {std::max(limit.megabytesPerSecond, p.megabytesPerSecond), std::min(limit.medianDelayMicros, p.medianDelayMicros)};
    }
    std::printf("cable-sound-lane-delay-us: ours=%.1f limit=%.1f ratio=%.3f\n", ours.medianDelayMicros,
                limit.medianDelayMicros, limit.medianDelayMicros / ours.medianDelayMicros);
    std::printf("cable-sound-lane: ours=%.1f limit=%.1f ratio=%.3f\n", ours.megabytesPerSecond,
                limit.megabytesPerSecond, ours.megabytesPerSecond / limit.megabytesPerSecond);
    return 0;
}
