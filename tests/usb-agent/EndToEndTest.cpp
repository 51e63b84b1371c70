#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>

#include "Harness.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/usb/Companion.h"

using namespace tandril;
using namespace tandril::usb_agent::device_double;
using tandril::usb_agent::monotonic_ms;

namespace end_to_end_test {

const std::string kAgent = std::string(TANDRIL_HELPERS_DIR) + "/cable_agent";
const std::string kTestbed = CABLE_AGENT_TESTBED;

std::string id_of(const std::string& serial) {
    crypto::Digest digest = crypto::sha256(asBytes(serial));
    return toHex(ByteView(digest.data(), 16));
}

struct Result {
    int code = -1;
    std::vector<std::string> lines;
};

// Runs a program to its end with `input` on standard input; standard output and error merged.
Result run(const std::string& program, std::vector<std::string> arguments, const Bytes& input = {},
           process::EnvironmentEdit environment = {}) {
    process::SpawnOptions options;
    options.executable = program;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    auto child = process::ChildProcess::spawn(options);
    child->writeInputAndClose(input);
    Result result;
    double deadline = uptimeNow() + 8.0;
    while (auto line = child->readLine(deadline)) result.lines.push_back(*line);
    auto status = child->wait(uptimeNow() + 5.0);
    if (status && status->exited) result.code = status->code;
    return result;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The companion's end of the testbed's accessory link.
class LinkListener {
public:
    LinkListener() {
        path_ = (dir_ / "link").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
    }
    ~LinkListener() {
        ::close(fd_);
    }
    const std::string& path() const { return path_; }
    std::unique_ptr<Companion> accept() {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) return nullptr;
        return std::make_unique<Companion>(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    test::TempFolder dir_{"cable-link"};
    std::string path_;
    int fd_ = -1;
};

class Testbed {
public:
    Testbed(LinkListener& link, std::vector<std::string> arguments, const std::string& device = "accessory",
            bool through_shell = false) {
        process::SpawnOptions options;
        if (through_shell) {
            // The shell that starts the tool exits soon after, so the tool's parent changes.
            std::string line = "'" + kTestbed + "'";
            for (const auto& a : arguments) line += " '" + a + "'";
            options.executable = "/bin/sh";
            options.arguments = {"-c", line + " & sleep 0.3"};
        } else {
            options.executable = kTestbed;
            options.arguments = std::move(arguments);
        }
        options.environment.set = {{"CABLE_TESTBED_LINK", link.path()},
                                   {"CABLE_TESTBED_DEVICE", device},
                                   {"CABLE_TESTBED_SERIAL", "E2E-SERIAL"}};
        child = process::ChildProcess::spawn(options);
        companion = link.accept();
    }
    // Reads lines until one equals `wanted`; false at the end of output or after `seconds`.
    bool await_line(const std::string& wanted, double seconds = 5.0) {
        double deadline = uptimeNow() + seconds;
        while (auto line = child->readLine(deadline)) {
            lines.push_back(*line);
            if (*line == wanted) return true;
        }
        return false;
    }
    // Waits until the tool has read every byte the companion wrote.
    bool link_drained(double seconds = 20.0) {
        return test::waitUntil(
            [&] {
                int unread = 0;
                return ::ioctl(companion->fd(), SIOCOUTQ, &unread) == 0 && unread == 0;
            },
            seconds);
    }
    // The tool's lines up to its end and how it ended; -1 when it has not ended within `seconds`
    // (a tool that goes on reporting it is alive never ends the reading otherwise).
    int finish(double seconds = 30.0) {
        const double deadline = uptimeNow() + seconds;
        while (auto line = child->readLine(deadline)) lines.push_back(*line);
        auto status = child->wait(deadline);
        return status && status->exited ? status->code : -1;
    }
    std::unique_ptr<process::ChildProcess> child;
    std::unique_ptr<Companion> companion;
    std::vector<std::string> lines;
};

}  // namespace end_to_end_test
using namespace end_to_end_test;

TEST(CableAgentProgram, UsageAndRefusals) {
    const std::string usage = "Usage: " + kAgent +
                              " switch [VID_HEX PID_HEX] | start [VID_HEX PID_HEX] | connect | mirror | mirror-start "
                              "[VID_HEX PID_HEX] | --self-test";
    const std::string refusal = "Legacy plaintext USB Mirror is disabled; use stream --mode 1 --port 47688.";
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, {usage}},
        {{"bogus"}, {usage}},
        {{"detect", "extra"}, {usage}},
        {{"--self-test", "extra"}, {usage}},
        {{"switch", "4e8"}, {usage}},
        {{"switch", "4e8", "6860", "extra"}, {usage}},
        {{"start", "18d1", "2d00", "2d01"}, {usage}},
        {{"mirror", "extra"}, {usage}},
        {{"start", "zz", "6860"}, {"Invalid hexadecimal VID/PID"}},
        {{"start", "10000", "1"}, {"Invalid hexadecimal VID/PID"}},
        {{"mirror"}, {refusal}},
        {{"mirror-start", "18d1", "2d00"}, {refusal}},
        {{"stream", "--mode", "1", "--port", "5000", "--mux-v3"}, {}},
        {{"listen", "--device-id", "nothex"}, {}},
    };
    for (const auto& c : cases) {
        Result result = run(kAgent, c.arguments);
        EXPECT_EQ(result.code, 2) << (c.arguments.empty() ? "" : c.arguments[0]);
        EXPECT_EQ(result.lines, c.lines) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
}

// The legacy commands open the device named in hexadecimal (either case, leading zeros or not), or
// the default one when none is named; this machine has no such device, so each says which it could not open.
TEST(CableAgentProgram, TheDeviceNamedInHexadecimalIsTheOneOpened) {
    const struct {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"switch", "18d1", "2d00"}, "Could not open 18d1:2d00 (absent or access denied)"},
        {{"start", "4E8", "0x6860"}, "Could not open 04e8:6860 (absent or access denied)"},
        {{"switch"}, "Could not open 04e8:6860 (absent or access denied)"},
    };
    for (const auto& c : cases) {
        Result result = run(kAgent, c.arguments);
        EXPECT_EQ(result.code, 1) << c.arguments[0];
        EXPECT_EQ(result.lines, std::vector<std::string>{c.line}) << c.arguments[0];
    }
}

