#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <fstream>
#include <future>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/BigEndian.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"
#include "platform/process/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/TcpTable.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/Strangers.h"
#include "support/Wait.h"
#include "support/app/VirtualDisplay.h"
#include "support/dbus/PrivateBus.h"
#include "extend/DisplayArrangement.h"
#include "flow/FlowCapture.h"
#include "flow/FlowTransfer.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/input/KeyMapping.h"
#include "support/flow/FakeInput.h"
#include "support/flow/FlowDevice.h"
#include "support/link/DeviceLane.h"
#include "support/Facility.h"

// The built helper, run as the app runs it: options and exit statuses, then whole sessions with
// the device side on loopback under a private X server.
using namespace tandril;
using tandril::test::FlowDevice;

namespace {

const std::string helper = std::string(TANDRIL_HELPERS_DIR) + "/glide-agent";
// The toolkit must not reach the machine's own session bus.
const std::string noBus = "unix:path=/nonexistent/tandril-test-bus";

std::vector<std::string> usage() {
    return {
        "Usage: flow/.build/glide-agent --edge left|right|top|bottom [--segment START:END] [--display ID]",
        "       flow/.build/glide-agent --secret-stdin [--transfer-secret] --shared-arrangement [--composition] "
        "[--device-edges] [--scroll-points] [--typing-continues]",
        "       (--transfer-secret: stdin carries 64 bytes, the session secret then the launch's pointer-transfer secret)",
        "       flow/.build/glide-agent --secret-stdin --edge ... (exactly 32 raw secret bytes, then EOF)",
        "       flow/.build/glide-agent --self-test",
    };
}

// The input diagnostics go to the helper's log (on standard error), apart from its own lines.
bool isInputLog(const std::string& line) { return line.find("[flow-input] ") != std::string::npos; }

// The helper as a child: its merged output read line by line, the input log kept apart.
class Agent {
public:
    Agent(std::vector<std::string> arguments, std::map<std::string, std::string> environment, const Bytes& input) {
        process::SpawnOptions options;
        options.executable = helper;
        options.arguments = std::move(arguments);
        options.environment.set = std::move(environment);
        if (!options.environment.set.count("DISPLAY")) options.environment.unset.insert("DISPLAY");
        // The offscreen toolkit of this test program's own widget checks is not the helper's.
        options.environment.unset.insert("QT_QPA_PLATFORM");
        options.environment.set.emplace("DBUS_SESSION_BUS_ADDRESS", noBus);
        child_ = process::ChildProcess::spawn(options);
        child_->writeInputAndClose(input);
    }

    process::ChildProcess& child() { return *child_; }

    // The next line starting with `prefix` after the last one found.
    std::optional<std::string> await(std::string_view prefix, Seconds timeout = 20) {
        const Seconds deadline = uptimeNow() + timeout;
        for (;;) {
            while (cursor_ < lines_.size()) {
                const std::string& line = lines_[cursor_++];
                if (line.starts_with(prefix)) return line;
            }
            auto line = child_->readLine(deadline);
            if (!line) return std::nullopt;
            if (isInputLog(*line)) logs_.push_back(line->substr(line->find("QVFLOW input ")));
            else lines_.push_back(*line);
        }
    }
    // Whether the input log has had the line `text`, reading on until it comes.
    bool awaitLog(std::string_view text, Seconds timeout = 20) {
        const Seconds deadline = uptimeNow() + timeout;
        for (;;) {
            if (std::find(logs_.begin(), logs_.end(), text) != logs_.end()) return true;
            auto line = child_->readLine(deadline);
            if (!line) return false;
            if (isInputLog(*line)) logs_.push_back(line->substr(line->find("QVFLOW input ")));
            else lines_.push_back(*line);
        }
    }
    // Every line read so far that starts with `prefix`.
    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& line : lines_) n += line.starts_with(prefix);
        return n;
    }
    const std::vector<std::string>& lines() const { return lines_; }

    std::uint16_t port() {
        auto line = await("QVFLOW listening port=");
        return line ? static_cast<std::uint16_t>(std::stoi(line->substr(22))) : 0;
    }

private:
    test::TempHome home_;  // a private HOME and XDG_RUNTIME_DIR for the toolkit
    std::unique_ptr<process::ChildProcess> child_;
    std::vector<std::string> lines_;
    std::vector<std::string> logs_;
    std::size_t cursor_ = 0;
};

struct Start {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    Bytes input;
};

std::pair<std::vector<std::string>, int> runToEnd(const Start& run) {
    Agent agent(run.arguments, run.environment, run.input);
    const auto status = agent.child().wait(uptimeNow() + 30);
    std::vector<std::string> lines;
    while (auto line = agent.child().readLine(uptimeNow() + 5))
        if (!isInputLog(*line)) lines.push_back(*line);
    return {lines, status && status->exited ? status->code : -1};
}

}  // namespace

TEST(GlideAgent, RefusedStartsWriteTheirErrorThenTheUsageAndExitTwo) {
    const Bytes secret(32, 7);
    struct Case {
        Start run;
        std::string error;  // empty: the usage text alone
    };
    const std::vector<Case> cases = {
        {{{"--self-test", "--edge", "left"}, {}, {}}, "Unknown argument --self-test"},
        {{{"--secret-stdin", "--self-test"}, {}, {}}, ""},
        {{{"--secret-stdin", "--secret-stdin", "--edge", "left"}, {}, secret}, "--secret-stdin may appear only once"},
        {{{"--secret-stdin", "--transfer-secret", "--edge", "left"}, {}, secret},
         "--transfer-secret needs --secret-stdin and --shared-arrangement, once"},
        {{{"--edge", "left"}, {}, {}}, "Secure Duzu requires an interactive terminal or --secret-stdin."},
        {{{"--secret-stdin", "--edge", "left"}, {}, Bytes(31, 7)}, "pairing secret must be exactly 32 bytes"},
        {{{"--secret-stdin", "--transfer-secret", "--shared-arrangement"}, {}, Bytes(63, 7)},
         "Secure Duzu secret must be exactly 64 raw bytes"},
        {{{"--secret-stdin", "--edge", "left"}, {{"CORVANE_ROUTE_POLICY", "AUTO"}}, secret},
         "Invalid route policy; expected auto, wifi, or cable"},
        {{{"--secret-stdin", "--edge", "left"}, {{"CORVANE_PORT", "80"}}, secret}, "CORVANE_PORT must be 0 or 1024\u202665535"},
        // No X server to capture from: a failed open, not a server lacking what capture needs.
        {{{"--secret-stdin", "--edge", "left"}, {}, secret},
         "Duzu could not open this session's X11 display. Check that the session's X server is running, then start "
         "it again."},
    };
    for (const auto& c : cases) {
        auto [lines, code] = runToEnd(c.run);
        auto expected = usage();
        if (!c.error.empty()) expected.insert(expected.begin(), c.error);
        EXPECT_EQ(lines, expected) << (c.error.empty() ? "usage" : c.error);
        EXPECT_EQ(code, 2) << c.error;
    }
}

namespace {

// One helper in the shared arrangement (or fixed geometry) on a private X server.
class Session {
public:
    explicit Session(bool shared = true, std::map<std::string, std::string> environment = {}, std::string edge = "left",
                     std::vector<std::string> extra = {}, const Bytes& transferSecret = {}) {
        environment["DISPLAY"] = display_.name();
        environment.emplace("CORVANE_PORT", "0");
        std::vector<std::string> arguments = {"--secret-stdin"};
        if (shared) arguments.insert(arguments.end(), {"--shared-arrangement", "--composition", "--clipboard"});
        else if (edge == "left") arguments.insert(arguments.end(), {"--edge", "left", "--segment", "0.25:0.75"});
        else arguments.insert(arguments.end(), {"--edge", edge});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        Bytes input = secret_;
        if (!transferSecret.empty()) {
            arguments.push_back("--transfer-secret");
            input.insert(input.end(), transferSecret.begin(), transferSecret.end());
        }
        agent_ = std::make_unique<Agent>(arguments, environment, input);
        port_ = agent_->port();
    }

    Agent& agent() { return *agent_; }
    const std::string& display() const { return display_.name(); }
    std::uint16_t port() const { return port_; }
    const Bytes& secret() const { return secret_; }

