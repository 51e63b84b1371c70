// The built helper run as the app runs it: options, checks, secret intake, status lines, stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>


#include <QImage>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "MirrorHarness.h"
#include "mirror/MirrorConnection.h"
#include "mirror/MirrorStatusLine.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "support/OtherUser.h"
#include "platform/paths/MicRingPlace.h"
#include "support/Interrupts.h"
#include "support/Strangers.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/MirrorDevice.h"

using namespace tandril;
using namespace tandril::test;

namespace {

struct Finished {
    std::vector<std::string> lines;
    std::optional<process::ExitStatus> status;
};

Finished runToEnd(std::vector<std::string> arguments, std::optional<Bytes> input = Bytes{},
                  std::map<std::string, std::string> env = {}) {
    MirrorHelperProcess::Options options;
    options.arguments = std::move(arguments);
    options.input = std::move(input);
    options.environment["TANDRIL_LOG_LEVEL"] = "info";  // the checks' output exactly as a user sees it
    for (auto& [k, v] : env) options.environment[k] = v;
    MirrorHelperProcess helper(options);
    // The window checks draw and wait for windows to go; a loaded machine may take its time.
    helper.drain(60);
    Finished finished;
    finished.status = helper.child->wait(uptimeNow() + 10);
    finished.lines = helper.lines;
    return finished;
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Entries of /proc/PID/<folder> (its threads or its descriptors).
std::size_t procEntries(int pid, const char* folder) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/" + folder, error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

// True when the helper has closed `socket`: the end of the stream, or a reset.
// The TCP connections and listeners among a process's descriptors: what a peer on the network
// can make it hold, told apart from the toolkit's own descriptors (whose number changes with the
// threads it happens to run).
std::size_t tcpDescriptors(int pid) {
    std::set<std::string> inodes;
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            inodes.insert("socket:[" + field + "]");
        }
    }
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code unreadable;
        if (inodes.count(std::filesystem::read_symlink(it->path(), unreadable).string())) ++count;
    }
    return count;
}

