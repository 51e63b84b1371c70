#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Socket.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/ProcessWatch.h"

#include "CarelessParent.h"
#include "support/Interrupts.h"
#include "support/ProcessCpu.h"

using namespace tandril;
using namespace tandril::process;

namespace {

SpawnOptions shell(const std::string& script) {
    SpawnOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    return options;
}

std::vector<std::string> allLines(ChildProcess& child, Seconds within = 5) {
    std::vector<std::string> lines;
    const Seconds deadline = uptimeNow() + within;
    while (auto line = child.readLine(deadline)) lines.push_back(*line);
    return lines;
}

TEST(LineReader, SplitsLinesAcrossChunksAndCapsTheirLength) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::size_t maxLine;
        std::vector<std::string> lines;
        std::optional<std::string> rest;
    };
    const std::vector<Case> cases = {
        {"simple", {"a\nbb\n"}, 100, {"a", "bb"}, std::nullopt},
        {"split across chunks", {"QVUSB st", "atus ok\npart"}, 100, {"QVUSB status ok"}, "part"},
        {"empty lines kept", {"\n\nx\n"}, 100, {"", "", "x"}, std::nullopt},
        {"long line in pieces", {"abcdefgh\n"}, 3, {"abc", "def", "gh"}, std::nullopt},
        {"exactly the limit stays one line", {"abc", "\n", "abcdef", "\n"}, 3, {"abc", "abc", "def"}, std::nullopt},
        {"unterminated long tail", {"abcdefg"}, 3, {"abc", "def"}, "g"},
        {"carriage return is data", {"a\r\n"}, 100, {"a\r"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineReader reader(c.maxLine);
        std::vector<std::string> lines;
        for (const auto& chunk : c.chunks)
            for (auto& line : reader.feed(asBytes(chunk))) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(reader.finish(), c.rest);
        EXPECT_EQ(reader.finish(), std::nullopt);
    }
}

TEST(EditedEnvironment, SetsReplacesAndRemoves) {
    ::setenv("TANDRIL_TEST_KEEP", "kept", 1);
    ::setenv("TANDRIL_TEST_GONE", "x", 1);
    ::setenv("TANDRIL_TEST_REPLACED", "old", 1);
    const auto env = editedEnvironment({{{"TANDRIL_TEST_REPLACED", "new"}, {"TANDRIL_TEST_ADDED", "a=b"}},
                                        {"TANDRIL_TEST_GONE", "TANDRIL_TEST_NEVER_SET"}});
    auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
    EXPECT_TRUE(has("TANDRIL_TEST_KEEP=kept"));
    EXPECT_TRUE(has("TANDRIL_TEST_REPLACED=new"));
    EXPECT_FALSE(has("TANDRIL_TEST_REPLACED=old"));
    EXPECT_TRUE(has("TANDRIL_TEST_ADDED=a=b"));
    for (const auto& entry : env) EXPECT_NE(entry.rfind("TANDRIL_TEST_GONE=", 0), 0u) << entry;
    EXPECT_THROW(editedEnvironment({{{"BAD=NAME", "x"}}, {}}), ProcessError);
    EXPECT_THROW(editedEnvironment({{{"", "x"}}, {}}), ProcessError);
    ::unsetenv("TANDRIL_TEST_KEEP");
    ::unsetenv("TANDRIL_TEST_GONE");
    ::unsetenv("TANDRIL_TEST_REPLACED");
}

TEST(ChildProcess, ChildSeesTheEditedEnvironment) {
    ::setenv("TANDRIL_TEST_INHERITED", "1", 1);
    ::setenv("CORVANE_MIC_ONLY", "1", 1);
    SpawnOptions options;
    options.executable = "/usr/bin/env";
    options.environment.set = {{"CORVANE_PORT", "0"}, {"CORVANE_ROUTE_POLICY", "cable"}};
    options.environment.unset = {"CORVANE_MIC_ONLY"};
    auto child = ChildProcess::spawn(options);
    const auto lines = allLines(*child);
    const std::set<std::string> seen(lines.begin(), lines.end());
    EXPECT_TRUE(seen.count("CORVANE_PORT=0"));
    EXPECT_TRUE(seen.count("CORVANE_ROUTE_POLICY=cable"));
    EXPECT_TRUE(seen.count("TANDRIL_TEST_INHERITED=1"));
    EXPECT_FALSE(seen.count("CORVANE_MIC_ONLY=1"));
    EXPECT_TRUE(child->wait(uptimeNow() + 5)->success());
    ::unsetenv("TANDRIL_TEST_INHERITED");
    ::unsetenv("CORVANE_MIC_ONLY");
}

TEST(ChildProcess, InputWrittenOnceThenClosedIsReadBack) {
    SpawnOptions options;
    options.executable = "/bin/cat";
    auto child = ChildProcess::spawn(options);
    const std::string secret(32, '\x7f');
    EXPECT_TRUE(child->writeInputAndClose(asBytes(secret + "\nsecond line")));
    // cat ends only because its input was closed.
    EXPECT_EQ(allLines(*child), (std::vector<std::string>{secret, "second line"}));
    const auto status = child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_FALSE(child->writeInput(asBytes("late")));
    EXPECT_FALSE(child->writeInputAndClose(asBytes("late")));
}

// A signal the app handles interrupts the waits on a child's pipes: a line read, a read of all its
// output, a write its full input pipe holds back. Each waits again; no line, byte or write is lost.
TEST(ChildProcess, ASignalThatInterruptsAWaitOnTheChildLosesNothing) {
    const test::HandledSignal handled;
    const auto interruptWhileIn = [](std::atomic<long>& thread, std::initializer_list<long> calls) {
        ASSERT_TRUE(test::waitUntil([&] { return thread != 0; }, 10));
        ASSERT_TRUE(test::awaitCall(thread, calls));
        test::interruptEveryThread();
    };
    {
        auto child = ChildProcess::spawn(shell("echo one; read go; echo \"$go\""));
        std::atomic<long> reader = 0;
        std::vector<std::string> lines;
        std::thread reading([&] {
            reader = ::gettid();
            lines = allLines(*child, 20);
        });
        interruptWhileIn(reader, {SYS_poll, SYS_ppoll});
        EXPECT_TRUE(child->writeInputAndClose(asBytes("two\n")));
        reading.join();
        EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    }
    {
        auto child = ChildProcess::spawn(shell("read go; echo \"$go\"; echo tail >&2"));
        std::atomic<long> reader = 0;
        Output output;
        std::thread reading([&] {
            reader = ::gettid();
            output = child->readOutput(1024, uptimeNow() + 20);
        });
        interruptWhileIn(reader, {SYS_poll, SYS_ppoll});
        EXPECT_TRUE(child->writeInputAndClose(asBytes("all\n")));
        reading.join();
        EXPECT_EQ(output.status, Output::Status::complete);
        EXPECT_EQ(output.bytes, "all\ntail\n");
    }
    {
        // cat echoes its input, but nobody reads its output until the signals are over: both pipes
        // fill and the write waits in the kernel.
        SpawnOptions options;
        options.executable = "/bin/cat";
        auto child = ChildProcess::spawn(options);
        std::string input(1 << 20, 'x');
        for (std::size_t i = 0; i < input.size(); i += 97) input[i] = static_cast<char>('a' + i % 26);
        std::atomic<long> writer = 0;
        bool written = false;
        std::thread writing([&] {
            writer = ::gettid();
            written = child->writeInputAndClose(asBytes(input));
        });
        interruptWhileIn(writer, {SYS_write});
        const Output output = child->readOutput(2 << 20, uptimeNow() + 20);
        writing.join();
        EXPECT_TRUE(written) << "the interrupted write was taken as failed";
        EXPECT_EQ(output.status, Output::Status::complete);
        EXPECT_TRUE(output.bytes == input) << "cat echoed " << output.bytes.size() << " of " << input.size() << " bytes";
    }
}

// A signal the app handles and the watch does not read (here SIGUSR2) interrupts the watch's wait:
// it waits on, and a stop request that comes after still reaches its handler.
TEST(ProcessWatch, ASignalThatInterruptsItsWaitLeavesItWatching) {
    const test::HandledSignal handled(SIGUSR2);
    MainQueue main;
    std::unique_ptr<ProcessWatch> watch;
    std::set<int> made;
    // Made on a thread of its own, so that only that thread and the watch's hold its signals blocked.
    std::thread making([&] { made = test::threadsMadeBy([&] { watch = std::make_unique<ProcessWatch>(main); }); });
    making.join();
    ASSERT_EQ(made.size(), 1u);
    const int watcher = *made.begin();
    bool stopAsked = false;
    watch->handle(SIGTERM, [&] { stopAsked = true; });
    ASSERT_TRUE(test::awaitCall(watcher, {SYS_poll, SYS_ppoll}));
    test::interruptEveryThread(5, SIGUSR2);
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), watcher, SIGTERM), 0) << "the watch's thread is gone";
    EXPECT_TRUE(main.runUntil([&] { return stopAsked; }, 20)) << "the stop request never reached its handler";
}