    // A device through the handshake and its hello.
    std::unique_ptr<FlowDevice> device(bool shared = true) {
        auto device = FlowDevice::connect(port_, secret_);
        if (!device || !device->send(FlowDevice::hello(shared))) return nullptr;
        return device;
    }
    // A shared-arrangement device through the handshake, its hello and its profile: authenticated,
    // its features received and its frame placed. None when a step fails.
    std::unique_ptr<FlowDevice> placedDevice() {
        auto device = this->device();
        if (!device || !agent_->await("QVFLOW authenticated") || !device->awaitOpcode(0x08) ||
            !device->send(FlowDevice::profile(FlowDevice::profileJson())) || !agent_->await("QVFLOW arrangement-ready"))
            return nullptr;
        return device;
    }

private:
    test::VirtualDisplay display_;
    Bytes secret_ = crypto::randomBytes(32);
    std::unique_ptr<Agent> agent_;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST(GlideAgent, ServesADeviceThroughHelloProfileFocusAndHeartbeat) {
    Session session;
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    const auto& start = agent.lines();
    ASSERT_GE(start.size(), 6u);
    EXPECT_EQ(start[0], "QVFLOW alive");
    EXPECT_EQ(start[1], "QVFLOW waiting-for-profile");
    EXPECT_TRUE(start[2].starts_with("Activation: right edge of display ")) << start[2];
    EXPECT_TRUE(start[2].ends_with(", segment 0.0\u20131.0.")) << start[2];
    EXPECT_EQ(start[3], "Input: Mac input methods with native Android editor readiness; local preedit, committed text "
                        "and editing shortcuts. Password editors are excluded.");
    EXPECT_EQ(start[4], "Reclaim at any time: Control+Option+Command+Escape or Control+C. Network disconnect also reclaims.");
    EXPECT_EQ(start[5], "QVFLOW listening port=" + std::to_string(session.port()));

    auto device = session.device();
    ASSERT_TRUE(device);
    EXPECT_EQ(agent.await("QVFLOW authenticated route="), "QVFLOW authenticated route=cable");
    EXPECT_TRUE(agent.await("Android Duzu companion authenticated; awaiting configured edge/profile."));
    const auto features = device->awaitOpcode(0x08);
    ASSERT_TRUE(features);
    ASSERT_EQ(features->size(), 7u);
    EXPECT_EQ((*features)[1], 3);
    EXPECT_EQ((*features)[2], 0x0F | 0x10 | 0x20);
    const std::uint32_t epoch = loadBigEndian<std::uint32_t>(features->data() + 3);
    EXPECT_NE(epoch, 0u);

    const auto profile = FlowDevice::profile(FlowDevice::profileJson());
    ASSERT_TRUE(device->send(profile));
    ASSERT_TRUE(device->send(profile));  // the same profile again changes nothing
    // A focus of the epoch the new profile replaced is not applied: the answer carries 0.
    ASSERT_TRUE(device->send(FlowDevice::focus(epoch, 5, 1)));
    const auto answer = device->awaitOpcode(0x09);
    ASSERT_TRUE(answer);
    Bytes expected = FlowDevice::focus(epoch, 5, 0);
    expected[0] = 0x09;
    EXPECT_EQ(*answer, expected);
    EXPECT_EQ(agent.await("QVFLOW profile"),
              "QVFLOW profile display=6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B width=1080 height=2400 zoom=100");

    // Pings keep coming while they are echoed, and the session stays up past the time-out.
    const Seconds until = uptimeNow() + 6.5;
    while (uptimeNow() < until) {
        auto packet = device->receive(until - uptimeNow());
        if (packet) device->seen.push_back(*packet);
    }
    EXPECT_GE(device->pings, 5);
    EXPECT_EQ(agent.count("QVFLOW disconnected"), 0u);
    EXPECT_EQ(agent.count("QVFLOW profile"), 1u);

    // Silence: one time-out line, one disconnected line, and the helper listens on.
    device->echo = false;
    EXPECT_EQ(agent.await("QVFLOW heartbeat-timeout route=", 15), "QVFLOW heartbeat-timeout route=cable");
    EXPECT_EQ(agent.await("QVFLOW disconnected route="), "QVFLOW disconnected route=cable");
    EXPECT_TRUE(agent.await("Android Duzu companion disconnected; awaiting reconnection."));
    EXPECT_TRUE(device->awaitClosed(5));

    auto again = session.device();
    ASSERT_TRUE(again);
    EXPECT_TRUE(agent.await("QVFLOW authenticated route=cable"));
    EXPECT_EQ(agent.count("QVFLOW disconnected"), 1u);

    agent.child().sendSignal(SIGTERM);
    const auto status = agent.child().wait(uptimeNow() + 20);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
}

TEST(GlideAgent, EndsABadConnectionWithItsReasonAndListensOn) {
    Session session;
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    auto expectDisconnected = [&](const std::string& what) {
        EXPECT_EQ(agent.await("QVFLOW disconnected route="), "QVFLOW disconnected route=cable") << what;
        EXPECT_TRUE(agent.await("Android Duzu companion disconnected; awaiting reconnection.")) << what;
    };
    auto raw = [&] { return net::connectTcp("127.0.0.1", session.port()); };

    {  // a client hello for another lane mode
        auto socket = raw();
        test::DeviceLaneClient client(session.secret(), 1);
        ASSERT_EQ(net::writeAll(socket, client.clientHello(), uptimeNow() + 5), net::IoStatus::ok);
        Bytes reply(1);
        EXPECT_NE(net::readExact(socket, reply, uptimeNow() + 10), net::IoStatus::ok);
    }
    {  // a hello cut short by the end of the stream
        auto socket = raw();
        Bytes hello = test::DeviceLaneClient(session.secret(), FlowDevice::flowMode).clientHello();
        hello.resize(20);
        ASSERT_EQ(net::writeAll(socket, hello, uptimeNow() + 5), net::IoStatus::ok);
        net::shutdownBoth(socket);
        Bytes reply(1);
        EXPECT_NE(net::readExact(socket, reply, uptimeNow() + 10), net::IoStatus::ok);
    }
    {  // a wrong proof
        auto socket = raw();
        test::DeviceLaneClient client(crypto::randomBytes(32), FlowDevice::flowMode);
        ASSERT_EQ(net::writeAll(socket, client.clientHello(), uptimeNow() + 5), net::IoStatus::ok);
        Bytes serverHello(70);
        ASSERT_EQ(net::readExact(socket, serverHello, uptimeNow() + 5), net::IoStatus::ok);
        EXPECT_FALSE(client.acceptServerHello(serverHello));  // the helper's proof names another secret
        ASSERT_EQ(net::writeAll(socket, Bytes(32, 1), uptimeNow() + 5), net::IoStatus::ok);
        Bytes reply(1);
        EXPECT_NE(net::readExact(socket, reply, uptimeNow() + 10), net::IoStatus::ok);
    }
    // Refused by the admission, none of them was ever the phone's: each says why once, as a line of
    // its own that ends nothing, and the phone that comes next is served. Its lines come after any
    // the refusals would have written.
    EXPECT_TRUE(agent.await("secure handshake rejected")) << "the hello of another mode, then the one cut short";
    EXPECT_TRUE(agent.await("secure pairing rejected")) << "the wrong proof";
    auto sayNothingBefore = [&](const std::string& what) {
        const auto before = agent.count("QVFLOW disconnected");
        auto device = session.device();
        ASSERT_TRUE(device) << what;
        EXPECT_TRUE(agent.await("QVFLOW authenticated")) << what;
        EXPECT_EQ(agent.count("QVFLOW disconnected"), before) << what;
        EXPECT_EQ(agent.count("Android Duzu companion disconnected"), before) << what;
        device.reset();
        expectDisconnected(what);
    };
    sayNothingBefore("refused handshakes");
    {  // the hello of fixed geometry to a shared-arrangement helper
        auto device = session.device(false);
        ASSERT_TRUE(device);
        EXPECT_TRUE(device->awaitClosed(10));
        expectDisconnected("hello");
    }
    const std::vector<std::pair<std::string, std::function<bool(FlowDevice&)>>> frames = {
        {"short length", [](FlowDevice& d) { return d.sendRaw(Bytes{0, 0, 0, 26}); }},
        {"long length", [](FlowDevice& d) { return d.sendRaw(Bytes{0, 0, 0x04, 0x2F}); }},
        {"replayed frame", [](FlowDevice& d) { return d.sendRaw(d.sender().sealRaw(Bytes{0x81}, 0, 1, 3, 0)); }},
        {"wrong direction", [](FlowDevice& d) { return d.sendRaw(d.sender().sealRaw(Bytes{0x81}, 1, 1, 3, 1)); }},
        {"unknown packet", [](FlowDevice& d) { return d.send(Bytes{0x81, 0}); }},
        {"short acknowledgement", [](FlowDevice& d) { return d.send(Bytes{0x82, 0, 0, 0}); }},
        {"foreign acknowledgement", [](FlowDevice& d) { return d.send(Bytes{0x82, 0x7F, 0, 0, 0}); }},
        {"profile that is no JSON", [](FlowDevice& d) { return d.send(Bytes{0x83, '{'}); }},
        {"clipboard chunk without text", [](FlowDevice& d) { return d.send(Bytes{0x87, 0, 0, 0, 1}); }},
        {"focus of epoch 0", [](FlowDevice& d) { return d.send(FlowDevice::focus(0, 1, 1)); }},
    };
    for (const auto& [what, send] : frames) {
        auto device = session.device();
        ASSERT_TRUE(device) << what;
        EXPECT_TRUE(agent.await("QVFLOW authenticated")) << what;
        ASSERT_TRUE(send(*device)) << what;
        EXPECT_TRUE(device->awaitClosed(10)) << what;
        expectDisconnected(what);
    }
    {  // a packet the helper refuses names its reason to the app before the disconnect
        auto device = session.device();
        ASSERT_TRUE(device);
        EXPECT_TRUE(agent.await("QVFLOW authenticated"));
        const auto refusedBefore = agent.count("QVFLOW refused ");
        const auto profilesBefore = agent.count("QVFLOW refused invalid Duzu profile");
        ASSERT_TRUE(device->send(FlowDevice::profile(FlowDevice::profileJson(
            "6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B", 1080, 2400, 300))));
        EXPECT_TRUE(device->awaitClosed(10));
        expectDisconnected("zoom 300");
        EXPECT_EQ(agent.count("QVFLOW refused "), refusedBefore + 1);
        EXPECT_EQ(agent.count("QVFLOW refused invalid Duzu profile"), profilesBefore + 1);
    }
    {  // a second device while the first is held is closed unanswered
        auto first = session.device();
        ASSERT_TRUE(first);
        EXPECT_TRUE(agent.await("QVFLOW authenticated"));
        auto second = raw();
        Bytes reply(1);
        EXPECT_NE(net::readExact(second, reply, uptimeNow() + 10), net::IoStatus::ok);
        ASSERT_TRUE(first->send(FlowDevice::profile(FlowDevice::profileJson())));
        EXPECT_TRUE(agent.await("QVFLOW profile"));
    }
    expectDisconnected("device gone");
    {  // a peer that never speaks is dropped at the admission's handshake deadline
        auto silent = raw();
        Bytes reply(1);
        const Seconds began = uptimeNow();
        EXPECT_NE(net::readExact(silent, reply, uptimeNow() + 20), net::IoStatus::ok);
        EXPECT_GE(uptimeNow() - began, 2.9);
        EXPECT_LT(uptimeNow() - began, 4.5);
    }
    sayNothingBefore("silent");
    // Only the connections that proved the secret said they disconnected: none of the failed
    // handshakes, nor the second device refused while the first was held.
    EXPECT_EQ(agent.count("QVFLOW disconnected"), frames.size() + 3 + 2);
}

// A peer that ends its stream is said by how far its handshake came: before its whole hello, as a
// handshake rejected; after it, before its proof, as a pairing rejected (it could not answer the
// secret).
TEST(GlideAgent, APeerThatEndsItsStreamIsSaidByHowFarItsHandshakeCame) {
    Session session;
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    auto raw = [&] { return net::connectTcp("127.0.0.1", session.port()); };
    {  // a whole hello, then the end of the stream before the proof
        auto socket = raw();
        test::DeviceLaneClient client(session.secret(), FlowDevice::flowMode);
        ASSERT_EQ(net::writeAll(socket, client.clientHello(), uptimeNow() + 5), net::IoStatus::ok);
        Bytes serverHello(70);
        ASSERT_EQ(net::readExact(socket, serverHello, uptimeNow() + 5), net::IoStatus::ok);
        ASSERT_EQ(::shutdown(socket.get(), SHUT_WR), 0);
        Bytes reply(1);
        EXPECT_NE(net::readExact(socket, reply, uptimeNow() + 10), net::IoStatus::ok);
    }
    EXPECT_EQ(agent.await("secure "), "secure pairing rejected");
    {  // a hello cut short by the end of the stream, the peer still there to hear the agent close
        auto socket = raw();
        Bytes hello = test::DeviceLaneClient(session.secret(), FlowDevice::flowMode).clientHello();
        hello.resize(20);
        ASSERT_EQ(net::writeAll(socket, hello, uptimeNow() + 5), net::IoStatus::ok);
        ASSERT_EQ(::shutdown(socket.get(), SHUT_WR), 0);
        Bytes reply(1);
        EXPECT_NE(net::readExact(socket, reply, uptimeNow() + 10), net::IoStatus::ok);
    }
    EXPECT_EQ(agent.await("secure "), "secure handshake rejected");
}

// A field of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:").
std::size_t statusKiB(int pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
    return 0;
}

// Whether the helper still reads the device's packets: what it has yet to read of them (the
// device's bytes unacknowledged and the helper's unread, as the kernel's socket table shows them)
// fell within the last 20 s, or there is none, and the wait is younger than `bound`. A busy machine
// slows the helper down; one that stopped reading this connection fails, whatever else it reads.
class ReadingOn {
public:
    ReadingOn(const net::Fd& socket, Seconds bound) : local_(net::localPort(socket)), until_(uptimeNow() + bound) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&peer), &size) == 0) remote_ = ntohs(peer.sin_port);
        left_ = left();
    }
    bool operator()() {
        const Seconds now = uptimeNow();
        if (const unsigned long left = this->left(); left < left_ || left == 0) {
            since_ = now;
            left_ = left;
        }
        return now - since_ < 20 && now < until_;
    }