TEST(CableAgentProgram, StandardInputRefusals) {
    const std::vector<std::string> flow = {"stream", "--mode", "3", "--port", "5000", "--pair-flow-stdin"};
    EXPECT_EQ(run(kAgent, flow, Bytes(32, 0)).code, 2);           // an all-zero secret
    EXPECT_EQ(run(kAgent, flow, Bytes(32, 1) + Bytes{1}).code, 2);  // a byte too many
    EXPECT_EQ(run(kAgent, flow, Bytes(20, 1)).code, 2);           // truncated
    const std::vector<std::string> files = {"stream", "--mode", "4", "--port", "5000", "--pair-files-stdin"};
    Result truncated = run(kAgent, files, Bytes(32, 1) + Bytes{0, 0, 0, 9, 'a'});
    EXPECT_EQ(truncated.code, 2);
    EXPECT_TRUE(truncated.lines.empty());
}

TEST(CableAgentProgram, DetectSelfTestAndMissingAccessoryOnThisMachine) {
    Result detect = run(kAgent, {"detect"});
    EXPECT_EQ(detect.code, 0);
    ASSERT_EQ(detect.lines.size(), 1u);
    EXPECT_EQ(detect.lines[0].rfind("{\"version\":2,\"devices\":[", 0), 0u);
    EXPECT_EQ(detect.lines[0].back(), '}');

    Result check = run(kAgent, {"--self-test"});
    EXPECT_EQ(check.code, 0);
    EXPECT_TRUE(has_line(check.lines, "USB route diagnostic checks passed: 15 (no endpoint opened)"));
    EXPECT_TRUE(has_line(check.lines, "USB fresh scanner checks passed: 49 (no endpoint opened)"));
    EXPECT_TRUE(has_line(check.lines, "USB Mirror fragmented-frame scanner: PASS"));
    EXPECT_TRUE(has_line(check.lines, "USB request listener scanner: PASS"));
    EXPECT_TRUE(has_line(check.lines, "Android candidate rules: PASS"));

    const std::string id = id_of("NOT-ATTACHED");
    Result base = run(kAgent,
                      {"stream", "--mode", "6", "--port", "0", "--device-id", id, "--pair-base-stdin", "--control-port",
                       "50000", "--mux-v3"},
                      token(2));
    EXPECT_EQ(base.code, 3);
    EXPECT_EQ(base.lines, std::vector<std::string>{"QVUSB listen-unavailable"});
    Result listen = run(kAgent, {"listen", "--device-id", id});
    EXPECT_EQ(listen.code, 3);
    EXPECT_TRUE(has_line(listen.lines, "QVUSB listen-unavailable"));
}

