#include <sys/socket.h>
#include <unistd.h>

#include "RelayFixture.h"

using namespace tandril;
using namespace tandril::usb_agent;
using namespace tandril::usb_agent::device_double;

class BaseLink : public RelayFixture {
protected:
    void begin(bool camera = false) {
        configure(6, true, static_cast<std::uint16_t>(control.port()),
                  camera ? static_cast<std::uint16_t>(camera_listener.port()) : 0);
        std::uint8_t secret[32];
        random_bytes(secret, 32);
        std::memcpy(session.secret, secret, 32);
        start(6, 0);
        auto boot = bootstrap();
        EXPECT_EQ(boot.offer.mode, 6);
        EXPECT_EQ(boot.offer.flags, 2);
        EXPECT_EQ(boot.secret.size(), 32u);
        control_fd = accept_lane(control, 2);
    }
    void TearDown() override {
        if (control_fd >= 0) ::close(control_fd);
        RelayFixture::TearDown();
    }
    std::vector<std::string> tail(std::size_t n) {
        return std::vector<std::string>(lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end());
    }
    LoopbackListener control, camera_listener;
    int control_fd = -1;
};

TEST_F(BaseLink, DeclineMarkerBeforeAnyControlData) {
    begin();
    ASSERT_TRUE(companion->send_data(1, Bytes{'Q', 'V', 'B', 'A', 'S', 'E', 'N', 'D', 4}));
    ASSERT_TRUE(companion->send(2, 1));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB connected mode=6"));
    EXPECT_EQ(tail(4), (std::vector<std::string>{"QVUSB diagnostic stream-ended reason=control-ended result=0 head=none",
                                                  "QVUSB base-declined reason=wifi", "QVUSB error base-declined",
                                                  "QVUSB disconnected"}));
}

TEST_F(BaseLink, UnknownReasonAndNoMarkerReadNone) {
    begin();
    ASSERT_TRUE(companion->send_data(1, Bytes{'Q', 'V', 'B', 'A', 'S', 'E', 'N', 'D', 9, 1, 2}));
    ASSERT_TRUE(companion->send_data(1, text("QVBASEND")));  // too short: ignored
    ::close(control_fd);  // the app's control socket ends
    control_fd = -1;
    MuxFrame frame;
    ASSERT_TRUE(frame_on(2, frame));
    EXPECT_EQ(frame.kind, 1);
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB base-declined reason=none"));
}

TEST_F(BaseLink, StopSendsTheMacStopFrame) {
    begin(true);
    ASSERT_TRUE(companion->send_data(2, text("hello")));
    EXPECT_EQ(read_exactly(control_fd, 5), text("hello"));
    for (const char* message : {"one", "two", "three"}) {
        ASSERT_TRUE(write_all(control_fd, text(message)));
        MuxFrame frame;
        ASSERT_TRUE(frame_on(2, frame));
        EXPECT_EQ(frame.payload, text(message));
    }
    // A decline after control data flowed changes nothing.
    ASSERT_TRUE(companion->send_data(1, Bytes{'Q', 'V', 'B', 'A', 'S', 'E', 'N', 'D', 2}));
    ASSERT_TRUE(tool_took_everything());
    stop();
    MuxFrame stop_frame;
    ASSERT_TRUE(frame_on(2, stop_frame));
    EXPECT_EQ(stop_frame.kind, 1);
    EXPECT_EQ(stop_frame.sequence, 3u);
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(has_line(lines, "QVUSB camera lane ready"));
    EXPECT_FALSE(has_prefix(lines, "QVUSB base-declined"));
    EXPECT_EQ(lines.back(), "QVUSB disconnected");
}

TEST_F(BaseLink, ResetIsNotADecline) {
    begin();
    ASSERT_TRUE(tool_took_everything());  // relaying, not still in the bootstrap
    ASSERT_TRUE(companion->write(text("QVUSBRST")));
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(tail(3), (std::vector<std::string>{"QVUSB diagnostic stream-ended reason=android-reset result=0 head=none",
                                                  "QVUSB error android-ended", "QVUSB disconnected"}));
}

TEST_F(BaseLink, ControlListenerMissing) {
    int port;
    {
        LoopbackListener gone;
        port = gone.port();
    }
    configure(6, true, static_cast<std::uint16_t>(port));
    start(6, 0);
    bootstrap();
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB error base-control-unavailable"));
    EXPECT_FALSE(has_line(lines, "QVUSB disconnected"));
}