private:
    unsigned long left() const {
        const auto sent = test::tcpEntry(local_, remote_), received = test::tcpEntry(remote_, local_);
        return (sent ? sent->unsent : 0) + (received ? received->unread : 0);
    }
    std::uint16_t local_, remote_ = 0;
    unsigned long left_ = 0;
    Seconds since_ = uptimeNow();
    Seconds until_;
};

// Until the device's socket takes more, for as long as the helper reads on: a phone's write
// waits as long as the helper pushes back. False when the helper stopped reading, or after a minute.
bool awaitRoom(FlowDevice& device) {
    pollfd room{device.socket().get(), POLLOUT, 0};
    if (::poll(&room, 1, 0) != 0) return true;
    ReadingOn helper(device.socket(), 60);
    while (::poll(&room, 1, 1000) == 0)
        if (!helper()) return false;
    return true;
}

// The device answers the helper's pings for `seconds` (it floods from this one thread).
void answerPings(FlowDevice& device, Seconds seconds = 0) {
    const Seconds until = uptimeNow() + seconds;
    do {
        if (net::waitReadable(device.socket().get(), uptimeNow() + std::max(0.0, until - uptimeNow())) !=
            net::PollResult::ready)
            continue;
        if (auto packet = device.receive(1)) device.seen.push_back(*packet);
    } while (uptimeNow() < until);
}

// Stops one thread of a child process (and only that one) until the object goes: the process's
// other threads run on. The thread is stopped once the constructor returns `held()`.
class HeldThread {
public:
    explicit HeldThread(pid_t tid) : tid_(tid) {
        if (::ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) return;
        attached_ = true;
        if (::ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0) return;
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(tid_, &status, __WALL);
        } while (got < 0 && errno == EINTR);
        held_ = got == tid_ && WIFSTOPPED(status);
    }
    ~HeldThread() {
        if (attached_) ::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
    }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    bool held() const { return held_; }

private:
    pid_t tid_;
    bool attached_ = false;
    bool held_ = false;
};

// An authenticated device sending a million packets as fast as the socket takes them, the first
// part of them while the helper's main thread is held: the reader waits while the main queue is
// behind, so the device soon finds no room and the helper's memory stays where it was.
TEST(GlideAgent, AMillionPacketFloodLeavesTheHelpersMemoryBounded) {
    // Under the address sanitizer freed blocks would count as held for a while, and so would the
    // stacks it records at each allocation and release: not here. (Its record of stacks grew by
    // 64 MiB over the flood, while the helper's own memory grew by 3 MiB.)
    const char* options = std::getenv("ASAN_OPTIONS");
    Session session(true, {{"ASAN_OPTIONS", std::string(options ? options : "") + ":quarantine_size_mb=1:malloc_context_size=0"}});
    Agent& agent = session.agent();
    auto device = session.placedDevice();
    ASSERT_TRUE(device);
    const int pid = agent.child().pid();
    const std::size_t before = statusKiB(pid, "VmRSS:");
    const Bytes same = FlowDevice::profile(FlowDevice::profileJson());  // changes nothing: no line, no answer
    const Seconds began = uptimeNow();
    constexpr int total = 1'000'000;
    int sent = 0;
    {
        // The main thread (the process's first) stands still; the reader may hand on only its
        // budget, so within a second of no room, or a bounded number of packets, the hold ends.
        HeldThread main(pid);
        ASSERT_TRUE(main.held()) << "cannot stop the helper's main thread: " << std::strerror(errno);
        const Seconds until = uptimeNow() + 20;
        for (; sent < 400'000 && uptimeNow() < until; ++sent) {
            pollfd room{device->socket().get(), POLLOUT, 0};
            if (::poll(&room, 1, 1000) == 0) break;
            ASSERT_TRUE(device->send(same));
            if (sent % 1000 == 0) answerPings(*device);
        }
        const std::size_t held = statusKiB(pid, "VmRSS:");
        EXPECT_LT(held, before + 32 * 1024) << "KiB with the main thread held, after " << sent << " packets";
    }
    for (int i = sent; i < total; ++i) {
        if (!awaitRoom(*device) || !device->send(same)) {
            agent.await("QVFLOW disconnected", 2);
            std::string said;
            for (const auto& line : agent.lines())
                if (line != "QVFLOW alive") said += "\n  " + line;
            FAIL() << "packet " << i << " after " << uptimeNow() - began << " s; the helper said:" << said;
        }
        if (i % 1000 == 0) answerPings(*device);
    }
    // A profile that does change comes after the whole flood: its line says the flood was read.
    ASSERT_TRUE(device->send(FlowDevice::profile(FlowDevice::profileJson("6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B", 1081))));
    // However long a busy machine takes, the helper must not stop reading before the line comes.
    std::optional<std::string> changed;
    ReadingOn helper(device->socket(), 60);
    while (!changed && helper()) {
        answerPings(*device, 0.2);
        changed = agent.await("QVFLOW profile display=6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B width=1081", 0.2);
    }
    ASSERT_TRUE(changed) << "the helper stopped reading";
    const std::size_t peak = statusKiB(pid, "VmHWM:");
    std::printf("glide-agent under a 1M-packet flood (%d while its main thread was held): resident %.1f MiB before, "
                "peak %.1f MiB, %.1f s\n",
                sent, before / 1024.0, peak / 1024.0, uptimeNow() - began);
    EXPECT_LT(peak, before + 64 * 1024) << "KiB";
    EXPECT_EQ(agent.count("QVFLOW disconnected"), 0u);
}

// Anyone on the network may reach the listener first; the device still gets the one slot.
TEST(GlideAgent, TheDeviceGetsThroughBehindFiftySilentAndFiftySlowStrangersWithinTwoSeconds) {
    Session session;
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::Strangers crowd(session.port(), {.silent = 50, .slow = 50, .mode = FlowDevice::flowMode});
    ASSERT_EQ(crowd.connected(), 100);
    const Seconds connecting = uptimeNow();
    auto device = session.device();
    ASSERT_TRUE(device);
    EXPECT_TRUE(agent.await("QVFLOW authenticated route=cable"));
    const Seconds took = uptimeNow() - connecting;
    std::printf("glide-agent: device behind 50 silent + 50 slow strangers in %.3f s\n", took);
    EXPECT_LT(took, 2.0);
}

TEST(GlideAgent, RoutePolicyRefusesPeersBeforeTheHandshake) {
    Session session(true, {{"CORVANE_ROUTE_POLICY", "wifi"}});
    ASSERT_NE(session.port(), 0);
    EXPECT_EQ(test::listeningAddress(session.port()), "0.0.0.0") << "a Wi-Fi session listens on every interface";
    auto socket = net::connectTcp("127.0.0.1", session.port());
    Bytes reply(1);
    EXPECT_NE(net::readExact(socket, reply, uptimeNow() + 10), net::IoStatus::ok);
    EXPECT_TRUE(session.agent().await("Duzu candidate rejected by route policy before authentication"));
    // Nor does a loopback peer that knows the secret get through.
    EXPECT_FALSE(FlowDevice::connect(session.port(), session.secret()));
    EXPECT_EQ(session.agent().count("QVFLOW disconnected"), 0u);
}

