// The phone against the built helpers while strangers flood them, on the real clock, in two network
// namespaces joined by a veth pair (root and `ip netns` needed). Each helper (the mirror helper, the
// extend helper for the desktop shown on the device, the glide-agent) is started as the app starts
// it for a phone on Wi‑Fi: its options, `CORVANE_PORT=0`, `CORVANE_ROUTE_POLICY=wifi`, the secret on
// standard input, its output read line by line, inside the desktop's namespace and under a descriptor
// limit of 1,024 (soft and hard) or the default of a login session's programs: 1,024 soft, and as
// hard as this program's own (a session's is 524,288; each helper raises its soft limit to the hard
// one, to 65,536 at most, at start). The strangers run in a
// child process from addresses of their own on the network's side:
//   - 4 and 80 hosts churning silent connections, as fast as they can and 2,000 a second in all;
//   - 240 and 1,000 hosts each holding a whole hello of the helper's mode (under a secret that is not
//     the phone's), back as soon as they are closed, without bound and at 2,000 connections a second;
//   - 8 hosts that connect and reset at once, as fast as they can and 2,000 a second in all;
//   - and 80 hosts of silent churn, 1,000 holding hellos and 8 connecting and resetting, 5,000 a second.
// The phone (the device side of the lane) connects from its own address, answers the helper's hello
// 20, 150 and 250 ms after it came, sends the first packet of its mode and is linked once a sealed
// packet of the helper's comes back within 2 s. Each case prints the phone's share, its slowest
// link, the helper's CPU over the phone's attempts, and the lines the helper wrote: all of them, those
// of kinds the phone's own attempts never write (what strangers make it say; the run ends with each
// such kind and its count), and the session lines the app reads ("authenticated", "disconnected")
// beyond the one of each that a link of the phone's writes.
// The goals: the phone linked on at least 95 % of its attempts within 2 s behind every flood, the
// helper at most 0.3 of a core while strangers open at most 2,000 connections a second, no line a
// stranger's connection (only lines counted once a minute), and no line the app reads.
// Without a display the desktop shown on the device cannot start: each of the phone's requests is
// answered with its refusal, which is the extend helper's sealed answer this counts as its link.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/BigEndian.h"
#include "platform/common/DescriptorLimit.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/link/DeviceLane.h"
#include "support/link/HelperOnWifi.h"
#include "support/link/LaneFlood.h"
#include "support/ProcessCpu.h"

using namespace tandril;

namespace {

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// What a line is, without what changes from one to the next (the log's time, numbers, addresses).
std::string kindOf(const std::string& raw) {
    const auto logged = raw.find("Z dev.");
    const std::string line = logged != std::string::npos && logged < 40 ? raw.substr(logged + 2) : raw;
    std::string kind;
    for (char c : line) {
        if (c >= '0' && c <= '9') {
            if (kind.empty() || kind.back() != '#') kind += '#';
        } else if (c != '.' || kind.empty() || kind.back() != '#') {
            kind += c;
        }
    }
    return kind.substr(0, 110);
}

enum class Which { mirror, extend, flow };

const char* nameOf(Which which) {
    switch (which) {
    case Which::mirror: return "mirror";
    case Which::extend: return "extend";
    case Which::flow: return "glide";
    }
    return "?";
}

std::uint8_t modeOf(Which which) {
    switch (which) {
    case Which::mirror: return 1;
    case Which::extend: return 2;
    case Which::flow: return 3;
    }
    return 0;
}

// The desktop shown on the device, as the phone asks for it.
std::string remoteRequest() {
    return R"({"version":2,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","deviceName":"Pixel","nativeWidth":1440,)"
           R"("nativeHeight":1080,"modes":[{"width":1440,"height":1080,"fps":30,"profile":"high"}],"selectedWidth":1440,)"
           R"("selectedHeight":1080,"selectedFps":30,"selectedProfile":"high","zoomPercent":100})";
}

