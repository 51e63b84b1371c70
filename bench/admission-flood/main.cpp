// Strangers against the phone, on the real clock, in two network namespaces joined by a veth pair
// (root and `ip netns` needed): the phone's share of admitted attempts, its slowest link and the
// server's CPU (the strangers run in a child process, so the figure is the server's alone)
//   - on a secure lane behind one stranger that connects at 500 to 20,000 connections a second and
//     sends nothing, with the phone answering the lane's hello 1, 5 and 20 ms after it came;
//   - on a secure lane behind 8 to 128 hosts, each at an address of its own, that send a whole hello
//     and stall, coming back at once or 10 ms after they are closed, with 0, 1 or 4 more hosts
//     connecting silently as fast as they can; behind hello churn from 8 and 32 hosts at 800 and
//     4,000 connections a second; and, in the room a limit of 1,024 gives, behind 4 and 16 hosts
//     each renewing its own silent connections at 2,000 and 6,000 a second, and in the rooms limits of
//     256 and 1,024 give, behind 80 hosts each opening 300 silent connections a second;
//   - on the control listener behind 64 strangers that reconnect the moment they are closed, behind
//     16 to 128 hosts of stalled hellos (with and without silent churn), behind the phone's own
//     recorded hello replayed from 1, 16 and 64 hosts, and behind 64 hosts sending a byte a second;
// and the control server's CPU while 1, 4 and 16 threads replay one recorded hello as fast as
// they are answered;
//   - on a secure lane and the control listener sized as descriptor limits of 1,024 and 4,096 and
//     the default size them, behind 253 and 1,000 hosts (one thread of them, each at an address of
//     its own on a /16) that hold a whole hello and come back at once or 10 ms after they are
//     closed, at the default behind 3,600, at 256 behind one /24 of 240 and at 4,096 behind 10,000
//     (its accept queue's depth beside); the phone's later links behind its own hello
//     replayed from 253 and 15,000 hosts, each again as soon as it is answered (more hosts than the
//     budget's table remembers); and the control listener's
//     user and system time under a connect-and-reset flood from 8 hosts, as fast as they can and at
//     2,000 connections a second;
//   - the listener's own thread alone (the lane's admission, the control server's handshake loop),
//     its room full, at 2,000 and 5,000 strangers a second of each kind: hosts holding hellos,
//     silent churn, connect-and-reset; its figure at 5,000 over that at 2,000 must grow no faster
//     than the rate (2.5).
// The goals are the limits: the phone admitted on at least 95 % of its attempts, linked within
// 2 s, the server spending at most 0.3 of a core on strangers. Before all that, without a network:
// what one arrival at a full room costs at 64, 256 and 1,024 places, whose growth must stay
// logarithmic (the limit: the cost at 64 places times the ratio of the logarithms, twice over).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control-link/ControlServer.h"
#include "secure-frame/AdmissionRoom.h"
#include "platform/common/DescriptorLimit.h"
#include "support/link/DeviceIdentity.h"
#include "support/link/DeviceLane.h"
#include "support/link/LaneFlood.h"
#include "support/ProcessCpu.h"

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
    const double cpu0 = test::ownCpuSeconds();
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
    const double cores = (test::ownCpuSeconds() - cpu0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::waitpid(child, nullptr, 0);
    std::printf("lane  stranger %6.0f/s  answer %2.0f ms  phone %4d/%4d = %5.1f %%  slowest %.3f s  server %.3f of a core\n",
                rate, answerDelay * 1000, share.linked, share.attempts, share.percent(), share.slowest, cores);
    laneCpu = std::max(laneCpu, cores);
    return share;
}

struct Worst {
    double share = 100, slowest = 0, cpu = 0;
    void add(const Share& s, double cores) {
        share = std::min(share, s.percent());
        slowest = std::max(slowest, s.slowest);
        cpu = std::max(cpu, cores);
    }
};
Worst worst;
// Runs only the cases whose label holds one of the arguments, else all.
std::vector<std::string> only;

bool wanted(const std::string& label) {
    return only.empty() ||
           std::any_of(only.begin(), only.end(), [&](const std::string& part) { return label.find(part) != std::string::npos; });
}

