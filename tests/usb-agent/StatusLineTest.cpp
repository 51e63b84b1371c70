#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "Harness.h"
#include "support/Interrupts.h"
#include "usb-agent/Runtime.h"

using namespace tandril::usb_agent;
using namespace tandril::usb_agent::device_double;

TEST(StatusLine, LongLinesKeepTheirLineEnd) {
    for (std::size_t size : {1000u, 1023u, 1024u, 5000u, 100000u}) {
        const std::string value(size, 'v');
        StreamCapture err(STDERR_FILENO);
        status_line("QVUSB detail value=%s\n", value.c_str());
        status_line("QVUSB next\n");
        const auto lines = err.lines();
        ASSERT_EQ(lines.size(), 2u) << size;
        EXPECT_TRUE(lines[0].starts_with("QVUSB detail value=vvv")) << size;
        EXPECT_EQ(lines[1], "QVUSB next") << size;
        if (size <= 5000) {
            EXPECT_EQ(lines[0].size(), 19 + size);
        }
    }
}

// Standard error a pipe the app has not read yet: a status line waits in its write for room, and a
// signal the app handles meanwhile neither loses it nor cuts it.
TEST(StatusLine, ASignalWhileALineWaitsForRoomLosesNothing) {
    const tandril::test::HandledSignal handled;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    const std::string filler(65536, 'f');
    // Filled through an opening of its own that does not wait, so standard error's own still waits.
    const int filling = ::open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filling, 0);
    std::size_t held = 0;
    for (ssize_t n; (n = ::write(filling, filler.data(), filler.size())) > 0;) held += static_cast<std::size_t>(n);
    ::close(filling);
    std::atomic<long> writer = 0;
    std::thread writing([&] {
        writer = ::gettid();
        status_line("QVUSB ready\n");
    });
    EXPECT_TRUE(tandril::test::waitUntil([&] { return writer != 0; }, 10) && tandril::test::awaitCall(writer, {SYS_write}));
    tandril::test::interruptEveryThread();
    std::string text;
    for (pollfd in{ends[0], POLLIN, 0}; !text.ends_with("\n") && ::poll(&in, 1, 5000) == 1;) {
        char buffer[65536];
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    writing.join();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(text.substr(std::min(held, text.size())), "QVUSB ready\n");
}
