// Strangers against the phone, on the real clock, in two network namespaces joined by a veth pair
// (root and `ip netns` needed): the phone's share of admitted attempts and its slowest link
//   - on a secure lane behind one stranger that connects at 500 to 20,000 connections a second and
//     sends nothing, with the phone answering the lane's hello 1, 5 and 20 ms after it came;
//   - on the control listener behind 64 strangers that reconnect the moment they are closed;
// and the control server's CPU while 1, 4 and 16 threads replay one recorded hello as fast as
// they are answered (the strangers run in a child process, so the figure is the server's alone).
// The goals are the limits: the phone admitted on at least 95 % of its attempts, linked within
// 2 s, the server spending at most 0.3 of a core on strangers.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "control-link/ControlServer.h"
#include "support/link/DeviceIdentity.h"
#include "support/link/DeviceLane.h"
#include "support/link/LaneFlood.h"

using namespace tandril;

namespace {

constexpr std::uint8_t laneMode = 5;
double controlCpu = 0;

struct Share {
    int attempts = 0;
    int linked = 0;
    double slowest = 0;
    double percent() const { return attempts ? 100.0 * linked / attempts : 0; }
};

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

double processCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `strangers` in a child for `seconds`, so this process's CPU is the server's alone (and the
// phone's few handshakes); the child prints its own count.
template <typename Make>
pid_t inChild(Make strangers, double seconds) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        {
            auto running = strangers();
            pause(seconds);
        }
        std::fflush(stdout);
        ::_exit(0);
    }
    return child;
}

double laneCpu = 0;

Share laneCase(const test::VethNetwork& network, double rate, double answerDelay) {
    const Bytes secret(32, 7);
    test::LaneServer lane(network.desktop(), secret, laneMode);
    constexpr double window = 3.5;
    const pid_t child = inChild(
        [&] {
            return std::make_unique<test::ChurningStranger>(test::ChurningStranger::Setup{
                .space = network.network(), .source = test::VethNetwork::strangerAddress,
                .target = test::VethNetwork::desktopAddress, .port = lane.port(), .rate = rate, .outstanding = 512,
                .hold = 2, .hello = {}, .closeOnReply = false});
        },
        window + 0.3);
    pause(0.3);  // the stranger at full rate before the phone comes
    const double cpu0 = processCpu();
    const auto began = std::chrono::steady_clock::now();
    Share share;
    std::thread phone([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        for (const Seconds end = uptimeNow() + 3; uptimeNow() < end;) {
            const auto attempt = test::phoneLaneAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress,
                                                        lane.port(), secret, laneMode, answerDelay, uptimeNow() + 2);
            ++share.attempts;
            share.linked += attempt.linked;
            share.slowest = std::max(share.slowest, attempt.took);
        }
    });
    phone.join();
    const double cores = (processCpu() - cpu0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::waitpid(child, nullptr, 0);
    std::printf("lane  stranger %6.0f/s  answer %2.0f ms  phone %4d/%4d = %5.1f %%  slowest %.3f s  server %.3f of a core\n",
                rate, answerDelay * 1000, share.linked, share.attempts, share.percent(), share.slowest, cores);
    laneCpu = std::max(laneCpu, cores);
    return share;
}

// Beyond what the room can hold apart: `hosts` hosts, each sending a well-formed hello on every
// connection at `rate` a second, the phone answering 20 ms after the lane's hello. Printed, not
// held to the goal: the room's rule lets such a flood reach the phone only once it brings a room's
// worth of hellos from that many hosts within the phone's round trip.
void manyHostCase(const test::VethNetwork& network, int hosts, double rate) {
    const Bytes secret(32, 7);
    test::LaneServer lane(network.desktop(), secret, laneMode);
    const Bytes hello = test::DeviceLaneClient(Bytes(32, 9), laneMode).clientHello();
    const pid_t child = inChild(
        [&] {
            std::vector<std::unique_ptr<test::ChurningStranger>> all;
            for (int h = 0; h < hosts; ++h)
                all.push_back(std::make_unique<test::ChurningStranger>(test::ChurningStranger::Setup{
                    .space = network.network(), .source = test::VethNetwork::host(h),
                    .target = test::VethNetwork::desktopAddress, .port = lane.port(), .rate = rate, .outstanding = 64,
                    .hold = 2, .hello = hello, .closeOnReply = false}));
            return all;
        },
        3.6);
    pause(0.3);
    Share share;
    std::thread phone([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        for (const Seconds end = uptimeNow() + 3; uptimeNow() < end;) {
            const auto attempt = test::phoneLaneAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress,
                                                        lane.port(), secret, laneMode, 0.020, uptimeNow() + 2);
            ++share.attempts;
            share.linked += attempt.linked;
        }
    });
    phone.join();
    ::waitpid(child, nullptr, 0);
    std::printf("lane  %d hosts x %4.0f forged hellos/s  answer 20 ms  phone %3d/%3d = %5.1f %%  (not a goal)\n", hosts,
                rate, share.linked, share.attempts, share.percent());
}

