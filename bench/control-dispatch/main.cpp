// Control messages per second from a linked device through the control server, its channel and
// the central model's dispatcher, beside the control channel's own receive rate for the same
// sealed messages in the same run. While the device floods, a repeating main-queue timer measures
// how late the main queue runs its other work. The figure is taken on Qt's event loop, as the app
// runs; the plain run loop of tools and tests is printed beside it.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "app/model/BridgeModel.h"
#include "app/local-link/LocalRoute.h"
#include "control-link/ControlChannel.h"
#include "control-link/ControlRuntime.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include "platform/net/Socket.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "support/link/DeviceControlChannel.h"
#include "trusted-store/ProtectedConnectionStore.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int messages = 20'000;
constexpr int rounds = 3;

const nlohmann::json flood = {{"type", "link-capabilities"}, {"version", 1}};

double seconds(Steady::time_point from, Steady::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The channel alone: the device's sealed frames read by a bare ControlChannel receive loop.
double channelRate() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    MainQueue main;
    SerialQueue timers("bench.timers");
    ControlRuntime runtime(systemClock(), timers, main);
    const Bytes secret(32, 0x21);
    auto channel = ControlChannel::create(pair[0], std::string(64, 'a'), secret, runtime);
    test::DeviceControlChannel device(net::Fd(pair[1]), secret);
    const auto start = Steady::now();
    std::thread writer([&] {
        for (int i = 0; i < messages; ++i) device.send(flood);
    });
    for (int i = 0; i < messages; ++i) channel->receiveEnvelope();
    const auto end = Steady::now();
    writer.join();
    channel->close();
    channel->finish();
    return messages / seconds(start, end);
}

struct DispatchFigures {
    double rate = 0;
    double worstLateness = 0;  // seconds
};

// The main queue and the way to run it until a condition holds: the plain run loop, or Qt's event
// loop as in the app.
struct PlainLoop {
    MainQueue main;
    bool runUntil(const std::function<bool()>& done, double seconds) { return main.runUntil(done, seconds); }
};
struct QtLoop {
    QtMainQueue main;
    bool runUntil(const std::function<bool()>& done, double seconds) {
        const auto until = Steady::now() + std::chrono::duration<double>(seconds);
        while (!done() && Steady::now() < until) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return done();
    }
};

template <class Loop>
DispatchFigures dispatchRate() {
    Loop loop;
    Queue& main = loop.main;
    SerialQueue timers("bench.timers");
    ControlRuntime runtime(systemClock(), timers, main);
    const std::string space = Uuid::random().upper();
    test::DeviceIdentity phone;
    TrustedConnectionPeer peer;
    peer.fingerprint = phone.fingerprint();
    peer.displayName = "Bench phone";
    peer.modes = {1};
    (void)ProtectedConnectionStore(space).approve(peer);
    auto model = BridgeModel::create(
        {main, runtime, std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>()),
         std::make_shared<notify::MemoryNotificationCenter>(), std::make_shared<notify::UnavailableFocusStatus>(),
         [space] { return std::make_shared<ProtectedConnectionStore>(space); }, 0, false, {}});
    const std::uint16_t port = *model->localRoute().state().port;

    auto linking = std::async(std::launch::async, [&] { return test::linkDevice(port, phone, std::nullopt, 15); });
    loop.runUntil([&] { return !model->controlChannels().state().current.empty(); }, 30);
    auto attempt = linking.get();
    if (!attempt.channel) std::abort();
    auto& device = *attempt.channel;

    // The dispatcher records the announcement once per channel id; the reply to the last message
    // tells the device that every message before it went through.
    std::atomic<bool> done{false};
    Steady::time_point start, end;
    std::thread sender([&] {
        start = Steady::now();
        for (int i = 0; i < messages; ++i) device.send(flood);
        device.send({{"type", "mode-resume-capabilities"}});
        while (auto reply = device.receive(30)) {
            if ((*reply)["type"] == "mode-resume-capabilities") break;
        }
        end = Steady::now();
        done = true;
    });
    double worst = 0;
    auto last = Steady::now();
    Deadline tick = main.every(0.01, [&] {
        const auto now = Steady::now();
        worst = std::max(worst, seconds(last, now) - 0.01);
        last = now;
    });
    loop.runUntil([&] { return done.load(); }, 120);
    tick.cancel();
    sender.join();
    model->quit();
    model.reset();
    loop.runUntil([] { return false; }, 0.05);
    return {messages / seconds(start, end), worst};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto home = std::filesystem::temp_directory_path() / ("tandril-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "run");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    ::setenv("TANDRIL_LOG_LEVEL", "error", 1);

    double ours = 0, limit = 0, worst = 0, plain = 0, plainWorst = 0;
    for (int round = 0; round < rounds; ++round) {
        limit = std::max(limit, channelRate());
        const auto figures = dispatchRate<QtLoop>();
        ours = std::max(ours, figures.rate);
        worst = std::max(worst, figures.worstLateness);
        const auto bare = dispatchRate<PlainLoop>();
        plain = std::max(plain, bare.rate);
        plainWorst = std::max(plainWorst, bare.worstLateness);
    }
    std::filesystem::remove_all(home);
    std::printf("plain run loop: %.0f messages/s, worst main-queue lateness while flooded %.1f ms\n", plain,
                plainWorst * 1000);
    std::printf("Qt event loop (as in the app): worst main-queue lateness while flooded %.1f ms (%d messages)\n",
                worst * 1000, messages);
    std::printf("control-dispatch: ours=%.0f limit=%.0f ratio=%.3f\n", ours, limit, ours / limit);
    return 0;
}
