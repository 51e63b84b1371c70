// The route bootstrap's and the consent wait's long deadlines, reached by moving the tool's clock
// forward rather than by waiting.
#include "RelayFixture.h"
#include "usb-agent/Bootstrap.h"

using namespace tandril;
using namespace tandril::usb_agent;
using namespace tandril::usb_agent::device_double;

class Deadlines : public RelayFixture {
protected:
    void advance(std::int64_t ms) { monotonic_skew_ms.fetch_add(ms); }
    bool running_after(int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return status == -1;
    }
};

TEST_F(Deadlines, SilentDeviceExpiresAfter120SecondsWhenTheRunSwitchedIt) {
    configure(1, true);
    session.no_reader_ms = 0;
    start(1, 1);
    RouteHeader offer;
    ASSERT_TRUE(companion->read_header(offer, 3000));
    advance(119000);
    EXPECT_TRUE(running_after(400));
    advance(1500);
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_prefix(lines, "QVUSB diagnostic bootstrap-rejected reason=bootstrap-expired discarded=0 "));
    EXPECT_TRUE(has_line(lines, "QVUSB error bootstrap-expired"));
    EXPECT_FALSE(has_prefix(lines, "QVUSB diagnostic no-reader"));
}

TEST_F(Deadlines, AnyByteCutsTheWaitToTenSeconds) {
    configure(1, true);
    session.no_reader_ms = 5000;
    start(1, 1);
    RouteHeader offer;
    ASSERT_TRUE(companion->read_header(offer, 3000));
    ASSERT_TRUE(companion->write(text("hi")));
    ASSERT_TRUE(tool_took_everything());
    advance(6000);  // past the no-reader window: it no longer applies
    EXPECT_TRUE(running_after(400));
    advance(4500);
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_prefix(lines, "QVUSB diagnostic bootstrap-rejected reason=bootstrap-expired discarded=2 "));
}

TEST_F(Deadlines, ConfirmGivesTheGo120Seconds) {
    LoopbackListener mode_port;
    configure(1, true);
    start(1, mode_port.port());
    RouteHeader offer;
    ASSERT_TRUE(companion->read_header(offer, 3000));
    Bytes android(16, 0x21);
    ASSERT_TRUE(companion->write(route_header("QVUSBR03", 2, 1, 2, 0, offer.mac_nonce, android)));
    RouteHeader confirm;
    do {
        ASSERT_TRUE(companion->read_header(confirm, 3000));
    } while (confirm.kind == 1);
    EXPECT_EQ(confirm.kind, 3);
    // The clock moves only once the confirm's write has finished.
    ASSERT_TRUE(await_output("QVUSB ready"));
    advance(60000);
    EXPECT_TRUE(running_after(400));
    ASSERT_TRUE(companion->write(route_header("QVUSBR03", 4, 1, 2, 0, offer.mac_nonce, android)));
    RouteHeader record;
    ASSERT_TRUE(companion->read_header(record, 3000));
    EXPECT_EQ(record.kind, 5);
    EXPECT_EQ(record.length, 32u);
    EXPECT_EQ(companion->read(32, 3000), token(1));
    int fd = mode_port.accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(companion->send_data(1, text("up")));
    EXPECT_EQ(read_exactly(fd, 2), text("up"));
    stop();
    EXPECT_EQ(finish(), 0);
    ::close(fd);
}

TEST_F(Deadlines, CameraMarkerAfter120SecondsIsRefused) {
    LoopbackListener receiver;
    configure(5, false);
    set_bootstrap(Bytes{0, 0, 0, 2, '{', '}'});
    start(5, receiver.port());
    bootstrap(text("QVC"));
    // The consent wait has fixed its deadline once it says it waits; the marker comes after it.
    ASSERT_TRUE(await_output("QVUSB camera-awaiting-consent"));
    advance(120500);
    companion->write(text("READY"));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB error camera-consent-ended"));
    EXPECT_LT(receiver.accept(100), 0);
}

// Each endpoint wait is cut to what is left of the deadline, in slices of at most 200 ms; once the
// deadline is reached it still waits 1 ms, since a zero timeout on a bulk transfer waits forever.
TEST(EndpointWait, SlicesTheTimeLeftAndNeverWaitsZero) {
    EXPECT_EQ(endpoint_timeout(nullptr, 0), 200);
    EXPECT_EQ(endpoint_timeout(nullptr, -5), 200);
    EXPECT_EQ(endpoint_timeout(nullptr, monotonic_ms() + 60000), 200);
    const std::int64_t near = endpoint_timeout(nullptr, monotonic_ms() + 50);
    EXPECT_GE(near, 1);
    EXPECT_LE(near, 50);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(endpoint_timeout(nullptr, monotonic_ms()), 1);
        EXPECT_EQ(endpoint_timeout(nullptr, monotonic_ms() - 1000), 1);
    }
}
