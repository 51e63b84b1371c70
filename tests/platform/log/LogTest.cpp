#include "platform/log/Log.h"
#include "platform/log/RepeatedLine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Interrupts.h"

namespace tandril {
namespace {

// Sends standard error to a file for the test's lifetime and returns what was written.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        return out;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

class LogTest : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("TANDRIL_LOG_LEVEL");
        reloadLogLevel();
        setLogSink(nullptr);
    }
};

TEST_F(LogTest, LineShapeAndEscapedControlCharacters) {
    ::unsetenv("TANDRIL_LOG_LEVEL");
    reloadLogLevel();
    StderrCapture capture;
    Logger logger("dev.tandril.bridge", "pairing");
    logger.notice("hello");
    logger.error("first\nforged line\r\x01");
    auto out = lines(capture.text());
    ASSERT_EQ(out.size(), 2u);
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z dev\.tandril\.bridge\[pairing\] notice: hello)");
    EXPECT_TRUE(std::regex_match(out[0], shape)) << out[0];
    EXPECT_NE(out[1].find("] error: first\\nforged line\\r\\x01"), std::string::npos) << out[1];
}

TEST_F(LogTest, LevelThresholdFromEnvironment) {
    struct Case {
        const char* setting;  // nullptr: unset
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {nullptr, {"info", "notice", "error", "fault"}},
        {"debug", {"debug", "info", "notice", "error", "fault"}},
        {"notice", {"notice", "error", "fault"}},
        {"error", {"error", "fault"}},
        {"nonsense", {"info", "notice", "error", "fault"}},
    };
    Logger logger("s", "c");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        if (c.setting) ::setenv("TANDRIL_LOG_LEVEL", c.setting, 1); else ::unsetenv("TANDRIL_LOG_LEVEL");
        reloadLogLevel();
        StderrCapture capture;
        logger.debug("m");
        logger.info("m");
        logger.notice("m");
        logger.error("m");
        logger.fault("m");
        std::vector<std::string> shown;
        for (const auto& line : lines(capture.text())) {
            auto start = line.find("] ") + 2;
            shown.push_back(line.substr(start, line.find(':', start) - start));
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(LogTest, TheLevelIsReadOnceNotOnEveryLine) {
    ::setenv("TANDRIL_LOG_LEVEL", "error", 1);
    reloadLogLevel();
    ::setenv("TANDRIL_LOG_LEVEL", "debug", 1);
    {
        StderrCapture capture;
        Logger("s", "c").info("dropped");
        EXPECT_EQ(capture.text(), "");
    }
    reloadLogLevel();
    StderrCapture capture;
    Logger("s", "c").info("shown");
    EXPECT_NE(capture.text().find("info: shown"), std::string::npos);
}

struct Captured {
    LogLevel level;
    std::string subsystem, category, message;
};
std::mutex capturedMutex;
std::vector<Captured> captured;

void captureSink(LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message) {
    std::lock_guard lock(capturedMutex);
    captured.push_back({level, std::string(subsystem), std::string(category), std::string(message)});
}

TEST_F(LogTest, SinkReceivesEverythingAndStderrStaysQuiet) {
    ::setenv("TANDRIL_LOG_LEVEL", "error", 1);
    reloadLogLevel();
    captured.clear();
    setLogSink(captureSink);
    StderrCapture capture;
    Logger("sub", "cat").debug("quiet detail");
    EXPECT_EQ(capture.text(), "");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].level, LogLevel::debug);
    EXPECT_EQ(captured[0].subsystem, "sub");
    EXPECT_EQ(captured[0].category, "cat");
    EXPECT_EQ(captured[0].message, "quiet detail");
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
    StderrCapture capture;
    constexpr int threads = 8, perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            Logger logger("dev.tandril.test", "thread" + std::to_string(t));
            for (int i = 0; i < perThread; ++i) logger.info(std::string(100, static_cast<char>('a' + t)));
        });
    }
    for (auto& w : workers) w.join();
    auto out = lines(capture.text());
    ASSERT_EQ(out.size(), static_cast<std::size_t>(threads * perThread));
    const std::regex shape(R"(\S+ dev\.tandril\.test\[thread(\d)\] info: ([a-h])\2{99})");
    for (const auto& line : out) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        EXPECT_EQ(match[1].str()[0] - '0', match[2].str()[0] - 'a');
    }
}

