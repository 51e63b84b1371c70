// Video access units of 64 KiB from the device side through the helper's lane reader and frame
// dispatcher (loopback TCP, frame opening, the media hand-off to the main queue) to a display that
// drops them, beside opening the same sealed frames with the frame codec alone in the same run.
// Then the same units paced at 120 a second, each timed from the device's write to its arrival in
// the display on the main queue, beside a thread that reads the same frames off a loopback socket
// and opens them where it reads (no hand-off at all).
// The last line is the frames-per-second figure.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "mirror/MirrorServer.h"
#include "mirror/MirrorStatusLine.h"
#include "platform/dispatch/MainQueue.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/SecureFrameCodec.h"
#include "secure-frame/SecureWire.h"
#include "support/Percentiles.h"
#include "support/mirror/MirrorDevice.h"

using namespace tandril;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t unitBytes = 64 * 1024;
constexpr std::size_t frames = 1500;
constexpr int rounds = 3;  // best of each: the machine is shared

struct CountingDisplay final : mirror::MirrorVideoConsumer {
    std::atomic<std::size_t> units{0};
    void configureDimensions(int, int) override {}
    void append(ByteView unit, std::uint64_t) override {
        if (unit.size() + 10 >= unitBytes) ++units;
    }
    void reset() override {}
};

Bytes accessUnit(std::uint64_t pts) {
    Bytes annexB(unitBytes - 10, 0x5A);
    annexB[0] = 0, annexB[1] = 0, annexB[2] = 0, annexB[3] = 1, annexB[4] = 0x41;
    return test::MirrorDevice::accessUnit(pts, annexB);
}

// The helper's server on a loopback port with `display` as its decoder, and a device through its handshake.
std::pair<std::shared_ptr<mirror::MirrorServer>, std::unique_ptr<test::MirrorDevice>> connectedServer(
    MainQueue& main, const Bytes& secret, std::shared_ptr<mirror::MirrorVideoConsumer> display) {
    mirror::MirrorServer::Setup setup;
    setup.main = &main;
    setup.port = "0";
    setup.routePolicy = "cable";
    setup.defaults = std::make_shared<UserDefaults>("bench", std::make_shared<MemoryDefaultsStore>());
    setup.decoder = std::move(display);
    auto server = mirror::MirrorServer::make(PairingSecret(secret), setup, nullptr, nullptr, nullptr);
    server->start();
    main.runUntil([&] { return server->listeningPort().value_or(0) != 0; }, 10);
    auto device = test::MirrorDevice::connect(*server->listeningPort(), secret);
    if (!device) {
        std::fprintf(stderr, "handshake failed\n");
        std::exit(1);
    }
    return {std::move(server), std::move(device)};
}

// Seconds for the whole run through the helper's server.
double throughServer(MainQueue& main, const Bytes& secret) {
    auto display = std::make_shared<CountingDisplay>();
    auto connected = connectedServer(main, secret, display);
    auto& server = connected.first;
    auto& device = connected.second;
    std::vector<Bytes> sealed;
    sealed.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) sealed.push_back(device->sender().seal(accessUnit(i)));

    const auto start = SteadyClock::now();
    std::thread writer([&] {
        for (const auto& frame : sealed) device->sendRaw(frame);
    });
    main.runUntil([&] { return display->units.load() == frames; }, 120);
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    writer.join();
    if (display->units.load() != frames) {
        std::fprintf(stderr, "only %zu of %zu frames arrived\n", display->units.load(), frames);
        std::exit(1);
    }
    device.reset();
    server.reset();
    main.runUntil([] { return mirror::MirrorServer::liveServers().load() == 0; }, 10);
    return elapsed;
}

// Seconds to open the same number of sealed frames with the codec alone.
double codecAlone(const Bytes& secret) {
    const Bytes clientNonce(32, 1), serverNonce(32, 2);
    const Handshake handshake(PairingSecret(secret), CorvaneMode::mirror, clientNonce, serverNonce);
    test::DeviceFrameCodec sealer(secret, 1, clientNonce, serverNonce, 0);
    std::vector<Bytes> sealed;
    sealed.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) sealed.push_back(sealer.seal(accessUnit(i)));
    SecureFrameCodec opener(handshake, FrameDirection::androidToMac);
    std::size_t checksum = 0;
    const auto start = SteadyClock::now();
    for (const auto& frame : sealed) checksum += opener.open(frame).size();
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (checksum == 0) std::exit(1);
    return elapsed;
}

constexpr std::size_t pacedUnits = 360;
constexpr int pacedRate = 120;

double millisecondsSince(SteadyClock::time_point origin) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - origin).count();
}

// Each unit's arrival, by the index carried as its presentation time.
struct StampingDisplay final : mirror::MirrorVideoConsumer {
    SteadyClock::time_point origin;
    std::vector<double> arrivedMs = std::vector<double>(pacedUnits, -1);
    std::atomic<std::size_t> count{0};
    void configureDimensions(int, int) override {}
    void append(ByteView, std::uint64_t pts) override {
        if (pts < pacedUnits) arrivedMs[pts] = millisecondsSince(origin);
        ++count;
    }
    void reset() override {}
};

// Writes `sealed` paced at the rate from a thread of its own, stamping each write.
std::thread pacedWriter(const std::vector<Bytes>& sealed, SteadyClock::time_point origin, std::vector<double>& sentMs,
                        std::function<void(const Bytes&)> write) {
    return std::thread([&sealed, origin, &sentMs, write = std::move(write)] {
        const auto start = SteadyClock::now() + std::chrono::milliseconds(20);
        for (std::size_t i = 0; i < sealed.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * static_cast<long long>(i) / pacedRate));
            sentMs[i] = millisecondsSince(origin);
            write(sealed[i]);
        }
    });
}