bool closedByPeer(const net::Fd& socket) {
    std::uint8_t byte;
    const ssize_t n = ::recv(socket.get(), &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

TEST(MirrorHelperChecks, EachCheckPrintsItsLineAndExitsZero) {
    const std::pair<std::vector<std::string>, std::string> table[] = {
        {{"--port-self-test"}, "Mirror port checks PASS: defaults, ephemeral, boundaries, invalid values"},
        {{"--secret-self-test"}, "Mirror secret checks PASS: missing, short, long rejected; exact32-byte input accepted"},
        {{"--route-self-test"}, "Mirror route checks PASS: IPv4/IPv6/mapped addresses, explicit policies, fail-closed parsing"},
        {{"--liveness-self-test"},
         "Mirror liveness checks PASS: explicit capability, legacy silence, version/shape, duplicate offer, two-way "
         "0x7F offer/pong/goodbye, display awake only while shown"},
        {{"--keyboard-self-test"}, "Mirror keyboard checks PASS"},
        {{"--title-self-test"}, "Mirror per-device window title checks PASS"},
        {{"--geometry-self-test"}, "Mirror geometry PASS: source-aspect initial fit, usable screen bounds, portrait/landscape/foldable, crop origins, split layout packet and pane placement"},
        {{"--window-lifetime-self-test"}, "Mirror window lifetime PASS: shared factory, source resize, retained closed access, repeated close, owner release (6 cycles)"},
        {{"--chrome-self-test"}, "Mirror chrome checks PASS: status by exception, short pills, input hints, centred pills, one-time typing tip, accessibility visibility"},
        // The first option of the dispatch order decides, wherever it stands.
        {{"--secret-self-test", "--port-self-test"}, "Mirror port checks PASS: defaults, ephemeral, boundaries, invalid values"},
        // A check never reads standard input, even in a managed start.
        {{"--secret-stdin", "--liveness-self-test"},
         "Mirror liveness checks PASS: explicit capability, legacy silence, version/shape, duplicate offer, two-way "
         "0x7F offer/pong/goodbye, display awake only while shown"},
    };
    for (const auto& [arguments, line] : table) {
        SCOPED_TRACE(arguments.front());
        auto result = runToEnd(arguments, std::nullopt);
        ASSERT_TRUE(result.status && result.status->exited);
        EXPECT_EQ(result.status->code, 0);
        EXPECT_EQ(result.lines, std::vector<std::string>{line});
    }
}

// The chrome check sets the typing tip's flag aside while it runs and puts back exactly what was
// stored there, whatever its type, or nothing.
TEST(MirrorHelperChecks, TheChromeCheckPutsBackWhatTheTypingTipFlagHeld) {
    const std::string key = "mirror.typingTipShown";
    auto stored = [] { return UserDefaults(identifiers::appIdentifier() + ".mirror", std::make_shared<FileDefaultsStore>()); };
    const std::optional<nlohmann::json> table[] = {std::nullopt, true, false, "shown", 3, nlohmann::json{{"at", 1.5}}};
    for (const auto& before : table) {
        SCOPED_TRACE(before ? before->dump() : "nothing");
        if (before) stored().setObject(key, *before);
        else stored().remove(key);
        auto result = runToEnd({"--chrome-self-test"}, std::nullopt);
        ASSERT_TRUE(result.status && result.status->exited);
        ASSERT_EQ(result.status->code, 0);
        EXPECT_EQ(stored().object(key), before);
    }
    stored().remove(key);
}

TEST(MirrorHelperChecks, MediaChecksEndWithTheirLine) {
    const std::pair<const char*, std::string> table[] = {
        {"--metrics-self-test",
         "Mirror metrics checks PASS: percentiles, capacity, rejected values, overlapping flush reasons, recovery "
         "window/reset/removal"},
        {"--audio-self-test", "Mirror audio PASS: wire format, esds, jitter buffer, AAC decode"},
        {"--stream-self-test", "Mirror stream checks PASS: Annex-B framing, complete GOP replay, byte/frame bounds, IDR recovery"},
    };
    for (const auto& [option, line] : table) {
        SCOPED_TRACE(option);
        auto result = runToEnd({option}, std::nullopt);
        ASSERT_TRUE(result.status && result.status->exited);
        EXPECT_EQ(result.status->code, 0);
        ASSERT_FALSE(result.lines.empty());
        EXPECT_EQ(result.lines.back(), line);
        EXPECT_FALSE(contains(result.lines, "QVMIRROR alive"));
    }
}

TEST(MirrorHelperStart, SecretThatIsNotExactly32BytesEndsWithStatusTwo) {
    const std::string message = "Mirror requires exactly 32 secret bytes on stdin followed by EOF within 10 seconds.";
    for (std::size_t length : {0u, 31u, 33u, 64u}) {
        SCOPED_TRACE(length);
        auto result = runToEnd({"--secret-stdin"}, Bytes(length, 0x51));
        ASSERT_TRUE(result.status && result.status->exited);
        EXPECT_EQ(result.status->code, 2);
        ASSERT_FALSE(result.lines.empty());
        EXPECT_EQ(result.lines.front(), "QVMIRROR alive");
        EXPECT_TRUE(contains(result.lines, message));
        EXPECT_TRUE(contains(result.lines, "QVMIRROR failed stage=secret-input"));
        EXPECT_FALSE(contains(result.lines, "QVMIRROR listening"));
    }
}

// A display named and not reached ends the helper with a status and a line of its own, which the
// app does not take for a crash (the toolkit would abort).
TEST(MirrorHelperStart, ADisplayThatCannotBeReachedEndsWithStatusThree) {
    auto result = runToEnd({"--secret-stdin"}, Bytes(32, 0x51),
                           {{"DISPLAY", ":4093"}, {"QT_QPA_PLATFORM", "xcb"}, {"XAUTHORITY", "/nonexistent"}});
    ASSERT_TRUE(result.status);
    ASSERT_TRUE(result.status->exited) << "ended by signal " << result.status->signal;
    EXPECT_EQ(result.status->code, 3);
    EXPECT_TRUE(contains(result.lines, "QVMIRROR failed stage=display"));
}

// A platform the toolkit cannot load, with another named after it, is only the toolkit's warning:
// the helper goes on, on the other, as the toolkit would.
TEST(MirrorHelperStart, APlatformThatFailsWithAnotherAfterItIsOnlyAWarning) {
    auto helper = MirrorHelperProcess::managed(
        testSecret(), {{"DISPLAY", ":4093"}, {"QT_QPA_PLATFORM", "xcb;offscreen"}, {"XAUTHORITY", "/nonexistent"}});
    EXPECT_NE(helper->listeningPort(), 0) << helper->transcript();
    EXPECT_FALSE(contains(helper->lines, "QVMIRROR failed stage=display")) << helper->transcript();
    EXPECT_TRUE(helper->child->running());
}

TEST(MirrorHelperStart, SecretWithoutEndOfFileIsRefusedAtTheDeadline) {
    MirrorHelperProcess::Options options;  // standard input stays open
    MirrorHelperProcess helper(options);
    const Bytes secret = testSecret();
    ASSERT_TRUE(helper.child->writeInput(secret));
    const Seconds started = uptimeNow();
    ASSERT_TRUE(helper.awaitLine("QVMIRROR failed stage=secret-input", 20)) << helper.transcript();
    EXPECT_GE(uptimeNow() - started, 9.0);
    // The app's watch on the helper hears it alive all the while it waits, every two seconds.
    const auto refused = std::find(helper.lines.begin(), helper.lines.end(), "QVMIRROR failed stage=secret-input");
    EXPECT_GE(std::count(helper.lines.begin(), refused, "QVMIRROR alive"), 5) << helper.transcript();
    auto status = helper.child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 2);
}

TEST(MirrorHelperStart, ManagedStartReportsStopControlThenListening) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    ASSERT_NE(helper->listeningPort(), 0) << helper->transcript();
    ASSERT_TRUE(helper->awaitLine("QVMIRROR listening"));
    EXPECT_EQ(helper->lines.front(), "QVMIRROR alive");
    auto statuses = helper->statusLines();
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], "stop-control-ready version=1");
    EXPECT_EQ(statuses[1].rfind("listening port=", 0), 0u);
    EXPECT_EQ(statuses[2], "listening");
    // The alive line repeats every 2 seconds.
    const Seconds before = uptimeNow();
    ASSERT_TRUE(helper->awaitLine("QVMIRROR alive", 5));
    EXPECT_LT(uptimeNow() - before, 2.6);
}

