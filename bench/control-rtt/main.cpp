// Round trips of the control link: the device sends "ping" to a running control server over
// loopback TCP and waits for its "pong" (sealed, framed, answered by the server's worker through the
// channel's write queue), beside a plain echo of the same byte counts over a loopback TCP socket
// left at its defaults. p50 and p99 of each; the figure is the p50.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "control-link/ControlCipher.h"
#include "control-link/ControlServer.h"
#include "platform/log/Log.h"
#include "platform/net/Socket.h"
#include "support/Percentiles.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/DeviceIdentity.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int warmUp = 200;
constexpr int roundTrips = 5'000;
constexpr int rounds = 3;  // alternated, best of each: the machine is shared

using test::Percentiles;
using test::percentiles;

double microseconds(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

Percentiles ours(const crypto::P256SigningKey& macKey, const test::DeviceIdentity& phone) {
    ControlServer server(macKey, nullptr, false, false, ControlRuntime::shared(), 0);
    server.replaceLocalPeers({phone.fingerprint()});
    const std::uint16_t port = server.start(0, true);
    auto attempt = test::linkDevice(port, phone);
    if (!attempt.channel) {
        std::fprintf(stderr, "control-rtt: the device was not linked\n");
        std::exit(1);
    }
    test::DeviceControlChannel& device = *attempt.channel;
    const nlohmann::json ping = {{"type", "ping"}};
    std::vector<double> samples;
    samples.reserve(roundTrips);
    for (int i = 0; i < warmUp + roundTrips; ++i) {
        const auto start = Steady::now();
        if (!device.send(ping)) std::exit(1);
        auto pong = device.receive();
        const auto end = Steady::now();
        if (!pong || !pong->contains("type") || !(*pong)["type"].is_string() ||
            (*pong)["type"].get_ref<const std::string&>() != "pong") {
            std::fprintf(stderr, "control-rtt: no pong\n");
            std::exit(1);
        }
        if (i >= warmUp) samples.push_back(microseconds(start, end));
    }
    server.stop();
    return percentiles(std::move(samples));
}

bool readAll(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

Bytes frameOf(std::size_t size) {
    Bytes frame(4 + size, 0x5a);
    frame[0] = static_cast<std::uint8_t>(size >> 24);
    frame[1] = static_cast<std::uint8_t>(size >> 16);
    frame[2] = static_cast<std::uint8_t>(size >> 8);
    frame[3] = static_cast<std::uint8_t>(size);
    return frame;
}

// The same sizes as the sealed ping and pong, echoed by a plain reader and writer.
Percentiles raw(std::size_t pingPacket, std::size_t pongPacket) {
    net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0);
    net::Fd device = net::connectTcp("127.0.0.1", net::localPort(listener));
    auto accepted = net::acceptConnection(listener, uptimeNow() + 5);
    if (!accepted) std::abort();
    net::Fd mac = std::move(*accepted);
    const Bytes pong = frameOf(pongPacket);
    std::thread echo([&] {
        Bytes body;
        for (int i = 0; i < warmUp + roundTrips; ++i) {
            std::uint8_t head[4];
            if (!readAll(mac.get(), head, 4)) std::abort();
            body.resize((std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) |
                        head[3]);
            if (!readAll(mac.get(), body.data(), body.size())) std::abort();
            if (!writeAll(mac.get(), pong.data(), pong.size())) std::abort();
        }
    });
    const Bytes ping = frameOf(pingPacket);
    Bytes reply(pong.size());
    std::vector<double> samples;
    samples.reserve(roundTrips);
    for (int i = 0; i < warmUp + roundTrips; ++i) {
        const auto start = Steady::now();
        if (!writeAll(device.get(), ping.data(), ping.size())) std::abort();
        if (!readAll(device.get(), reply.data(), reply.size())) std::abort();
        const auto end = Steady::now();
        if (i >= warmUp) samples.push_back(microseconds(start, end));
    }
    echo.join();
    return percentiles(std::move(samples));
}

}  // namespace

int main() {
    // The server's notices (a session admitted, then ended) would land among the figures.
    setLogSink([](LogLevel, std::string_view, std::string_view, std::string_view) {});
    const crypto::P256SigningKey macKey = crypto::P256SigningKey::generate();
    const test::DeviceIdentity phone;
    const std::size_t pingPacket = nlohmann::json{{"type", "ping"}}.dump().size() + ControlCipher::overhead;
    const std::size_t pongPacket = nlohmann::json{{"type", "pong"}}.dump().size() + ControlCipher::overhead;
    std::printf("%d ping-pong round trips per round over loopback TCP through a control server, beside a plain "
                "echo of %zu and %zu framed bytes\n",
                roundTrips, pingPacket + 4, pongPacket + 4);
    Percentiles best{1e30, 1e30}, limit{1e30, 1e30};
    for (int round = 0; round < rounds; ++round) {
        const Percentiles r = raw(pingPacket, pongPacket);
        const Percentiles o = ours(macKey, phone);
        std::printf("round %d: control link p50 %.1f us p99 %.1f us; plain echo p50 %.1f us p99 %.1f us\n", round + 1,
                    o.p50, o.p99, r.p50, r.p99);
        best = {std::min(best.p50, o.p50), std::min(best.p99, o.p99)};
        limit = {std::min(limit.p50, r.p50), std::min(limit.p99, r.p99)};
    }
    std::printf("best p99: control link %.1f us, plain echo %.1f us (ratio %.3f)\n", best.p99, limit.p99,
                limit.p99 / best.p99);
    std::printf("control-rtt: ours=%.1f us limit=%.1f us ratio=%.3f\n", best.p50, limit.p50, limit.p50 / best.p50);
    return 0;
}
