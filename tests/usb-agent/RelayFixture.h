#pragma once
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Harness.h"
#include "support/usb/AndroidDeviceDouble.h"
#include "support/Wait.h"
#include "support/usb/Companion.h"
#include "usb-agent/Accessory.h"
#include "usb-agent/Relay.h"
#include "usb-agent/Runtime.h"
#include "usb-agent/Session.h"

namespace tandril::usb_agent::device_double {

// One stream run in this process: the tool on its own thread over the device double, the test
// playing both the companion (over the accessory link) and the app's loopback listeners.
class RelayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_reset_for_tests();
        usb.add(android_accessory("RELAY-SERIAL"));
        companion = std::make_unique<Companion>(usb.take_companion_fd());
        std::vector<usb_device> devices;
        usb.get_device_list(devices);
        ASSERT_EQ(usb.open(devices.at(0), session.device), 0);
        session.usb_context = &usb;
        int interface_number = 0;
        ASSERT_EQ(bulk_endpoints(usb, session.device, &interface_number, &session.in_endpoint, &session.out_endpoint), 0);
        session.interface = interface_number;
        session.no_reader_ms = 5000;
    }
    void TearDown() override {
        if (tool.joinable()) {
            stopping.store(1);
            bridge_wake_stop(&session);
            tool.join();
        }
        bridge_wake_close(&session);
        runtime_reset_for_tests();
    }

    // pair, mux and ports as the stream command would set them; `secret` becomes the session secret.
    void configure(int pair, bool mux, std::uint16_t control_port = 0, std::uint16_t camera_port = 0,
                   std::uint16_t sound_port = 0, std::uint16_t mic_port = 0) {
        session.pair_mode = pair;
        session.mux = mux;
        session.control_port = control_port;
        std::memcpy(session.control_token, token(2).data(), 32);
        lanes_init(&session, camera_port, sound_port, mic_port);
        for (int i = 0; i < 3; ++i) std::memcpy(session.lanes[i].token, token(static_cast<std::uint8_t>(3 + i)).data(), 32);
        if (pair != 0) std::memcpy(session.secret, token(1).data(), 32);
    }
    void set_bootstrap(const Bytes& record) {
        std::memcpy(session.bootstrap, record.data(), record.size());
        session.bootstrap_length = static_cast<int>(record.size());
    }
    void start(int mode, int port) {
        capture = std::make_unique<StreamCapture>(STDERR_FILENO);
        bridge_wake_init(&session);
        tool = std::thread([this, mode, port] {
            tool_thread.store(::gettid());
            status = duplex_stream(&session, mode, port);
        });
    }
    // Waits until the tool's output holds `text`.
    bool await_output(const std::string& text, double seconds = 20) {
        return test::waitUntil([&] { return capture->text().find(text) != std::string::npos; }, seconds);
    }
    // Waits until the tool has read every byte the companion wrote and sleeps in poll() again,
    // so that it has acted on them before the test moves time or writes more.
    bool tool_took_everything(double seconds = 20) {
        return test::waitUntil(
            [&] {
                int unread = 0;  // what the tool's end of the link has not read yet
                if (::ioctl(companion->fd(), SIOCOUTQ, &unread) != 0 || unread != 0) return false;
                const pid_t tid = tool_thread.load();
                return tid != 0 && test::threadSleepsInPoll(tid);
            },
            seconds);
    }
    int finish() {
        tool.join();
        capture->restore();
        lines = capture->lines();
        return status;
    }
    void stop() {
        stopping.store(1);
        bridge_wake_stop(&session);
    }
    Companion::Bootstrap bootstrap(ByteView after_go = {}) {
        Companion::Bootstrap result;
        EXPECT_TRUE(companion->bootstrap(result, after_go));
        return result;
    }
    // Accepts the next connection on `listener` and reads its 32-byte token.
    int accept_lane(LoopbackListener& listener, std::uint8_t seed) {
        int fd = listener.accept();
        EXPECT_GE(fd, 0);
        EXPECT_EQ(read_exactly(fd, 32), token(seed));
        return fd;
    }
    // The next frame on `channel`, skipping others (returned in `skipped`).
    bool frame_on(int channel, MuxFrame& frame, int timeout_ms = 3000) {
        std::int64_t deadline = monotonic_ms() + timeout_ms;
        while (monotonic_ms() < deadline) {
            if (!companion->read_frame(frame, static_cast<int>(deadline - monotonic_ms()))) return false;
            if (frame.channel == channel) return true;
        }
        return false;
    }

    AndroidDeviceDouble usb;
    std::unique_ptr<Companion> companion;
    stream_session session;
    std::thread tool;
    int status = -1;
    std::unique_ptr<StreamCapture> capture;
    std::vector<std::string> lines;
    std::atomic<pid_t> tool_thread{0};
};

}  // namespace tandril::usb_agent::device_double
