// The phone on a Wi-Fi path against strangers on the wired side, on the real clock (root, `ip netns`
// and /dev/net/tun needed). The desktop's namespace reaches the strangers over a veth pair (as fast
// as the kernel is) and the phone over a delay line that holds every packet half of an 80 ms round
// trip, give or take 20 ms, so both kernels measure the phone's path as a listener on a real
// network would. For one secure lane and for the control listener, each with the room and the
// descriptor limit of 256, 1,024 and 4,096 descriptors and of this process's own, and the phone
// answering the server's hello 20, 150 and 250 ms after it came:
//   - behind 4, 16 and 80 hosts renewing silent connections, 24,000 a second between them;
//   - behind 240 hosts (one /24) holding a whole hello each and coming back the moment they are
//     closed, 1,000 where the room is larger than 16 places, and 10,000 from 4,096 descriptors on;
//   - behind a connect-and-reset flood from 8 hosts, as fast as they can and at 2,000 a second, and
//     16 hosts of silent churn at 2,000 a second;
// and, at 1,024, behind 240 hosts holding hellos on the same slow path as the phone. For each case:
// the phone's share of its attempts that linked within 2 s, its slowest link, the server's CPU (the
// strangers and the line run in processes of their own), how many connections a second the
// strangers opened and how deep the listener's queue of unaccepted connections got. The goals are
// the limits: at least 95 % of attempts in every case, linked within 2 s, and the server at most 0.3
// of a core while strangers open at most 2,000 connections a second. Arguments pick the cases whose label holds every one of them.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control-link/ControlServer.h"
#include "platform/common/DescriptorLimit.h"
#include "secure-frame/AdmissionRoom.h"
#include "support/link/DelayLine.h"
#include "support/link/DeviceIdentity.h"
#include "support/link/DeviceLane.h"
#include "support/link/LaneFlood.h"
#include "support/ProcessCpu.h"

using namespace tandril;

namespace {

constexpr std::uint8_t laneMode = 5;
constexpr Seconds linkWithin = 2;

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::vector<std::string> only;
bool wanted(const std::string& label) {
    return only.empty() ||
           std::all_of(only.begin(), only.end(), [&](const std::string& part) { return label.find(part) != std::string::npos; });
}

// The soft descriptor limit of this process while alive (0: left as it is).
class SoftLimit {
public:
    explicit SoftLimit(std::size_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &was_);
        if (!limit) return;
        rlimit lowered = was_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &was_); }
    SoftLimit(const SoftLimit&) = delete;
    SoftLimit& operator=(const SoftLimit&) = delete;

private:
    rlimit was_{};
};

// What the strangers' process tells this one: how many connections they opened.
struct Told {
    std::atomic<std::uint64_t> opened{0};
};
Told* told = nullptr;

// Runs what `strangers` makes in a child for `seconds` (its own descriptors raised again), so this
// process's CPU is the server's and the phone's alone; they count into `told` as they go.
template <typename Make>
pid_t inChild(Make strangers, double seconds) {
    std::fflush(stdout);
    told->opened = 0;
    const pid_t child = ::fork();
    if (child == 0) {
        raiseDescriptorLimit();
        {
            auto running = strangers();
            for (const Seconds end = uptimeNow() + seconds; uptimeNow() < end;) {
                pause(0.05);
                told->opened = running->opened();
            }
        }
        std::fflush(stdout);
        ::_exit(0);
    }
    return child;
}

// The deepest the kernel's queue of connections not yet accepted on the listener at `port` got
// while sampled every 20 ms: the listener is found among this process's descriptors, and a
// listening socket's TCP_INFO gives its queue.
class AcceptQueue {
public:
    explicit AcceptQueue(std::uint16_t port) : thread_([this, port] {
        const int listener = find(port);
        while (listener >= 0 && !stopping_) {
            tcp_info info{};
            socklen_t size = sizeof info;
            if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
                deepest_ = std::max<unsigned>(deepest_, info.tcpi_unacked);
            pause(0.02);
        }
    }) {}
    ~AcceptQueue() {
        stopping_ = true;
        thread_.join();
    }
    unsigned deepest() const { return deepest_.load(); }

private:
    static int find(std::uint16_t port) {
        for (int fd = 3; fd < 65536; ++fd) {
            int listening = 0;
            socklen_t size = sizeof listening;
            sockaddr_in local{};
            socklen_t length = sizeof local;
            if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
                ntohs(local.sin_port) == port)
                return fd;
            if (errno == EBADF && fd > 4096) break;
        }
        return -1;
    }

    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> deepest_{0};
    std::thread thread_;
};