// What each host of a flood does.
struct Flood {
    int hosts = 0;
    Bytes hello;             // sent on each connection (empty: silent)
    double rate = 0;         // connections a second per host (0: as fast as they are closed)
    int outstanding = 32;    // per host
    Seconds hold = 30;
    Seconds comeBack = 0;
    Seconds byteEvery = 0;
    int firstHost = 0;
};

std::unique_ptr<std::vector<std::unique_ptr<test::ChurningStranger>>> start(const test::VethNetwork& network,
                                                                            std::uint16_t port,
                                                                            const std::vector<Flood>& floods) {
    auto all = std::make_unique<std::vector<std::unique_ptr<test::ChurningStranger>>>();
    for (const auto& flood : floods)
        for (int h = 0; h < flood.hosts; ++h)
            all->push_back(std::make_unique<test::ChurningStranger>(test::ChurningStranger::Setup{
                .space = network.network(), .source = test::VethNetwork::host(flood.firstHost + h),
                .target = test::VethNetwork::desktopAddress, .port = port, .rate = flood.rate,
                .outstanding = flood.outstanding, .hold = flood.hold, .hello = flood.hello, .closeOnReply = false,
                .comeBack = flood.comeBack, .byteEvery = flood.byteEvery}));
    return all;
}

// The phone's attempts for `seconds` once the floods have had `ramp` to fill the room.
template <typename Attempt>
std::pair<Share, double> underFlood(const test::VethNetwork& network, std::uint16_t port, const std::vector<Flood>& floods,
                                    Attempt attempt, double seconds = 2.5, double ramp = 0.7) {
    const pid_t child = inChild([&] { return start(network, port, floods); }, ramp + seconds + 0.3);
    pause(ramp);
    const double cpu0 = test::ownCpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    Share share;
    std::thread phone([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        for (const Seconds end = uptimeNow() + seconds; uptimeNow() < end;) {
            const auto one = attempt();
            ++share.attempts;
            share.linked += one.linked;
            share.slowest = std::max(share.slowest, one.took);
        }
    });
    phone.join();
    const double cores = (test::ownCpuSeconds() - cpu0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::waitpid(child, nullptr, 0);
    return {share, cores};
}

void report(const char* what, const Share& share, double cores) {
    std::printf("%-62s phone %4d/%4d = %5.1f %%  slowest %.3f s  server %.3f of a core\n", what, share.linked,
                share.attempts, share.percent(), share.slowest, cores);
    worst.add(share, cores);
}

// `limit`: the descriptor limit whose room the lane has (0: this process's own).
void laneFlood(const test::VethNetwork& network, const char* what, const std::vector<Flood>& floods, double answerDelay,
               std::size_t limit = 0) {
    char line[128];
    std::snprintf(line, sizeof line, "lane  %s, answer %2.0f ms", what, answerDelay * 1000);
    if (!wanted(line)) return;
    const Bytes secret(32, 7);
    LaneAdmissionRules rules;
    if (limit) rules.room = AdmissionRoom::placesFor(limit);
    test::LaneServer lane(network.desktop(), secret, laneMode, std::move(rules));
    const auto [share, cores] = underFlood(network, lane.port(), floods, [&] {
        return test::phoneLaneAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress, lane.port(),
                                      secret, laneMode, answerDelay, uptimeNow() + 2);
    });
    report(line, share, cores);
}

// A control listener in the desktop's namespace that trusts `phone` and ends each of its links at
// once, so the phone can come back.
std::unique_ptr<ControlServer> controlListener(const test::VethNetwork& network, const test::DeviceIdentity& phone,
                                               std::uint16_t& port) {
    auto server = std::make_unique<ControlServer>(crypto::P256SigningKey::generate(), nullptr);
    {
        test::InNetworkNamespace inside(network.desktop());
        port = server->start();
    }
    server->replaceLocalPeers({phone.fingerprint()});
    server->onConnect = [](const ControlServer::ChannelPtr& channel) { channel->close(); };
    return server;
}