// The first packet the phone sends once the lane is up: one the helper answers at once.
Bytes firstPacket(Which which) {
    switch (which) {
    case Which::mirror: return Bytes{0x70, 0x01};  // control liveness, acknowledged
    case Which::extend: {
        const std::string request = remoteRequest();
        Bytes packet{0x20};
        packet.insert(packet.end(), request.begin(), request.end());
        return packet;  // its display request, answered with the configuration or why not
    }
    case Which::flow: {
        const std::string tag = "QVFLOW3";
        Bytes packet{0x80};
        packet.insert(packet.end(), tag.begin(), tag.end());
        return packet;  // its hello, answered with the features
    }
    }
    return {};
}

// One built helper, started as the app starts it, its lines read and counted on a thread.
class Helper {
public:
    Helper(Which which, int desktop, const std::string& display, const Bytes& secret, std::pair<rlim_t, rlim_t> limit)
        : which_(which) {
        process::SpawnOptions options;
        options.executable = std::string(TANDRIL_HELPERS_DIR) + "/" +
                             (which == Which::mirror ? "CorvaneMirror" : which == Which::flow ? "glide-agent" : "halcyra-extend-probe");
        options.arguments = {"--secret-stdin"};
        if (which == Which::extend) options.arguments.push_back("--live");
        if (which == Which::flow)
            options.arguments.insert(options.arguments.end(), {"--shared-arrangement", "--composition", "--clipboard"});
        auto& env = options.environment;
        env = test::helperOnWifi(home_.path());
        if (which == Which::mirror) env.set["CORVANE_DEVICE_LABEL"] = "Pixel";
        if (which == Which::extend) env.set["CORVANE_CAPTURE_MAIN_DISPLAY"] = "1";
        if (which == Which::flow) env.set["DISPLAY"] = display;  // a name set wins over one unset
        // A limit of its own, soft and hard, set before the helper runs (it sizes its rooms by it at
        // start); this program keeps its own.
        options.arguments.insert(options.arguments.begin(),
                                 {"--nofile=" + std::to_string(limit.first) + ":" + std::to_string(limit.second), "--",
                                  options.executable});
        options.executable = "/usr/bin/prlimit";
        {
            // The helper listens in the desktop's namespace.
            test::InNetworkNamespace inside(desktop);
            child_ = process::ChildProcess::spawn(options);
        }
        child_->writeInputAndClose(secret);
        reader_ = std::thread([this] { read(); });
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return port_ != 0 || ended_; });
    }
    ~Helper() {
        child_->sendSignal(SIGTERM);
        (void)child_->wait(uptimeNow() + 10);
        if (!child_->wait(uptimeNow())) child_->sendSignal(SIGKILL);
        reader_.join();
    }

    std::uint16_t port() {
        std::lock_guard guard(lock_);
        return port_;
    }
    int pid() const { return child_->pid(); }
    Which which() const { return which_; }

    // The lines written since the last call, by kind.
    std::map<std::string, int> takeLines() {
        std::lock_guard guard(lock_);
        auto taken = std::move(kinds_);
        kinds_.clear();
        return taken;
    }
    bool ended() {
        std::lock_guard guard(lock_);
        return ended_;
    }

private:
    void read() {
        while (auto line = child_->readLine(uptimeNow() + 3600)) {
            std::lock_guard guard(lock_);
            const auto at = line->find(" listening port=");
            if (at != std::string::npos && line->starts_with("QV") && port_ == 0)
                port_ = static_cast<std::uint16_t>(std::stoi(line->substr(at + 16)));
            ++kinds_[kindOf(*line)];
            changed_.notify_all();
        }
        std::lock_guard guard(lock_);
        ended_ = true;
        changed_.notify_all();
    }

    Which which_;
    test::TempFolder home_{"tandril-bench-helper"};
    std::unique_ptr<process::ChildProcess> child_;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, int> kinds_;
    bool ended_ = false;
    std::uint16_t port_ = 0;
};