// Standard error as a pipe nobody reads, as a stopped terminal or a log reader that fell behind:
// logging costs lines, not time, and the first line through once it is read says how many were
// lost.
TEST_F(LogTest, AReaderThatFallsBehindCostsLinesNotTimeAndIsToldHowMany) {
    ::unsetenv("TANDRIL_LOG_LEVEL");
    reloadLogLevel();
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    auto drain = [&](std::string& into) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) into.append(buffer, static_cast<std::size_t>(n));
    };
    // A logger that waits for the reader would wait for ever: after 10 s the pipe is read for it,
    // and the time it took fails the test.
    std::mutex mutex;
    std::condition_variable wake;
    bool logged = false;
    std::string rescued;
    std::thread rescue([&] {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, std::chrono::seconds(10), [&] { return logged; })) return;
        do drain(rescued);
        while (!wake.wait_for(lock, std::chrono::milliseconds(10), [&] { return logged; }));
    });
    Logger logger("s", "c");
    constexpr int sent = 3000;  // 100-byte messages: several times what the pipe holds
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < sent; ++i) logger.info(std::string(100, 'x'));
    const auto took = std::chrono::steady_clock::now() - began;
    {
        std::lock_guard lock(mutex);
        logged = true;
    }
    wake.notify_one();
    rescue.join();
    std::string text;
    drain(text);
    logger.info("after");
    drain(text);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(ends[0]);
    ::close(ends[1]);

    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(rescued, "");
    const auto out = lines(text);
    ASSERT_GE(out.size(), 3u);
    for (std::size_t i = 0; i + 2 < out.size(); ++i)
        ASSERT_TRUE(out[i].size() > 100 && out[i].compare(out[i].size() - 106, 106, "info: " + std::string(100, 'x')) == 0)
            << out[i];
    std::smatch note;
    ASSERT_TRUE(std::regex_search(out[out.size() - 2], note, std::regex(R"(notice: (\d+) lines were dropped while standard error was not read$)")))
        << out[out.size() - 2];
    const int dropped = std::stoi(note[1].str());
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(static_cast<int>(out.size()) - 2 + dropped, sent);
    EXPECT_NE(out.back().find("] info: after"), std::string::npos) << out.back();
}

// A line longer than the pipe holds waits in its write for the reader; a signal the app handles
// meanwhile does not cut it short.
TEST_F(LogTest, ASignalWhileALongLineWaitsForTheReaderCutsNothing) {
    ::unsetenv("TANDRIL_LOG_LEVEL");
    reloadLogLevel();
    std::fflush(stderr);
    const std::string message(300'000, 'y');
    std::string text;
    {
        test::UnreadPipe err(STDERR_FILENO, false);
        ASSERT_TRUE(err.ok());
        const test::HandledSignal handled;
        std::atomic<long> writer = 0;
        std::thread logging([&] {
            writer = ::gettid();
            Logger("s", "c").info(message);
        });
        const bool waited = test::waitUntil([&] { return writer != 0; }, 10) && test::awaitCall(writer, {SYS_write});
        if (waited) test::interruptEveryThread();
        text = err.readLine();
        logging.join();
        EXPECT_TRUE(waited) << "the line never waited for the reader";
    }
    const auto out = lines(text);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size() - out[0].rfind("info: ") - 6, message.size()) << "the line was cut";
    EXPECT_TRUE(out[0].ends_with("info: " + message));
}

// A line strangers can repeat as fast as they connect: said the first time, then at most once a
// minute with how many came since.
TEST(RepeatedLine, IsSaidAtOnceThenAtMostOncePerIntervalWithItsCount) {
    RepeatedLine line("refused", 60);
    EXPECT_EQ(line.count(100), "refused");
    for (double t = 100.5; t < 160; t += 0.5) EXPECT_EQ(line.count(t), std::nullopt) << t;
    EXPECT_EQ(line.count(160), "refused (120 times since it was last said)");
    EXPECT_EQ(line.count(161), std::nullopt);
    EXPECT_EQ(line.count(1000), "refused (2 times since it was last said)");
}

}  // namespace
}  // namespace tandril
