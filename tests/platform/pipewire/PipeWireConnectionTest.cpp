#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/pipewire/PipeWireConnection.h"
#include "support/Wait.h"
#include "support/pipewire/PipeWireSession.h"

namespace tandril {
namespace {

// This process's clients other than `except`.
std::size_t ownClients(const pipewire::PipeWireConnection& connection, std::uint32_t except) {
    std::size_t found = 0;
    for (const auto& client : connection.objects(pipewire::clientType))
        if (client.id != except && client.idProp("pipewire.sec.pid") == static_cast<std::uint32_t>(::getpid()))
            ++found;
    return found;
}

// A connection that gives up while the session manager is stalled has bound the "default"
// metadata without an answer; once the session manager goes on, the others still hear every change.
TEST(PipeWireConnection, GivingUpOnAStalledSessionManagerLeavesTheMetadataHeardByTheOthers) {
    test::PipeWireSession session;
    auto watcher = pipewire::PipeWireConnection::connect("watcher");
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->hasMetadata());
    const auto self = [&]() -> std::uint32_t {
        for (const auto& client : watcher->objects(pipewire::clientType))
            if (client.prop("application.name") == "watcher") return client.id;
        return 0;
    }();

    session.pauseSessionManager();
    std::string error;
    EXPECT_FALSE(pipewire::PipeWireConnection::connect("quitter", &error, 0.5));
    EXPECT_EQ(error, "the PipeWire server did not answer");
    session.resumeSessionManager();

    // A change made while any bind waits for its answer reaches only that binder, so the key is
    // written once the connection that gave up has gone.
    ASSERT_TRUE(watcher->roundtrip());
    ASSERT_TRUE(test::waitUntil([&] { return ownClients(*watcher, self) == 0; }, 30));
    ASSERT_TRUE(watcher->setMetadata(0, "tandril.test.heard", "Spa:String", "yes"));
    EXPECT_TRUE(test::waitUntil([&] { return watcher->metadata(0, "tandril.test.heard") == "yes"; }, 30));
}

}  // namespace
}  // namespace tandril