void controlFlood(const test::VethNetwork& network, const char* what, const std::vector<Flood>& floods,
                  const test::DeviceIdentity& phone) {
    char line[128];
    std::snprintf(line, sizeof line, "control  %s", what);
    if (!wanted(line)) return;
    std::uint16_t port = 0;
    const auto server = controlListener(network, phone, port);
    const auto [share, cores] = underFlood(network, port, floods, [&] {
        const auto attempt = test::phoneControlAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress,
                                                       port, phone, uptimeNow() + 2);
        pause(0.1);  // a phone that comes back ten times a second, well past what a real one does
        return attempt;
    });
    report(line, share, cores);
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
    const double cpu0 = test::ownCpuSeconds();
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
    const double cores = (test::ownCpuSeconds() - cpu0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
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
    const double cpu0 = test::ownCpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    pause(window);
    const double cores = (test::ownCpuSeconds() - cpu0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::waitpid(child, nullptr, 0);
    std::printf("replay  %2d hosts x %2d threads: server %.3f of a core\n", hosts, threads, cores);
    return cores;
}

// One arrival at a full room of `places`, every host holding one place with a whole hello answered
// and gone stale (the case that once scanned every host), the newcomer pushing out the oldest and
// coming back: microseconds each, the best of three runs.
double arrivalCost(std::size_t places) {
    auto host = [](std::size_t i) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(0x0a000000u + static_cast<std::uint32_t>(i));
        return AdmissionSource::of(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    };
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        AdmissionRoom room(places, AdmissionRoom::sourceShare);
        Seconds now = 0;
        std::size_t next = 0;
        for (; next < places; ++next) room.answered(room.arrive(host(next), now).ticket, now);
        const int arrivals = 200000;
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < arrivals; ++i) {
            now += 1e-6;
            const auto arrival = room.arrive(host(next++), now);
            if (arrival.enters) room.answered(arrival.ticket, now);
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        best = std::min(best, took / arrivals * 1e6);
    }
    return best;
}

// The depth of a listener's accept queue in `space` (what `ss -lnt` shows as Recv-Q), sampled every
// 50 ms on a thread of its own from the namespace's /proc/net/tcp.
class QueueWatch {
public:
    QueueWatch(int space, std::uint16_t port) : thread_([this, space, port] { run(space, port); }) {}
    ~QueueWatch() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Depths in the order sampled, and a summary: median, deepest, and each half second's deepest.
    std::string summary() {
        stop();
        if (depths_.empty()) return "accept queue not seen";
        std::vector<int> sorted = depths_;
        std::sort(sorted.begin(), sorted.end());
        std::string text = "accept queue median " + std::to_string(sorted[sorted.size() / 2]) + ", deepest " +
                           std::to_string(sorted.back()) + "; each 0.5 s:";
        for (std::size_t i = 0; i < depths_.size(); i += 10)
            text += " " + std::to_string(*std::max_element(depths_.begin() + static_cast<long>(i),
                                                           depths_.begin() + static_cast<long>(std::min(i + 10, depths_.size()))));
        return text;
    }

private:
    void run(int space, std::uint16_t port) {
        if (!test::joinNetworkNamespace(space)) return;
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X", port);
        while (!stopping_) {
            std::ifstream table("/proc/thread-self/net/tcp");
            std::string line;
            while (std::getline(table, line)) {
                // sl local remote st tx_queue:rx_queue; a listener's rx_queue is its accept queue.
                char local[64], remote[64], state[8];
                unsigned tx = 0, rx = 0;
                if (std::sscanf(line.c_str(), " %*s %63s %63s %7s %x:%x", local, remote, state, &tx, &rx) != 5) continue;
                if (std::string(state) == "0A" && std::string(local).ends_with(wanted)) {
                    depths_.push_back(static_cast<int>(rx));
                    break;
                }
            }
            pause(0.05);
        }
    }

    std::atomic<bool> stopping_{false};
    std::vector<int> depths_;
    std::thread thread_;
};