// Under the cable policy only this user's cable helper reaches the listener, which is on loopback:
// another user of the computer, who can connect to any loopback port, is refused before a byte is
// read, however often it comes back, with one line said for the lot within a minute; and the phone
// behind the helper authenticates.
TEST(GlideAgent, TheCablePolicyRefusesAnotherUserOfTheComputer) {
    Session session(true, {{"CORVANE_ROUTE_POLICY", "cable"}});
    ASSERT_NE(session.port(), 0);
    EXPECT_EQ(test::listeningAddress(session.port()), "127.0.0.1");
    test::OtherUser stranger(session.port(), {.reconnect = true});
    ASSERT_TRUE(stranger.awaitClosed(20, 10));
    EXPECT_TRUE(session.agent().await("Duzu candidate rejected by route policy before authentication"));
    auto device = session.device();
    ASSERT_TRUE(device);
    EXPECT_EQ(session.agent().await("QVFLOW authenticated route="), "QVFLOW authenticated route=cable");
    EXPECT_EQ(session.agent().count("Duzu candidate rejected by route policy"), 1u) << "one line per connection";
}

TEST(GlideAgent, FixedGeometryNamesItsEdgeAndSendsNoFeatures) {
    Session session(false);
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    EXPECT_EQ(agent.count("QVFLOW waiting-for-profile"), 0u);
    bool found = false;
    for (const auto& line : agent.lines())
        if (line.starts_with("Activation: left edge of display ") && line.ends_with(", segment 0.25\u20130.75.")) found = true;
    EXPECT_TRUE(found);
    auto device = session.device(false);
    ASSERT_TRUE(device);
    EXPECT_EQ(agent.await("QVFLOW authenticated route="), "QVFLOW authenticated route=cable");
    // Without the shared arrangement the first packet is a ping, not the features.
    device->echo = false;
    auto first = device->receive();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0], 0x07);
}

// Each feature the helper was started with is its own bit of the features packet, beside the
// composition and clipboard bits every shared session here has.
TEST(GlideAgent, EachFeatureItWasStartedWithIsItsOwnBitOfTheFeatures) {
    const struct {
        const char* flag;
        std::uint8_t bits;
    } cases[] = {{"--sensitive-fields", 0x0F | 0x10 | 0x20 | 0x40}, {"--typing-continues", 0x0F | 0x10 | 0x20 | 0x80}};
    for (const auto& c : cases) {
        Session session(true, {}, "left", {c.flag});
        ASSERT_NE(session.port(), 0) << c.flag;
        auto device = session.device();
        ASSERT_TRUE(device) << c.flag;
        const auto features = device->awaitOpcode(0x08);
        ASSERT_TRUE(features) << c.flag;
        ASSERT_EQ(features->size(), 7u) << c.flag;
        EXPECT_EQ((*features)[2], c.bits) << c.flag;
    }
}

TEST(GlideAgent, EndsWhenItsParentExits) {
    test::VirtualDisplay display;
    // The parent starts the helper with its own input, names it, and exits a little later.
    process::SpawnOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", "exec 3<&0; \"$0\" --secret-stdin --edge left <&3 & echo \"pid $!\"; sleep 3; exit 0", helper};
    options.environment.set = {{"DISPLAY", display.name()}, {"CORVANE_PORT", "0"}, {"DBUS_SESSION_BUS_ADDRESS", noBus}};
    test::TempHome home;
    auto parent = process::ChildProcess::spawn(options);
    parent->writeInputAndClose(crypto::randomBytes(32));
    auto named = parent->readLine(uptimeNow() + 20);
    ASSERT_TRUE(named && named->starts_with("pid "));
    const int pid = std::stoi(named->substr(4));
    auto reference = process::ProcessReference::open(pid);
    ASSERT_TRUE(reference);
    bool listening = false, ended = false;
    const Seconds deadline = uptimeNow() + 40;
    while (auto line = parent->readLine(deadline)) listening |= line->starts_with("QVFLOW listening");
    ended = uptimeNow() < deadline;  // the output closes only when the helper is gone as well
    if (!ended) reference->sendSignal(SIGKILL);
    EXPECT_TRUE(listening);
    EXPECT_TRUE(ended);
}

namespace {

// Pushes the pointer out through the right edge at height y until the device is told it entered;
// the enter packet, or none. A push is two moves the helper must see apart, so it is repeated when
// a busy helper read both at once.
std::optional<Bytes> pushRight(test::FakeInput& input, FlowDevice& device, int width, int y) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        input.moveTo(width - 80, y);
        if (auto early = device.awaitOpcode(0x05, 0.3)) return early;
        for (int x = width - 12; x < width; x += 2) input.moveTo(x, y);
        if (auto entered = device.awaitOpcode(0x05, 1.0)) return entered;
    }
    return std::nullopt;
}

// Motion packets summed until `want` is reached or time runs out.
std::pair<std::int64_t, std::int64_t> motionUntil(FlowDevice& device, std::int64_t wantX, Seconds timeout = 10) {
    std::int64_t x = 0, y = 0;
    const Seconds deadline = uptimeNow() + timeout;
    while (x < wantX && uptimeNow() < deadline) {
        auto packet = device.awaitOpcode(0x01, deadline - uptimeNow());
        if (!packet || packet->size() != 9) break;
        x += static_cast<std::int32_t>(loadBigEndian<std::uint32_t>(packet->data() + 1));
        y += static_cast<std::int32_t>(loadBigEndian<std::uint32_t>(packet->data() + 5));
    }
    return {x, y};
}

}  // namespace

TEST(GlideAgentCapture, CrossesOntoTheDeviceForwardsInputAndComesBack) {
    Session session(false, {}, "right");
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    input.noAcceleration();
    auto device = session.device(false);
    ASSERT_TRUE(device);
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));

    const auto entered = pushRight(input, *device, 1280, 400);
    ASSERT_TRUE(entered);
    ASSERT_EQ(entered->size(), 4u);
    EXPECT_EQ((*entered)[1], 1);  // the right edge
    const double along = loadBigEndian<std::uint16_t>(entered->data() + 2) / 65535.0;
    EXPECT_NEAR(along, 0.5, 0.01);
    EXPECT_TRUE(agent.await("Pointer handed to Android. Reclaim: Control+Option+Command+Escape."));
    EXPECT_FALSE(input.pointerFree());  // the helper holds the pointer now

    // The rest of the push (absolute moves) is motion too: let it pass before counting.
    while (device->awaitOpcode(0x01, 0.5)) {
    }
    for (int i = 0; i < 5; ++i) input.moveBy(3, 1);
    const auto [dx, dy] = motionUntil(*device, 15);
    EXPECT_EQ(dx, 15);
    EXPECT_EQ(dy, 5);

    input.button(1, true);
    input.button(1, false);
    EXPECT_EQ(device->awaitOpcode(0x02), (Bytes{0x02, 0, 1}));
    EXPECT_EQ(device->awaitOpcode(0x02), (Bytes{0x02, 0, 0}));
    input.key(38, true);  // the key in the place of A: Mac key code 0
    input.key(38, false);
    EXPECT_EQ(device->awaitOpcode(0x04), (Bytes{0x04, 0, 0, 1, 0}));
    EXPECT_EQ(device->awaitOpcode(0x04), (Bytes{0x04, 0, 0, 0, 0}));
    input.button(5, true);  // the wheel, one line down
    input.button(5, false);
    EXPECT_EQ(device->awaitOpcode(0x03), (Bytes{0x03, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    // The device gives the pointer back: the reclaim packet, and the pointer is free where it waited.
    ASSERT_TRUE(device->send(Bytes{0x81}));
    EXPECT_EQ(device->awaitOpcode(0x06), (Bytes{0x06}));
    EXPECT_TRUE(agent.await("Pointer reclaimed (Android return edge)."));
    EXPECT_TRUE(test::waitUntil([&] { return input.pointerFree(); }, 10));
    // Back where it waited: just inside the edge it left, near where it left.
    const auto [x, y] = input.pointer();
    EXPECT_GE(x, 1280 - 80);
    EXPECT_LE(x, 1280 - 32);
    EXPECT_EQ(y, 400);

    // Over again, then the reclaim shortcut: Control+Option+Command+Escape (Super, Alt, Ctrl here).
    ASSERT_TRUE(pushRight(input, *device, 1280, 300));
    for (unsigned modifier : {133u, 64u, 37u}) input.key(modifier, true);
    input.key(9, true);
    input.key(9, false);
    for (unsigned modifier : {133u, 64u, 37u}) input.key(modifier, false);
    EXPECT_TRUE(agent.await("Pointer reclaimed (reclaim shortcut)."));
    EXPECT_TRUE(test::waitUntil([&] { return input.pointerFree(); }, 10));

    // The helper's own window coming to the front changes nothing; another application's brings
    // the pointer back.
    ASSERT_TRUE(pushRight(input, *device, 1280, 500));
    while (device->awaitOpcode(0x01, 0.5)) {
    }
    input.activate(agent.child().pid());
    input.moveBy(2, 0);
    EXPECT_EQ(motionUntil(*device, 2).first, 2);  // still on the device
    input.activate(1);
    EXPECT_TRUE(agent.await("Pointer reclaimed ("));
    EXPECT_EQ(agent.lines().back(), "Pointer reclaimed (Mac application focus changed).");
    EXPECT_EQ(agent.count("Pointer reclaimed (Mac application focus changed)."), 1u);

    // Alt+Tab, this desktop's switcher, brings the pointer back as Command+Tab would.
    ASSERT_TRUE(pushRight(input, *device, 1280, 600));
    input.key(64, true);
    input.key(23, true);
    input.key(23, false);
    input.key(64, false);
    EXPECT_TRUE(agent.await("Pointer reclaimed (Mac app switch)."));
    EXPECT_TRUE(test::waitUntil([&] { return input.pointerFree(); }, 10));
}

TEST(GlideAgentCapture, KeysFollowTheServersKeymap) {
    Session session(false, {}, "right");
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    input.noAcceleration();
    auto device = session.device(false);
    ASSERT_TRUE(device);
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));
    // A keymap loaded while the helper runs: xfree86 keycodes put Super_L at 115 (End with evdev
    // keycodes), and the German layout types Z on keycode 29 (Y on a US layout).
    {
        // Compiling the keymap may outlast the heartbeat time-out on a busy machine.
        auto answering = device->answerPingsMeanwhile();
        ASSERT_TRUE(test::loadKeymap(session.display(), "xfree86", "de"));
    }

    ASSERT_TRUE(pushRight(input, *device, 1280, 300));
    input.key(29, true);
    input.key(29, false);
    EXPECT_EQ(device->awaitOpcode(0x04), (Bytes{0x04, 0, MacKeyCode::z, 1, 0}));
    EXPECT_EQ(device->awaitOpcode(0x04), (Bytes{0x04, 0, MacKeyCode::z, 0, 0}));
    // Control+Option+Command+Escape: Super, Alt, Ctrl and Escape on this keymap.
    for (unsigned modifier : {115u, 64u, 37u}) input.key(modifier, true);
    input.key(9, true);
    input.key(9, false);
    for (unsigned modifier : {115u, 64u, 37u}) input.key(modifier, false);
    EXPECT_TRUE(agent.await("Pointer reclaimed (reclaim shortcut)."));
    EXPECT_TRUE(test::waitUntil([&] { return input.pointerFree(); }, 10));
}