struct Flood {
    enum class Kind { silentChurn, hellosHeld, connectReset } kind;
    int hosts = 0;
    bool behindTheLine = false;  // the strangers on the phone's slow path rather than the wired side
    double rate = 0;             // connections a second of all hosts together (0: the flood's own)
};

std::string describe(const Flood& flood) {
    char text[96];
    switch (flood.kind) {
    case Flood::Kind::silentChurn:
        std::snprintf(text, sizeof text, "%4d hosts of silent churn at %.0f/s", flood.hosts, flood.rate > 0 ? flood.rate : 24000.0);
        break;
    case Flood::Kind::hellosHeld:
        std::snprintf(text, sizeof text, "%4d hosts holding hellos%s", flood.hosts, flood.behindTheLine ? " behind the line" : "");
        break;
    case Flood::Kind::connectReset:
        if (flood.rate > 0)
            std::snprintf(text, sizeof text, "%4d hosts of connect-and-reset at %.0f/s", flood.hosts, flood.rate);
        else
            std::snprintf(text, sizeof text, "%4d hosts of connect-and-reset", flood.hosts);
        break;
    }
    return text;
}

struct Network {
    test::VethNetwork wired{10000};
    std::unique_ptr<test::DelayLine> line;
};

struct Strangers {
    std::vector<std::unique_ptr<test::ChurningStranger>> churning;
    std::unique_ptr<test::StallingHosts> stalling;
    std::uint64_t opened() const {
        std::uint64_t all = stalling ? stalling->opened() : 0;
        for (const auto& one : churning) all += one->opened();
        return all;
    }
};

// The strangers of `flood` against `port` on the desktop, in the process that calls this.
std::unique_ptr<Strangers> strangers(const Network& network, const Flood& flood, std::uint16_t port, const Bytes& hello) {
    auto all = std::make_unique<Strangers>();
    auto keep = [&](test::ChurningStranger* one) { all->churning.emplace_back(one); };
    const int space = flood.behindTheLine ? network.line->far() : network.wired.network();
    const std::string target = flood.behindTheLine ? test::DelayLine::nearAddress : test::VethNetwork::desktopAddress;
    auto host = [&](int i) { return flood.behindTheLine ? test::DelayLine::host(i) : test::VethNetwork::host(i); };
    switch (flood.kind) {
    case Flood::Kind::silentChurn:
        // 24,000 connections a second between them unless told, each host renewing its own.
        for (int h = 0; h < flood.hosts; ++h)
            keep(new test::ChurningStranger({.space = space, .source = host(h), .target = target, .port = port,
                                             .rate = (flood.rate > 0 ? flood.rate : 24000.0) / flood.hosts,
                                             .outstanding = 64, .hold = 2, .hello = {}}));
        break;
    case Flood::Kind::hellosHeld: {
        std::vector<std::string> sources;
        for (int h = 0; h < flood.hosts; ++h) sources.push_back(host(h));
        all->stalling.reset(new test::StallingHosts({.space = space, .sources = sources, .target = target, .port = port, .hello = hello}));
        break;
    }
    case Flood::Kind::connectReset:
        for (int h = 0; h < flood.hosts; ++h)
            keep(new test::ChurningStranger({.space = space, .source = host(h), .target = target, .port = port,
                                             .rate = flood.rate / flood.hosts, .outstanding = 8, .hold = 0, .hello = {}}));
        break;
    }
    return all;
}

struct Worst {
    double share = 100, slowest = 0, cpu = 0;
    int cases = 0, short_ = 0;
};
Worst worst;

