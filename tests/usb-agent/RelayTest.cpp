#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "RelayFixture.h"
#include "support/Interrupts.h"
#include "usb-agent/Bootstrap.h"

using namespace tandril;
using namespace tandril::usb_agent;
using namespace tandril::usb_agent::device_double;

class Relay : public RelayFixture {
protected:
    // A files stream whose bootstrap record is one byte, to `receiver`.
    void startFiles(LoopbackListener& receiver) {
        configure(4, false);
        set_bootstrap(Bytes{0, 0, 0, 1, 'a'});
        start(4, receiver.port());
    }
};

namespace {

// Connects to `port` until its listener's queue is full: a connect then stays unanswered (the
// kernel drops its opening), so the next one waits until room comes. The connections the listener
// holds are returned; the one left waiting is dropped.
std::vector<int> fill_queue(int port) {
    std::vector<int> held;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (held.size() < 64) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, 200) != 1) {
            ::close(fd);
            break;
        }
        held.push_back(fd);
    }
    return held;
}

// Whether a connect to loopback `port` waits unanswered (SYN_SENT in the kernel's table).
bool connect_waits_for(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (fields >> slot >> local >> remote >> state && remote == wanted && state == "02") return true;
    }
    return false;
}

}  // namespace

TEST_F(Relay, MuxCarriesModeControlAndLanesBothWays) {
    LoopbackListener mode_port, control, camera, mic;
    configure(1, true, static_cast<std::uint16_t>(control.port()), static_cast<std::uint16_t>(camera.port()), 0,
              static_cast<std::uint16_t>(mic.port()));
    session.full_control = true;
    start(1, mode_port.port());
    auto boot = bootstrap();
    EXPECT_EQ(boot.offer.magic, "QVUSBR03");
    EXPECT_EQ(boot.offer.flags, 3);
    EXPECT_EQ(boot.secret, token(1));
    EXPECT_TRUE(boot.record.empty());
    int mode_fd = mode_port.accept();
    ASSERT_GE(mode_fd, 0);
    int control_fd = accept_lane(control, 2);
    int camera_fd = accept_lane(camera, 3);
    int mic_fd = accept_lane(mic, 5);

    ASSERT_TRUE(companion->send_data(1, text("to-helper")));
    ASSERT_TRUE(companion->send_data(2, text("{\"type\":\"ping\"}")));
    ASSERT_TRUE(companion->send_data(3, text("camera-bytes")));
    ASSERT_TRUE(companion->send_data(4, text("no sound lane: dropped")));
    ASSERT_TRUE(companion->send_data(5, text("mic-bytes")));
    EXPECT_EQ(read_exactly(mode_fd, 9), text("to-helper"));
    EXPECT_EQ(read_exactly(control_fd, 15), text("{\"type\":\"ping\"}"));
    EXPECT_EQ(read_exactly(camera_fd, 12), text("camera-bytes"));
    EXPECT_EQ(read_exactly(mic_fd, 9), text("mic-bytes"));

    const struct {
        int fd, channel;
        std::string payload;
    } outbound[] = {{mode_fd, 1, "from-helper"}, {control_fd, 2, "{\"type\":\"pong\"}"}, {mic_fd, 5, "mic-back"}};
    for (const auto& o : outbound) {
        ASSERT_TRUE(write_all(o.fd, text(o.payload)));
        MuxFrame frame;
        ASSERT_TRUE(frame_on(o.channel, frame)) << o.channel;
        EXPECT_EQ(frame.kind, 0);
        EXPECT_EQ(frame.sequence, 0u);
        EXPECT_EQ(frame.payload, text(o.payload));
    }

    ::close(mode_fd);  // the mode helper ends its connection
    MuxFrame close;
    ASSERT_TRUE(frame_on(1, close));
    EXPECT_EQ(close.kind, 1);
    EXPECT_EQ(close.sequence, 1u);
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(has_line(lines, "QVUSB ready"));
    EXPECT_TRUE(has_line(lines, "QVUSB connected mode=1"));
    EXPECT_TRUE(has_line(lines, "QVUSB camera lane ready"));
    EXPECT_TRUE(has_line(lines, "QVUSB mic lane ready"));
    EXPECT_TRUE(has_line(lines, "QVUSB diagnostic stream-ended reason=outbound result=0 head=none"));
    EXPECT_EQ(lines.back(), "QVUSB disconnected");
    EXPECT_TRUE(all_zero(session.secret, 32));
    for (int fd : {control_fd, camera_fd, mic_fd}) ::close(fd);
}