// Hosts that hold one whole hello each, come back at once or `comeBack` later, against a lane
// or control listener whose room is what a descriptor limit of `limit` (0: this process's own)
// gives; `replay` hosts send the phone's recorded hello instead, and the phone's later links count.
void hostsCase(const test::VethNetwork& network, std::size_t limit, int hosts, Seconds comeBack, bool control,
               bool replay, const test::DeviceIdentity& phone, double rate = 0) {
    char line[160];
    std::snprintf(line, sizeof line, "%s  room for %5s descriptors, %4d hosts of %s, back %s%s", control ? "control" : "lane",
                  limit ? std::to_string(limit).c_str() : "all", hosts, replay ? "the phone's replayed hello" : "stalled hellos",
                  comeBack > 0 ? "in 10 ms" : "at once", rate > 0 ? (", " + std::to_string(static_cast<int>(rate)) + "/s").c_str() : "");
    if (!wanted(line)) return;
    const Bytes secret(32, 7);
    const test::DeviceIdentity stranger;
    const Bytes hello = control ? test::DeviceIdentityHandshake::link(replay ? phone : stranger).hello()
                                : test::DeviceLaneClient(Bytes(32, 9), laneMode).clientHello();
    std::unique_ptr<test::LaneServer> lane;
    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;
    std::atomic<std::uint64_t> entered{0};  // peers into the lane's room: each stranger's hello is answered there
    if (control) {
        // The control listener sizes its room by the soft limit when it starts.
        rlimit was{};
        ::getrlimit(RLIMIT_NOFILE, &was);
        if (limit) {
            rlimit lowered = was;
            lowered.rlim_cur = limit;
            ::setrlimit(RLIMIT_NOFILE, &lowered);
        }
        server = controlListener(network, phone, port);
        ::setrlimit(RLIMIT_NOFILE, &was);
    } else {
        LaneAdmissionRules rules;
        if (limit) rules.room = AdmissionRoom::placesFor(limit);
        rules.entered = [&entered] { entered.fetch_add(1, std::memory_order_relaxed); };
        lane = std::make_unique<test::LaneServer>(network.desktop(), secret, laneMode, std::move(rules));
        port = lane->port();
    }
    if (replay) {
        // The phone linked once before the replays began: what counts is its later links.
        std::thread first([&] {
            if (test::joinNetworkNamespace(network.network()))
                (void)test::phoneControlAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress, port, phone,
                                                uptimeNow() + 2);
        });
        first.join();
    }
    std::vector<std::string> sources;
    for (int h = 0; h < hosts; ++h) sources.push_back(test::VethNetwork::host(h));
    // Behind more hosts than the listener's queue holds an attempt may take a second or more: a
    // longer run, for enough of them.
    const Seconds ramp = 1.0, seconds = hosts > LaneAdmission::listenBacklog ? 12.0 : 4.0;
    const pid_t child = inChild(
        [&] {
            raiseDescriptorLimit();
            // Says how many connections the hosts opened a second, over their whole run.
            struct Counted {
                explicit Counted(test::StallingHosts::Setup setup) : hosts(std::move(setup)) {}
                test::StallingHosts hosts;
                Seconds began = uptimeNow();
                ~Counted() {
                    std::printf("      the hosts opened %.0f connections a second\n",
                                static_cast<double>(hosts.opened()) / std::max(uptimeNow() - began, 1e-3));
                }
            };
            return std::make_unique<Counted>(test::StallingHosts::Setup{
                .space = network.network(), .sources = sources, .target = test::VethNetwork::desktopAddress, .port = port,
                .hello = hello, .comeBack = comeBack, .closeOnReply = replay, .rate = rate});
        },
        ramp + seconds + 0.5);
    pause(ramp);
    QueueWatch queue(network.desktop(), port);
    const std::uint64_t entered0 = entered.load();
    const double cpu0 = test::ownCpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    Share share;
    std::vector<double> took;
    std::string failed;  // which attempts did not link: the first has no earned address to count on
    std::thread attempts([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        for (const Seconds end = uptimeNow() + seconds; uptimeNow() < end;) {
            const auto attempt =
                control ? test::phoneControlAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress, port, phone,
                                                    uptimeNow() + 2)
                        : test::phoneLaneAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress, port,
                                                 secret, laneMode, 0.020, uptimeNow() + 2);
            ++share.attempts;
            share.linked += attempt.linked;
            share.slowest = std::max(share.slowest, attempt.took);
            took.push_back(attempt.took);
            if (!attempt.linked) failed += " #" + std::to_string(share.attempts);
            if (control) pause(0.1);
        }
    });
    attempts.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cores = (test::ownCpuSeconds() - cpu0) / wall;
    const double rooms = static_cast<double>(entered.load() - entered0) / wall;
    const std::string depth = queue.summary();
    ::waitpid(child, nullptr, 0);
    std::sort(took.begin(), took.end());
    std::printf("%-86s phone %4d/%4d = %5.1f %%  median %.3f s  slowest %.3f s  server %.3f of a core\n", line, share.linked,
                share.attempts, share.percent(), took.empty() ? 0 : took[took.size() / 2], share.slowest, cores);
    if (!failed.empty()) std::printf("      attempts that did not link:%s\n", failed.c_str());
    if (!control) std::printf("      %.0f entered the room a second; %s\n", rooms, depth.c_str());
    // The server's time is bounded at 2,000 connections a second; hosts as fast as they can (tens
    // of thousands a second) are for the phone's share and the listener's growth, not that bound.
    worst.add(share, rate > 0 && rate <= 2000 ? cores : 0);
}