TEST(ChildProcess, MergedOutputReadLineByLine) {
    auto child = ChildProcess::spawn(shell("echo 'QVMIRROR ready version=1'; echo 'to stderr' >&2; printf tail"));
    bool timedOut = true;
    EXPECT_EQ(child->readLine(uptimeNow() + 5, &timedOut), "QVMIRROR ready version=1");
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(child->readLine(uptimeNow() + 5), "to stderr");
    EXPECT_EQ(child->readLine(uptimeNow() + 5), "tail");
    EXPECT_EQ(child->readLine(uptimeNow() + 5, &timedOut), std::nullopt);
    EXPECT_FALSE(timedOut);  // end of stream, not a time-out
    EXPECT_EQ(child->errorFd(), -1);
}

TEST(ChildProcess, SeparateAndNullOutput) {
    auto options = shell("echo out; echo err >&2");
    options.output = StandardOutput::pipeSeparate;
    options.input = StandardInput::null;
    auto child = ChildProcess::spawn(options);
    EXPECT_EQ(allLines(*child), std::vector<std::string>{"out"});
    ASSERT_GE(child->errorFd(), 0);
    char buffer[16] = {};
    EXPECT_EQ(net::waitReadable(child->errorFd(), uptimeNow() + 5), net::PollResult::ready);
    EXPECT_EQ(::read(child->errorFd(), buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "err\n");
    EXPECT_FALSE(child->writeInput(asBytes("x")));  // no input pipe

    auto quiet = shell("echo nothing");
    quiet.output = StandardOutput::null;
    auto silent = ChildProcess::spawn(quiet);
    EXPECT_EQ(silent->outputFd(), -1);
    EXPECT_EQ(silent->readLine(uptimeNow() + 1), std::nullopt);
    EXPECT_TRUE(silent->wait(uptimeNow() + 5)->success());
}

TEST(ChildProcess, ReadLineDeadlineOnSilentChild) {
    auto child = ChildProcess::spawn(shell("sleep 5"));
    bool timedOut = false;
    const Seconds start = uptimeNow();
    EXPECT_EQ(child->readLine(start + 0.1, &timedOut), std::nullopt);
    EXPECT_TRUE(timedOut);
    EXPECT_GE(uptimeNow() - start, 0.1);
    EXPECT_TRUE(child->running());
    EXPECT_FALSE(child->wait(uptimeNow() + 0.05));
    const auto status = child->terminate(2);
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGTERM);
}