// A signal the app handles interrupts the relay while it waits for the mode port's and the control
// lane's connects to be answered, and then while it waits for bytes: each wait goes on, the streams
// open and carry both ways.
TEST_F(Relay, ASignalThatInterruptsTheRelaysWaitsKeepsItsStreams) {
    const test::HandledSignal handled;
    LoopbackListener mode_port, control;
    configure(1, true, static_cast<std::uint16_t>(control.port()));
    const auto connect_interrupted = [&](LoopbackListener& listener, std::vector<int> held) {
        ASSERT_TRUE(test::waitUntil([&] { return connect_waits_for(listener.port()); }, 10));
        ASSERT_TRUE(test::awaitCall(tool_thread.load(), {SYS_poll, SYS_ppoll}));
        test::interruptEveryThread();
        for (int fd : held) {  // room for the relay's connect, answered when it tries again
            ::close(listener.accept());
            ::close(fd);
        }
    };
    std::vector<int> mode_held = fill_queue(mode_port.port()), control_held = fill_queue(control.port());
    start(1, mode_port.port());
    bootstrap();
    connect_interrupted(mode_port, mode_held);
    int mode_fd = mode_port.accept(10000);
    ASSERT_GE(mode_fd, 0) << "the relay gave up on the mode port";
    connect_interrupted(control, control_held);
    int control_fd = control.accept(10000);
    ASSERT_GE(control_fd, 0) << "the relay gave up on the control lane";
    EXPECT_EQ(read_exactly(control_fd, 32), token(2));

    ASSERT_TRUE(tool_took_everything());
    test::interruptEveryThread();
    ASSERT_TRUE(companion->send_data(1, text("to-helper")));
    EXPECT_EQ(read_exactly(mode_fd, 9), text("to-helper"));
    ASSERT_TRUE(write_all(mode_fd, text("from-helper")));
    MuxFrame frame;
    ASSERT_TRUE(frame_on(1, frame));
    EXPECT_EQ(frame.payload, text("from-helper"));
    stop();
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(has_line(lines, "QVUSB connected mode=1"));
    EXPECT_FALSE(has_line(lines, "QVUSB control route unavailable; media continues"));
    ::close(mode_fd);
    ::close(control_fd);
}