double processCpu(bool system) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const timeval& t = system ? usage.ru_stime : usage.ru_utime;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The control listener under hosts that connect and reset at once, as fast as they can: where its
// time goes, in this process's user and system time (the kernel's accept and close are system time).
// At `rate` connections a second in all (0: as fast as they can).
void resetFlood(const test::VethNetwork& network, int hosts, const test::DeviceIdentity& phone, double rate = 0) {
    char line[128];
    if (rate > 0)
        std::snprintf(line, sizeof line, "control  connect-and-reset flood from %d hosts at %.0f/s", hosts, rate);
    else
        std::snprintf(line, sizeof line, "control  connect-and-reset flood from %d hosts", hosts);
    if (!wanted(line)) return;
    std::uint16_t port = 0;
    const auto server = controlListener(network, phone, port);
    const Seconds ramp = 0.5, seconds = 4;
    const pid_t child = inChild(
        [&] {
            struct Counted {
                std::vector<std::unique_ptr<test::ChurningStranger>> all;
                ~Counted() {
                    std::uint64_t opened = 0;
                    for (const auto& c : all) opened += c->opened();
                    std::printf("control  connect-and-reset flood: %llu connections\n", static_cast<unsigned long long>(opened));
                }
            };
            auto counted = std::make_unique<Counted>();
            for (int h = 0; h < hosts; ++h)
                counted->all.push_back(std::make_unique<test::ChurningStranger>(test::ChurningStranger::Setup{
                    .space = network.network(), .source = test::VethNetwork::host(h),
                    .target = test::VethNetwork::desktopAddress, .port = port, .rate = rate / hosts, .outstanding = 8, .hold = 0,
                    .hello = {}, .closeOnReply = false}));
            return counted;
        },
        ramp + seconds + 0.3);
    pause(ramp);
    const double user0 = processCpu(false), system0 = processCpu(true);
    const auto began = std::chrono::steady_clock::now();
    Share share;
    std::thread attempts([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        for (const Seconds end = uptimeNow() + seconds; uptimeNow() < end;) {
            const auto attempt = test::phoneControlAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress,
                                                           port, phone, uptimeNow() + 2);
            ++share.attempts;
            share.linked += attempt.linked;
            share.slowest = std::max(share.slowest, attempt.took);
            pause(0.1);
        }
    });
    attempts.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double user = (processCpu(false) - user0) / wall, system = (processCpu(true) - system0) / wall;
    ::waitpid(child, nullptr, 0);
    std::printf("%-62s phone %4d/%4d = %5.1f %%  slowest %.3f s  server %.3f of a core (user %.3f, system %.3f)\n", line,
                share.linked, share.attempts, share.percent(), share.slowest, user + system, user, system);
}


// Strangers of one kind at `rate` connections a second in all against a room already full.
enum class Stranger { hellos, silent, reset };

const char* describe(Stranger kind) {
    switch (kind) {
    case Stranger::hellos: return "holding hellos";
    case Stranger::silent: return "silent churn";
    case Stranger::reset: return "connect-and-reset";
    }
    return "?";
}

