#include <gtest/gtest.h>

#include "Harness.h"
#include "platform/crypto/Crypto.h"
#include "support/usb/AndroidDeviceDouble.h"
#include "usb-agent/Accessory.h"
#include "usb-agent/Runtime.h"

using namespace tandril;
using namespace tandril::usb_agent;
using namespace tandril::usb_agent::device_double;

namespace accessory_test {

std::string id_of(const std::string& serial) {
    crypto::Digest digest = crypto::sha256(asBytes(serial));
    return toHex(ByteView(digest.data(), 16));
}

class Switch : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_reset_for_tests();
        aoa_await_ms = 400;
        aoa_poll_ms = 10;
    }
    void TearDown() override {
        aoa_await_ms = 10000;
        aoa_poll_ms = 100;
    }
    AndroidDeviceDouble usb;
};

}  // namespace accessory_test
using namespace accessory_test;

TEST_F(Switch, SwitchesAPhoneAndFindsItAgainOnItsPort) {
    usb.add(android_phone("PHONE-A", 1, {4}));
    StreamCapture out(STDOUT_FILENO), err(STDERR_FILENO);
    std::uint16_t product = 0;
    bool already = true;
    usb_handle handle = open_stream_target(usb, nullptr, &product, &already);
    out.restore();
    err.restore();
    ASSERT_NE(handle, 0u);
    EXPECT_FALSE(already);
    EXPECT_EQ(product, 0x2D01);
    EXPECT_EQ(usb.start_requests, 1);
    const std::vector<std::pair<std::uint16_t, std::string>> strings = {
        {0, std::string("Corvane\0", 8)},
        {1, std::string("MacHost\0", 8)},
        {2, std::string("Tandril wired transport\0", 24)},
        {3, std::string("1.0\0", 4)},
        {5, std::string("corvane-usb-1\0", 14)}};
    EXPECT_EQ(usb.aoa_strings, strings);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"04e8:6860 supports AOA protocol 2 on bus 1",
                                                      "Sending START_ACCESSORY; USB and ADB may disconnect temporarily."}));
    int interface_number = -1;
    std::uint8_t in = 0, out_endpoint = 0;
    EXPECT_EQ(bulk_endpoints(usb, handle, &interface_number, &in, &out_endpoint), 0);
    EXPECT_EQ(interface_number, 0);
    EXPECT_EQ(in, 0x81);
    EXPECT_EQ(out_endpoint, 0x01);
    usb.close(handle);
}

