#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/pipewire/PipeWireLink.h"
#include "support/Wait.h"
#include "support/pipewire/PipeWireSession.h"

namespace tandril {
namespace {

// The session manager's own client, as a connection lists it: a stand-in for "the graph is there".
bool listsTheSessionManager(const pipewire::PipeWireConnection& connection) {
    for (const auto& client : connection.objects(pipewire::clientType))
        if (client.prop("application.name") == "WirePlumber") return true;
    return false;
}

// A restarted server drops its clients: the link tells its listeners that the connection broke,
// has none while no server answers, and makes a new one that lists the new server's graph.
TEST(PipeWireLink, ConnectsAgainWheneverItsServerComesBack) {
    test::PipeWireSession session;
    pipewire::PipeWireLink link("tandril link test");
    std::atomic<int> heard{0};
    link.addListener([&heard] { ++heard; });
    ASSERT_TRUE(link.waitConnected(20));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto connection = link.current();
        return connection && listsTheSessionManager(*connection);
    }, 20));
    const auto first = link.current();

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        const int before = heard;
        session.restartServer();
        ASSERT_TRUE(test::waitUntil([&] { return link.connections() == restart + 1; }, 30));
        const auto now = link.current();
        ASSERT_TRUE(now);
        EXPECT_NE(now, first);
        EXPECT_TRUE(now->connected());
        EXPECT_TRUE(test::waitUntil([&] { return listsTheSessionManager(*now); }, 20));
        EXPECT_GT(heard, before);
    }
    EXPECT_FALSE(first->connected());
}

// Without a server nothing is current and nobody waits; once a server listens the link finds it,
// within about a second however long none answered.
TEST(PipeWireLink, FindsAServerThatComesLater) {
    test::PipeWireSession session;
    const auto socket = session.runtimeDir() / "pipewire-0";
    const auto moved = session.runtimeDir() / "pipewire-0.away";
    std::filesystem::rename(socket, moved);
    pipewire::PipeWireLink link("tandril link test");
    EXPECT_FALSE(link.waitConnected(1));
    EXPECT_FALSE(link.current());
    // Long enough for many attempts to have failed.
    EXPECT_FALSE(link.waitConnected(8));
    std::filesystem::rename(moved, socket);
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.waitConnected(pipewire::PipeWireLink::longestPause + 2));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count(), 3);
    EXPECT_EQ(link.connections(), 1);
}

// While no server answers, the link waits between tries, longer each time: a listener on the
// server's socket that hangs up at once sees a handful of tries in three seconds, not a stream.
TEST(PipeWireLink, WaitsLongerBetweenEachTryWhileNoServerAnswers) {
    test::PipeWireSession session;
    const auto socket = session.runtimeDir() / "pipewire-0";
    const auto moved = session.runtimeDir() / "pipewire-0.away";
    std::filesystem::rename(socket, moved);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.string().size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket.c_str(), socket.string().size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);

    pipewire::PipeWireLink link("tandril link test");
    int tries = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        pollfd ready{listener, POLLIN, 0};
        const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1;
        if (::poll(&ready, 1, wait) <= 0) continue;
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) continue;
        ++tries;
        ::close(accepted);
    }
    ::close(listener);
    EXPECT_GE(tries, 2) << "the link stopped trying";
    EXPECT_LE(tries, 8) << "tried again without a pause";
    EXPECT_FALSE(link.current());
    std::filesystem::remove(socket);
    std::filesystem::rename(moved, socket);
    EXPECT_TRUE(link.waitConnected(pipewire::PipeWireLink::longestPause + 5)) << "the server that came back was not found";
}

}  // namespace
}  // namespace tandril
