#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/ProgramKeeper.h"
#include "support/Wait.h"

using namespace tandril;
using namespace tandril::process;

namespace {

char processState(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

std::unique_ptr<ChildProcess> sleeper() {
    SpawnOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"60"};
    options.input = StandardInput::null;
    options.output = StandardOutput::null;
    return ChildProcess::spawn(options);
}

// A keeper of real `sleep` children on a manual clock: the test says whether the program is
// wanted and has come up, ends it, and moves time on.
struct Keeping {
    ManualClock clock;
    MainQueue main{clock};
    bool wanted = true;
    bool up = false;
    bool startFails = false;
    int pid = -1;                  // the last one started
    std::vector<Seconds> startedAt;  // each start asked of the owner
    std::vector<std::string> lines;
    ProgramKeeper keeper{main, "the test program",
                         {[this] { return wanted; }, [this] { return up; }, [this] { return start(); }},
                         [this](const std::string& line) { lines.push_back(line); }};

    ProgramKeeper::Start start() {
        startedAt.push_back(clock.now());
        if (startFails) return {nullptr, false, "no such program"};
        auto child = sleeper();
        pid = child->pid();
        return {keptChild(std::move(child)), false, {}};
    }
    // Ends the running program; it has ended (not yet reaped) when this returns.
    void end() {
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(test::waitUntil([&] { return processState(pid) == 'Z'; })) << "the program never ended";
    }
    void advance(Seconds by) {
        clock.advance(by);
        main.drain();
    }
    // Moves time on in steps of the keeper's look until a new start is asked; how long that took.
    Seconds untilNextStart(Seconds limit = 40) {
        const std::size_t before = startedAt.size();
        const Seconds from = clock.now();
        while (startedAt.size() == before && clock.now() - from < limit) advance(ProgramKeeper::lookEvery);
        return startedAt.size() == before ? -1 : clock.now() - from;
    }
};

// A program that never came up is started again only after a pause that doubles from the first to
// the longest; one that came up is started again at once when it ends, and its run sets the pause
// back to the first.
TEST(ProgramKeeper, AProgramThatCameUpIsStartedAgainAtOnceAndOneThatDidNotAfterADoublingPause) {
    Keeping k;
    EXPECT_EQ(k.keeper.ensure(), "");
    ASSERT_EQ(k.startedAt.size(), 1u);
    EXPECT_EQ(k.keeper.starts(), 1);
    EXPECT_EQ(k.lines.back(), "the test program started pid=" + std::to_string(k.pid));
    EXPECT_EQ(k.keeper.runningProcess(), k.pid);
    // Asked again while it runs: nothing more is started.
    EXPECT_EQ(k.keeper.ensure(), "");
    EXPECT_EQ(k.startedAt.size(), 1u);

    // Its end is seen at the next look; the pause that follows is counted from there.
    const Seconds expected[] = {0.5, 1, 2, 4, 8, 16, 30, 30};
    for (const Seconds pause : expected) {
        SCOPED_TRACE("a pause of " + std::to_string(pause) + " s");
        k.end();
        k.advance(ProgramKeeper::lookEvery);
        EXPECT_EQ(k.lines.back(), "the test program ended signal 9");
        EXPECT_FALSE(k.keeper.runningProcess());
        EXPECT_EQ(k.untilNextStart(), pause);
    }
    EXPECT_EQ(k.keeper.starts(), 9);

    // It comes up while it runs, then ends: started again at the look that sees the end.
    k.up = true;
    k.advance(ProgramKeeper::lookEvery);
    k.end();
    k.up = false;
    const int ended = k.pid;
    EXPECT_EQ(k.untilNextStart(), ProgramKeeper::lookEvery);
    EXPECT_NE(k.pid, ended);
    // The next run never comes up: the pause is the first again, and the one after doubles.
    for (const Seconds pause : {0.5, 1.0}) {
        k.end();
        k.advance(ProgramKeeper::lookEvery);
        EXPECT_EQ(k.untilNextStart(), pause);
    }
}

// A program that is up at its start counts as up even when it ends before the first look; the
// owner's ask that finds a program ended starts the next at once; the running program the keeper
// gives is never one that has ended.
TEST(ProgramKeeper, AnEndIsSeenWhereverTheKeeperLooks) {
    Keeping k;
    k.up = true;
    EXPECT_EQ(k.keeper.ensure(), "");
    k.end();
    EXPECT_EQ(k.untilNextStart(), ProgramKeeper::lookEvery);
    k.end();
    EXPECT_EQ(k.keeper.ensure(), "");
    EXPECT_EQ(k.startedAt.size(), 3u) << "the ask that found it ended did not start the next";
    EXPECT_EQ(k.keeper.runningProcess(), k.pid);
    k.end();
    EXPECT_FALSE(k.keeper.runningProcess()) << "an ended program given as running";
    // A program no longer wanted is not started again.
    k.wanted = false;
    EXPECT_EQ(k.untilNextStart(5), -1);
}

// A start that fails says why, and is tried again after the same doubling pause; a program found
// already running is kept, said as such, and not counted as started.
TEST(ProgramKeeper, AFailedStartWaitsOutThePauseAndAnAdoptedProgramIsNoStart) {
    Keeping k;
    k.startFails = true;
    EXPECT_EQ(k.keeper.ensure(), "no such program");
    EXPECT_EQ(k.keeper.ensure(), "") << "tried again during the pause";
    EXPECT_EQ(k.untilNextStart(), 0.5);
    EXPECT_EQ(k.lines, std::vector<std::string>{"no such program"}) << "the retry's failure was not said";
    EXPECT_EQ(k.untilNextStart(), 1);
    EXPECT_EQ(k.keeper.starts(), 0);

    ManualClock clock;
    MainQueue main(clock);
    auto running = sleeper();
    const int pid = running->pid();
    std::vector<std::string> lines;
    ProgramKeeper adopting(main, "the test program",
                           {[] { return true; }, [] { return true; },
                            [&] { return ProgramKeeper::Start{keptChild(std::move(running)), true, {}}; }},
                           [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(adopting.ensure(), "");
    EXPECT_EQ(adopting.starts(), 0);
    EXPECT_EQ(lines, std::vector<std::string>{"the test program running pid=" + std::to_string(pid)});
    // Released to its owner, it is no longer the keeper's.
    auto released = adopting.release();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->pid(), pid);
    EXPECT_FALSE(adopting.runningProcess());
}

// A process that is not our child is watched for its end alone; one already gone is not kept.
TEST(ProgramKeeper, AProcessNotOurChildIsSeenToEnd) {
    auto child = sleeper();
    const int pid = child->pid();
    auto kept = keptProcess(pid);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->pid(), pid);
    EXPECT_EQ(kept->ended(), std::nullopt);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(test::waitUntil([&] { return kept->ended().has_value(); })) << "its end was never seen";
    EXPECT_EQ(kept->ended(), "");
    child->wait(-1);
    EXPECT_FALSE(keptProcess(pid));
}

}  // namespace