// One attempt of the phone on the calling thread (in the network's namespace): the lane's opening,
// its answer `answerDelay` after the helper's hello came, its first packet, and the helper's first
// sealed packet back before `deadline`.
test::LaneAttempt phoneAttempt(Which which, std::uint16_t port, const Bytes& secret, Seconds answerDelay, Seconds deadline) {
    return test::phoneHelperAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress, port, secret,
                                    modeOf(which), firstPacket(which), answerDelay, deadline);
}

// What each host of a flood does.
struct Flood {
    enum class Kind { none, silent, hellos, reset } kind = Kind::none;
    int hosts = 0;
    double rate = 0;  // connections a second of all hosts together (0: as fast as they can)
};

std::string describe(const Flood& flood) {
    char text[96];
    const char* what = flood.kind == Flood::Kind::silent   ? "churning silent connections"
                       : flood.kind == Flood::Kind::hellos ? "holding hellos"
                       : flood.kind == Flood::Kind::reset  ? "connecting and resetting"
                                                           : "";
    if (flood.kind == Flood::Kind::none) return "no strangers";
    std::snprintf(text, sizeof text, "%4d hosts %s, %s", flood.hosts, what,
                  flood.rate > 0 ? (std::to_string(static_cast<int>(flood.rate)) + "/s").c_str() : "flat out");
    return text;
}

struct Running {
    std::vector<std::unique_ptr<test::ChurningStranger>> churning;
    std::unique_ptr<test::StallingHosts> stalling;
};

std::unique_ptr<Running> startFlood(const test::VethNetwork& network, std::uint16_t port, const Flood& flood, std::uint8_t mode) {
    auto running = std::make_unique<Running>();
    if (flood.kind == Flood::Kind::hellos) {
        std::vector<std::string> sources;
        for (int h = 0; h < flood.hosts; ++h) sources.push_back(test::VethNetwork::host(h));
        running->stalling = std::make_unique<test::StallingHosts>(test::StallingHosts::Setup{
            .space = network.network(), .sources = sources, .target = test::VethNetwork::desktopAddress, .port = port,
            .hello = test::DeviceLaneClient(Bytes(32, 9), mode).clientHello(), .comeBack = 0, .closeOnReply = false,
            .rate = flood.rate});
        return running;
    }
    if (flood.kind == Flood::Kind::none) return running;
    const bool reset = flood.kind == Flood::Kind::reset;
    // Flat out: 24,000 silent connections a second in all (as many as the ports of one address
    // turn over), each host keeping up to 64 open; connect-and-reset as fast as the listener closes.
    const double each = flood.rate > 0 ? flood.rate / flood.hosts : (reset ? 0 : 24000.0 / flood.hosts);
    for (int h = 0; h < flood.hosts; ++h)
        running->churning.push_back(std::make_unique<test::ChurningStranger>(test::ChurningStranger::Setup{
            .space = network.network(), .source = test::VethNetwork::host(h), .target = test::VethNetwork::desktopAddress,
            .port = port, .rate = each, .outstanding = reset ? 8 : std::min(64, 5120 / flood.hosts), .hold = reset ? 0.0 : 2.0, .hello = {},
            .closeOnReply = false}));
    return running;
}

std::vector<std::string> only;
bool wanted(const std::string& label) {
    return only.empty() ||
           std::any_of(only.begin(), only.end(), [&](const std::string& part) { return label.find(part) != std::string::npos; });
}

struct Worst {
    double share = 100, slowest = 0, cpu = 0;
    int strangersLines = 0;
    int appRead = 0;
};
Worst worst;

// The kinds of line the phone's own attempts write, from the case without strangers.
std::map<Which, std::set<std::string>> phoneKinds;
// Lines of kinds the phone's attempts never write, over the whole run.
std::map<std::string, int> strangersKinds;

std::string tagOf(Which which) {
    switch (which) {
    case Which::mirror: return "QVMIRROR";
    case Which::extend: return "QVEXTEND";
    case Which::flow: return "QVFLOW";
    }
    return "";
}

