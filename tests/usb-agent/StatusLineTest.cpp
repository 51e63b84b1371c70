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
    std::fflush(stderr);
    tandril::test::UnreadPipe err(STDERR_FILENO, true);
    ASSERT_TRUE(err.ok());
    std::atomic<long> writer = 0;
    std::thread writing([&] {
        writer = ::gettid();
        status_line("QVUSB ready\n");
    });
    const bool waited = tandril::test::waitUntil([&] { return writer != 0; }, 10) && tandril::test::awaitCall(writer, {SYS_write});
    tandril::test::interruptEveryThread();
    const std::string text = err.readLine();
    writing.join();
    EXPECT_TRUE(waited) << "the line never waited for room";
    EXPECT_EQ(text, "QVUSB ready\n");
}