// The same signal while the relay waits for room on a mode stream its reader lets fill: the
// write waits on, and every byte the device sent arrives in order once the reader reads.
TEST_F(Relay, ASignalWhileTheRelayWaitsToWriteLosesNoByte) {
    const test::HandledSignal handled;
    LoopbackListener mode_port;
    configure(1, true);
    start(1, mode_port.port());
    bootstrap();
    int mode_fd = mode_port.accept();
    ASSERT_GE(mode_fd, 0);
    const timeval bounded{2, 0};  // a relay that stops reading the link fails the feeder, never hangs it
    ::setsockopt(companion->fd(), SOL_SOCKET, SO_SNDTIMEO, &bounded, sizeof bounded);
    const auto chunk = [](std::size_t i) { return Bytes(16000, static_cast<std::uint8_t>(i % 251)); };
    std::atomic<bool> enough{false}, fed{false};
    std::atomic<std::size_t> chunks{0};
    std::thread feeder([&] {
        while (!enough && chunks < 2048 && companion->send_data(1, chunk(chunks))) ++chunks;
        fed = true;
    });
    // The device's bytes wait unread on the link and the mode stream is full while the relay
    // sleeps in poll: it waits for room to write.
    ASSERT_TRUE(test::waitUntil([&] {
        int unread = 0, waiting = 0;
        return ::ioctl(companion->fd(), SIOCOUTQ, &unread) == 0 && unread > 0 && ::ioctl(mode_fd, FIONREAD, &waiting) == 0 &&
               waiting > 0 && test::sleepsIn(tool_thread.load(), {SYS_poll, SYS_ppoll});
    }, 20));
    test::interruptEveryThread();
    enough = true;
    Bytes got;
    const std::int64_t deadline = monotonic_ms() + 20000;
    while (monotonic_ms() < deadline && !(fed && got.size() >= chunks * 16000)) {
        Bytes more = read_exactly(mode_fd, 65536, 100);
        got.insert(got.end(), more.begin(), more.end());
    }
    feeder.join();
    ASSERT_EQ(got.size(), chunks * 16000) << "bytes lost or held back by the interrupted write";
    for (std::size_t i = 0; i < chunks; ++i) {
        if (!std::equal(got.begin() + static_cast<long>(i * 16000), got.begin() + static_cast<long>((i + 1) * 16000), chunk(i).begin())) {
            ADD_FAILURE() << "chunk " << i << " arrived changed";
            break;
        }
    }
    stop();
    EXPECT_EQ(finish(), 0);
    ::close(mode_fd);
}

TEST_F(Relay, ControlLaneEndsWhileTheModeRunGoesOn) {
    LoopbackListener mode_port, control;
    configure(2, true, static_cast<std::uint16_t>(control.port()));
    start(2, mode_port.port());
    bootstrap();
    int mode_fd = mode_port.accept();
    int control_fd = accept_lane(control, 2);
    ::close(control_fd);
    MuxFrame frame;
    ASSERT_TRUE(frame_on(2, frame));
    EXPECT_EQ(frame.kind, 1);
    ASSERT_TRUE(companion->send_data(1, text("still here")));
    EXPECT_EQ(read_exactly(mode_fd, 10), text("still here"));
    stop();
    EXPECT_EQ(finish(), 0);
    ::close(mode_fd);
}

// The device's close of the mode stream reaches the app's side as the stream's end.
TEST_F(Relay, TheDevicesCloseOfTheModeStreamEndsItOnThisSide) {
    LoopbackListener mode_port;
    configure(1, true);
    start(1, mode_port.port());
    bootstrap();
    int mode_fd = mode_port.accept();
    ASSERT_TRUE(companion->send_data(1, text("last")));
    EXPECT_EQ(read_exactly(mode_fd, 4), text("last"));
    ASSERT_TRUE(companion->send(1, 1));
    pollfd entry{mode_fd, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 10000), 1) << "the mode stream stayed open after the device closed it";
    std::uint8_t byte = 0;
    EXPECT_EQ(::recv(mode_fd, &byte, 1, 0), 0);
    stop();
    EXPECT_EQ(finish(), 0);
    ::close(mode_fd);
}