void runCase(Helper& helper, const test::VethNetwork& network, const Bytes& secret, const std::string& limitName,
             const Flood& flood, Seconds answerDelay) {
    char label[200];
    std::snprintf(label, sizeof label, "%-6s limit %-7s %-48s answer %3.0f ms", nameOf(helper.which()), limitName.c_str(),
                  describe(flood).c_str(), answerDelay * 1000);
    if (flood.kind != Flood::Kind::none && !wanted(label)) return;
    if (helper.ended()) {
        std::printf("%s  the helper has ended\n", label);
        worst.share = 0;
        return;
    }
    const Seconds ramp = flood.kind == Flood::Kind::hellos ? 1.0 : 0.7, seconds = 4.0;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        raiseDescriptorLimit();
        {
            auto running = startFlood(network, helper.port(), flood, modeOf(helper.which()));
            const Seconds from = uptimeNow();
            pause(ramp + seconds + 0.3);
            std::uint64_t opened = running->stalling ? running->stalling->opened() : 0;
            for (const auto& host : running->churning) opened += host->opened();
            if (flood.kind != Flood::Kind::none)
                std::printf("%s  strangers opened %llu connections, %.0f a second\n", label, static_cast<unsigned long long>(opened),
                            static_cast<double>(opened) / (uptimeNow() - from));
            std::fflush(stdout);
        }
        ::_exit(0);
    }
    pause(ramp);
    (void)helper.takeLines();
    const double cpu0 = test::processCpuSeconds(helper.pid());
    const auto began = std::chrono::steady_clock::now();
    int attempts = 0, linked = 0;
    double slowest = 0;
    std::thread phone([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        for (const Seconds end = uptimeNow() + seconds; uptimeNow() < end;) {
            const auto one = phoneAttempt(helper.which(), helper.port(), secret, answerDelay, uptimeNow() + 2);
            ++attempts;
            linked += one.linked;
            slowest = std::max(slowest, one.took);
            pause(0.05);  // the helper ends the phone's last session before the next
        }
    });
    phone.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cores = (test::processCpuSeconds(helper.pid()) - cpu0) / wall;
    ::waitpid(child, nullptr, 0);
    pause(0.2);
    const auto lines = helper.takeLines();
    int total = 0, strangers = 0, authenticated = 0, disconnected = 0;
    auto& own = phoneKinds[helper.which()];
    const std::string tag = tagOf(helper.which());
    for (const auto& [kind, count] : lines) {
        total += count;
        // The lines the app reads of a session: each of the phone's links writes one of each.
        if (kind.starts_with(tag + " authenticated")) authenticated += count;
        if (kind.starts_with(tag + " disconnected")) disconnected += count;
        if (flood.kind == Flood::Kind::none) own.insert(kind);
        else if (!own.count(kind)) {
            strangers += count;
            strangersKinds[kind] += count;
        }
    }
    // A stranger can write neither: more than one a phone's attempt would be one of theirs (an
    // attempt the phone gave up on may still be authenticated after).
    const int read = std::max(0, authenticated - attempts) + std::max(0, disconnected - attempts);
    const double share = attempts ? 100.0 * linked / attempts : 0;
    std::printf("%s  phone %3d/%3d = %5.1f %%  slowest %.3f s  helper %.3f of a core  lines %4d, %d of strangers, %d the app "
                "reads beyond the phone's\n",
                label, linked, attempts, share, slowest, cores, total, strangers, read);
    std::fflush(stdout);
    worst.share = std::min(worst.share, share);
    worst.slowest = std::max(worst.slowest, slowest);
    if ((flood.rate > 0 && flood.rate <= 2000) || flood.kind == Flood::Kind::none) worst.cpu = std::max(worst.cpu, cores);
    worst.strangersLines = std::max(worst.strangersLines, strangers);
    worst.appRead += read;
    // Half-open handshakes left by the flood end within the lane's deadline before the next case.
    pause(flood.kind == Flood::Kind::none ? 0.2 : 3.2);
}

}  // namespace

