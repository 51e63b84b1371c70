#include <gtest/gtest.h>

#include <string>

#include "Harness.h"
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