TEST_F(Relay, LaneHalfClosesAndReopensWithItsToken) {
    LoopbackListener mode_port, camera;
    configure(1, true, 0, static_cast<std::uint16_t>(camera.port()));
    start(1, mode_port.port());
    bootstrap();
    int mode_fd = mode_port.accept();
    int camera_fd = accept_lane(camera, 3);
    ASSERT_TRUE(write_all(camera_fd, text("a")));
    MuxFrame frame;
    ASSERT_TRUE(frame_on(3, frame));
    EXPECT_EQ(frame.sequence, 0u);
    ::shutdown(camera_fd, SHUT_WR);  // local end of stream
    ASSERT_TRUE(frame_on(3, frame));
    EXPECT_EQ(frame.kind, 2);
    EXPECT_EQ(frame.sequence, 1u);
    ASSERT_TRUE(companion->send(3, 2));  // the device's end of input: both halves done
    EXPECT_TRUE(read_exactly(camera_fd, 1, 2000).empty());
    ::close(camera_fd);
    int again = accept_lane(camera, 3);
    ASSERT_TRUE(write_all(again, text("b")));
    ASSERT_TRUE(frame_on(3, frame));
    EXPECT_EQ(frame.kind, 0);
    EXPECT_EQ(frame.sequence, 2u);
    ASSERT_TRUE(companion->send_data(3, text("after")));
    EXPECT_EQ(read_exactly(again, 5), text("after"));
    // A device close makes the lane unavailable; later frames for it are dropped.
    ASSERT_TRUE(companion->send(3, 1));
    EXPECT_TRUE(read_exactly(again, 1, 2000).empty());
    ASSERT_TRUE(companion->send_data(1, text("mode")));
    EXPECT_EQ(read_exactly(mode_fd, 4), text("mode"));
    stop();
    EXPECT_EQ(finish(), 0);
    ::close(again);
    ::close(mode_fd);
}

TEST_F(Relay, DeviceResetEndsTheRun) {
    LoopbackListener mode_port;
    configure(1, true);
    start(1, mode_port.port());
    bootstrap();
    int mode_fd = mode_port.accept();
    ASSERT_TRUE(tool_took_everything());  // relaying, not still in the bootstrap
    ASSERT_TRUE(companion->write(text("QVUSBRST")));
    EXPECT_EQ(finish(), 1);
    std::size_t n = lines.size();
    ASSERT_GE(n, 3u);
    EXPECT_EQ(lines[n - 3], "QVUSB diagnostic stream-ended reason=android-reset result=0 head=none");
    EXPECT_EQ(lines[n - 2], "QVUSB error android-ended");
    EXPECT_EQ(lines[n - 1], "QVUSB disconnected");
    ::close(mode_fd);
}

TEST_F(Relay, CorruptMuxHeaderEndsWithItsBytes) {
    LoopbackListener mode_port;
    configure(1, true);
    start(1, mode_port.port());
    bootstrap();
    int mode_fd = mode_port.accept();
    Bytes bad = mux_frame(1, 0, 7, text("x"));  // sequence 7 where 0 is due
    ASSERT_TRUE(companion->write(bad));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB diagnostic stream-ended reason=mux-feed result=0 head=" +
                                    toHex(ByteView(bad.data(), 16))));
    ::close(mode_fd);
}

TEST_F(Relay, RawRelayWithoutMux) {
    LoopbackListener mode_port, control;
    configure(0, false);
    start(1, mode_port.port());
    auto boot = bootstrap(text("lead"));
    EXPECT_EQ(boot.offer.magic, "QVUSBR02");
    EXPECT_EQ(boot.offer.flags, 0);
    EXPECT_TRUE(boot.secret.empty());
    int mode_fd = mode_port.accept();
    EXPECT_EQ(read_exactly(mode_fd, 4), text("lead"));
    ASSERT_TRUE(companion->write(text("QVMX raw bytes")));
    EXPECT_EQ(read_exactly(mode_fd, 14), text("QVMX raw bytes"));
    ASSERT_TRUE(write_all(mode_fd, text("back")));
    EXPECT_EQ(companion->read(4, 3000), text("back"));
    EXPECT_LT(control.accept(100), 0);
    stop();
    EXPECT_EQ(finish(), 0);
    ::close(mode_fd);
}

TEST_F(Relay, FilesConsentInTheSameReadAsTheGo) {
    LoopbackListener receiver;
    configure(4, false);
    set_bootstrap(Bytes{0, 0, 0, 3, 'a', 'b', 'c'});
    start(4, receiver.port());
    auto boot = bootstrap(text("QVFREADYpayload"));
    EXPECT_EQ(boot.record, (Bytes{0, 0, 0, 3, 'a', 'b', 'c'}));
    int fd = receiver.accept();
    EXPECT_EQ(read_exactly(fd, 7), text("payload"));
    ::close(fd);
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(has_line(lines, "QVUSB files-awaiting-consent"));
    EXPECT_TRUE(has_line(lines, "QVUSB connected mode=4"));
}