// A device on the right edge of a 1280-wide screen, linked, with the pointer handed to it.
struct HandedRight {
    Session session{false, {}, "right"};
    Agent& agent = session.agent();
    test::FakeInput input{session.display()};
    std::unique_ptr<FlowDevice> device;

    ::testing::AssertionResult handOver() {
        if (session.port() == 0) return ::testing::AssertionFailure() << "the helper gave no port";
        device = session.device(false);
        if (!device) return ::testing::AssertionFailure() << "the device did not link";
        if (!agent.await("QVFLOW authenticated")) return ::testing::AssertionFailure() << "never authenticated";
        if (!pushRight(input, *device, 1280, 300)) return ::testing::AssertionFailure() << "the pointer never crossed";
        return ::testing::AssertionSuccess();
    }
};

TEST(GlideAgentCapture, AConnectionResetByTheDeviceIsANetworkFailure) {
    HandedRight h;
    ASSERT_TRUE(h.handOver());
    // Closed with no lingering: the helper's side sees a reset rather than the stream's end.
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(h.device->socket().get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    h.device.reset();
    EXPECT_TRUE(h.agent.await("Pointer reclaimed (network failure: Connection reset by peer)."));
    EXPECT_TRUE(h.agent.await("QVFLOW disconnected route=cable"));
}

// A frame's length is read before its body: one shorter than a sealed frame's header and tag, or
// longer than the largest packet sealed, ends the connection before any body is waited for; the
// lengths at either bound are read and opened.
TEST(GlideAgentCapture, AFrameLengthOutsideTheSealedBoundsEndsTheConnection) {
    const struct {
        std::uint32_t length;
        const char* reason;
    } cases[] = {{26, "invalid secure frame length"},
                 {27, "secure frame rejected"},
                 {1070, "secure frame rejected"},
                 {1071, "invalid secure frame length"},
                 {0xFFFFFFF0u, "invalid secure frame length"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        HandedRight h;
        ASSERT_TRUE(h.handOver());
        // The length alone; the body, where one is read, is that many bytes that open nothing.
        Bytes frame(4);
        storeBigEndian(frame.data(), c.length);
        if (c.length <= 1070) frame.resize(4 + c.length, 0x5A);
        ASSERT_EQ(::send(h.device->socket().get(), frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
        EXPECT_TRUE(h.agent.await(std::string("Pointer reclaimed (") + c.reason + ")."));
        EXPECT_TRUE(h.agent.await("QVFLOW disconnected route=cable"));
    }
}

// A heartbeat's answer names the ping it answers: one for a ping never sent ends the connection.
TEST(GlideAgentCapture, AnAnswerToAPingNeverSentEndsTheConnection) {
    HandedRight h;
    ASSERT_TRUE(h.handOver());
    ASSERT_TRUE(h.device->send(Bytes{0x82, 0x7F, 0x00, 0x00, 0x63}));
    EXPECT_TRUE(h.agent.await("Pointer reclaimed (invalid heartbeat acknowledgement)."));
    EXPECT_TRUE(h.agent.await("QVFLOW disconnected route=cable"));
}

TEST(GlideAgentCapture, CrossesAnInnerEdgeBetweenTwoDisplays) {
    // The dummy-driver server: the primary display 1920x1080 at the origin, a second one to its
    // right. The device hangs on the primary's right side, an edge the pointer could pass through.
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    const Bytes secret = crypto::randomBytes(32);
    Agent agent({"--secret-stdin", "--edge", "right"}, {{"DISPLAY", server->display()}, {"CORVANE_PORT", "0"}}, secret);
    const std::uint16_t port = agent.port();
    ASSERT_NE(port, 0);
    test::FakeInput input(server->display());
    input.noAcceleration();
    auto device = FlowDevice::connect(port, secret);
    ASSERT_TRUE(device && device->send(FlowDevice::hello(false)));
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));

    std::optional<Bytes> entered;
    for (int attempt = 0; attempt < 8 && !entered; ++attempt) {
        input.moveTo(1800, 540);
        if ((entered = device->awaitOpcode(0x05, 0.3))) break;
        for (int x = 1906; x <= 1930; x += 4) input.moveTo(x, 540);
        entered = device->awaitOpcode(0x05, 1.0);
    }
    ASSERT_TRUE(entered);
    EXPECT_EQ((*entered)[1], 1);  // the right edge
    EXPECT_NEAR(loadBigEndian<std::uint16_t>(entered->data() + 2) / 65535.0, 0.5, 0.01);
    EXPECT_TRUE(agent.await("Pointer handed to Android."));
    // The hidden pointer waits on the primary display, not on the one beyond the edge. The crossing's
    // last motions may still be on their way to the X server when the hand-off is told: the pointer
    // is pulled back as they arrive.
    EXPECT_FALSE(input.pointerFree());
    EXPECT_TRUE(test::waitUntil([&] { return input.pointer().first < 1920; }, 5)) << "the pointer stays at " << input.pointer().first;

    while (device->awaitOpcode(0x01, 0.5)) {
    }
    for (int i = 0; i < 4; ++i) input.moveBy(5, 0);
    EXPECT_EQ(motionUntil(*device, 20).first, 20);

    // The device gives it back: it is free again on the primary display.
    ASSERT_TRUE(device->send(Bytes{0x81}));
    EXPECT_TRUE(agent.await("Pointer reclaimed ("));
    EXPECT_TRUE(test::waitUntil([&] { return input.pointerFree(); }, 10));
    EXPECT_LT(input.pointer().first, 1920);
}

TEST(GlideAgentCapture, AnotherDevicesLiveDisplayStandsInBesideTheDevice) {
    // The primary display alone, then the virtual display of a second device to its right, whose
    // arrangement hangs it right of this device: it stands in for its place there.
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--off"}), 0);
    auto system = display::X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    const std::string other = "bbbb0000-0000-4000-8000-000000000002";
    const auto [serial, model] = DisplayArrangement::virtualDisplayNumbers(other);
    display::X11DisplaySystem::VirtualDisplayRequest request;
    request.vendor = DisplayArrangement::virtualVendor;
    request.product = static_cast<std::uint16_t>(model);
    request.serial = serial;
    request.name = "Tandril";
    request.pixelWidth = 1000;
    request.pixelHeight = 1000;
    int error = 0;
    const auto live = system->createVirtualDisplay(request, error);
    ASSERT_TRUE(live) << error;
    ASSERT_EQ(system->bounds(*live), (display::Rect{1920, 0, 1000, 1000}));
    const auto mainUUID = system->uuid(system->mainDisplay());
    ASSERT_TRUE(mainUUID);

    const std::string device = "6f1d2c8a-4b3e-4d5f-9a7b-1c2d3e4f5a6b";
    const Bytes secret = crypto::randomBytes(32);
    Agent agent({"--secret-stdin", "--shared-arrangement", "--device-edges"},
                {{"DISPLAY", server->display()}, {"CORVANE_PORT", "0"}}, secret);
    UserDefaults store(DisplayArrangement::suite(), std::make_shared<FileDefaultsStore>());
    store.setObject("arrangement." + device, {{"version", 2}, {"anchor", *mainUUID}, {"edge", "right"}, {"fraction", 0.0}});
    store.setObject("arrangement." + other,
                    {{"version", 2}, {"anchor", "device:" + device}, {"edge", "right"}, {"fraction", 0.0}});
    const std::uint16_t port = agent.port();
    ASSERT_NE(port, 0);
    test::FakeInput input(server->display());
    input.noAcceleration();
    auto phone = FlowDevice::connect(port, secret);
    ASSERT_TRUE(phone && phone->send(FlowDevice::hello(true)));
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));
    ASSERT_TRUE(phone->send(FlowDevice::profile(FlowDevice::profileJson())));
    // The device right of the primary display, (1920, 0, 1080, 2400); the live display's place in
    // the arrangement right of it, (3000, 0), while it really is at (1920, 0).
    EXPECT_EQ(agent.await("QVFLOW arrangement-"), "QVFLOW arrangement-ready saved=1 devices=0");

    // Out of the live display through its left side is into the device through its right side.
    std::optional<Bytes> entered;
    for (int attempt = 0; attempt < 8 && !entered; ++attempt) {
        input.moveTo(2400, 500);
        if ((entered = phone->awaitOpcode(0x05, 0.3))) break;
        for (int x : {2000, 1960, 1940, 1930, 1924, 1921, 1918}) input.moveTo(x, 500);
        entered = phone->awaitOpcode(0x05, 1.0);
    }
    ASSERT_TRUE(entered);
    EXPECT_EQ((*entered)[1], 0);  // the left edge of the display crossed
    EXPECT_NEAR(loadBigEndian<std::uint16_t>(entered->data() + 2) / 65535.0, 500.0 / 2400, 0.001);
    EXPECT_TRUE(agent.await("Pointer handed to Android."));

    // Back out through the device's right side a fifth of the way down: onto the live display
    // where it really is, 8 points in.
    ASSERT_TRUE(phone->send(Bytes{0x88, 1, 0x33, 0x33}));
    EXPECT_TRUE(agent.await("Pointer reclaimed (Android exit edge)."));
    EXPECT_TRUE(test::waitUntil([&] { return input.pointerFree() && input.pointer() == std::pair{1928, 480}; }, 10));
    EXPECT_EQ(input.pointer(), (std::pair{1928, 480}));
    store.remove("arrangement." + device);
    store.remove("arrangement." + other);
    EXPECT_EQ(system->releaseVirtualDisplay(*live), 0);
}

