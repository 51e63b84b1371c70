// One gibibyte from the desktop to the phone over a loopback file lane (handshake, sealed packets,
// stop-and-wait acknowledgements, SHA-256 on both ends, receipts), beside the smaller of two limits
// measured on the same bytes in the same run: a plain loopback TCP copy and one SHA-256 pass.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "app/files/FileSocketChannel.h"
#include "app/files/FileTransferEngine.h"
#include "platform/crypto/Crypto.h"
#include "support/files/FilePhone.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t total = 1ULL << 30;
constexpr std::size_t block = 65'536;

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

double laneSeconds() {
    const Bytes secret(32, 7);
    net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0, 1);
    test::FilePhone phone(secret);
    test::FilePhone::Transfer t;
    t.sessionID = Bytes(16, 1);
    t.generation = 9;
    auto device = std::async(std::launch::async, [&] {
        if (!phone.connect(net::localPort(listener))) return false;
        return phone.receiveFile(t).ok;
    });
    auto accepted = net::acceptConnection(listener, uptimeNow() + 10);
    const auto start = Steady::now();
    auto channel = FileSocketChannel::authenticate(accepted->release(), PairingSecret(secret), true);
    FileTransferConfiguration config;
    config.sessionID = t.sessionID;
    config.generation = t.generation;
    FileTransferCancellation cancellation;
    std::uint64_t sent = 0;
    const auto receipt = FileTransferEngine::send(*channel, config, Bytes(16, 2), "bench.bin", "", total, cancellation, {},
                                                  [&](std::size_t n) {
                                                      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, total - sent));
                                                      sent += k;
                                                      return Bytes(k, 0x5A);
                                                  });
    const bool ok = device.get();
    const double s = seconds(start);
    if (!ok || receipt.bytes != total) {
        std::fprintf(stderr, "lane transfer failed\n");
        std::exit(1);
    }
    return s;
}

double tcpSeconds() {
    net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0, 1);
    auto reader = std::async(std::launch::async, [&] {
        net::Fd fd = net::connectTcp("127.0.0.1", net::localPort(listener));
        Bytes buffer(block);
        std::uint64_t got = 0;
        std::size_t n = 0;
        while (got < total && net::readSome(fd, buffer, uptimeNow() + 30, n) == net::IoStatus::ok) got += n;
        return got;
    });
    auto accepted = net::acceptConnection(listener, uptimeNow() + 10);
    const Bytes buffer(block, 0x5A);
    const auto start = Steady::now();
    for (std::uint64_t at = 0; at < total; at += block) (void)net::writeAll(*accepted, buffer, uptimeNow() + 30);
    const bool ok = reader.get() == total;
    const double s = seconds(start);
    if (!ok) std::exit(1);
    return s;
}

double shaSeconds() {
    const Bytes buffer(block, 0x5A);
    const auto start = Steady::now();
    crypto::Sha256 hash;
    for (std::uint64_t at = 0; at < total; at += block) hash.update(buffer);
    (void)hash.finish();
    return seconds(start);
}

}  // namespace

int main() {
    double lane = 1e9, tcp = 1e9, sha = 1e9;
    for (int round = 0; round < 2; ++round) {  // best of two, alternated: the machine is shared
        lane = std::min(lane, laneSeconds());
        tcp = std::min(tcp, tcpSeconds());
        sha = std::min(sha, shaSeconds());
    }
    const double mb = static_cast<double>(total) / 1e6;
    const double limitSeconds = std::max(tcp, sha);
    std::printf("1 GiB over the file lane: %.2f s (%.0f MB/s)\n", lane, mb / lane);
    std::printf("plain loopback TCP copy: %.2f s (%.0f MB/s); SHA-256: %.2f s (%.0f MB/s)\n", tcp, mb / tcp, sha, mb / sha);
    std::printf("file-lane: ours=%.0f MB/s limit=%.0f MB/s ratio=%.2f\n", mb / lane, mb / limitSeconds, limitSeconds / lane);
    return 0;
}