TEST_F(Relay, CameraConsentSplitOverTwoReads) {
    LoopbackListener receiver;
    configure(5, false);
    set_bootstrap(Bytes{0, 0, 0, 2, '{', '}'});
    start(5, receiver.port());
    bootstrap(text("QVCR"));
    ASSERT_TRUE(tool_took_everything());  // so the rest comes in a read of its own
    ASSERT_TRUE(companion->write(text("EADY")));
    int fd = receiver.accept();
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(has_line(lines, "QVUSB camera-awaiting-consent"));
    EXPECT_TRUE(has_line(lines, "QVUSB camera-ready"));
}

// The phone's consent may come in pieces, each in a read of its own after the wait began.
TEST_F(Relay, FilesConsentInTwoReadsOfItsOwn) {
    LoopbackListener receiver;
    startFiles(receiver);
    bootstrap();
    ASSERT_TRUE(await_output("QVUSB files-awaiting-consent"));
    for (const char* piece : {"QVFR", "EADY"}) {
        ASSERT_TRUE(tool_took_everything());
        ASSERT_TRUE(companion->write(text(piece)));
    }
    int fd = receiver.accept();
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(has_line(lines, "QVUSB connected mode=4"));
}

// A phone that goes while it asks for consent ends the wait at once, not at its two minutes.
TEST_F(Relay, APhoneThatLeavesDuringTheConsentEndsTheWait) {
    LoopbackListener receiver;
    startFiles(receiver);
    bootstrap(text("QVF"));
    ASSERT_TRUE(await_output("QVUSB files-awaiting-consent"));
    ASSERT_TRUE(tool_took_everything());
    const auto left = std::chrono::steady_clock::now();
    companion.reset();
    EXPECT_EQ(finish(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(20));
    EXPECT_TRUE(has_line(lines, "QVUSB error files-consent-ended"));
}

TEST_F(Relay, WrongConsentMarkerAndRefusedReceiver) {
    LoopbackListener receiver;
    startFiles(receiver);
    bootstrap(text("QVCREADY"));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB error files-consent-ended"));
    EXPECT_FALSE(has_prefix(lines, "QVUSB connected"));
}

TEST_F(Relay, RefusedModePort) {
    int port;
    {
        LoopbackListener closed;
        port = closed.port();
    }
    configure(1, false);
    start(1, port);
    bootstrap();
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB error receiver-unavailable"));
    EXPECT_FALSE(has_prefix(lines, "QVUSB connected"));
}

TEST_F(Relay, StopEndsTheRelayQuickly) {
    LoopbackListener mode_port;
    configure(1, true);
    start(1, mode_port.port());
    bootstrap();
    int fd = mode_port.accept();
    ASSERT_TRUE(companion->send_data(1, text("up")));  // the relay runs
    EXPECT_EQ(read_exactly(fd, 2), text("up"));
    std::int64_t begun = monotonic_ms();
    stop();
    EXPECT_EQ(finish(), 0);
    EXPECT_LT(monotonic_ms() - begun, 1000);
    EXPECT_EQ(lines.back(), "QVUSB disconnected");
    ::close(fd);
}

TEST_F(Relay, BootstrapRefusals) {
    // Answer and go in the same read: the confirm goes out, the go is out of turn.
    configure(1, true);
    start(1, 1);
    RouteHeader offer;
    ASSERT_TRUE(companion->read_header(offer, 3000));
    Bytes android(16, 0x33);
    Bytes both = route_header("QVUSBR03", 2, 1, 2, 0, offer.mac_nonce, android);
    Bytes go = route_header("QVUSBR03", 4, 1, 2, 0, offer.mac_nonce, android);
    both.insert(both.end(), go.begin(), go.end());
    ASSERT_TRUE(companion->write(both));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB ready"));
    EXPECT_TRUE(has_line(lines, "QVUSB error bootstrap-conflict"));
    EXPECT_TRUE(has_prefix(lines, "QVUSB diagnostic bootstrap-rejected reason=bootstrap-conflict discarded=0 "));
    EXPECT_TRUE(all_zero(session.secret, 32));
}

TEST_F(Relay, BootstrapVersionAndStaleNonce) {
    configure(1, true);
    start(1, 1);
    RouteHeader offer;
    ASSERT_TRUE(companion->read_header(offer, 3000));
    Bytes android(16, 0x44);
    // A header for an earlier attempt is skipped; then the other version's answer is refused.
    ASSERT_TRUE(companion->write(route_header("QVUSBR03", 2, 1, 2, 0, Bytes(16, 0x99), android)));
    ASSERT_TRUE(companion->write(route_header("QVUSBR02", 2, 1, 2, 0, offer.mac_nonce, android)));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB error bootstrap-version"));
    EXPECT_TRUE(has_prefix(lines, "QVUSB diagnostic bootstrap-rejected reason=bootstrap-version discarded=48 "));
}

TEST_F(Relay, BootstrapInvalidModeAndNoise) {
    configure(1, true);
    start(1, 1);
    RouteHeader offer;
    ASSERT_TRUE(companion->read_header(offer, 3000));
    ASSERT_TRUE(companion->write(text("noise")));
    ASSERT_TRUE(companion->write(route_header("QVUSBR03", 2, 2, 2, 0, offer.mac_nonce, Bytes(16, 1))));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_prefix(lines, "QVUSB diagnostic bootstrap-rejected reason=bootstrap-invalid discarded=5 "));
}