TEST(ChildProcess, ChildIgnoringTermIsKilledAfterTheGracePeriod) {
    auto child = ChildProcess::spawn(shell("trap '' TERM; echo armed; while :; do sleep 0.05; done"));
    ASSERT_EQ(child->readLine(uptimeNow() + 5), "armed");
    const Seconds start = uptimeNow();
    const auto status = child->terminate(0.3);
    const Seconds took = uptimeNow() - start;
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 3.0);
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->terminate(0.3).signal, SIGKILL);  // already ended: the same status
}

TEST(ChildProcess, ExitStatusAndTryWait) {
    auto child = ChildProcess::spawn(shell("exit 3"));
    const auto status = child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    EXPECT_FALSE(status->success());
    EXPECT_EQ(child->tryWait()->code, 3);
}

TEST(ChildProcess, StartsWithDefaultSignalsAndNoInheritedDescriptors) {
    // Open descriptors of every kind the layer makes, and some that a careless parent leaks.
    auto listener = net::listenTcp(net::BindAddress::loopback, 0);
    auto pair = net::socketPair();
    net::WakePipe wake;
    std::unique_ptr<ChildProcess> child, signals;
    {
        CarelessParent careless;
        child = ChildProcess::spawn(shell("ls /proc/$$/fd"));
        SpawnOptions grep;
        grep.executable = "/bin/grep";
        grep.arguments = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
        signals = ChildProcess::spawn(grep);
    }

    const auto fdLines = allLines(*child);
    EXPECT_EQ(std::set<std::string>(fdLines.begin(), fdLines.end()), (std::set<std::string>{"0", "1", "2"}));
    const auto masks = allLines(*signals);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0], "SigBlk:\t0000000000000000");
    // glibc's posix_spawn leaves its two internal signals (32, 33) ignored; the child's own libc
    // takes them over. Every other signal must be at its default.
    ASSERT_EQ(masks[1].rfind("SigIgn:\t", 0), 0u);
    const auto ignored = std::stoull(masks[1].substr(8), nullptr, 16);
    EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << masks[1];
}