TEST(MirrorHelperStart, StandaloneStartNeitherReadsInputNorOffersTheStopControl) {
    MirrorHelperProcess::Options options;
    options.arguments = {"--ui-review"};  // without a folder it is no check: a normal start follows
    MirrorHelperProcess helper(options);  // standard input left open: nothing must wait for it
    ASSERT_TRUE(helper.awaitLine("QVMIRROR listening")) << helper.transcript();
    EXPECT_FALSE(contains(helper.lines, "QVMIRROR stop-control-ready version=1"));
    // SIGUSR1 keeps its default effect without the managed stop.
    helper.child->sendSignal(SIGUSR1);
    auto status = helper.child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal, SIGUSR1);
}

TEST(MirrorHelperStart, BadRoutePolicyOrPortLeavesTheHelperRunningWithoutListener) {
    const std::map<std::string, std::string> table[] = {
        {{"CORVANE_ROUTE_POLICY", "AUTO"}}, {{"CORVANE_ROUTE_POLICY", ""}}, {{"CORVANE_PORT", "1023"}},
        {{"CORVANE_PORT", " 1024"}},
    };
    for (const auto& env : table) {
        SCOPED_TRACE(env.begin()->first + "=" + env.begin()->second);
        auto helper = MirrorHelperProcess::managed(testSecret(), env);
        ASSERT_TRUE(helper->awaitLine("QVMIRROR failed stage=listener")) << helper->transcript();
        ASSERT_TRUE(helper->awaitLine("QVMIRROR alive", 5));
        EXPECT_FALSE(contains(helper->lines, "QVMIRROR listening"));
        EXPECT_TRUE(helper->child->running());
    }
}

TEST(MirrorHelperSession, DeviceWithTheSecretIsAuthenticatedOverTheCable) {
    auto helper = MirrorHelperProcess::managed(testSecret(), {{"CORVANE_ROUTE_POLICY", "cable"}});
    const auto port = helper->listeningPort();
    auto device = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR handshake-start"));
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable")) << helper->transcript();
    // Control liveness: acknowledged, then heartbeats.
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(device->awaitFrame(Bytes{0x71, 0x01}));
    ASSERT_TRUE(helper->awaitLine("QVMIRROR liveness-enabled version=1"));
    ASSERT_TRUE(device->awaitFrame(Bytes{0x72, 0x01}, 5));
    // The device leaves: the current connection ends.
    device.reset();
    ASSERT_TRUE(helper->awaitLine("QVMIRROR disconnected")) << helper->transcript();
}

// Under the cable policy only the cable helper (a process of this user) reaches the listener; another
// user of the computer, who can connect to any loopback port, is refused before a byte is read.
TEST(MirrorHelperSession, AnotherUserOfTheComputerIsRefusedOverTheCable) {
    auto helper = MirrorHelperProcess::managed(testSecret(), {{"CORVANE_ROUTE_POLICY", "cable"}});
    const auto port = helper->listeningPort();
    test::OtherUser stranger(port, {.reconnect = true});
    ASSERT_TRUE(stranger.awaitClosed(3, 5)) << helper->transcript();
    auto device = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable")) << helper->transcript();
}

// Under the cable policy every peer is this user's own cable helper: what the one that failed did
// shows in the window, until a proven session is up.
TEST(MirrorHelperSession, HandshakeRefusals) {
    auto helper = MirrorHelperProcess::managed(testSecret(), {{"CORVANE_ROUTE_POLICY", "cable"}});
    const auto port = helper->listeningPort();

    // Wrong secret: the device cannot verify the helper either, and the helper reports the proof.
    EXPECT_EQ(MirrorDevice::connect(port, testSecret(0x01)), nullptr);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR failed stage=handshake reason=proof")) << helper->transcript();
    ASSERT_TRUE(helper->awaitContaining("status Pairing code mismatch \xC2\xB7 connection closed"));

    // A hello for another mode.
    {
        auto socket = net::connectTcp("127.0.0.1", port);
        ASSERT_EQ(net::writeAll(socket, mirrorClientHello(2), uptimeNow() + 5), net::IoStatus::ok);
        ASSERT_TRUE(helper->awaitLine("QVMIRROR failed stage=handshake reason=invalid-hello"));
        ASSERT_TRUE(helper->awaitContaining("Tandril Mirror invalid hello head=515653310102 length=38"));
    }
    // A short hello and then the end of the stream.
    {
        auto socket = net::connectTcp("127.0.0.1", port);
        Bytes hello = mirrorClientHello();
        hello.resize(37);
        ASSERT_EQ(net::writeAll(socket, hello, uptimeNow() + 5), net::IoStatus::ok);
        net::shutdownBoth(socket);
        ASSERT_TRUE(helper->awaitLine("QVMIRROR failed stage=handshake reason=invalid-hello"));
        ASSERT_TRUE(helper->awaitContaining("Tandril Mirror invalid hello head= length=-1"));
    }
    // None of these ever became the current connection.
    EXPECT_FALSE(contains(helper->lines, "QVMIRROR disconnected"));

    // While the phone is mirrored, a failed peer shows nothing.
    auto device = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helper->awaitContaining("status Vavero Zozazu connected over cable")) << helper->transcript();
    // Each peer's start was said, the phone's too: under the cable policy none is only counted.
    EXPECT_EQ(std::count_if(helper->lines.begin(), helper->lines.end(),
                            [](const std::string& line) { return line.find("QVMIRROR handshake-start") != std::string::npos; }),
              4)
        << helper->transcript();
    EXPECT_EQ(MirrorDevice::connect(port, testSecret(0x01)), nullptr);
    ASSERT_TRUE(helper->awaitCount("QVMIRROR failed stage=handshake reason=proof", 2));
    device.reset();
    ASSERT_TRUE(helper->awaitContaining("status Android disconnected")) << helper->transcript();
    EXPECT_EQ(std::count_if(helper->lines.begin(), helper->lines.end(),
                            [](const std::string& line) { return line.find("status Pairing code mismatch") != std::string::npos; }),
              1);
    // Each peer's start showed too, until the phone's session was up.
    EXPECT_EQ(std::count_if(helper->lines.begin(), helper->lines.end(),
                            [](const std::string& line) {
                                return line.find("status Android connected \xC2\xB7 authenticating") != std::string::npos;
                            }),
              4)
        << helper->transcript();
}