int main(int argc, char** argv) {
    only.assign(argv + 1, argv + argc);
    if (const auto why = test::VethNetwork::unavailableReason()) {
        std::fprintf(stderr, "helper-floods: %s\n", why->c_str());
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::string whyNot;
    // The glide-agent needs an X server with the input extensions; the others start without one.
    auto display = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!display) std::fprintf(stderr, "helper-floods: no X server for the glide-agent (%s)\n", whyNot.c_str());
    test::VethNetwork network(1000);
    if (!network.ok()) {
        std::fprintf(stderr, "helper-floods: the namespaces could not be joined\n");
        return 1;
    }
    // This process's own limit only for what it holds itself: each helper is started under the
    // limit its case names.
    const std::vector<Flood> floods{
        {Flood::Kind::silent, 4, 0},    {Flood::Kind::silent, 80, 0},    {Flood::Kind::hellos, 240, 0},
        {Flood::Kind::hellos, 1000, 0}, {Flood::Kind::reset, 8, 0},      {Flood::Kind::silent, 4, 2000},
        {Flood::Kind::silent, 80, 2000}, {Flood::Kind::hellos, 1000, 2000}, {Flood::Kind::reset, 8, 2000},
        // Above the bound: what the helper spends grows no faster than the rate.
        {Flood::Kind::silent, 80, 5000}, {Flood::Kind::hellos, 1000, 5000}, {Flood::Kind::reset, 8, 5000},
    };
    const Bytes secret(32, 0x42);
    for (const Which which : {Which::mirror, Which::extend, Which::flow}) {
        if (which == Which::flow && !display) continue;
        rlimit own{};
        ::getrlimit(RLIMIT_NOFILE, &own);
        for (const auto& limit :
             {std::pair<rlim_t, rlim_t>(1024, 1024), std::pair<rlim_t, rlim_t>(std::min<rlim_t>(1024, own.rlim_max), own.rlim_max)}) {
            const std::string limitName = limit.second == 1024 ? "1024" : "default";
            bool any = false;
            std::vector<Flood> all{{}};
            all.insert(all.end(), floods.begin(), floods.end());
            for (const auto& flood : all)
                for (const double delay : {0.020, 0.150, 0.250}) {
                    char label[200];
                    std::snprintf(label, sizeof label, "%-6s limit %-7s %-48s answer %3.0f ms", nameOf(which), limitName.c_str(),
                                  describe(flood).c_str(), delay * 1000);
                    any = any || wanted(label);
                }
            if (!any) continue;
            Helper helper(which, network.desktop(), display ? display->display() : std::string(), secret, limit);
            if (helper.port() == 0) {
                std::printf("%-6s limit %-7s the helper did not listen\n", nameOf(which), limitName.c_str());
                worst.share = 0;
                continue;
            }
            // The phone alone first: the kinds of line its own attempts write.
            runCase(helper, network, secret, limitName, {}, 0.020);
            for (const auto& flood : floods)
                for (const double delay : {0.020, 0.150, 0.250}) {
                    // The CPU figure needs one answer time.
                    if (flood.rate > 0 && delay != 0.020) continue;
                    runCase(helper, network, secret, limitName, flood, delay);
                }
        }
    }
    for (const auto& [kind, count] : strangersKinds) std::printf("strangers' line %5d  %s\n", count, kind.c_str());
    std::printf("helper-floods-strangers-lines-in-a-case: ours=%d\n", worst.strangersLines);
    std::printf("helper-floods-lines-the-app-reads-of-strangers: ours=%d limit=0 ratio=%d\n", worst.appRead, worst.appRead == 0);
    std::printf("helper-floods-slowest-link: ours=%.3f limit=2 ratio=%.2f\n", worst.slowest, 2 / std::max(worst.slowest, 1e-6));
    std::printf("helper-floods-helper-cpu: ours=%.3f limit=0.3 ratio=%.2f\n", worst.cpu, 0.3 / std::max(worst.cpu, 1e-6));
    std::printf("helper-floods: ours=%.1f limit=95 ratio=%.3f\n", worst.share, worst.share / 95);
    return 0;
}
