// Sealed control messages from the Mac's channel to the device's end over loopback TCP, beside raw
// length-prefixed writes of the same plaintext (same count, same socket kind) read by a plain
// reader. Each side is timed from the first write to the reader holding the last message. The
// channel turns Nagle's delay off on its own end, as on every control connection; the raw writes
// keep the socket's default, and one extra figure turns the delay off on the device's end too.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "control-link/ControlChannel.h"
#include "platform/net/Socket.h"
#include "support/link/DeviceControlChannel.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int messagesPerRound = 10'000;
constexpr int rounds = 3;  // alternated, best of each: the machine is shared
// After the device holds message r, every write job before r has ended, so at most
// sent - r + 1 writes are pending: 62 in flight keeps the next send under the 64-write limit.
constexpr int inFlight = ControlChannel::maximumPendingWrites - 2;

const Bytes secret(32, 0x37);

nlohmann::json statusMessage() {
    return {
        {"type", "deviceStatus"},
        {"deviceId", "5B0C2E9A-4F1D-4C67-9A3E-21D8B7F04C15"},
        {"battery", {{"level", 87}, {"charging", true}, {"temperature", 31.5}, {"health", "good"}}},
        {"network", {{"kind", "wifi"}, {"ssid", "Home Network 5G"}, {"signal", -54}, {"metered", false}}},
        {"screen", {{"width", 1080}, {"height", 2400}, {"density", 420}, {"rotation", 0}, {"on", true}}},
        {"storage", {{"free", 48'213'442'560LL}, {"total", 128'000'000'000LL}}},
        {"ringer", "vibrate"},
        {"doNotDisturb", false},
        {"appVersion", "3.14.2"},
        {"osVersion", "14"},
        {"timestamp", 1'766'102'400'123LL},
        {"note", "periodic status with the fields a companion reports every few seconds"},
    };
}

struct Loopback {
    net::Fd mac;     // the accepted end, as the control server holds it
    net::Fd device;  // the connecting end
};

Loopback connectLoopback(bool noDelay = false) {
    net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0);
    Loopback pair;
    pair.device = net::connectTcp("127.0.0.1", net::localPort(listener));
    auto accepted = net::acceptConnection(listener, uptimeNow() + 5);
    if (!accepted) std::abort();
    pair.mac = std::move(*accepted);
    if (noDelay) {
        net::setNoDelay(pair.mac, true);
        net::setNoDelay(pair.device, true);
    }
    return pair;
}

double perSecond(Steady::time_point start, Steady::time_point end) {
    return messagesPerRound / std::chrono::duration<double>(end - start).count();
}

struct Sealed {
    double perSecond;
    int pendingPeak;
};

Sealed ours(const nlohmann::json& message, const std::string& text, bool noDelay) {
    Loopback sockets = connectLoopback(noDelay);
    auto channel = ControlChannel::create(sockets.mac.release(), std::string(64, 'c'), secret);
    test::DeviceControlChannel device(std::move(sockets.device), secret);

    std::mutex mutex;
    std::condition_variable progressed;
    std::atomic<int> received{0};
    Steady::time_point end;
    std::atomic<bool> intact{true};
    std::thread reader([&] {
        for (int i = 0; i < messagesPerRound; ++i) {
            auto plaintext = device.receivePlaintext();
            if (!plaintext || plaintext->size() != text.size() ||
                std::memcmp(plaintext->data(), text.data(), text.size()) != 0) {
                {
                    std::lock_guard lock(mutex);
                    intact = false;
                }
                progressed.notify_one();
                break;
            }
            {
                std::lock_guard lock(mutex);
                received.store(i + 1, std::memory_order_release);
            }
            progressed.notify_one();
        }
        end = Steady::now();
    });

    const auto start = Steady::now();
    for (int sent = 0; sent < messagesPerRound; ++sent) {
        if (sent - received.load(std::memory_order_acquire) >= inFlight) {
            std::unique_lock lock(mutex);
            progressed.wait(lock,
                            [&] { return sent - received.load(std::memory_order_acquire) < inFlight || !intact; });
        }
        // A message the device holds may still count as pending until the write that carried it
        // returns (a batch of messages leaves in one write): never offer the 65th.
        while (channel->writeSnapshot().pending >= ControlChannel::maximumPendingWrites) std::this_thread::yield();
        channel->send(message);
    }
    reader.join();
    const auto writes = channel->writeSnapshot();
    channel->finish();
    if (!intact || writes.stopped || writes.highWater > ControlChannel::maximumPendingWrites) {
        std::fprintf(stderr, "control channel: a message was lost or the channel stopped\n");
        std::exit(1);
    }
    return {perSecond(start, end), writes.highWater};
}

bool readAll(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

double raw(const std::string& text) {
    Loopback sockets = connectLoopback();
    Bytes frame = {static_cast<std::uint8_t>(text.size() >> 24), static_cast<std::uint8_t>(text.size() >> 16),
                   static_cast<std::uint8_t>(text.size() >> 8), static_cast<std::uint8_t>(text.size())};
    frame.insert(frame.end(), text.begin(), text.end());

    Steady::time_point end;
    bool intact = true;
    std::thread reader([&] {
        Bytes body;
        for (int i = 0; i < messagesPerRound; ++i) {
            std::uint8_t head[4];
            if (!readAll(sockets.device.get(), head, sizeof head)) {
                intact = false;
                break;
            }
            body.resize((std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) |
                        head[3]);
            if (!readAll(sockets.device.get(), body.data(), body.size()) || body.size() != text.size() ||
                std::memcmp(body.data(), text.data(), text.size()) != 0) {
                intact = false;
                break;
            }
        }
        end = Steady::now();
    });

    const auto start = Steady::now();
    for (int i = 0; i < messagesPerRound; ++i) {
        std::size_t sent = 0;
        while (sent < frame.size()) {
            ssize_t n = ::send(sockets.mac.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) std::abort();
            sent += static_cast<std::size_t>(n);
        }
    }
    reader.join();
    if (!intact) {
        std::fprintf(stderr, "raw: a message was lost\n");
        std::exit(1);
    }
    return perSecond(start, end);
}

}  // namespace

int main() {
    const nlohmann::json message = statusMessage();
    const std::string text = message.dump();
    std::printf("Mac's ControlChannel sending, the device's end reading and opening; %d messages of %zu bytes "
                "(%zu sealed and framed) per round, at most %d in flight\n",
                messagesPerRound, text.size(), text.size() + ControlCipher::overhead + 4, inFlight);
    double limit = 0, figure = 0, noDelayFigure = 0;
    for (int round = 0; round < rounds; ++round) {
        const double r = raw(text);
        const Sealed o = ours(message, text, false);
        const Sealed n = ours(message, text, true);
        std::printf("round %d: sealed %.0f msg/s (pending writes peaked at %d), raw %.0f msg/s; "
                    "sealed with TCP_NODELAY %.0f msg/s\n",
                    round + 1, o.perSecond, o.pendingPeak, r, n.perSecond);
        limit = std::max(limit, r);
        figure = std::max(figure, o.perSecond);
        noDelayFigure = std::max(noDelayFigure, n.perSecond);
    }
    std::printf("best sealed with TCP_NODELAY on both ends: %.0f msg/s (ratio %.3f)\n", noDelayFigure,
                noDelayFigure / limit);
    std::printf("control-channel: ours=%.0f msg/s limit=%.0f msg/s ratio=%.3f\n", figure, limit, figure / limit);
    return 0;
}