// With no screen left to hang on, the device has no place: the helper says so once, not at each of
// its looks, and again each time a place it found is lost.
TEST(GlideAgentCapture, AnArrangementWithNoScreenIsSaidUnresolvedOnceEachTimeItIsLost) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--off"}), 0);
    const Bytes secret = crypto::randomBytes(32);
    Agent agent({"--secret-stdin", "--shared-arrangement"}, {{"DISPLAY", server->display()}, {"CORVANE_PORT", "0"}},
                secret);
    const std::uint16_t port = agent.port();
    ASSERT_NE(port, 0);
    auto phone = FlowDevice::connect(port, secret);
    ASSERT_TRUE(phone && phone->send(FlowDevice::hello(true)));
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));
    ASSERT_TRUE(phone->send(FlowDevice::profile(FlowDevice::profileJson())));
    const auto answering = phone->answerPingsMeanwhile();
    EXPECT_EQ(agent.await("QVFLOW arrangement-"), "QVFLOW arrangement-ready saved=0 devices=0");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(server->xrandr({"--output", "DUMMY0", "--off"}), 0);
        EXPECT_TRUE(agent.await("QVFLOW waiting-for-arrangement", 10));
        const auto unresolved = agent.await("QVFLOW arrangement-", 10);
        ASSERT_TRUE(unresolved);
        EXPECT_TRUE(unresolved->starts_with("QVFLOW arrangement-unresolved active-displays=0")) << *unresolved;
        // It looks again each second meanwhile.
        EXPECT_FALSE(agent.await("QVFLOW arrangement-", 2.5)) << "said at each look";
        ASSERT_EQ(server->xrandr({"--output", "DUMMY0", "--auto"}), 0);
        EXPECT_EQ(agent.await("QVFLOW arrangement-", 10), "QVFLOW arrangement-ready saved=0 devices=0");
    }
}

TEST(GlideAgentCapture, ARefusedGrabOrAKilledHelperLeavesThePointerUsable) {
    Session session(false, {}, "right");
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    auto device = session.device(false);
    ASSERT_TRUE(device);
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));

    // Another client holds the pointer: the crossing is refused and nothing reaches the device.
    {
        // A busy helper may answer later than its heartbeat time-out.
        auto answering = device->answerPingsMeanwhile();
        // The holder's grab keeps the motion events from the helper, which then only learns where
        // the pointer is by the time it reads: the approach comes before the grab, where each
        // move is seen where it went, so the push reads as one however late it is read.
        input.moveTo(1200, 400);
        test::FakeInput holder(session.display());
        ASSERT_TRUE(holder.holdPointer(true));
        for (int x = 1268; x < 1280; x += 2) input.moveTo(x, 400);
        EXPECT_TRUE(agent.await("Could not hide and freeze Mac cursor for Duzu; pointer stays on Mac."))
            << ::testing::PrintToString(agent.lines());
        holder.holdPointer(false);
    }
    EXPECT_FALSE(device->awaitOpcode(0x05, 0.5));

    ASSERT_TRUE(pushRight(input, *device, 1280, 400));
    EXPECT_FALSE(input.pointerFree());
    agent.child().sendSignal(SIGKILL);
    ASSERT_TRUE(agent.child().wait(uptimeNow() + 20));
    EXPECT_TRUE(test::waitUntil([&] { return input.pointerFree(); }, 10));
    input.moveTo(10, 10);
    EXPECT_EQ(input.pointer(), (std::pair<int, int>{10, 10}));
}

// A push to the edge and straight back that the helper reads only afterwards, all at once as a
// busy machine lets it, still crosses: each move counts where it went, not where the pointer is
// by the time it is read.
TEST(GlideAgentCapture, APushReadLateCrossesWhereItWent) {
    Session session(false, {}, "right");
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    auto device = session.device(false);
    ASSERT_TRUE(device);
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));
    input.moveTo(1200, 400);

    agent.child().sendSignal(SIGSTOP);
    ASSERT_TRUE(test::waitUntil([&] { return test::processStopped(agent.child().pid()); }));
    for (int x = 1268; x < 1280; x += 2) input.moveTo(x, 400);
    input.moveTo(1200, 400);
    agent.child().sendSignal(SIGCONT);

    const auto entered = device->awaitOpcode(0x05, 20);
    ASSERT_TRUE(entered) << ::testing::PrintToString(agent.lines());
    EXPECT_EQ((*entered)[1], 1);  // the right edge
    EXPECT_TRUE(agent.await("Pointer handed to Android. Reclaim: Control+Option+Command+Escape."));
}

TEST(GlideAgent, TheDevicesClipboardTextReachesTheDesktopClipboard) {
    Session session;
    ASSERT_NE(session.port(), 0);
    auto device = session.device();
    ASSERT_TRUE(device);
    ASSERT_TRUE(session.agent().await("QVFLOW authenticated"));
    std::string text(1500, 'q');
    text += "\u00e9nd";
    const Bytes bytes(text.begin(), text.end());
    for (std::size_t at = 0, index = 0; at < bytes.size(); at += 1000, ++index) {
        Bytes packet{0x87, 0, static_cast<std::uint8_t>(index), 0, 2};
        packet.insert(packet.end(), bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 1000));
        ASSERT_TRUE(device->send(packet));
    }
    process::SpawnOptions read;
    read.executable = "/usr/bin/xclip";
    read.arguments = {"-o", "-selection", "clipboard"};
    read.environment.set = {{"DISPLAY", session.display()}};
    std::string pasted;
    // Each look starts a program: on a busy machine the looks may outlast the heartbeat time-out.
    auto answering = device->answerPingsMeanwhile();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            auto result = process::run(read, 1 << 20, 10, 1);
            pasted = result.output;
            return pasted == text;
        },
        20));
    EXPECT_EQ(pasted.size(), text.size());
}

// The text of the clipboard chunks the device receives next, put together; none when they stop
// coming before the last.
std::optional<std::string> clipboardText(FlowDevice& device, Seconds timeout) {
    std::string text;
    for (;;) {
        const auto chunk = device.awaitOpcode(0x10, timeout);
        if (!chunk || chunk->size() < 5) return std::nullopt;
        text.append(chunk->begin() + 5, chunk->end());
        if (loadBigEndian<std::uint16_t>(chunk->data() + 1) + 1 == loadBigEndian<std::uint16_t>(chunk->data() + 3)) return text;
    }
}

// Text copied on this computer goes to the device as the pointer crosses onto it, and only what is
// new: a crossing with nothing copied since sends nothing. A copy its owner marked secret (a
// password manager's, with the desktop's hint) stays here however often the pointer crosses.
TEST(GlideAgentCapture, TextCopiedHereGoesToTheDeviceWithThePointerOnceAndASecretNever) {
    Session session;
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    auto device = session.placedDevice();
    ASSERT_TRUE(device);
    // This process owns the clipboard, as the application that copied would, and serves it from
    // its event loop while another thread moves the pointer.
    setenv("DISPLAY", session.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "tandril-copier";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const auto offer = [](const std::string& text, bool secret) {
        auto* mime = new QMimeData;
        mime->setText(QString::fromStdString(text));
        if (secret) mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
        QGuiApplication::clipboard()->setMimeData(mime);
    };
    // Crossings onto the device and back, each giving the clipboard text it brought (until one
    // brings some, with `untilOne`), on a thread of their own; this one serves the clipboard meanwhile.
    const auto crossings = [&](int count, bool untilOne) {
        auto done = std::async(std::launch::async, [&] {
            std::vector<std::optional<std::string>> sent;
            for (int i = 0; i < count; ++i) {
                if (!pushRight(input, *device, 1280, 300 + 40 * i)) return sent;
                sent.push_back(clipboardText(*device, 1));
                if (!device->send(Bytes{0x81}) || !device->awaitOpcode(0x06) ||
                    !test::waitUntil([&] { return input.pointerFree(); }, 10))
                    return sent;
                if (untilOne && sent.back()) break;
            }
            return sent;
        });
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QGuiApplication::processEvents(QEventLoop::AllEvents, 20);
        return done.get();
    };

    offer("hunter2", true);
    const auto secret = crossings(3, false);
    ASSERT_EQ(secret.size(), 3u) << "a crossing did not complete";
    for (const auto& sent : secret) EXPECT_EQ(sent, std::nullopt) << "the secret copy left: " << *sent;

    // Long enough for two chunks.
    const std::string first = std::string(1500, 'c') + "\u00e9nd";
    offer(first, false);
    const auto plain = crossings(10, true);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.back(), first);
    EXPECT_EQ(crossings(1, false), (std::vector<std::optional<std::string>>{std::nullopt})) << "the same copy was sent again";

    offer("second", false);
    const auto next = crossings(10, true);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back(), "second");
}

TEST(GlideAgentCapture, ClaimsThePointerAndYieldsToAnotherHelpersClaim) {
    test::PrivateBus bus;
    auto peer = dbus::Connection::open(bus.address());
    ASSERT_TRUE(peer->connected());
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> claims;
    auto subscription = peer->subscribe({"", "/dev/tandril/pellion/flow", "dev.tandril.pellion.flow", "claim"},
                                        [&](const dbus::Incoming& incoming) {
                                            std::lock_guard lock(mutex);
                                            if (!incoming.arguments.empty() && incoming.arguments[0].asString())
                                                claims.push_back(*incoming.arguments[0].asString());
                                            arrived.notify_all();
                                        });

    Session session(false, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, "right");
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    auto device = session.device(false);
    ASSERT_TRUE(device);
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));

    ASSERT_TRUE(pushRight(input, *device, 1280, 400));
    {  // crossing onto the device claims the pointer under the helper's own process id
        auto answering = device->answerPingsMeanwhile();
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !claims.empty(); }));
        ASSERT_FALSE(claims.empty());
        EXPECT_EQ(claims[0], std::to_string(agent.child().pid()));
    }
    // A claim under its own id changes nothing; another helper's brings the pointer back.
    auto post = [&](const std::string& pid) {
        peer->emitSignal("/dev/tandril/pellion/flow", "dev.tandril.pellion.flow", "claim", {dbus::Value::string(pid)});
    };
    while (device->awaitOpcode(0x01, 0.5)) {
    }
    post(std::to_string(agent.child().pid()));
    post("not a number");
    input.moveBy(2, 0);
    EXPECT_EQ(motionUntil(*device, 2).first, 2);  // still on the device
    post("1");
    EXPECT_TRUE(agent.await("Pointer reclaimed ("));
    EXPECT_EQ(agent.lines().back(), "Pointer reclaimed (Duzu moved to another device).");
    EXPECT_EQ(device->awaitOpcode(0x06), (Bytes{0x06}));
}