// One case: a fresh listener with the room `limit` gives (0: this process's own), the strangers
// for a ramp and then the phone's attempts for `seconds`.
void runCase(const Network& network, bool control, std::size_t limit, const Flood& flood, Seconds answer,
             const test::DeviceIdentity& phone) {
    char label[192];
    std::snprintf(label, sizeof label, "%-7s limit %5s  %-40s answer %3.0f ms", control ? "control" : "lane",
                  limit ? std::to_string(limit).c_str() : "own", describe(flood).c_str(), answer * 1000);
    if (!wanted(label)) return;
    const Bytes secret(32, 7);
    const test::DeviceIdentity stranger;
    const Bytes hello = control ? test::DeviceIdentityHandshake::link(stranger).hello()
                                : test::DeviceLaneClient(Bytes(32, 9), laneMode).clientHello();
    std::unique_ptr<test::LaneServer> lane;
    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;
    if (control) {
        SoftLimit sized(limit);  // the control listener sizes its room by the limit at start()
        server = std::make_unique<ControlServer>(crypto::P256SigningKey::generate(), nullptr);
        {
            test::InNetworkNamespace inside(network.wired.desktop());
            port = server->start();
        }
        server->replaceLocalPeers({phone.fingerprint()});
        // Each link ends at once, so the phone can come back.
        server->onConnect = [](const ControlServer::ChannelPtr& channel) { channel->close(); };
    } else {
        LaneAdmissionRules rules;
        if (limit) rules.room = AdmissionRoom::placesFor(limit);
        lane = std::make_unique<test::LaneServer>(network.wired.desktop(), secret, laneMode, std::move(rules));
        port = lane->port();
    }
    const Seconds ramp = 1.0, seconds = 6.0;
    const pid_t child = inChild([&] { return strangers(network, flood, port, hello); }, ramp + seconds + 0.5);
    // The limit holds for the server (and the phone) while the strangers run.
    SoftLimit limited(limit);
    pause(ramp);
    const double cpu0 = test::ownCpuSeconds(), line0 = network.line->cpuSeconds();
    const std::uint64_t opened0 = told->opened;
    AcceptQueue queue(port);
    const auto began = std::chrono::steady_clock::now();
    int attempts = 0, linked = 0;
    double slowest = 0;
    std::thread attempting([&] {
        if (!test::joinNetworkNamespace(network.line->far())) return;
        for (const Seconds end = uptimeNow() + seconds; uptimeNow() < end;) {
            const Seconds deadline = uptimeNow() + linkWithin;
            const auto one = control ? test::phoneControlAttempt(test::DelayLine::phoneAddress, test::DelayLine::nearAddress,
                                                                 port, phone, deadline, answer)
                                     : test::phoneLaneAttempt(test::DelayLine::phoneAddress, test::DelayLine::nearAddress, port,
                                                              secret, laneMode, answer, deadline);
            ++attempts;
            linked += one.linked;
            slowest = std::max(slowest, one.took);
            if (control) pause(0.1);  // the control channel's phone comes back ten times a second
        }
    });
    attempting.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cores = (test::ownCpuSeconds() - cpu0) / wall, lineCores = (network.line->cpuSeconds() - line0) / wall;
    const double rate = static_cast<double>(told->opened - opened0) / wall;
    ::waitpid(child, nullptr, 0);
    const double share = attempts ? 100.0 * linked / attempts : 0;
    std::printf("%s  phone %3d/%3d = %5.1f %%  slowest %.3f s  server %.3f of a core  strangers %6.0f/s  queue %4u  line %.2f\n",
                label, linked, attempts, share, slowest, cores, rate, queue.deepest(), lineCores);
    std::fflush(stdout);
    worst.share = std::min(worst.share, share);
    worst.slowest = std::max(worst.slowest, slowest);
    if (flood.rate > 0 && flood.rate <= 2000) worst.cpu = std::max(worst.cpu, cores);
    ++worst.cases;
    worst.short_ += share < 95;
}