// Anyone on the network may send the listener a hello: what a peer that never proved itself did
// changes nothing the person sees, before the phone comes and while it is mirrored. The status
// texts are told in order, so once the phone's own are in, a stranger's would have come before.
TEST(MirrorHelperSession, AStrangersFailedHelloChangesNothingThePersonSees) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const auto port = helper->listeningPort();
    // The first refusal of each kind is said; later ones within the minute are counted, so the
    // second round is known to be done once the helper closed its wrong hello's socket.
    auto stranger = [&](int round) {
        EXPECT_EQ(MirrorDevice::connect(port, testSecret(0x01)), nullptr);
        if (round == 1) {
            ASSERT_TRUE(helper->awaitCount("QVMIRROR failed stage=handshake reason=proof", 1));
        }
        auto socket = net::connectTcp("127.0.0.1", port);
        ASSERT_EQ(net::writeAll(socket, mirrorClientHello(2), uptimeNow() + 5), net::IoStatus::ok);
        if (round == 1) {
            ASSERT_TRUE(helper->awaitCount("QVMIRROR failed stage=handshake reason=invalid-hello", 1));
        } else {
            std::uint8_t byte;
            std::size_t got = 0;
            ASSERT_EQ(net::readSome(socket, MutableByteView(&byte, 1), uptimeNow() + 10, got), net::IoStatus::closed);
        }
    };
    stranger(1);
    auto device = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helper->awaitContaining("status Vavero Zozazu connected over cable")) << helper->transcript();
    stranger(2);
    device.reset();
    ASSERT_TRUE(helper->awaitContaining("status Android disconnected")) << helper->transcript();
    for (const auto& line : helper->lines) {
        for (const char* told : {"status Pairing code mismatch", "status Vavero Zozazu handshake", "status Android connected"})
            EXPECT_EQ(line.find(told), std::string::npos) << line;
    }
}