// The listener's own thread (the lane's admission, the control server's handshake loop) and no
// other, at the default descriptor limit's room (its most places), while strangers of `kind` open
// `rate` connections a second in all and the room is full: hosts holding hellos are more than its
// places; silent churn and a connect-and-reset flood come on top of hosts holding one hello each,
// an eighth more than the places, that come back a second after they are closed (what they open
// is counted in the rate the child prints), so each newcomer meets a room and a line of hellos. The phone keeps linking meanwhile.
double listenerCpu(const test::VethNetwork& network, bool control, Stranger kind, double rate, const test::DeviceIdentity& phone) {
    char line[160];
    std::snprintf(line, sizeof line, "cpu  %-7s room full, %-17s at %5.0f/s", control ? "control" : "lane", describe(kind), rate);
    if (!wanted(line)) return 0;
    const Bytes secret(32, 7);
    const test::DeviceIdentity stranger;
    const Bytes hello = control ? test::DeviceIdentityHandshake::link(stranger).hello()
                                : test::DeviceLaneClient(Bytes(32, 9), laneMode).clientHello();
    std::unique_ptr<test::LaneServer> lane;
    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;
    const std::set<int> thread = test::threadsMadeBy([&] {
        if (control) {
            server = controlListener(network, phone, port);
        } else {
            lane = std::make_unique<test::LaneServer>(network.desktop(), secret, laneMode);
            port = lane->port();
        }
    });
    const int places = static_cast<int>(AdmissionRoom::mostPlaces);
    const pid_t child = inChild(
        [&] {
            raiseDescriptorLimit();
            struct Counted {
                std::vector<std::unique_ptr<test::ChurningStranger>> churning;
                std::unique_ptr<test::StallingHosts> holding;
                Seconds began = uptimeNow();
                ~Counted() {
                    std::uint64_t opened = holding ? holding->opened() : 0;
                    for (const auto& c : churning) opened += c->opened();
                    std::printf("      the strangers opened %.0f connections a second\n",
                                static_cast<double>(opened) / std::max(uptimeNow() - began, 1e-3));
                }
            };
            auto counted = std::make_unique<Counted>();
            std::vector<std::string> sources;
            const int holders = kind == Stranger::hellos ? 3 * places : places + places / 8;
            for (int h = 0; h < holders; ++h) sources.push_back(test::VethNetwork::host(h));
            if (holders)
                counted->holding = std::make_unique<test::StallingHosts>(test::StallingHosts::Setup{
                    .space = network.network(), .sources = sources, .target = test::VethNetwork::desktopAddress, .port = port,
                    .hello = hello, .comeBack = kind == Stranger::hellos ? 0.0 : 1.0, .closeOnReply = false,
                    .rate = kind == Stranger::hellos ? rate : 0});
            const int hosts = kind == Stranger::silent ? 80 : kind == Stranger::reset ? 8 : 0;
            for (int h = 0; h < hosts; ++h)
                counted->churning.push_back(std::make_unique<test::ChurningStranger>(test::ChurningStranger::Setup{
                    .space = network.network(), .source = test::VethNetwork::host(holders + h),
                    .target = test::VethNetwork::desktopAddress, .port = port, .rate = rate / hosts,
                    .outstanding = kind == Stranger::reset ? 8 : 64, .hold = kind == Stranger::reset ? 0.0 : 2.0, .hello = {},
                    .closeOnReply = false}));
            return counted;
        },
        2.0 + 4.0 + 0.3);
    pause(2.0);  // the room full before the measure
    const double cpu0 = test::threadsCpuSeconds(thread);
    const auto began = std::chrono::steady_clock::now();
    Share share;
    std::thread attempts([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        for (const Seconds end = uptimeNow() + 4; uptimeNow() < end;) {
            const auto attempt =
                control ? test::phoneControlAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress, port, phone,
                                                    uptimeNow() + 2)
                        : test::phoneLaneAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress, port, secret,
                                                 laneMode, 0.020, uptimeNow() + 2);
            ++share.attempts;
            share.linked += attempt.linked;
            share.slowest = std::max(share.slowest, attempt.took);
            pause(0.1);
        }
    });
    attempts.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cores = (test::threadsCpuSeconds(thread) - cpu0) / wall;
    ::waitpid(child, nullptr, 0);
    std::printf("%-52s phone %4d/%4d = %5.1f %%  slowest %.3f s  listener's thread %.3f of a core\n", line, share.linked,
                share.attempts, share.percent(), share.slowest, cores);
    worst.add(share, rate <= 2000 ? cores : 0);
    return cores;
}

}  // namespace