// The round trip both kernels measure for a connection across the line, in milliseconds; false
// when either is not the line's (a path the kernels do not see is no Wi-Fi path).
bool sayRoundTrip(const Network& network) {
    net::Fd listener;
    {
        test::InNetworkNamespace inside(network.wired.desktop());
        listener = net::listenTcp(net::BindAddress::anyIPv4, 0, 4);
    }
    const std::uint16_t port = net::localPort(listener);
    double phoneSide = 0, desktopSide = 0;
    std::thread phone([&] {
        if (!test::joinNetworkNamespace(network.line->far())) return;
        net::Fd socket = test::beginConnect(test::DelayLine::phoneAddress, test::DelayLine::nearAddress, port);
        (void)net::waitReadable(socket.get(), uptimeNow() + 1.5);  // a few round trips of nothing
        if (const auto rtt = net::roundTrip(socket)) phoneSide = *rtt * 1000;
    });
    pollfd ready{listener.get(), POLLIN, 0};
    if (::poll(&ready, 1, 2000) == 1) {
        net::Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        for (int i = 0; i < 4; ++i) {
            (void)::send(accepted.get(), "x", 1, MSG_NOSIGNAL);  // samples for its estimate
            pause(0.2);
        }
        if (const auto rtt = net::roundTrip(accepted)) desktopSide = *rtt * 1000;
    }
    phone.join();
    std::printf("the line: round trip as the kernels measure it %.1f ms at the phone, %.1f ms at the desktop\n", phoneSide,
                desktopSide);
    auto near = [](double ms) { return ms >= 50 && ms <= 130; };
    return near(phoneSide) && near(desktopSide);
}

}  // namespace

int main(int argc, char** argv) {
    only.assign(argv + 1, argv + argc);
    if (const auto why = test::DelayLine::unavailableReason()) {
        std::fprintf(stderr, "wifi-path: %s\n", why->c_str());
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    Network network;
    if (!network.wired.ok()) {
        std::fprintf(stderr, "wifi-path: the namespaces could not be joined\n");
        return 1;
    }
    network.line = std::make_unique<test::DelayLine>(network.wired.desktop(), test::DelayLine::Setup{.hosts = 1000});
    if (!network.line->ok()) {
        std::fprintf(stderr, "wifi-path: %s\n", network.line->failure().c_str());
        return 1;
    }
    void* shared = ::mmap(nullptr, sizeof(Told), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 1;
    told = new (shared) Told();
    if (!sayRoundTrip(network)) {
        std::fprintf(stderr, "wifi-path: the kernels do not measure the line's round trip of 80 ms\n");
        return 1;
    }
    const test::DeviceIdentity phone;
    for (const bool control : {false, true})
        for (const std::size_t limit : {std::size_t{256}, std::size_t{1024}, std::size_t{4096}, std::size_t{0}}) {
            std::vector<Flood> floods{{.kind = Flood::Kind::silentChurn, .hosts = 4}, {.kind = Flood::Kind::silentChurn, .hosts = 16},
                                      {.kind = Flood::Kind::silentChurn, .hosts = 80},
                                      {.kind = Flood::Kind::hellosHeld, .hosts = 240}};
            if (limit != 256) floods.push_back({.kind = Flood::Kind::hellosHeld, .hosts = 1000});
            if (limit == 4096 || limit == 0) floods.push_back({.kind = Flood::Kind::hellosHeld, .hosts = 10000});
            floods.push_back({.kind = Flood::Kind::connectReset, .hosts = 8});
            // What a helper may spend while strangers open at most 2,000 connections a second.
            floods.push_back({.kind = Flood::Kind::connectReset, .hosts = 8, .rate = 2000});
            floods.push_back({.kind = Flood::Kind::silentChurn, .hosts = 16, .rate = 2000});
            if (limit == 1024) floods.push_back({.kind = Flood::Kind::hellosHeld, .hosts = 240, .behindTheLine = true});
            for (const auto& flood : floods)
                for (const Seconds answer : {0.020, 0.150, 0.250}) runCase(network, control, limit, flood, answer, phone);
        }
    std::printf("%d cases, %d below 95 %%; the line carried %llu packets, dropped %llu\n", worst.cases, worst.short_,
                static_cast<unsigned long long>(network.line->carried()), static_cast<unsigned long long>(network.line->dropped()));
    std::printf("wifi-path-slowest-link: ours=%.3f limit=2 ratio=%.2f\n", worst.slowest, 2 / std::max(worst.slowest, 1e-6));
    std::printf("wifi-path-server-cpu: ours=%.3f limit=0.3 ratio=%.2f\n", worst.cpu, 0.3 / std::max(worst.cpu, 1e-6));
    std::printf("wifi-path: ours=%.1f limit=95 ratio=%.3f\n", worst.share, worst.share / 95);
    return 0;
}