using test::Percentiles;

Percentiles percentiles(const std::vector<double>& sentMs, const std::vector<double>& arrivedMs) {
    std::vector<double> latencies;
    for (std::size_t i = pacedRate / 2; i < sentMs.size(); ++i)  // past the first half second
        if (sentMs[i] >= 0 && arrivedMs[i] >= 0) latencies.push_back(arrivedMs[i] - sentMs[i]);
    return test::percentiles(std::move(latencies));
}

Percentiles pacedThroughServer(MainQueue& main, const Bytes& secret) {
    auto display = std::make_shared<StampingDisplay>();
    auto connected = connectedServer(main, secret, display);
    auto& server = connected.first;
    auto& device = connected.second;
    std::vector<Bytes> sealed;
    for (std::size_t i = 0; i < pacedUnits; ++i) sealed.push_back(device->sender().seal(accessUnit(i)));
    std::vector<double> sentMs(pacedUnits, -1);
    display->origin = SteadyClock::now();
    auto writer = pacedWriter(sealed, display->origin, sentMs, [&](const Bytes& frame) { device->sendRaw(frame); });
    main.runUntil([&] { return display->count.load() == pacedUnits; }, 60);
    writer.join();
    const auto result = percentiles(sentMs, display->arrivedMs);
    device.reset();
    server.reset();
    main.runUntil([] { return mirror::MirrorServer::liveServers().load() == 0; }, 10);
    return result;
}

// The floor: the same frames over loopback TCP, read whole and opened on the reading thread.
Percentiles pacedCodecAlone(const Bytes& secret) {
    const Bytes clientNonce(32, 1), serverNonce(32, 2);
    const Handshake handshake(PairingSecret(secret), CorvaneMode::mirror, clientNonce, serverNonce);
    test::DeviceFrameCodec sealer(secret, 1, clientNonce, serverNonce, 0);
    std::vector<Bytes> sealed;
    for (std::size_t i = 0; i < pacedUnits; ++i) sealed.push_back(sealer.seal(accessUnit(i)));
    net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0, 1);
    net::Fd phone = net::connectTcp("127.0.0.1", net::localPort(listener));
    auto accepted = net::acceptConnection(listener, uptimeNow() + 10);
    if (!accepted) std::exit(1);
    net::setNoDelay(phone, true);
    net::setNoDelay(*accepted, true);
    const auto origin = SteadyClock::now();
    std::vector<double> sentMs(pacedUnits, -1), arrivedMs(pacedUnits, -1);
    std::thread reader([&] {
        SecureFrameCodec opener(handshake, FrameDirection::androidToMac);
        for (std::size_t i = 0; i < pacedUnits; ++i) {
            Bytes frame(4);
            if (net::readExact(*accepted, frame, -1) != net::IoStatus::ok) return;
            frame.resize(4 + SecureWire::decode32(frame));
            if (net::readExact(*accepted, MutableByteView(frame).subspan(4), -1) != net::IoStatus::ok) return;
            const auto plaintext = opener.openInPlace(frame);
            if (plaintext.size() > 9) arrivedMs[SecureWire::decode64(ByteView(plaintext).subspan(1, 8))] = millisecondsSince(origin);
        }
    });
    auto writer = pacedWriter(sealed, origin, sentMs, [&](const Bytes& frame) {
        (void)net::writeAll(phone, frame, uptimeNow() + 10);
    });
    writer.join();
    reader.join();
    return percentiles(sentMs, arrivedMs);
}

}  // namespace

int main() {
    mirror::setMirrorLineOutput([](std::string_view) {});
    setLogSink([](LogLevel, std::string_view, std::string_view, std::string_view) {});
    MainQueue main(systemClock(), "bench-main");
    const Bytes secret(32, 0x42);
    double best = 1e9, bestLimit = 1e9;
    for (int i = 0; i < rounds; ++i) {
        best = std::min(best, throughServer(main, secret));
        bestLimit = std::min(bestLimit, codecAlone(secret));
    }
    Percentiles paced[rounds], pacedLimit[rounds];
    for (int i = 0; i < rounds; ++i) {
        paced[i] = pacedThroughServer(main, secret);
        pacedLimit[i] = pacedCodecAlone(secret);
    }
    // The median round of each.
    auto median = [](Percentiles* all, double Percentiles::*field) {
        std::vector<double> values;
        for (int i = 0; i < rounds; ++i) values.push_back(all[i].*field);
        std::sort(values.begin(), values.end());
        return values[rounds / 2];
    };
    const double p50 = median(paced, &Percentiles::p50), p99 = median(paced, &Percentiles::p99);
    const double limitP50 = median(pacedLimit, &Percentiles::p50), limitP99 = median(pacedLimit, &Percentiles::p99);
    std::printf("mirror_lane_unit_p50: ours=%.3fms limit=%.3fms ratio=%.3f\n", p50, limitP50, limitP50 / p50);
    std::printf("mirror_lane_unit_p99: ours=%.3fms limit=%.3fms ratio=%.3f\n", p99, limitP99, limitP99 / p99);
    const double fps = frames / best, limitFps = frames / bestLimit;
    const double megabytes = fps * unitBytes / 1e6, limitMegabytes = limitFps * unitBytes / 1e6;
    std::printf("mirror_lane_bytes: ours=%.1fMB/s limit=%.1fMB/s ratio=%.3f\n", megabytes, limitMegabytes,
                megabytes / limitMegabytes);
    std::printf("mirror_lane_64k_fps: ours=%.0f limit=%.0f ratio=%.3f\n", fps, limitFps, fps / limitFps);
    return 0;
}