TEST_F(Switch, AccessoryOpensDirectlyAndIdsSelect) {
    usb.add(android_phone("PHONE-A", 1, {1}));
    usb.add(android_accessory("PHONE-B", 1, {2}));
    StreamCapture err(STDERR_FILENO);
    EXPECT_EQ(open_stream_target(usb, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(open_stream_target(usb, id_of("ABSENT").c_str(), nullptr, nullptr), 0u);
    bool already = false;
    usb_handle handle = open_stream_target(usb, id_of("PHONE-B").c_str(), nullptr, &already);
    err.restore();
    EXPECT_EQ(err.lines(), (std::vector<std::string>{"QVUSB error expected-one-device found=2",
                                                      "QVUSB error expected-one-device found=0"}));
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(already);
    EXPECT_EQ(usb.start_requests, 0);
    usb.close(handle);
}

TEST_F(Switch, FailuresPrintTheirLines) {
    const struct {
        const char* name;
        void (*shape)(DoubleDevice&);
        std::vector<std::string> errors;
    } cases[] = {
        {"short protocol", [](DoubleDevice& d) { d.protocol_bytes = 1; },
         {"GET_PROTOCOL failed: short transfer (1)", "QVUSB error accessory-unsupported"}},
        {"no protocol", [](DoubleDevice& d) { d.protocol_version = 0; }, {}},
        {"start refused", [](DoubleDevice& d) { d.start_result = LIBUSB_ERROR_PIPE; },
         {"START_ACCESSORY failed: LIBUSB_ERROR_PIPE (-9)"}},
        {"elsewhere", [](DoubleDevice& d) { d.comeback_ports = {7}; },
         {"No Google AOA VID/PID on the original USB port after 10 seconds"}},
        {"busy", [](DoubleDevice& d) { d.open_result = LIBUSB_ERROR_BUSY; }, {"QVUSB error accessory-busy"}},
        {"denied", [](DoubleDevice& d) { d.open_result = LIBUSB_ERROR_ACCESS; },
         {"QVUSB error accessory-access-denied"}},
        {"io", [](DoubleDevice& d) { d.open_result = LIBUSB_ERROR_IO; },
         {"QVUSB error candidate-open-failed reason=LIBUSB_ERROR_IO"}},
    };
    for (const auto& c : cases) {
        AndroidDeviceDouble bus;
        DoubleDevice phone = android_phone("PHONE", 1, {1});
        c.shape(phone);
        bus.add(phone);
        StreamCapture out(STDOUT_FILENO), err(STDERR_FILENO);
        EXPECT_EQ(open_stream_target(bus, nullptr, nullptr, nullptr), 0u) << c.name;
        err.restore();
        out.restore();
        EXPECT_EQ(err.lines(), c.errors) << c.name;
        EXPECT_EQ(bus.open_count, bus.close_count) << c.name;
    }
}

TEST_F(Switch, AStringTheDeviceRefusesOrTakesShortStopsTheSwitch) {
    const struct {
        const char* name;
        int answer;
    } cases[] = {{"refused", LIBUSB_ERROR_PIPE}, {"nothing taken", 0}, {"cut short", 3}};
    for (const auto& c : cases) {
        AndroidDeviceDouble bus;
        DoubleDevice phone = android_phone("PHONE", 1, {1});
        phone.string_result = c.answer;
        bus.add(phone);
        StreamCapture out(STDOUT_FILENO), err(STDERR_FILENO);
        EXPECT_EQ(open_stream_target(bus, nullptr, nullptr, nullptr), 0u) << c.name;
        err.restore();
        out.restore();
        // The first string fails: nothing more is sent, the phone is not told to start, and the
        // failure is the one line printed (no wait for an accessory that cannot come).
        EXPECT_EQ(bus.aoa_strings.size(), 1u) << c.name;
        EXPECT_EQ(bus.start_requests, 0) << c.name;
        const std::vector<std::string> errors = err.lines();
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].rfind("SEND_STRING[0] failed: ", 0), 0u) << c.name << ": " << errors[0];
        EXPECT_EQ(bus.open_count, bus.close_count) << c.name;
    }
}

TEST_F(Switch, StartWithNoDeviceResultCountsAsSuccess) {
    DoubleDevice phone = android_phone("PHONE", 1, {1});
    phone.start_result = LIBUSB_ERROR_NO_DEVICE;
    usb.add(phone);
    StreamCapture out(STDOUT_FILENO);
    usb_handle handle = open_stream_target(usb, nullptr, nullptr, nullptr);
    out.restore();
    EXPECT_NE(handle, 0u);
    usb.close(handle);
}

TEST_F(Switch, ExistingAccessoryAndPresence) {
    EXPECT_EQ(aoa_presence(usb), 0);
    DoubleDevice held = android_accessory("HELD", 1, {1});
    held.open_result = LIBUSB_ERROR_BUSY;
    usb.add(held);
    usb.add(android_accessory("FREE", 1, {2}));
    EXPECT_EQ(aoa_presence(usb), 1);
    EXPECT_EQ(open_existing_accessory(usb, id_of("HELD").c_str()), 0u);
    usb_handle handle = open_existing_accessory(usb, id_of("FREE").c_str());
    EXPECT_NE(handle, 0u);
    usb.close(handle);
    usb.list_fails = true;
    EXPECT_EQ(aoa_presence(usb), -1);
}