TEST(CableAgentProgram, ListenRefusesAFileAsLifetime) {
    test::TempFolder dir("cable-lifetime");
    const auto path = dir / "lifetime";
    std::ofstream(path).flush();
    std::string command = "'" + kAgent + "' listen --device-id " + id_of("X") + " --parent-lifetime-stdin < '" +
                          path.string() + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(CableAgentEndToEnd, StreamRelaysEveryChannelUnderInterleavedLoad) {
    LinkListener link;
    LoopbackListener mode_port, control, camera, sound, mic;
    const std::string id = id_of("E2E-SERIAL");
    Testbed bed(link, {"stream", "--mode", "1", "--port", std::to_string(mode_port.port()), "--device-id", id,
                       "--pair-mirror-stdin", "--mic-port", std::to_string(mic.port()), "--sound-port",
                       std::to_string(sound.port()), "--camera-port", std::to_string(camera.port()),
                       "--control-port", std::to_string(control.port()), "--mux-v3"});
    ASSERT_TRUE(bed.companion);
    bed.child->writeInputAndClose(token(1) + token(2) + token(3) + token(4) + token(5));
    Companion::Bootstrap boot;
    ASSERT_TRUE(bed.companion->bootstrap(boot));
    EXPECT_EQ(boot.secret, token(1));
    int fds[5];
    fds[0] = mode_port.accept();
    LoopbackListener* listeners[] = {&control, &camera, &sound, &mic};
    for (int i = 0; i < 4; ++i) {
        fds[i + 1] = listeners[i]->accept();
        ASSERT_GE(fds[i + 1], 0);
        EXPECT_EQ(read_exactly(fds[i + 1], 32), token(static_cast<std::uint8_t>(2 + i)));
    }
    ASSERT_TRUE(bed.await_line("QVUSB mic lane ready"));

    // Device to Mac: interleaved frames on all five channels; Mac to device at the same time.
    const std::size_t per_channel = 256 * 1024;
    Bytes inbound[5], outbound[5];
    for (int c = 0; c < 5; ++c) {
        inbound[c] = pattern(c == 1 ? 16 * 1024 : per_channel, static_cast<std::uint8_t>(c));
        outbound[c] = pattern(c == 1 ? 16 * 1024 : per_channel, static_cast<std::uint8_t>(40 + c));
    }
    std::thread device_writer([&] {
        std::size_t offset[5] = {};
        std::size_t chunk = 1000;
        for (bool more = true; more;) {
            more = false;
            for (int c = 0; c < 5; ++c) {
                if (offset[c] >= inbound[c].size()) continue;
                std::size_t n = std::min(chunk + 97 * static_cast<std::size_t>(c), inbound[c].size() - offset[c]);
                ASSERT_TRUE(bed.companion->send_data(c + 1, ByteView(inbound[c].data() + offset[c], n)));
                offset[c] += n;
                more = true;
            }
        }
    });
    std::vector<std::thread> app_sides;
    Bytes received[5];
    for (int c = 0; c < 5; ++c) {
        app_sides.emplace_back([&, c] {
            std::thread writer([&] { write_all(fds[c], outbound[c]); });
            received[c] = read_exactly(fds[c], inbound[c].size(), 8000);
            writer.join();
        });
    }
    Bytes from_mac[5];
    std::uint32_t expected_sequence[5] = {};
    std::size_t total = 0, wanted = 0;
    for (int c = 0; c < 5; ++c) wanted += outbound[c].size();
    std::int64_t deadline = monotonic_ms() + 8000;
    while (total < wanted && monotonic_ms() < deadline) {
        MuxFrame frame;
        if (!bed.companion->read_frame(frame, 1000)) continue;
        ASSERT_GE(frame.channel, 1);
        ASSERT_LE(frame.channel, 5);
        ASSERT_EQ(frame.kind, 0);
        EXPECT_EQ(frame.sequence, expected_sequence[frame.channel - 1]++);
        from_mac[frame.channel - 1].insert(from_mac[frame.channel - 1].end(), frame.payload.begin(), frame.payload.end());
        total += frame.payload.size();
    }
    device_writer.join();
    for (auto& t : app_sides) t.join();
    for (int c = 0; c < 5; ++c) {
        EXPECT_TRUE(received[c] == inbound[c]) << "channel " << c + 1 << " inbound " << received[c].size();
        EXPECT_TRUE(from_mac[c] == outbound[c]) << "channel " << c + 1 << " outbound " << from_mac[c].size();
    }

    std::int64_t signalled = monotonic_ms();
    bed.child->sendSignal(SIGTERM);
    EXPECT_EQ(bed.finish(), 0);
    EXPECT_LT(monotonic_ms() - signalled, 2000);
    EXPECT_TRUE(has_line(bed.lines, "QVUSB connected mode=1"));
    EXPECT_TRUE(has_line(bed.lines, "QVUSB alive"));
    EXPECT_TRUE(has_line(bed.lines, "QVUSB diagnostic stream-ended reason=stopped result=0 head=none") ||
                has_line(bed.lines, "QVUSB diagnostic stream-ended reason=outbound result=0 head=none"));
    EXPECT_EQ(bed.lines.back(), "QVUSB disconnected");
    for (int fd : fds) ::close(fd);
}

TEST(CableAgentEndToEnd, SwitchesAPhoneThenStreams) {
    LinkListener link;
    LoopbackListener mode_port;
    Testbed bed(link, {"stream", "--mode", "2", "--port", std::to_string(mode_port.port())}, "phone");
    ASSERT_TRUE(bed.companion);
    bed.child->closeInput();
    Companion::Bootstrap boot;
    ASSERT_TRUE(bed.companion->bootstrap(boot));
    int fd = mode_port.accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(bed.companion->write(text("raw")));
    EXPECT_EQ(read_exactly(fd, 3), text("raw"));
    ::close(fd);  // the helper ends: the run ends normally
    EXPECT_EQ(bed.finish(), 0);
    EXPECT_TRUE(has_line(bed.lines, "04e8:6860 supports AOA protocol 2 on bus 1"));
    EXPECT_TRUE(has_line(bed.lines, "QVUSB ready"));
    EXPECT_TRUE(has_line(bed.lines, "QVUSB diagnostic stream-ended reason=outbound result=0 head=none"));
}

TEST(CableAgentEndToEnd, BaseLinkRunStopsWithTheMacStopFrame) {
    LinkListener link;
    LoopbackListener control;
    Testbed bed(link, {"stream", "--mode", "6", "--port", "0", "--device-id", id_of("E2E-SERIAL"), "--pair-base-stdin",
                       "--control-port", std::to_string(control.port()), "--base-invite", "--mux-v3"});
    ASSERT_TRUE(bed.companion);
    bed.child->writeInputAndClose(token(2) + Bytes{0, 0, 0, 3, 'i', 'n', 'v'});
    Companion::Bootstrap boot;
    ASSERT_TRUE(bed.companion->bootstrap(boot));
    EXPECT_EQ(boot.secret.size(), 32u);
    EXPECT_EQ(boot.record, (Bytes{0, 0, 0, 3, 'i', 'n', 'v'}));
    int fd = control.accept();
    EXPECT_EQ(read_exactly(fd, 32), token(2));
    ASSERT_TRUE(bed.await_line("QVUSB connected mode=6"));
    ASSERT_TRUE(write_all(fd, text("{\"type\":\"hello\"}")));
    MuxFrame frame;
    ASSERT_TRUE(bed.companion->read_frame(frame, 3000));
    EXPECT_EQ(frame.channel, 2);
    bed.child->sendSignal(SIGTERM);
    ASSERT_TRUE(bed.companion->read_frame(frame, 3000));
    EXPECT_EQ(frame.channel, 2);
    EXPECT_EQ(frame.kind, 1);
    EXPECT_EQ(frame.sequence, 1u);
    EXPECT_EQ(bed.finish(), 0);
    EXPECT_FALSE(has_prefix(bed.lines, "QVUSB base-declined"));
    EXPECT_EQ(bed.lines.back(), "QVUSB disconnected");
    ::close(fd);
}

TEST(CableAgentEndToEnd, ListenReportsARequestSplitAcrossReads) {
    LinkListener link;
    Testbed bed(link, {"listen", "--device-id", id_of("E2E-SERIAL"), "--parent-lifetime-stdin"});
    ASSERT_TRUE(bed.companion);
    ASSERT_TRUE(bed.await_line("QVUSB listening"));
    Bytes request = session_request(2, 3, 0x6F9619FF, 24910);
    ASSERT_TRUE(bed.companion->write(text("QVUQVUSnoise") + Bytes(request.begin(), request.begin() + 5)));
    ASSERT_TRUE(bed.link_drained());  // the rest comes in a read of its own
    ASSERT_TRUE(bed.companion->write(Bytes(request.begin() + 5, request.end())));
    EXPECT_EQ(bed.finish(), 0);
    EXPECT_TRUE(has_line(bed.lines, "QVUSB request mode=3 tap=6f9619ff sent=24910"));
}

TEST(CableAgentEndToEnd, ListenEndsWhenTheLifetimePipeCloses) {
    LinkListener link;
    Testbed bed(link, {"listen", "--device-id", id_of("E2E-SERIAL"), "--parent-lifetime-stdin"});
    ASSERT_TRUE(bed.await_line("QVUSB listening"));
    std::int64_t closed = monotonic_ms();
    bed.child->closeInput();
    EXPECT_EQ(bed.finish(), 0);
    EXPECT_LT(monotonic_ms() - closed, 1500);
}

TEST(CableAgentEndToEnd, ListenGivesUpOnGarbageAndReportsBaseReady) {
    {
        LinkListener link;
        Testbed bed(link, {"listen", "--device-id", id_of("E2E-SERIAL")});
        ASSERT_TRUE(bed.await_line("QVUSB listening"));
        ASSERT_TRUE(bed.companion->write(Bytes(70000, 'z')));
        EXPECT_EQ(bed.finish(), 1);
        EXPECT_TRUE(has_line(bed.lines, "QVUSB listen-ended reason=garbage"));
    }
    LinkListener link;
    Testbed bed(link, {"listen", "--device-id", id_of("E2E-SERIAL")});
    ASSERT_TRUE(bed.await_line("QVUSB listening"));
    ASSERT_TRUE(bed.companion->write(session_request(1, 6)));
    EXPECT_EQ(bed.finish(), 0);
    EXPECT_TRUE(has_line(bed.lines, "QVUSB base-ready"));
}

TEST(CableAgentEndToEnd, ParentExitEndsTheRun) {
    LinkListener link;
    Testbed bed(link, {"listen", "--device-id", id_of("E2E-SERIAL")}, "accessory", true);
    ASSERT_TRUE(bed.companion);
    EXPECT_TRUE(bed.await_line("QVUSB parent-exited", 5.0));
    bed.finish();
    int count = 0;
    for (const auto& line : bed.lines) count += line == "QVUSB parent-exited";
    EXPECT_EQ(count, 1);
}

TEST(CableAgentEndToEnd, InterruptStopsAListener) {
    LinkListener link;
    Testbed bed(link, {"listen", "--device-id", id_of("E2E-SERIAL")});
    ASSERT_TRUE(bed.await_line("QVUSB listening"));
    std::int64_t signalled = monotonic_ms();
    bed.child->sendSignal(SIGINT);
    EXPECT_EQ(bed.finish(), 0);
    EXPECT_LT(monotonic_ms() - signalled, 1500);
    EXPECT_FALSE(has_prefix(bed.lines, "QVUSB request"));
}
