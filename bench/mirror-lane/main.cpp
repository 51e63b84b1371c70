// Video access units of 64 KiB from the device side through the helper's lane reader and frame
// dispatcher (loopback TCP, frame opening, the media hand-off to the main queue) to a display that
// drops them, beside opening the same sealed frames with the frame codec alone in the same run.
// The last line is the frames-per-second figure.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "mirror/MirrorServer.h"
#include "mirror/MirrorStatusLine.h"
#include "platform/dispatch/MainQueue.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/SecureFrameCodec.h"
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

// Seconds for the whole run through the helper's server.
double throughServer(MainQueue& main, const Bytes& secret) {
    auto display = std::make_shared<CountingDisplay>();
    mirror::MirrorServer::Setup setup;
    setup.main = &main;
    setup.port = "0";
    setup.routePolicy = "cable";
    setup.defaults = std::make_shared<UserDefaults>("bench", std::make_shared<MemoryDefaultsStore>());
    setup.decoder = display;
    auto server = mirror::MirrorServer::make(PairingSecret(secret), setup, nullptr, nullptr, nullptr);
    server->start();
    main.runUntil([&] { return server->listeningPort().value_or(0) != 0; }, 10);
    auto device = test::MirrorDevice::connect(*server->listeningPort(), secret);
    if (!device) {
        std::fprintf(stderr, "handshake failed\n");
        std::exit(1);
    }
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
    const double fps = frames / best, limitFps = frames / bestLimit;
    const double megabytes = fps * unitBytes / 1e6, limitMegabytes = limitFps * unitBytes / 1e6;
    std::printf("mirror_lane_bytes: ours=%.1fMB/s limit=%.1fMB/s ratio=%.3f\n", megabytes, limitMegabytes,
                megabytes / limitMegabytes);
    std::printf("mirror_lane_64k_fps: ours=%.0f limit=%.0f ratio=%.3f\n", fps, limitFps, fps / limitFps);
    return 0;
}
