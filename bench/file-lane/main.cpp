// One gibibyte from the desktop to the phone over a loopback file lane (handshake, sealed packets,
// stop-and-wait acknowledgements, SHA-256 on both ends, receipts), with the CPU this side spends a
// packet. The limit is the work the lane cannot avoid, on the same bytes in the same run: each
// 64 KiB block hashed and sealed with AES-GCM, copied over loopback TCP, opened and hashed on the
// other end, and acknowledged before the next (stop-and-wait). A plain TCP copy and one SHA-256
// pass are printed beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>

#include "app/files/FileSocketChannel.h"
#include "app/files/FileTransferEngine.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/LaneAdmission.h"
#include "support/files/FilePhone.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t total = 1ULL << 30;
constexpr std::size_t block = 65'536;

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// This side's CPU over the last lane transfer, in seconds.
double laneCpu = 0;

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
    const auto start = Steady::now();
    const double cpu0 = threadCpuSeconds();
    LaneAdmission admission(listener.get(), PairingSecret(secret), CorvaneMode::files);
    auto admitted = admission.admit(uptimeNow() + 10);
    if (!admitted) {
        std::fprintf(stderr, "lane handshake failed\n");
        std::exit(1);
    }
    auto channel = FileSocketChannel::admitted(admitted->socket.release(), admitted->handshake);
    FileTransferConfiguration config;
    config.sessionID = t.sessionID;
    config.generation = t.generation;
    FileTransferCancellation cancellation;
    std::uint64_t sent = 0;
    const auto receipt = FileTransferEngine::send(*channel, config, Bytes(16, 2), "bench.bin", "", total, cancellation, {},
                                                  [&](MutableByteView into) {
                                                      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), total - sent));
                                                      std::memset(into.data(), 0x5A, k);
                                                      sent += k;
                                                      return k;
                                                  });
    laneCpu = threadCpuSeconds() - cpu0;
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

double stopAndWaitSeconds() {
    constexpr std::size_t head = 15, tag = crypto::AesGcm::tagSize;
    const Bytes key(32, 3);
    net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0, 1);
    auto reader = std::async(std::launch::async, [&] {
        net::Fd fd = net::connectTcp("127.0.0.1", net::localPort(listener));
        crypto::AesGcm cipher(key);
        crypto::Sha256 hash;
        Bytes frame(head + block + tag);
        const Bytes ack(16, 1);
        crypto::AesGcm::Nonce nonce{};
        std::uint64_t got = 0;
        while (got < total) {
            if (net::readExact(fd, frame, uptimeNow() + 30) != net::IoStatus::ok) break;
            crypto::AesGcm::Tag t{};
            std::copy_n(frame.data() + head + block, tag, t.begin());
            nonce[11] = static_cast<std::uint8_t>(got / block);
            if (!cipher.openInPlace(nonce, ByteView(frame.data() + 4, head - 4), MutableByteView(frame.data() + head, block), t))
                break;
            hash.update(ByteView(frame.data() + head, block));
            got += block;
            if (net::writeAll(fd, ack, uptimeNow() + 30) != net::IoStatus::ok) break;
        }
        (void)hash.finish();
        return got;
    });
    auto accepted = net::acceptConnection(listener, uptimeNow() + 10);
    crypto::AesGcm cipher(key);
    crypto::Sha256 hash;
    Bytes file(block, 0x5A), frame(head + block + tag), ack(16);
    crypto::AesGcm::Nonce nonce{};
    const auto start = Steady::now();
    for (std::uint64_t at = 0; at < total; at += block) {
        hash.update(file);
        std::memcpy(frame.data() + head, file.data(), block);
        nonce[11] = static_cast<std::uint8_t>(at / block);
        const auto t = cipher.sealInPlace(nonce, ByteView(frame.data() + 4, head - 4), MutableByteView(frame.data() + head, block));
        std::copy(t.begin(), t.end(), frame.data() + head + block);
        if (net::writeAll(*accepted, frame, uptimeNow() + 30) != net::IoStatus::ok) std::exit(1);
        if (net::readExact(*accepted, ack, uptimeNow() + 30) != net::IoStatus::ok) std::exit(1);
    }
    (void)hash.finish();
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
    double lane = 1e9, cpu = 1e9, bound = 1e9, tcp = 1e9, sha = 1e9;
    for (int round = 0; round < 2; ++round) {  // best of two, alternated: the machine is shared
        lane = std::min(lane, laneSeconds());
        cpu = std::min(cpu, laneCpu);
        bound = std::min(bound, stopAndWaitSeconds());
        tcp = std::min(tcp, tcpSeconds());
        sha = std::min(sha, shaSeconds());
    }
    const double mb = static_cast<double>(total) / 1e6;
    const double packets = static_cast<double>(total / block);
    std::printf("1 GiB over the file lane: %.2f s (%.0f MB/s); this side's CPU %.1f us a 64 KiB packet\n", lane, mb / lane,
                cpu / packets * 1e6);
    std::printf("SHA-256 and AES-GCM on both ends over loopback TCP, stop-and-wait: %.2f s (%.0f MB/s)\n", bound, mb / bound);
    std::printf("plain loopback TCP copy: %.2f s (%.0f MB/s); SHA-256: %.2f s (%.0f MB/s); the old limit, the slower: %.0f MB/s\n",
                tcp, mb / tcp, sha, mb / sha, mb / std::max(tcp, sha));
    std::printf("file-lane: ours=%.0f MB/s limit=%.0f MB/s ratio=%.2f\n", mb / lane, mb / bound, bound / lane);
    return 0;
}