// Anyone on the network may fail a handshake as fast as it connects: a burst of wrong hellos writes
// a line of each kind and no more (later ones are counted, told at most once a minute), and the
// phone's own session still writes every line the app reads.
TEST(MirrorHelperSession, ABurstOfStrangersWritesABoundedNumberOfLines) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const auto port = helper->listeningPort();
    ASSERT_NE(port, 0);
    constexpr int strangers = 300;
    std::vector<net::Fd> sockets;
    for (int i = 0; i < strangers; ++i) {
        auto socket = net::connectTcp("127.0.0.1", port);
        ASSERT_TRUE(socket);
        if (i % 2 == 0) {
            ASSERT_EQ(net::writeAll(socket, mirrorClientHello(2), uptimeNow() + 5), net::IoStatus::ok);
        } else {  // a short hello and the end of its stream
            Bytes hello = mirrorClientHello();
            hello.resize(37);
            ASSERT_EQ(net::writeAll(socket, hello, uptimeNow() + 5), net::IoStatus::ok);
            ::shutdown(socket.get(), SHUT_WR);
        }
        sockets.push_back(std::move(socket));
    }
    // Each is refused before the helper closes it.
    for (const auto& socket : sockets) {
        pollfd closed{socket.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&closed, 1, 20'000), 1) << helper->transcript();
        ASSERT_TRUE(closedByPeer(socket));
    }
    auto device = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable")) << helper->transcript();
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(helper->awaitLine("QVMIRROR liveness-enabled version=1"));
    device.reset();
    ASSERT_TRUE(helper->awaitLine("QVMIRROR disconnected")) << helper->transcript();
    const auto holding = [&](const char* text) {
        return std::count_if(helper->lines.begin(), helper->lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(holding("QVMIRROR failed stage=handshake reason=invalid-hello"), 1);
    EXPECT_LE(holding("QVMIRROR handshake-start"), 1);
    EXPECT_EQ(holding("Tandril Mirror invalid hello head="), 1);
    EXPECT_LE(holding("Tandril Mirror diagnostic "), 6) << "each said event is also logged once";
    for (const char* said : {"failed stage=handshake reason=invalid-hello", "authenticated route=cable"})
        EXPECT_EQ(holding(("Tandril Mirror diagnostic " + std::string(said)).c_str()), 1) << said << " was said but not logged";
    std::printf("mirror helper: %d strangers' wrong hellos, %zu lines in all\n", strangers, helper->lines.size());
    EXPECT_LT(helper->lines.size(), std::size_t{100}) << helper->transcript();
}

TEST(MirrorHelperSession, SilentPeerIsCutOffAtTheShortHandshakeDeadline) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const Seconds connected = uptimeNow();
    auto socket = net::connectTcp("127.0.0.1", helper->listeningPort());
    ASSERT_TRUE(helper->awaitLine("QVMIRROR handshake-start"));
    ASSERT_TRUE(helper->awaitLine("QVMIRROR failed stage=handshake reason=timeout", 20));
    EXPECT_GE(uptimeNow() - connected, 2.5);
    EXPECT_LT(uptimeNow() - connected, 9.0) << "a stranger no longer holds a place for ten seconds";
    std::uint8_t byte;
    std::size_t got = 0;
    EXPECT_EQ(net::readSome(socket, MutableByteView(&byte, 1), uptimeNow() + 5, got), net::IoStatus::closed);
}

TEST(MirrorHelperSession, SilentConnectionsShareOneThreadAndAreHeldUntilTheirDeadline) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const auto port = helper->listeningPort();
    ASSERT_NE(port, 0);
    const int pid = helper->child->pid();
    // The windowed helper's toolkit starts a few threads and descriptors of its own once it runs,
    // and lets some go a little after the work that needed them: counts are read once they have
    // held still for half a second.
    const auto settled = [pid] {
        std::size_t threads = procEntries(pid, "task"), descriptors = procEntries(pid, "fd");
        Seconds steady = uptimeNow();
        (void)test::waitUntil([&] {
            const std::size_t threadsNow = procEntries(pid, "task"), descriptorsNow = procEntries(pid, "fd");
            if (threadsNow != threads || descriptorsNow != descriptors) {
                threads = threadsNow;
                descriptors = descriptorsNow;
                steady = uptimeNow();
            }
            return uptimeNow() - steady >= 0.5;
        }, 10);
        return std::pair(threads, descriptors);
    };
    const auto [threadsBefore, descriptorsBefore] = settled();
    const std::size_t tcpBefore = tcpDescriptors(pid);

    constexpr std::size_t silent = 600;
    // All at once, as a flood would come: sequential connects would mostly measure the backlog.
    std::vector<net::Fd> sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (std::size_t i = 0; i < silent; ++i) {
        sockets.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(sockets.back());
        const int rc = ::connect(sockets.back().get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    }
    const Seconds connected = uptimeNow() + 15;
    for (const auto& socket : sockets) {
        pollfd writable{socket.get(), POLLOUT, 0};
        ASSERT_EQ(::poll(&writable, 1, static_cast<int>((connected - uptimeNow()) * 1000)), 1);
    }
    // One host's connections beyond its share of the room are held unanswered, on the same thread,
    // and the phone with the secret gets in at once meanwhile.
    const std::size_t threadsHeld = procEntries(pid, "task");
    EXPECT_EQ(std::count_if(sockets.begin(), sockets.end(), closedByPeer), 0) << "held, not closed at once";
    auto device = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable", 15)) << helper->transcript();
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    EXPECT_TRUE(device->awaitFrame(Bytes{0x71, 0x01}));
    // At the handshake deadline every one of them is closed, and nothing of theirs is left.
    std::size_t refused = 0;
    (void)test::waitUntil([&] {
        refused = static_cast<std::size_t>(std::count_if(sockets.begin(), sockets.end(), closedByPeer));
        return refused == silent;
    }, 15);
    // What the phone's session opened and let go again is not held against it.
    const std::size_t descriptors = settled().second;
    const std::size_t tcp = tcpDescriptors(pid);
    std::cout << "silent connections=" << silent << " threads " << threadsBefore << " -> " << threadsHeld
              << ", descriptors " << descriptorsBefore << " -> " << descriptors << " (TCP " << tcpBefore << " -> " << tcp
              << "), refused " << refused << "\n";
    EXPECT_EQ(refused, silent);
    EXPECT_LE(threadsHeld, threadsBefore + 1);
    EXPECT_EQ(tcp, tcpBefore + 1) << "the phone's link and no more";
    // The phone's session runs threads of its own, each with a descriptor or two of its toolkit;
    // anything kept for each silent connection would come to hundreds.
    EXPECT_LT(descriptors, descriptorsBefore + 2 + silent / 20) << "something of the silent connections is left";
}

// Anyone on the network may reach the listener first: the phone still gets through at once.
TEST(MirrorHelperSession, ThePhoneGetsThroughBehindFiftySilentAndFiftySlowStrangersWithinTwoSeconds) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const auto port = helper->listeningPort();
    ASSERT_NE(port, 0);
    test::Strangers crowd(port, {.silent = 50, .slow = 50, .mode = 1});
    ASSERT_EQ(crowd.connected(), 100);
    const Seconds connecting = uptimeNow();
    auto device = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable", 15)) << helper->transcript();
    const Seconds took = uptimeNow() - connecting;
    std::printf("mirror helper: phone behind 50 silent + 50 slow strangers in %.3f s\n", took);
    EXPECT_LT(took, 2.0);
}