TEST(ChildProcess, WritingToAChildThatLeftIsAnErrorNotADeath) {
    struct sigaction fallback {};
    struct sigaction saved {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fallback, &saved);
    auto child = ChildProcess::spawn(shell("exec 0<&-; exit 0"));
    ASSERT_TRUE(child->wait(uptimeNow() + 5));
    EXPECT_FALSE(child->writeInput(Bytes(1024, 1)));
    EXPECT_FALSE(child->writeInputAndClose(Bytes(1024, 1)));
    ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(ChildProcess, WorkingDirectory) {
    const auto dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
    SpawnOptions options;
    options.executable = "/bin/pwd";
    options.workingDirectory = dir.string();
    auto child = ChildProcess::spawn(options);
    EXPECT_EQ(allLines(*child), std::vector<std::string>{dir.string()});
}

TEST(ChildProcess, SpawnFailuresAreReported) {
    SpawnOptions missing;
    missing.executable = "/nonexistent/tandril-helper";
    try {
        auto child = ChildProcess::spawn(missing);
        FAIL() << "spawned a missing program";
    } catch (const ProcessError& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    SpawnOptions relative;
    relative.executable = "sh";
    EXPECT_THROW(ChildProcess::spawn(relative), ProcessError);
}

TEST(ChildProcess, DestructorTerminatesAndReaps) {
    int pid;
    {
        auto child = ChildProcess::spawn(shell("exec sleep 30"));
        pid = child->pid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace

TEST(RunTool, OutcomesWithinLimits) {
    struct Case {
        const char* name;
        const char* script;
        std::size_t limit;
        Seconds timeout;
        RunResult::Outcome outcome;
        std::string output;
    };
    const Case cases[] = {
        {"finished", "echo out; echo noise >&2; exit 4", 100, 10, RunResult::Outcome::finished, "out\n"},
        // More than a pipe holds on standard error, which is read and let go.
        {"chatty on standard error", "head -c 300000 /dev/zero >&2; echo out", 100, 5, RunResult::Outcome::finished, "out\n"},
        {"exactly the limit", "printf 1234", 4, 10, RunResult::Outcome::finished, "1234"},
        {"past the limit", "printf 12345; sleep 30", 4, 10, RunResult::Outcome::outputTooLong, ""},
        {"silent", "exec sleep 30", 100, 0.3, RunResult::Outcome::timedOut, ""},
        {"output done, never exits", "exec >&- 2>&-; sleep 30", 100, 0.3, RunResult::Outcome::timedOut, ""},
        {"ignores SIGTERM", "trap '' TERM; while :; do sleep 1; done", 100, 0.3, RunResult::Outcome::timedOut, ""},
    };
    for (const auto& c : cases) {
        SpawnOptions options = shell(c.script);
        options.output = StandardOutput::pipeSeparate;
        const Seconds began = uptimeNow();
        const RunResult run = process::run(options, c.limit, c.timeout, 0.2);
        EXPECT_EQ(run.outcome, c.outcome) << c.name;
        EXPECT_EQ(run.output, c.output) << c.name;
        ASSERT_TRUE(run.exit) << c.name;  // always reaped
        EXPECT_LT(uptimeNow() - began, 8.0) << c.name;
    }
    SpawnOptions missing;
    missing.executable = "/nonexistent/tool";
    EXPECT_EQ(process::run(missing, 100, 1, 0.2).outcome, RunResult::Outcome::launchFailed);
    const RunResult exited = process::run(shell("exit 4"), 100, 10, 0.2);
    EXPECT_TRUE(exited.exit->exited);
    EXPECT_EQ(exited.exit->code, 4);
    const RunResult killed = process::run(shell("kill -TERM $$"), 100, 10, 0.2);
    EXPECT_FALSE(killed.exit->exited);
    EXPECT_EQ(killed.exit->signal, SIGTERM);
}

TEST(ProcessReference, SignalsOnlyTheProcessItNames) {
    auto child = ChildProcess::spawn(shell("exec sleep 30"));
    auto reference = ProcessReference::open(child->pid());
    ASSERT_TRUE(reference);
    EXPECT_TRUE(reference->sendSignal(SIGKILL));
    const auto status = child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    // Reaped: its number may now belong to anyone, and the reference reaches nobody.
    EXPECT_FALSE(reference->sendSignal(SIGKILL));
    EXPECT_FALSE(ProcessReference::open(0));
    EXPECT_FALSE(ProcessReference::open(-1));
}