TEST_F(Relay, BaseLinkWithoutReaderIsNotRetried) {
    LoopbackListener control;
    configure(6, true, static_cast<std::uint16_t>(control.port()));
    session.no_reader_ms = 300;
    start(6, 0);
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_prefix(lines, "QVUSB diagnostic no-reader elapsed_ms="));
    EXPECT_TRUE(has_line(lines, "QVUSB error android-not-answering"));
    EXPECT_FALSE(has_line(lines, "QVUSB diagnostic accessory-restart"));
    EXPECT_EQ(usb.start_requests, 0);
}

TEST_F(Relay, SilentDeviceIsRestartedOnceThenAnswers) {
    aoa_restart_pause_ms = 10;
    LoopbackListener mode_port;
    configure(1, true);
    session.no_reader_ms = 300;
    start(1, mode_port.port());
    // The first attempt goes unanswered; after the restart the companion answers a fresh offer.
    ASSERT_TRUE(await_output("QVUSB diagnostic accessory-restart"));
    RouteHeader stale;
    while (companion->read_header(stale, 50)) {
    }
    auto boot = bootstrap();
    EXPECT_EQ(boot.secret, token(1));
    int fd = mode_port.accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(companion->send_data(1, text("up")));
    EXPECT_EQ(read_exactly(fd, 2), text("up"));
    stop();
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(has_line(lines, "QVUSB android-not-answering"));
    EXPECT_TRUE(has_line(lines, "QVUSB diagnostic accessory-restart"));
    EXPECT_EQ(usb.start_requests, 1);
    // The session holds the accessory's interface it claimed anew, for its end to release.
    EXPECT_EQ(session.interface, 0);
    ::close(fd);
    aoa_restart_pause_ms = 1000;
}