TEST(MirrorHelperSession, WifiPolicyTurnsAwayALoopbackPeerBeforeAnyByte) {
    auto helper = MirrorHelperProcess::managed(testSecret(), {{"CORVANE_ROUTE_POLICY", "wifi"}});
    const auto port = helper->listeningPort();
    ASSERT_NE(port, 0);
    auto socket = net::connectTcp("127.0.0.1", port);
    ASSERT_TRUE(helper->awaitLine("Mirror candidate rejected by route policy before authentication"));
    std::uint8_t byte;
    std::size_t got = 0;
    EXPECT_EQ(net::readSome(socket, MutableByteView(&byte, 1), uptimeNow() + 5, got), net::IoStatus::closed);
    // Nor does a loopback peer that knows the secret get through.
    EXPECT_EQ(MirrorDevice::connect(port, testSecret()), nullptr);
    EXPECT_FALSE(contains(helper->lines, "QVMIRROR handshake-start"));
}

TEST(MirrorHelperSession, SecondDeviceReplacesTheFirstWithoutADisconnectLine) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const auto port = helper->listeningPort();
    auto first = MirrorDevice::connect(port, testSecret());
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable"));
    auto second = MirrorDevice::connect(port, testSecret());
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable"));
    EXPECT_TRUE(first->awaitClosed());
    // The second one is current: it is served.
    ASSERT_TRUE(second->send(Bytes{0x70, 0x01}));
    EXPECT_TRUE(second->awaitFrame(Bytes{0x71, 0x01}));
    ASSERT_TRUE(helper->awaitLine("QVMIRROR liveness-enabled version=1"));
    EXPECT_FALSE(contains(helper->lines, "QVMIRROR disconnected"));
}

TEST(MirrorHelperSession, BadFramesCloseTheLane) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const auto port = helper->listeningPort();
    struct Case {
        const char* name;
        std::function<void(MirrorDevice&)> send;
        const char* statusText;
    };
    const Case cases[] = {
        {"replayed frame",
         [](MirrorDevice& device) {
             const Bytes frame = device.sender().seal(Bytes{0x7C, 0x01, 0x01});
             device.sendRaw(frame);
             device.sendRaw(frame);
         },
         "status Vavero Zozazu frame rejected \xC2\xB7 connection closed"},
        {"out of order", [](MirrorDevice& device) { device.sendRaw(device.sender().sealRaw(Bytes{0x7C, 1, 1}, 5, 1, 1, 0)); },
         "status Vavero Zozazu frame rejected \xC2\xB7 connection closed"},
        {"short length", [](MirrorDevice& device) { device.sendRaw(Bytes{0, 0, 0, 26}); }, "status Invalid frame length: 26"},
        {"oversized length", [](MirrorDevice& device) { device.sendRaw(Bytes{0, 0x40, 0, 0x1C}); },
         "status Invalid frame length: 4194332"},
        {"garbage", [](MirrorDevice& device) { device.sendRaw(Bytes(64, 0x00) ); }, "status Invalid frame length: 0"},
        {"end inside a body",
         [](MirrorDevice& device) {
             const Bytes frame = device.sender().seal(Bytes{0x7C, 0x01, 0x01});
             device.sendRaw(ByteView(frame).first(frame.size() - 1));
             ::shutdown(device.socket().get(), SHUT_WR);
         },
         "status Android disconnected"},
        {"stopped outside a stop", [](MirrorDevice& device) { device.send(Bytes{0x74, 0x01}); },
         "status Vavero Zozazu frame rejected \xC2\xB7 connection closed"},
        {"contradicting capability",
         [](MirrorDevice& device) {
             device.send(MirrorDevice::inputCapability(1, 7, 1080, 2400));
             device.send(MirrorDevice::inputCapability(1, 7, 1080, 2401));
         },
         "status Vavero Zozazu frame rejected \xC2\xB7 connection closed"},
    };
    std::size_t ended = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = MirrorDevice::connect(port, testSecret());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable"));
        c.send(*device);
        ASSERT_TRUE(helper->awaitContaining(c.statusText)) << helper->transcript();
        EXPECT_TRUE(device->awaitClosed());
        ASSERT_TRUE(helper->awaitCount("QVMIRROR disconnected", ++ended)) << helper->transcript();
    }
}

TEST(MirrorHelperSession, GracefulStopByMessageAndLegacyStop) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const auto port = helper->listeningPort();
    {
        auto device = MirrorDevice::connect(port, testSecret());
        ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable"));
        ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
        ASSERT_TRUE(helper->awaitLine("QVMIRROR liveness-enabled version=1"));
        helper->child->sendSignal(SIGUSR1);
        ASSERT_TRUE(device->awaitFrame(Bytes{0x73, 0x01})) << helper->transcript();
        ASSERT_TRUE(device->send(Bytes{0x74, 0x01}));
        ASSERT_TRUE(helper->awaitLine("QVMIRROR stopped cleanup=complete")) << helper->transcript();
        EXPECT_TRUE(device->awaitClosed());
    }
    // The stop lasts: the next phone is turned away, and a second stop without a lane is legacy.
    ASSERT_TRUE(helper->awaitLine("QVMIRROR disconnected"));
    helper->child->sendSignal(SIGUSR1);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR stop-legacy version=1")) << helper->transcript();
    EXPECT_TRUE(helper->child->running());
    // SIGTERM without the microphone-only start ends the process by the signal.
    helper->child->sendSignal(SIGTERM);
    auto status = helper->child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal, SIGTERM);
}

