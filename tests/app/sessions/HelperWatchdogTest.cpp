#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <future>
#include <thread>

#include "app/sessions/HelperWatchdog.h"
#include "app/sessions/SessionActivityToken.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/process/ChildProcess.h"

namespace tandril {
namespace {

std::unique_ptr<process::ChildProcess> shell(const std::string& script) {
    process::SpawnOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    options.input = process::StandardInput::null;
    return process::ChildProcess::spawn(options);
}

// Feeds the helper's output lines to the watchdog until the output ends, as the session's reader does.
process::ExitStatus superviseUntilExit(process::ChildProcess& child, HelperWatchdog& watchdog, const char* tag,
                                       int* aliveLines = nullptr) {
    for (;;) {
        bool timedOut = false;
        auto line = child.readLine(uptimeNow() + 8, &timedOut);
        if (!line) break;
        if (watchdog.receive(*line, tag) && aliveLines) ++*aliveLines;
    }
    auto status = child.wait(uptimeNow() + 8);
    watchdog.cancel();
    EXPECT_TRUE(status);
    return status.value_or(process::ExitStatus{});
}

TEST(HelperWatchdog, RegularAliveLinesKeepAHelperAlive) {
    auto child = shell("for i in 1 2 3 4 5 6 7; do echo 'QVFLOW alive'; sleep 0.2; done; exit 0");
    auto watchdog = HelperWatchdog::create(1.5);  // a wide margin over the 0.2 s rhythm under load
    watchdog->watch(child->pid());
    int alive = 0;
    const auto status = superviseUntilExit(*child, *watchdog, "QVFLOW", &alive);
    EXPECT_EQ(alive, 7);
    EXPECT_TRUE(status.success());
    EXPECT_FALSE(watchdog->fired());
}

// Whether `pid` still runs with no kill sent to it yet.
bool runsUnsignalled(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool running = false, signalled = false, read = false;
    for (std::string line; std::getline(status, line);) {
        read = true;
        if (line.starts_with("State:")) running = line.find("Z (zombie)") == std::string::npos;
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
            signalled = signalled || (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGKILL - 1)));
    }
    return read && running && !signalled;
}

TEST(HelperWatchdog, SilenceAfterTheFirstAliveLineKillsTheHelper) {
    auto child = shell("echo 'QVMIRROR alive'; exec sleep 30");
    auto watchdog = HelperWatchdog::create(0.6);
    std::atomic<int> hung{0};
    // Told before the kill, so an owner that finishes with the helper's exit at once already knows why.
    std::atomic<bool> toldFirst{false};
    const int pid = child->pid();
    watchdog->setOnHung([&] {
        toldFirst = runsUnsignalled(pid);
        ++hung;
    });
    watchdog->watch(child->pid());
    const auto started = uptimeNow();
    const auto status = superviseUntilExit(*child, *watchdog, "QVMIRROR");
    EXPECT_LT(uptimeNow() - started, 5.0);
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_TRUE(watchdog->fired());
    EXPECT_EQ(hung.load(), 1);
    EXPECT_TRUE(toldFirst);
    EXPECT_EQ(HelperWatchdog::exitCause(watchdog->fired(), !status.exited, false), SessionCause::macHelperHung);
}

TEST(HelperWatchdog, ExitsAreEndsOrCrashes) {
    auto ended = shell("echo 'QVEXTEND alive'; exit 3");
    auto w1 = HelperWatchdog::create(0.6);
    w1->watch(ended->pid());
    const auto endStatus = superviseUntilExit(*ended, *w1, "QVEXTEND");
    EXPECT_TRUE(endStatus.exited);
    EXPECT_EQ(endStatus.code, 3);
    EXPECT_FALSE(w1->fired());
    EXPECT_EQ(HelperWatchdog::exitCause(false, !endStatus.exited, false), std::nullopt);

    auto crashed = shell("echo 'QVEXTEND alive'; kill -SEGV $$");
    auto w2 = HelperWatchdog::create(0.6);
    w2->watch(crashed->pid());
    const auto crashStatus = superviseUntilExit(*crashed, *w2, "QVEXTEND");
    EXPECT_FALSE(crashStatus.exited);
    EXPECT_EQ(crashStatus.signal, SIGSEGV);
    EXPECT_FALSE(w2->fired());
    EXPECT_EQ(HelperWatchdog::exitCause(false, true, false), SessionCause::macHelperCrashed);
    EXPECT_EQ(HelperWatchdog::exitCause(false, true, true), std::nullopt);  // a signal while stopping is the stop
}

// The ten-second rule on the test clock, against a real process that would otherwise sleep on.
struct ManualWatch {
    ManualClock clock{1000};
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.watchdog", clock);
    std::shared_ptr<HelperWatchdog> watchdog = HelperWatchdog::create(10.0, queue, [this] { return clock.now(); });
    std::unique_ptr<process::ChildProcess> child = shell("exec sleep 30");

    void advance(double seconds) {
        // Step by the check interval so every tick runs, as it would in real time.
        for (double done = 0; done < seconds - 1e-9; done += 0.25) {
            clock.advance(std::min(0.25, seconds - done));
            queue->sync([] {});
        }
    }
    bool running() { return !child->tryWait().has_value(); }
};

