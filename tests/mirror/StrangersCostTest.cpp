// What strangers that come and go cost the built helper: anyone on the network may connect and
// leave as fast as it likes, so none of it may reach the server's queue, which serves the phone.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "MirrorHarness.h"
#include "platform/net/Socket.h"
#include "support/mirror/MirrorDevice.h"

using namespace tandril;
using namespace tandril::test;

namespace {

// The voluntary context switches so far of the thread of process `pid` whose name ends with
// `name` (a thread's name keeps its last 15 bytes).
std::optional<long> wakeupsOf(int pid, const std::string& name) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream comm(it->path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName.empty() || !name.ends_with(threadName)) continue;
        std::ifstream status(it->path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    }
    return std::nullopt;
}

}  // namespace

// A thousand strangers, each connecting and leaving with or without a hello of its own, before the
// phone comes and while it is mirrored: the server's queue wakes for none of them, and the phone's
// session still writes what the app reads.
TEST(MirrorHelperSession, StrangersThatComeAndGoNeverWakeTheServersQueue) {
    auto helper = MirrorHelperProcess::managed(testSecret());
    const auto port = helper->listeningPort();
    ASSERT_NE(port, 0);
    const int pid = helper->child->pid();
    const std::string queueName = "dev.tandril.mirror.network";
    const auto strangers = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto socket = net::connectTcp("127.0.0.1", port);
            ASSERT_TRUE(socket);
            if (i % 2) {
                Bytes hello = mirrorClientHello();
                hello.resize(20);
                ASSERT_EQ(net::writeAll(socket, hello, uptimeNow() + 5), net::IoStatus::ok);
            }
            // Each is seen through: the helper has read its end before the next comes.
            ::shutdown(socket.get(), SHUT_WR);
            std::uint8_t byte;
            std::size_t got = 0;
            ASSERT_NE(net::readSome(socket, MutableByteView(&byte, 1), uptimeNow() + 10, got), net::IoStatus::timedOut);
        }
    };
    const auto before = wakeupsOf(pid, queueName);
    ASSERT_TRUE(before) << "no thread named for the server's queue";
    strangers(500);
    const auto between = wakeupsOf(pid, queueName);
    ASSERT_TRUE(between);
    // The queue wakes for its own timers now and then, never once a stranger.
    EXPECT_LT(*between - *before, 50) << "the server's queue woke " << *between - *before << " times for 500 strangers";

    auto device = MirrorDevice::connect(port, testSecret());
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(helper->awaitLine("QVMIRROR authenticated route=cable")) << helper->transcript();
    ASSERT_TRUE(device->send(Bytes{0x70, 0x01}));
    ASSERT_TRUE(device->awaitFrame(Bytes{0x71, 0x01}));
    ASSERT_TRUE(helper->awaitLine("QVMIRROR liveness-enabled version=1"));
    strangers(500);
    device.reset();
    ASSERT_TRUE(helper->awaitLine("QVMIRROR disconnected")) << helper->transcript();
    // Each kind of refusal was said once, the rest counted.
    const auto holding = [&](const char* text) {
        return std::count_if(helper->lines.begin(), helper->lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(holding("QVMIRROR failed stage=handshake reason=invalid-hello"), 1) << helper->transcript();
    EXPECT_LE(holding("QVMIRROR handshake-start"), 1) << helper->transcript();
}