Share controlCase(const test::VethNetwork& network) {
    test::DeviceIdentity phone;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    std::uint16_t port = 0;
    {
        test::InNetworkNamespace inside(network.desktop());
        port = server.start();
    }
    server.replaceLocalPeers({phone.fingerprint()});
    std::atomic<int> ended{0};
    server.onConnect = [](const ControlServer::ChannelPtr& channel) { channel->close(); };
    server.onDisconnect = [&](const ControlServer::ChannelPtr&) { ++ended; };
    constexpr double window = 11;
    const pid_t child = inChild(
        [&] {
            struct Counted {
                explicit Counted(test::ChurningStranger::Setup setup) : strangers(std::move(setup)) {}
                test::ChurningStranger strangers;
                ~Counted() {
                    std::printf("control  64 reconnecting strangers: %llu connections\n",
                                static_cast<unsigned long long>(strangers.opened()));
                }
            };
            return std::make_unique<Counted>(test::ChurningStranger::Setup{
                .space = network.network(), .source = test::VethNetwork::strangerAddress,
                .target = test::VethNetwork::desktopAddress, .port = port, .rate = 0, .outstanding = 64, .hold = 60,
                .hello = {}, .closeOnReply = false});
        },
        window + 0.5);
    pause(0.5);
    const double cpu0 = processCpu();
    const auto began = std::chrono::steady_clock::now();
    Share share;
    std::thread device([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        for (int i = 0; i < 40; ++i) {
            const auto attempt = test::phoneControlAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress,
                                                           port, phone, uptimeNow() + 2);
            ++share.attempts;
            share.linked += attempt.linked;
            share.slowest = std::max(share.slowest, attempt.took);
            pause(0.25);  // a phone that comes back four times a second, well past what a real one does
        }
    });
    device.join();
    const double cores = (processCpu() - cpu0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::waitpid(child, nullptr, 0);
    std::printf("control  64 reconnecting strangers: phone %d/%d = %5.1f %%  slowest %.3f s  server %.3f of a core\n",
                share.linked, share.attempts, share.percent(), share.slowest, cores);
    controlCpu = cores;
    return share;
}

// `hosts` hosts (the stranger's address alone when 1), `threads` replayers each.
double replayCase(const test::VethNetwork& network, int hosts, int threads) {
    test::DeviceIdentity device;
    const Bytes hello = test::DeviceIdentityHandshake::link(device).hello();
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    std::uint16_t port = 0;
    {
        test::InNetworkNamespace inside(network.desktop());
        port = server.start();
    }
    constexpr double window = 4;
    const pid_t child = inChild(
        [&] {
            struct Replayers {
                std::vector<std::unique_ptr<test::ChurningStranger>> all;
                ~Replayers() {
                    std::uint64_t opened = 0, answered = 0;
                    for (const auto& r : all) {
                        opened += r->opened();
                        answered += r->replies();
                    }
                    std::printf("replay  %2d hosts x %2d threads: %llu connections, %llu answered\n",
                                static_cast<int>(all.size()) / std::max(1, threadsEach), threadsEach,
                                static_cast<unsigned long long>(opened), static_cast<unsigned long long>(answered));
                }
                int threadsEach = 1;
            };
            auto replayers = std::make_unique<Replayers>();
            replayers->threadsEach = threads;
            for (int h = 0; h < hosts; ++h)
                for (int i = 0; i < threads; ++i)
                    replayers->all.push_back(std::make_unique<test::ChurningStranger>(test::ChurningStranger::Setup{
                        .space = network.network(),
                        .source = hosts == 1 ? std::string(test::VethNetwork::strangerAddress) : test::VethNetwork::host(h),
                        .target = test::VethNetwork::desktopAddress, .port = port, .rate = 0, .outstanding = 1,
                        .hold = 2, .hello = hello, .closeOnReply = true}));
            return replayers;
        },
        window + 1);
    pause(0.5);
    const double cpu0 = processCpu();
    const auto began = std::chrono::steady_clock::now();
    pause(window);
    const double cores = (processCpu() - cpu0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::waitpid(child, nullptr, 0);
    std::printf("replay  %2d hosts x %2d threads: server %.3f of a core\n", hosts, threads, cores);
    return cores;
}

}  // namespace

int main() {
    if (const auto why = test::VethNetwork::unavailableReason()) {
        std::fprintf(stderr, "admission-flood: %s\n", why->c_str());
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    test::VethNetwork network(24);
    if (!network.ok()) {
        std::fprintf(stderr, "admission-flood: the namespaces could not be joined\n");
        return 1;
    }
    double share = 100, slowest = 0, cpu = 0;
    for (const double rate : {500.0, 2000.0, 5000.0, 20000.0})
        for (const double delay : {0.001, 0.005, 0.020}) {
            const Share s = laneCase(network, rate, delay);
            share = std::min(share, s.percent());
            slowest = std::max(slowest, s.slowest);
        }
    manyHostCase(network, 24, 25);
    manyHostCase(network, 24, 100);
    const Share control = controlCase(network);
    share = std::min(share, control.percent());
    slowest = std::max(slowest, control.slowest);
    cpu = controlCpu;
    for (const int threads : {1, 4, 16}) cpu = std::max(cpu, replayCase(network, 1, threads));
    cpu = std::max(cpu, replayCase(network, 24, 1));
    std::printf("lane server under the churning stranger: at most %.3f of a core\n", laneCpu);

    std::printf("admission-flood-slowest-link: ours=%.3f limit=2 ratio=%.2f\n", slowest, 2 / std::max(slowest, 1e-6));
    std::printf("admission-flood-server-cpu: ours=%.3f limit=0.3 ratio=%.2f\n", cpu, 0.3 / std::max(cpu, 1e-6));
    std::printf("admission-flood: ours=%.1f limit=95 ratio=%.3f\n", share, share / 95);
    return 0;
}
