#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace tandril