TEST(GlideAgentCapture, TheSharedArrangementPlacesTheDeviceAndLeasesTheKeyboard) {
    Session session;
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    auto device = session.device();
    ASSERT_TRUE(device);
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));
    ASSERT_TRUE(device->awaitOpcode(0x08));
    ASSERT_TRUE(device->send(FlowDevice::profile(FlowDevice::profileJson())));
    // A new profile resets the keyboard: a new epoch.
    const auto reset = device->awaitOpcode(0x0A);
    ASSERT_TRUE(reset);
    const std::uint32_t epoch = loadBigEndian<std::uint32_t>(reset->data() + 1);
    // Nothing saved: the solver's first free spot beside the only screen, its right side.
    EXPECT_EQ(agent.await("QVFLOW arrangement-"), "QVFLOW arrangement-ready saved=0 devices=0");
    // Its presence for the other helpers, in the store of the helper's HOME (this process's too).
    UserDefaults store(DisplayArrangement::suite(), std::make_shared<FileDefaultsStore>());
    const std::string presence = "flow-present.6f1d2c8a-4b3e-4d5f-9a7b-1c2d3e4f5a6b";
    const auto record = store.object(presence);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (nlohmann::json{{"pid", agent.child().pid()}, {"width", 1080.0}, {"height", 2400.0}}));

    // With a place the device's field may take the keyboard.
    ASSERT_TRUE(device->send(FlowDevice::focus(epoch, 5, 1)));
    auto answer = device->awaitOpcode(0x09);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[9], 1);

    // Crossing starts a new keyboard epoch before the enter packet and, without the device's own
    // edges, names no exits.
    device->seen.clear();
    const auto entered = pushRight(input, *device, 1280, 400);
    ASSERT_TRUE(entered);
    bool newEpoch = false, exits = false;
    for (const auto& packet : device->seen) {
        newEpoch |= !packet.empty() && packet[0] == 0x0A;
        exits |= !packet.empty() && packet[0] == 0x12;
    }
    EXPECT_TRUE(newEpoch);
    EXPECT_FALSE(exits);
    EXPECT_TRUE(agent.await("Pointer handed to Android."));

    // The device goes: the pointer comes back and the presence is withdrawn.
    device.reset();
    EXPECT_TRUE(agent.await("Pointer reclaimed (network EOF)."));
    EXPECT_TRUE(agent.await("QVFLOW disconnected route=cable"));
    EXPECT_FALSE(store.object(presence));
}

TEST(GlideAgentCapture, ThroughADeviceEdgeThePointerLandsOnTheNeighbouringScreen) {
    Session session(true, {}, "", {"--device-edges"});
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    auto device = session.placedDevice();
    ASSERT_TRUE(device);

    device->seen.clear();
    ASSERT_TRUE(pushRight(input, *device, 1280, 400));
    // The exits came before the enter: the screen on the device's left side.
    std::optional<Bytes> exits;
    for (const auto& packet : device->seen)
        if (!packet.empty() && packet[0] == 0x12) exits = packet;
    ASSERT_TRUE(exits);
    ASSERT_GE(exits->size(), 7u);
    EXPECT_EQ((*exits)[1], 1);
    EXPECT_EQ((*exits)[2], 0);  // the left side

    // Out through the left side at the height the exit names: the pointer lands 8 points into the
    // screen at that place.
    const auto start = loadBigEndian<std::uint16_t>(exits->data() + 3);
    const auto end = loadBigEndian<std::uint16_t>(exits->data() + 5);
    const std::uint16_t middle = static_cast<std::uint16_t>((start + end) / 2);
    ASSERT_TRUE(device->send(Bytes{0x88, 0, static_cast<std::uint8_t>(middle >> 8), static_cast<std::uint8_t>(middle)}));
    EXPECT_TRUE(agent.await("Pointer reclaimed (Android exit edge)."));
    EXPECT_TRUE(test::waitUntil([&] { return input.pointerFree() && input.pointer().first == 1280 - 8; }, 10));
    const auto [x, y] = input.pointer();
    EXPECT_EQ(x, 1272);
    EXPECT_GT(y, 0);
    EXPECT_LT(y, 800);
    // A malformed exit ends the connection.
    ASSERT_TRUE(device->send(Bytes{0x88, 4, 0, 0}));
    EXPECT_TRUE(device->awaitClosed(10));
}

TEST(GlideAgentCapture, AnotherDeviceBesideTheDeviceRefreshesItsExitsWithoutEndingTheHandOver) {
    Session session(true, {}, "", {"--device-edges"});
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    auto device = session.device();
    ASSERT_TRUE(device);
    ASSERT_TRUE(agent.await("QVFLOW authenticated"));
    ASSERT_TRUE(device->send(FlowDevice::profile(FlowDevice::profileJson())));
    EXPECT_EQ(agent.await("QVFLOW arrangement-"), "QVFLOW arrangement-ready saved=0 devices=0");
    ASSERT_TRUE(pushRight(input, *device, 1280, 400));

    // A second Duzu device comes up, remembered below this one (its helper is a live process).
    process::SpawnOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"60"};
    auto other = process::ChildProcess::spawn(options);
    ASSERT_TRUE(other);
    const std::string below = "bbbb0000-0000-4000-8000-000000000002";
    UserDefaults store(DisplayArrangement::suite(), std::make_shared<FileDefaultsStore>());
    store.setObject("arrangement." + below, {{"version", 2},
                                             {"anchor", "device:6f1d2c8a-4b3e-4d5f-9a7b-1c2d3e4f5a6b"},
                                             {"edge", "bottom"},
                                             {"fraction", 0.0}});
    device->seen.clear();
    store.setObject("flow-present." + below, {{"pid", other->pid()}, {"width", 540.0}, {"height", 500.0}});
    {
        // The helper looks at the arrangement once a second: on a busy machine, later.
        auto answering = device->answerPingsMeanwhile();
        EXPECT_EQ(agent.await("QVFLOW arrangement-"), "QVFLOW arrangement-neighbours devices=1");
    }
    // The device learns its new exit at once: the screen along the top third of its left side and
    // the other device along half of its bottom.
    const auto exits = device->awaitOpcode(0x12);
    ASSERT_TRUE(exits);
    EXPECT_EQ(*exits, (Bytes{0x12, 2, 0, 0x00, 0x00, 0x55, 0x55, 3, 0x00, 0x00, 0x80, 0x00}));
    EXPECT_EQ(agent.count("Pointer reclaimed"), 0u);

    // The pointer is still on the device: out through that stretch it goes on to the other
    // device's helper.
    ASSERT_TRUE(device->send(Bytes{0x88, 3, 0x20, 0x00}));
    EXPECT_TRUE(agent.await("Pointer reclaimed (Duzu moved to the next device)."));

    // That helper ends: the exit is gone again, without a new arrangement.
    other->terminate();
    {
        auto answering = device->answerPingsMeanwhile();
        EXPECT_EQ(agent.await("QVFLOW arrangement-"), "QVFLOW arrangement-neighbours devices=0");
    }
    store.remove("flow-present." + below);
    store.remove("arrangement." + below);
}

namespace {

Bytes editorCapability(std::uint32_t epoch, std::uint32_t owner, std::uint32_t editor, std::uint8_t state) {
    Bytes packet{0x85, 2};
    for (std::uint32_t word : {epoch, owner, editor})
        for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(word >> shift));
    packet.push_back(state);
    packet.push_back(state == 0 ? 0 : 7);
    return packet;
}

// The device's answer to the operation `packet` (stamp and sequence copied from it).
Bytes editorAck(const Bytes& packet, std::uint8_t status) {
    Bytes ack(packet.begin(), packet.begin() + 17);
    ack[0] = 0x86;
    ack.push_back(status);
    return ack;
}

}  // namespace