TEST(MirrorHelperSession, LegacyPhoneIsClosedAtOnceOnStop) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    auto device = MirrorDevice::connect(helper->listeningPort(), testSecret());
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable"));
    helper->child->sendSignal(SIGUSR1);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR stop-legacy version=1"));
    EXPECT_TRUE(device->awaitClosed());
    helper->drain(1);
    EXPECT_FALSE(contains(helper->lines, "QVMIRROR disconnected"));
}

TEST(MirrorHelperSession, MicrophoneOnlyStartEndsCleanlyOnSigterm) {
    auto helper = MirrorHelperProcess::managed(testSecret(), {{"CORVANE_MIC_ONLY", "1"}});
    ASSERT_NE(helper->listeningPort(), 0);
    helper->child->sendSignal(SIGTERM);
    auto status = helper->child->wait(uptimeNow() + 5);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 0);
}

TEST(MirrorHelperSession, MicrophoneOnlyRunFeedsTheRingUntilThePhoneLeaves) {
    const std::string ring = "/tandril-mirror-mic-" + std::to_string(::getpid());
    ::unlink(paths::micRingPath(ring).c_str());
    auto helper = MirrorHelperProcess::managed(testSecret(), {{"CORVANE_MIC_ONLY", "1"}, {"PELLION_MIC_SHM", ring}});
    auto device = MirrorDevice::connect(helper->listeningPort(), testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable")) << helper->transcript();
    Bytes frame{0x7D, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 480; ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(i % 2 ? 8000 : -8000));
        frame.push_back(static_cast<std::uint8_t>(v & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    ASSERT_TRUE(device->send(frame));
    ASSERT_TRUE(helper->awaitLine("QVMIRROR mic-active version=1")) << helper->transcript();
    const int shm = ::open(paths::micRingPath(ring).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(shm, 0);
    if (shm >= 0) {
        struct stat info {};
        ASSERT_EQ(::fstat(shm, &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ::close(shm);
    }
    device.reset();
    ASSERT_TRUE(helper->awaitLine("QVMIC closed")) << helper->transcript();
    EXPECT_EQ(::unlink(paths::micRingPath(ring).c_str()), -1);  // the ring went with the feed
}

TEST(MirrorHelperSession, ParentExitEndsTheHelperAfterThreeSeconds) {
    auto folder = makeTempFolder("mirror-parent");
    const auto secretFile = folder / "secret";
    {
        std::ofstream out(secretFile, std::ios::binary);
        const Bytes secret = testSecret();
        out.write(reinterpret_cast<const char*>(secret.data()), static_cast<std::streamsize>(secret.size()));
    }
    // The shell starts the helper and leaves once the helper listens (it watches its parent by then);
    // the helper's parent is gone.
    const auto leave = folder / "leave";
    MirrorHelperProcess::Options options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", "'" + kMirrorHelper + "' --secret-stdin < '" + secretFile.string() +
                                   "' & while [ ! -e '" + leave.string() + "' ]; do sleep 0.05; done"};
    options.input = Bytes{};
    MirrorHelperProcess helper(options);
    ASSERT_TRUE(helper.awaitLine("QVMIRROR listening")) << helper.transcript();
    std::ofstream(leave).put('\n');
    ASSERT_TRUE(helper.awaitLine("QVMIRROR parent-exited version=1", 10)) << helper.transcript();
    const Seconds exited = uptimeNow();
    helper.drain(10);  // the pipe ends when the helper has gone
    EXPECT_GE(uptimeNow() - exited, 2.5);
    EXPECT_LT(uptimeNow() - exited, 6.0);
    std::filesystem::remove_all(folder);
}

namespace {

std::size_t entries(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// Threads of Qt's shared worker pool, which drawing the window starts and retires as it likes; each
// holds one wake-up descriptor.
std::size_t pooledThreads(const std::string& proc) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "Thread (pooled)") ++count;
    }
    return count;
}

}  // namespace

TEST(MirrorHelperSession, RefusedAndEndedLanesLeaveNoThreadOrDescriptor) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const auto port = helper->listeningPort();
    const std::string proc = "/proc/" + std::to_string(helper->child->pid());
    // One lane first, so that everything made once per process exists already.
    {
        auto device = MirrorDevice::connect(port, testSecret());
        ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable"));
    }
    ASSERT_TRUE(helper->awaitCount("QVMIRROR disconnected", 1));
    auto settled = [&](std::size_t fds, std::size_t threads) {
        return waitUntil(
            [&] {
                const std::size_t pooled = pooledThreads(proc);
                return entries(proc + "/fd") - pooled <= fds && entries(proc + "/task") - pooled <= threads;
            },
            10);
    };
    // Each lane's end is awaited before the next device comes: a device that authenticates first
    // replaces the ending lane, which then ends without a line of its own.
    std::size_t ends = 1;
    auto round = [&] {
        EXPECT_EQ(MirrorDevice::connect(port, testSecret(0x01)), nullptr);  // wrong secret
        {
            auto device = MirrorDevice::connect(port, testSecret());
            ASSERT_NE(device, nullptr);
            device->sendRaw(Bytes{0, 0, 0, 26});  // bad length
            EXPECT_TRUE(device->awaitClosed());
        }
        EXPECT_TRUE(helper->awaitCount("QVMIRROR disconnected", ++ends));
        {
            auto device = MirrorDevice::connect(port, testSecret());
            ASSERT_NE(device, nullptr);
            device->send(Bytes{0x70, 0x01});
            EXPECT_TRUE(device->awaitFrame(Bytes{0x71, 0x01}));
        }  // the device just goes
        EXPECT_TRUE(helper->awaitCount("QVMIRROR disconnected", ++ends));
    };
    // One round first as well: the window draws each status once, and what drawing makes once per
    // process (fonts, Qt's worker threads) exists from then on.
    round();
    ASSERT_EQ(ends, 3u);
    ASSERT_TRUE(settled(1000, 1000));
    const std::size_t pooled = pooledThreads(proc);
    const std::size_t fds = entries(proc + "/fd") - pooled, threads = entries(proc + "/task") - pooled;
    for (int i = 0; i < 5; ++i) round();
    ASSERT_EQ(ends, 13u);
    EXPECT_TRUE(settled(fds, threads)) << entries(proc + "/fd") << " descriptors, " << entries(proc + "/task")
                                       << " threads; before " << fds << ", " << threads;
}

TEST(MirrorHelperChecks, ReviewAndChromeExportWriteEveryPicture) {
    const std::filesystem::path review = std::filesystem::temp_directory_path() / ("mirror-review-" + std::to_string(::getpid()));
    const std::filesystem::path exported = review / "export" / "nested";
    auto reviewRun = runToEnd({"--ui-review", review.string()}, std::nullopt);
    ASSERT_TRUE(reviewRun.status && reviewRun.status->success());
    std::vector<std::string> captured;
    for (const auto& line : reviewRun.lines)
        if (line.rfind("captured ", 0) == 0) captured.push_back(line.substr(9));
    ASSERT_EQ(captured.size(), 12u);
    EXPECT_EQ(captured.front(), "mirror-controls-light.png");
    EXPECT_EQ(captured.back(), "mirror-split-pane-2-dark.png");
    // Each picture is twice its window's size.
    QImage pane(QString::fromStdString((review / "mirror-split-pane-1-light.png").string()));
    EXPECT_EQ(pane.size(), QSize(800, 1010));

    auto exportRun = runToEnd({"--chrome-export", exported.string()}, std::nullopt);
    ASSERT_TRUE(exportRun.status && exportRun.status->success());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(exported)) ++files;
    EXPECT_EQ(files, 16u);
    ASSERT_FALSE(exportRun.lines.empty());
    EXPECT_EQ(exportRun.lines.back(), "Mirror chrome export: " + exported.string());
    EXPECT_TRUE(contains(exportRun.lines, "mirror-board-landscape-dark: lights (8,8 12x12) (28,8 12x12) (48,8 12x12)"));
    std::filesystem::remove_all(review);
}

// Standard output a pipe the app has not read yet: a status line waits in its write for room, and a
// signal the helper handles meanwhile neither loses it nor cuts it.
TEST(MirrorStatusLines, ASignalWhileALineWaitsForRoomLosesNothing) {
    mirror::setMirrorLineOutput({});
    const test::HandledSignal handled;
    std::cout.flush();
    test::UnreadPipe out(STDOUT_FILENO, true);
    ASSERT_TRUE(out.ok());
    std::atomic<long> writer = 0;
    std::thread writing([&] {
        writer = ::gettid();
        mirror::mirrorWriteLine("QVMIRROR alive");
    });
    const bool waited = test::waitUntil([&] { return writer != 0; }, 10) && test::awaitCall(writer, {SYS_write});
    test::interruptEveryThread();
    const std::string text = out.readLine();
    writing.join();
    EXPECT_TRUE(waited) << "the line never waited for room";
    EXPECT_EQ(text, "QVMIRROR alive\n");
}

// A line the helper writes whole leaves its standard output once, even when an earlier call
// interrupted by a signal (the helper takes several) left errno at EINTR. Written by a child
// process whose standard output is a pipe, so that a line written over and over stays bounded.
TEST(MirrorStatusLines, AWholeLineIsWrittenOnceWhateverErrnoHeldBefore) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        errno = EINTR;
        mirror::mirrorWriteLine("QVMIRROR alive");
        ::_exit(0);
    }
    ::close(out[1]);
    std::string written;
    const double deadline = uptimeNow() + 10;
    for (;;) {
        pollfd readable{out[0], POLLIN, 0};
        const double left = deadline - uptimeNow();
        if (left <= 0 || written.size() > 4096 || ::poll(&readable, 1, int(left * 1000)) <= 0) break;
        char chunk[1024];
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;  // the child is done
        written.append(chunk, std::size_t(got));
    }
    ::close(out[0]);
    ::kill(child, SIGKILL);  // a child still writing ends here
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(written.substr(0, 64), "QVMIRROR alive\n") << written.size() << " bytes written";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended by a signal, still writing";
}