// A phone that never comes back as an accessory after the restart ends the run, and the secret and
// tokens it would have carried are wiped right away, not left for the session's end.
TEST_F(Relay, RestartThatFindsNoAccessoryWipesTheKeys) {
    aoa_restart_pause_ms = 10;
    const std::int64_t await_ms = aoa_await_ms;
    aoa_await_ms = 300;
    configure(1, true, 0, 0, 1, 0);
    session.no_reader_ms = 300;
    usb.list_fails = true;  // no device shows up again on the port
    start(1, 1);
    EXPECT_EQ(finish(), 1);
    aoa_restart_pause_ms = 1000;
    aoa_await_ms = await_ms;
    EXPECT_TRUE(has_line(lines, "QVUSB diagnostic accessory-restart"));
    EXPECT_TRUE(has_line(lines, "QVUSB error android-not-answering"));
    const Bytes zeros(32, 0);
    EXPECT_EQ(Bytes(session.secret, session.secret + 32), zeros);
    EXPECT_EQ(Bytes(session.control_token, session.control_token + 32), zeros);
    for (const media_lane& lane : session.lanes) EXPECT_EQ(Bytes(lane.token, lane.token + 32), zeros);
}

TEST_F(Relay, FailedUsbWriteIsAFailure) {
    LoopbackListener mode_port;
    configure(1, true);
    start(1, mode_port.port());
    bootstrap();
    int fd = mode_port.accept();
    ASSERT_TRUE(companion->send_data(1, text("up")));
    EXPECT_EQ(read_exactly(fd, 2), text("up"));
    usb.bulk_out_fails = true;
    ASSERT_TRUE(write_all(fd, text("lost")));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB diagnostic stream-ended reason=outbound result=0 head=none"));
    ::close(fd);
}

TEST_F(Relay, LeftoverThatBreaksTheMuxIsReported) {
    LoopbackListener mode_port;
    configure(1, true);
    start(1, mode_port.port());
    Bytes bad = mux_frame(2, 2, 0);  // end of input on the control channel
    bootstrap(bad);
    int fd = mode_port.accept();
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB diagnostic stream-ended reason=buffered-feed result=16 head=" + toHex(bad)));
    EXPECT_FALSE(has_line(lines, "QVUSB disconnected"));
    if (fd >= 0) ::close(fd);
}

TEST_F(Relay, SecondRouteHeaderBehindTheGoIsAConflict) {
    configure(1, true);
    start(1, 1);
    Companion::Bootstrap ignored;
    Bytes extra = route_header("QVUSBR03", 4, 1, 2, 0, Bytes(16, 1), Bytes(16, 2));
    EXPECT_FALSE(companion->bootstrap(ignored, extra, 1500));  // no bootstrap record follows
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB error bootstrap-conflict"));
}

TEST_F(Relay, RepeatedAnswerIsConfirmedAgainAndCountedAsDiscarded) {
    configure(1, true);
    start(1, 1);
    RouteHeader offer;
    ASSERT_TRUE(companion->read_header(offer, 3000));
    Bytes android(16, 0x55);
    const Bytes answer = route_header("QVUSBR03", 2, 1, 2, 0, offer.mac_nonce, android);
    auto next_confirm = [&] {
        RouteHeader header;
        do {
            if (!companion->read_header(header, 3000)) return false;
        } while (header.kind == 1);
        return header.kind == 3 && header.android_nonce == android;
    };
    ASSERT_TRUE(companion->write(answer));
    ASSERT_TRUE(next_confirm());
    ASSERT_TRUE(companion->write(answer));  // the device did not hear the confirm and answers again
    ASSERT_TRUE(next_confirm());
    // Another device's answer on the same link ends the bootstrap; the repeat's whole header was
    // skipped over, the refused one was not.
    ASSERT_TRUE(companion->write(route_header("QVUSBR03", 2, 1, 2, 0, offer.mac_nonce, Bytes(16, 0x66))));
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(has_line(lines, "QVUSB error bootstrap-conflict"));
    EXPECT_TRUE(has_prefix(lines, "QVUSB diagnostic bootstrap-rejected reason=bootstrap-conflict discarded=48 "));
    EXPECT_TRUE(all_zero(session.secret, 32));
}
