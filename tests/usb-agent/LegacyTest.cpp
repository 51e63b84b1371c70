#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Harness.h"
#include "support/usb/AndroidDeviceDouble.h"
#include "support/usb/Companion.h"
#include "usb-agent/Detect.h"
#include "usb-agent/Legacy.h"
#include "usb-agent/Listen.h"

using namespace tandril;
using namespace tandril::usb_agent;
using namespace tandril::usb_agent::device_double;

TEST(Legacy, SwitchUsesAnAttachedAccessoryOrRefuses) {
    AndroidDeviceDouble usb;
    usb.add(android_accessory("A", 1, {1}, 0x2D00));
    StreamCapture out(STDOUT_FILENO);
    EXPECT_EQ(legacy_command(usb, "switch", 0x04E8, 0x6860), 0);
    out.restore();
    EXPECT_EQ(out.lines(), std::vector<std::string>{"AOA 18d1:2d00 ready; no bulk command sent."});
    EXPECT_EQ(usb.start_requests, 0);

    AndroidDeviceDouble held_bus;
    DoubleDevice held = android_accessory("H");
    held.open_result = LIBUSB_ERROR_BUSY;
    held_bus.add(held);
    held_bus.add(android_phone("P", 1, {2}));
    StreamCapture err(STDERR_FILENO);
    EXPECT_EQ(legacy_command(held_bus, "switch", 0x04E8, 0x6860), 1);
    err.restore();
    EXPECT_TRUE(has_line(err.lines(), "AOA presence cannot be ruled out; refusing another mode switch"));
    EXPECT_EQ(held_bus.start_requests, 0);

    // A mouse and a phone: neither is taken for an accessory, and the phone is switched.
    AndroidDeviceDouble plain_bus;
    plain_bus.add(plain_device(0x046D, 0xC52B, {{0x03, 0x01, 0x01}}));
    plain_bus.add(android_phone("P", 1, {2}));
    StreamCapture switched(STDOUT_FILENO);
    EXPECT_EQ(legacy_command(plain_bus, "switch", 0x04E8, 0x6860), 0);
    switched.restore();
    EXPECT_EQ(plain_bus.start_requests, 1);
    EXPECT_TRUE(has_line(switched.lines(), "AOA 18d1:2d01 ready; no bulk command sent.")) << switched.text();
}

TEST(Legacy, EchoThroughTheAccessory) {
    for (bool corrupt : {false, true}) {
        AndroidDeviceDouble usb;
        usb.add(android_accessory("E"));
        Companion companion(usb.take_companion_fd());
        std::thread echo([&] {
            Bytes record = companion.read(32, 3000);
            if (corrupt && !record.empty()) record[20] ^= 1;
            companion.write(record);
        });
        StreamCapture out(STDOUT_FILENO), err(STDERR_FILENO);
        int result = legacy_command(usb, "connect", 0, 0);
        out.restore();
        err.restore();
        echo.join();
        EXPECT_EQ(result, corrupt ? 1 : 0);
        EXPECT_TRUE(has_line(out.lines(), "AOA 18d1:2d01 interface 0 bulk OUT 0x01 IN 0x81"));
        EXPECT_TRUE(has_line(out.lines(), "Bulk OUT: 32 bytes sent; waiting for companion echo..."));
        EXPECT_EQ(has_line(out.lines(), "PASS: 32-byte round-trip echo through Android accessory app; no ADB used."),
                  !corrupt);
        EXPECT_EQ(has_line(err.lines(), "Echo failed: received 32/32 matching bytes. Android app may not have opened "
                                        "the accessory."),
                  corrupt);
    }
    AndroidDeviceDouble empty;
    StreamCapture err(STDERR_FILENO);
    EXPECT_EQ(legacy_command(empty, "connect", 0, 0), 1);
    err.restore();
    EXPECT_EQ(err.lines(), std::vector<std::string>{"No AOA device 18d1:2d00/2d01 available"});
}

TEST(Legacy, SelfTestPassesAndMtpDebugLines) {
    StreamCapture out(STDOUT_FILENO), err(STDERR_FILENO);
    EXPECT_EQ(self_test(), 0);
    AndroidDeviceDouble usb;
    DoubleDevice denied = android_phone("D");
    denied.open_result = LIBUSB_ERROR_ACCESS;
    int id = usb.add(denied);
    char manufacturer[48], model[48];
    ::setenv("CORVANE_MTP_DEBUG", "1", 1);
    EXPECT_FALSE(mtp_model(usb, static_cast<usb_device>(id), manufacturer, 48, model, 48));
    ::unsetenv("CORVANE_MTP_DEBUG");
    EXPECT_FALSE(mtp_model(usb, static_cast<usb_device>(id), manufacturer, 48, model, 48));
    out.restore();
    err.restore();
    EXPECT_EQ(out.lines().size(), 3u);
    auto lines = err.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mtp: open -3"), 1);
}

// The listener's scan for a phone's stream request among whatever else the accessory link carries.
namespace {

int feedListenNoise(listen_scanner& scanner, int count) {
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) result = listen_scan_byte(&scanner, 'x');
    return result;
}

int feedListenRequest(listen_scanner& scanner, std::uint8_t mode) {
    std::uint8_t record[16] = {};
    std::memcpy(record, listen_magic, 8);
    record[8] = 1;
    record[9] = mode;
    int result = 0;
    for (const std::uint8_t byte : record) result = listen_scan_byte(&scanner, byte);
    return result;
}

}  // namespace

// Up to 64 KiB of bytes that are no request are passed over; one more and the scan gives up.
TEST(ListenScanner, NoiseIsSkippedUpToItsLimit) {
    listen_scanner scanner;
    listen_scanner_reset(&scanner);
    EXPECT_EQ(feedListenNoise(scanner, 65536), 0);
    EXPECT_EQ(feedListenRequest(scanner, 2), 2);

    listen_scanner_reset(&scanner);
    EXPECT_EQ(feedListenNoise(scanner, 65536), 0);
    EXPECT_EQ(listen_scan_byte(&scanner, 'x'), -1);
}