TEST(HelperWatchdog, TenSecondsOfSilenceOnTheTestClock) {
    ManualWatch m;
    m.watchdog->receive("QVMIRROR alive", "QVMIRROR");  // before watch(): counts
    m.watchdog->watch(m.child->pid());
    for (int i = 0; i < 15; ++i) {  // an alive line every 2 s keeps it alive
        m.advance(2);
        m.watchdog->receive("QVMIRROR alive", "QVMIRROR");
    }
    EXPECT_FALSE(m.watchdog->fired());
    m.advance(9.75);
    EXPECT_FALSE(m.watchdog->fired());
    EXPECT_TRUE(m.running());
    m.advance(0.25);  // exactly 10 s: fires
    EXPECT_TRUE(m.watchdog->fired());
    const auto status = m.child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);

    m.watchdog->cancel();
    m.watchdog->receive("QVMIRROR alive", "QVMIRROR");
    EXPECT_TRUE(m.watchdog->fired());
}

TEST(HelperWatchdog, NeverKillsBeforeTheFirstAliveLineOrWhenNotWatching) {
    ManualWatch never;
    never.watchdog->watch(never.child->pid());
    never.advance(120);
    EXPECT_FALSE(never.watchdog->fired());
    EXPECT_TRUE(never.running());

    for (int variant = 0; variant < 3; ++variant) {
        ManualWatch m;
        if (variant == 0) m.watchdog->watch(0);
        if (variant == 1) m.watchdog->watch(-5);
        if (variant == 2) {
            m.watchdog->cancel();
            m.watchdog->watch(m.child->pid());
        }
        m.watchdog->receive("QVFLOW alive", "QVFLOW");
        m.advance(12);
        EXPECT_FALSE(m.watchdog->fired()) << variant;
        EXPECT_TRUE(m.running());
    }

    ManualWatch twice;
    twice.watchdog->watch(twice.child->pid());
    auto other = shell("exec sleep 30");
    twice.watchdog->watch(other->pid());  // ignored: the first pid stays watched
    twice.watchdog->receive("QVFLOW alive", "QVFLOW");
    EXPECT_FALSE(twice.watchdog->receive("QVFLOW alive ", "QVFLOW"));
    twice.advance(10.25);
    EXPECT_TRUE(twice.watchdog->fired());
    EXPECT_FALSE(other->tryWait().has_value());
}

TEST(HelperWatchdog, ANumberWithoutItsOwnPidfdIsNeverSignalled) {
    // A thread of this process: its id is a pid to kill() (which would end the test) but names no
    // process of its own to a pidfd. A watchdog must rather not kill than kill by number.
    std::promise<int> started;
    std::promise<void> release;
    std::thread bystander([&] {
        started.set_value(static_cast<int>(::gettid()));
        release.get_future().wait();
    });
    const int tid = started.get_future().get();
    ManualWatch m;
    std::atomic<int> hung{0};
    m.watchdog->setOnHung([&] { ++hung; });
    m.watchdog->watch(tid);
    m.watchdog->receive("QVFLOW alive", "QVFLOW");
    m.advance(10.25);
    EXPECT_TRUE(m.watchdog->fired());
    EXPECT_EQ(hung.load(), 1);  // the owner still hears of it and ends the helper itself
    release.set_value();
    bystander.join();
}

TEST(HelperWatchdog, OwnerMayLetGoFromOnHung) {
    ManualClock clock;
    auto watchdog = HelperWatchdog::create(2.0, nullptr, [&clock] { return clock.now(); });
    auto child = shell("exec sleep 30");
    std::promise<void> released;
    // Its own default queue: the last reference goes away on that queue's thread.
    watchdog->setOnHung([&] {
        watchdog.reset();
        released.set_value();
    });
    watchdog->watch(child->pid());
    watchdog->receive("QVFLOW alive", "QVFLOW");
    clock.advance(2.0);
    EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto status = child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
}

TEST(HelperWatchdog, CheckIntervalFollowsTheTimeout) {
    EXPECT_DOUBLE_EQ(HelperWatchdog::interval(10), 1.0);
    EXPECT_DOUBLE_EQ(HelperWatchdog::leeway(10), 0.1);
    EXPECT_DOUBLE_EQ(HelperWatchdog::interval(2), 0.5);
    EXPECT_DOUBLE_EQ(HelperWatchdog::leeway(2), 0.05);
}

TEST(SessionActivityToken, EndsOnce) {
    struct Counting : ProcessActivities {
        int begun = 0, ended = 0;
        std::uint64_t options = 0;
        std::string reason;
        std::uint64_t beginActivity(std::uint64_t o, const std::string& r) override {
            options = o;
            reason = r;
            return static_cast<std::uint64_t>(++begun);
        }
        void endActivity(std::uint64_t) override { ++ended; }
    };
    auto activities = std::make_shared<Counting>();
    {
        SessionActivityToken token("Tandril External Display session", activities);
        EXPECT_TRUE(token.held());
        token.end();
        token.end();
        EXPECT_FALSE(token.held());
    }
    EXPECT_EQ(activities->ended, 1);
    EXPECT_EQ(activities->options, 0xEFFFFFu);
    EXPECT_EQ(activities->reason, "Tandril External Display session");
    { SessionActivityToken released("Tandril Mirror session", activities); }
    EXPECT_EQ(activities->ended, 2);
}

}  // namespace
}  // namespace tandril