TEST(GlideAgentCapture, TypingGoesToTheDeviceEditorOneConfirmedOperationAtATime) {
    Session session(true, {}, "left", {"--copy-selection"});
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    test::FakeInput input(session.display());
    auto device = session.placedDevice();
    ASSERT_TRUE(device);

    // Without an editor the keys are held back, once reported; nothing raw reaches the device.
    device->seen.clear();
    ASSERT_TRUE(pushRight(input, *device, 1280, 400));
    std::uint32_t epoch = 0;
    for (const auto& packet : device->seen)
        if (packet.size() == 5 && packet[0] == 0x0A) epoch = loadBigEndian<std::uint32_t>(packet.data() + 1);
    ASSERT_NE(epoch, 0u);
    // Escape goes back on the device and an arrow scrolls it, each as a key packet of the
    // keyboard's epoch and holder, with or without an editor.
    for (const auto& [keycode, macKey] : {std::pair<unsigned, std::uint16_t>{9, MacKeyCode::escape}, {111, 126}}) {
        SCOPED_TRACE(keycode);
        input.key(keycode, true);
        input.key(keycode, false);
        const auto packet = device->awaitOpcode(0x0B);
        ASSERT_TRUE(packet);
        ASSERT_EQ(packet->size(), 13u);
        Bytes expected = flow::backPacket(epoch, loadBigEndian<std::uint32_t>(packet->data() + 5));
        expected[10] = static_cast<std::uint8_t>(macKey);
        EXPECT_EQ(*packet, expected);
    }
    // Copy (Ctrl+C here) asks the device for its selection, in the keyboard's epoch and holder.
    input.key(37, true);
    input.key(54, true);
    input.key(54, false);
    input.key(37, false);
    const auto copy = device->awaitOpcode(0x11);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->size(), 9u);
    EXPECT_EQ(loadBigEndian<std::uint32_t>(copy->data() + 1), epoch);
    EXPECT_TRUE(agent.await("QVFLOW copy-selection requested"));
    input.key(38, true);
    input.key(38, false);
    EXPECT_TRUE(agent.await("QVFLOW editor-unavailable reason=native-editor-not-ready no-raw-key-fallback=1"));
    EXPECT_TRUE(agent.awaitLog("QVFLOW input state=keyBlockedNoEditor"));

    // An editor of another epoch or owner changes nothing; the current one opens the panel.
    ASSERT_TRUE(device->send(editorCapability(epoch + 1, 0, 3, 1)));
    ASSERT_TRUE(device->send(editorCapability(epoch, 9, 3, 1)));
    ASSERT_TRUE(device->send(editorCapability(epoch, 0, 3, 1)));
    EXPECT_EQ(agent.await("QVFLOW editor-"), "QVFLOW editor-ready version=2 typing-intent=1 composition=1");
    EXPECT_TRUE(agent.awaitLog("QVFLOW input state=capabilityStaleEpoch"));
    EXPECT_TRUE(agent.awaitLog("QVFLOW input state=capabilityStaleOwner"));
    EXPECT_TRUE(agent.awaitLog("QVFLOW input state=capabilityReady"));

    // A typed letter: the typing intent first, the letter only once the intent is accepted.
    input.key(38, true);
    input.key(38, false);
    const auto intent = device->awaitOpcode(0x0E);
    ASSERT_TRUE(intent);
    const Bytes stamp{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
    Bytes expected{0x0E};
    expected.resize(5);
    storeBigEndian(expected.data() + 1, epoch);
    expected.insert(expected.end(), stamp.begin() + 4, stamp.end());
    expected.insert(expected.end(), {0, 0, 0, 1});
    EXPECT_EQ(*intent, expected);
    EXPECT_FALSE(device->awaitOpcode(0x0C, 0.5)) << "a second operation while the first is unanswered";
    ASSERT_TRUE(device->send(editorAck(*intent, 1)));
    const auto commit = device->awaitOpcode(0x0C);
    ASSERT_TRUE(commit);
    ASSERT_EQ(commit->size(), 20u);
    EXPECT_EQ(loadBigEndian<std::uint32_t>(commit->data() + 13), 2u);
    EXPECT_EQ(Bytes(commit->begin() + 17, commit->end()), (Bytes{0, 1, 'a'}));
    // The keys went as the editor's operations or were held back: none went raw beside them.
    for (const auto& packet : device->seen) EXPECT_FALSE(!packet.empty() && packet[0] == 0x04) << "a raw key packet";
    // Escape typed into the panel still goes back on the device, the panel staying open.
    input.key(9, true);
    input.key(9, false);
    const auto back = device->awaitOpcode(0x0B);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 13u);
    EXPECT_EQ((*back)[10], MacKeyCode::escape);
    EXPECT_EQ(agent.count("Pointer reclaimed"), 0u);

    // The same answer again is stale and changes nothing; a refusal brings the pointer back.
    ASSERT_TRUE(device->send(editorAck(*intent, 1)));
    EXPECT_TRUE(agent.awaitLog("QVFLOW input state=ackStaleContext"));
    ASSERT_TRUE(device->send(editorAck(*commit, 0)));
    EXPECT_TRUE(agent.await("Pointer reclaimed (Android native editor rejected operation)."));
    EXPECT_TRUE(input.pointerFree());

    // A malformed announcement ends the connection.
    ASSERT_TRUE(device->send(Bytes{0x85, 2, 0, 0, 0, 1}));
    EXPECT_TRUE(agent.awaitLog("QVFLOW input state=capabilityInvalid"));
    EXPECT_EQ(agent.await("QVFLOW disconnected route="), "QVFLOW disconnected route=cable");
    EXPECT_TRUE(device->awaitClosed());
}

TEST(GlideAgent, SelfTestRunsItsChecksWithoutADeviceSecretOrDisplay) {
    const auto [lines, code] = runToEnd({{"--self-test"}, {}, {}});
    ASSERT_FALSE(lines.empty());
    for (const char* group : {"Duzu shared placement/profile/keyboard lease checks: 125/125",
                              "Duzu scroll and mouse button checks: 36/36",
                              "Duzu injected cursor ownership/recovery checks: 58/58",
                              "Duzu native text/stamp/queue/IME callback checks: 192/192"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), group), lines.end()) << group;
    const std::string overall = "Duzu deterministic geometry/protocol/heartbeat checks: ";
    ASSERT_TRUE(lines.back().starts_with(overall)) << lines.back();
    const std::string counts = lines.back().substr(overall.size());
    const auto slash = counts.find('/');
    ASSERT_NE(slash, std::string::npos);
    const int passed = std::stoi(counts.substr(0, slash));
    const int total = std::stoi(counts.substr(slash + 1));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Duzu text check failed: "); }),
              0);
    EXPECT_EQ(passed, 511);
    EXPECT_EQ(total, 511);
    EXPECT_EQ(code, 0);
}

TEST(GlideAgentCapture, TakesASignedHandOverFromASiblingAndHandsItBack) {
    test::PrivateBus bus;
    auto peer = dbus::Connection::open(bus.address());
    ASSERT_TRUE(peer->connected());
    struct Sent {
        std::string target, from;
        double x = 0, y = 0;
        std::int32_t pid = 0;
        std::uint64_t counter = 0;
        Bytes code;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Sent> sent;
    auto subscription = peer->subscribe(
        {"", "/dev/tandril/pellion/flow", "dev.tandril.pellion.flow", "transfer"}, [&](const dbus::Incoming& in) {
            const auto& a = in.arguments;
            if (a.size() != 7 || !a[0].asString() || !a[3].asString()) return;
            Sent one{*a[0].asString(), *a[3].asString(), a[1].asDouble().value_or(0), a[2].asDouble().value_or(0),
                     a[4].asInt32().value_or(0), a[5].asUint64().value_or(0), {}};
            if (const auto* items = a[6].items())
                for (const auto& item : *items) one.code.push_back(item.asByte().value_or(0));
            std::lock_guard lock(mutex);
            sent.push_back(std::move(one));
            arrived.notify_all();
        });

    const Bytes transferSecret = crypto::randomBytes(32);
    const std::map<std::string, std::string> onBus{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    Session session(true, onBus, "left", {}, transferSecret);
    Agent& agent = session.agent();
    ASSERT_NE(session.port(), 0);
    // Another helper of the same program: the process a genuine transfer names.
    Agent sibling({"--secret-stdin", "--edge", "left"},
                  {{"DISPLAY", session.display()}, {"CORVANE_PORT", "0"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                  crypto::randomBytes(32));
    ASSERT_NE(sibling.port(), 0);

    auto device = session.placedDevice();
    ASSERT_TRUE(device);

    const std::string self = "6f1d2c8a-4b3e-4d5f-9a7b-1c2d3e4f5a6b";
    const std::string other = "aaaa0000-0000-4000-8000-000000000001";
    auto signer = *flow::FlowTransferAuth::fromSecret(transferSecret);
    auto post = [&](double x, double y, std::int32_t pid, std::uint64_t counter, const Bytes& code) {
        std::vector<dbus::Value> bytes;
        for (std::uint8_t b : code) bytes.push_back(dbus::Value::byte(b));
        peer->emitSignal("/dev/tandril/pellion/flow", "dev.tandril.pellion.flow", "transfer",
                         {dbus::Value::string(self), dbus::Value::floating(x), dbus::Value::floating(y),
                          dbus::Value::string(other), dbus::Value::int32(pid), dbus::Value::uint64(counter),
                          dbus::Value::array("y", std::move(bytes))});
    };
    // At the left side of the device's frame, which starts where the only screen ends.
    const double x = 1280, y = 100;
    std::uint64_t counter = signer.nextCounter(flow::flowNowMilliseconds());
    post(x, y, sibling.child().pid(), counter, Bytes(32, 0));                                     // forged
    post(x, y, ::getpid(), counter, signer.sign(self, x, y, other, counter));                     // not a sibling
    post(x, y, sibling.child().pid(), counter + 1, signer.sign(self, x, y, other, counter));      // tampered
    EXPECT_FALSE(device->awaitOpcode(0x05, 1.0)) << "an unchecked transfer moved the pointer";

    counter = signer.nextCounter(flow::flowNowMilliseconds());
    post(x, y, sibling.child().pid(), counter, signer.sign(self, x, y, other, counter));
    const auto entered = device->awaitOpcode(0x05);
    ASSERT_TRUE(entered);
    EXPECT_EQ((*entered)[1], 1) << "entered through the desktop's right edge";
    EXPECT_TRUE(agent.await("Pointer handed to Android from another device."));
    post(x, y, sibling.child().pid(), counter, signer.sign(self, x, y, other, counter));  // the same again: replayed

    // The device gives it back: to the helper it came from, at the point where it arrived.
    ASSERT_TRUE(device->send(Bytes{0x81}));
    EXPECT_TRUE(agent.await("Pointer reclaimed (Android return edge)."));
    EXPECT_TRUE(agent.await("QVFLOW pointer-transfer sent"));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::any_of(sent.begin(), sent.end(), [&](const Sent& s) { return s.target == other; });
    }));
    const Sent back = *std::find_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.target == other; });
    EXPECT_EQ(back.from, self);
    EXPECT_EQ(back.pid, agent.child().pid());
    EXPECT_EQ(back.x, x);
    EXPECT_EQ(back.y, y);
    auto receiver = *flow::FlowTransferAuth::fromSecret(transferSecret);
    EXPECT_TRUE(receiver.accept(back.target, back.x, back.y, back.from, back.counter, back.code,
                                flow::flowNowMilliseconds()));
    // A forged transfer taken before the genuine one, or the replay taken after it, would have
    // found the pointer on the device and said so.
    EXPECT_EQ(agent.count("QVFLOW pointer-transfer refused"), 0u);
}