int main(int argc, char** argv) {
    only.assign(argv + 1, argv + argc);
    double roomCost = 0, roomLimit = 0;
    if (wanted("arrival")) {
        const double at64 = arrivalCost(64), at256 = arrivalCost(256), at1024 = arrivalCost(1024);
        std::printf("room  one arrival at a full room of stale hellos: %.3f us at 64 places, %.3f at 256, %.3f at 1,024\n",
                    at64, at256, at1024);
        roomCost = at1024;
        roomLimit = at64 * (std::log2(1024.0) / std::log2(64.0)) * 2;
    }
    if (const auto why = test::VethNetwork::unavailableReason()) {
        std::fprintf(stderr, "admission-flood: %s\n", why->c_str());
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    test::VethNetwork network(15000);
    if (!network.ok()) {
        std::fprintf(stderr, "admission-flood: the namespaces could not be joined\n");
        return 1;
    }
    if (wanted("lane  stranger"))
        for (const double rate : {500.0, 2000.0, 5000.0, 20000.0})
            for (const double delay : {0.001, 0.005, 0.020}) {
                const Share s = laneCase(network, rate, delay);
                worst.add(s, laneCpu);
            }

    const Bytes laneHello = test::DeviceLaneClient(Bytes(32, 9), laneMode).clientHello();
    char what[96];
    for (const int hosts : {8, 15, 16, 24, 64, 128})
        for (const Seconds comeBack : {0.0, 0.010}) {
            std::snprintf(what, sizeof what, "%3d hosts of stalled hellos, back %s", hosts, comeBack > 0 ? "in 10 ms" : "at once");
            laneFlood(network, what, {{.hosts = hosts, .hello = laneHello, .comeBack = comeBack}}, 0.020);
        }
    for (const int hosts : {16, 64, 128})
        for (const int churners : {1, 4}) {
            std::snprintf(what, sizeof what, "%3d hosts of stalled hellos + %d of silent churn", hosts, churners);
            laneFlood(network, what,
                      {{.hosts = hosts, .hello = laneHello},
                       {.hosts = churners, .hello = {}, .rate = 4000, .outstanding = 256, .hold = 2, .firstHost = hosts}},
                      0.020);
        }
    // Hosts that renew their own silent connections as fast as they can, against the room a limit
    // of 1,024 gives: each at its share, a handful of them could once keep every place arriving.
    for (const int churners : {4, 16})
        for (const double rate : {2000.0, 6000.0}) {
            std::snprintf(what, sizeof what, "room for 1024 descriptors, %2d hosts of silent churn at %.0f/s each", churners, rate);
            laneFlood(network, what, {{.hosts = churners, .hello = {}, .rate = rate, .outstanding = 64, .hold = 2}}, 0.020, 1024);
        }
    // Many more sources than a small room has places, none of them at its share, so none renews its
    // own: each place stays arriving for the least time to answer, and the listener's queue fills.
    for (const std::size_t limit : {std::size_t{256}, std::size_t{1024}}) {
        std::snprintf(what, sizeof what, "room for %zu descriptors, 80 hosts of silent churn at 300/s each", limit);
        laneFlood(network, what, {{.hosts = 80, .hello = {}, .rate = 300, .outstanding = 64, .hold = 2}}, 0.020, limit);
    }
    for (const double delay : {0.001, 0.005})
        laneFlood(network, "128 hosts of stalled hellos + 4 of silent churn",
                  {{.hosts = 128, .hello = laneHello},
                   {.hosts = 4, .hello = {}, .rate = 4000, .outstanding = 256, .hold = 2, .firstHost = 128}},
                  delay);
    for (const int hosts : {8, 32})
        for (const double rate : {800.0, 4000.0}) {
            std::snprintf(what, sizeof what, "hello churn from %d hosts at %.0f/s", hosts, rate);
            laneFlood(network, what, {{.hosts = hosts, .hello = laneHello, .rate = rate / hosts, .outstanding = 64, .hold = 0.1}},
                      0.020);
        }

    if (wanted("control  64 reconnecting")) {
        const Share control = controlCase(network);
        worst.add(control, controlCpu);
    }
    test::DeviceIdentity phone, stranger;
    const Bytes strangerHello = test::DeviceIdentityHandshake::link(stranger).hello();
    const Bytes recorded = test::DeviceIdentityHandshake::link(phone).hello();
    for (const int hosts : {16, 64, 128})
        for (const int churners : {0, 4}) {
            std::snprintf(what, sizeof what, "%3d hosts of stalled hellos + %d of silent churn", hosts, churners);
            std::vector<Flood> floods{{.hosts = hosts, .hello = strangerHello, .outstanding = 16}};
            if (churners) floods.push_back({.hosts = churners, .hello = {}, .rate = 4000, .outstanding = 256, .hold = 2, .firstHost = hosts});
            controlFlood(network, what, floods, phone);
        }
    for (const int hosts : {1, 16, 64}) {
        std::snprintf(what, sizeof what, "the phone's hello replayed from %d hosts", hosts);
        controlFlood(network, what, {{.hosts = hosts, .hello = recorded, .outstanding = 16, .hold = 0.2}}, phone);
    }
    controlFlood(network, "64 hosts sending a hello a byte a second",
                 {{.hosts = 64, .hello = strangerHello, .outstanding = 16, .byteEvery = 1}}, phone);

    for (const bool control : {false, true})
        for (const std::size_t limit : {std::size_t{1024}, std::size_t{4096}, std::size_t{0}})
            for (const int hosts : {253, 1000})
                for (const Seconds comeBack : {0.0, 0.010}) hostsCase(network, limit, hosts, comeBack, control, false, phone);
    for (const bool control : {false, true}) hostsCase(network, 0, 3600, 0, control, false, phone);
    // Ten thousand hosts (a /16's worth) holding hellos against the room and the listener's queue a
    // limit of 4,096 gives: more of them than the queue holds, so the phone's connection competes
    // with the strangers' for a place in the kernel's queue before the room ever sees it.
    // And as many at the rate the server's time is bounded for.
    for (const bool control : {false, true})
        for (const double rate : {0.0, 2000.0}) hostsCase(network, 4096, 10000, 0, control, false, phone, rate);
    // The smallest room: one /24 of hosts holding hellos against 16 places.
    for (const bool control : {false, true}) hostsCase(network, 256, 240, 0, control, false, phone);
    hostsCase(network, 0, 253, 0, true, true, phone);
    for (const double rate : {2000.0, 0.0}) hostsCase(network, 0, 15000, 0, true, true, phone, rate);
    resetFlood(network, 8, phone);
    resetFlood(network, 8, phone, 2000);

    // Each listener's own thread at 2,000 and 5,000 strangers a second of each kind: at most 0.3 of
    // a core at the first, and growing no faster than the rate above it.
    double cpuGrowth = 0;
    for (const bool control : {false, true})
        for (const Stranger kind : {Stranger::hellos, Stranger::silent, Stranger::reset}) {
            const double at2000 = listenerCpu(network, control, kind, 2000, phone);
            const double at5000 = listenerCpu(network, control, kind, 5000, phone);
            if (at2000 > 0 && at5000 > 0) cpuGrowth = std::max(cpuGrowth, at5000 / at2000);
        }
    if (wanted("replay  ")) {
        double cpu = 0;
        for (const int threads : {1, 4, 16}) cpu = std::max(cpu, replayCase(network, 1, threads));
        cpu = std::max(cpu, replayCase(network, 24, 1));
        worst.cpu = std::max(worst.cpu, cpu);
    }

    std::printf("admission-flood-slowest-link: ours=%.3f limit=2 ratio=%.2f\n", worst.slowest, 2 / std::max(worst.slowest, 1e-6));
    std::printf("admission-flood-server-cpu: ours=%.3f limit=0.3 ratio=%.2f\n", worst.cpu, 0.3 / std::max(worst.cpu, 1e-6));
    if (cpuGrowth > 0)
        std::printf("admission-flood-listener-cpu-growth: ours=%.2f limit=2.5 ratio=%.2f\n", cpuGrowth, 2.5 / cpuGrowth);
    if (roomLimit > 0)
        std::printf("admission-room-arrival: ours=%.3f limit=%.3f ratio=%.2f\n", roomCost, roomLimit, roomLimit / roomCost);
    std::printf("admission-flood: ours=%.1f limit=95 ratio=%.3f\n", worst.share, worst.share / 95);
    return 0;
}
