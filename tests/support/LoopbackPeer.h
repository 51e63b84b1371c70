#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"

namespace tandril::test {

// Runs the device's side of a wire on a loopback TCP socket in its own thread.
//
//   auto peer = LoopbackPeer::listen([](net::Fd& socket) { ... play the device ... });
//   auto ours = net::connectTcp("127.0.0.1", peer->port());
//   ...
//   peer->finish();  // or let the destructor do it
//
// GoogleTest assertions inside the body are recorded as usual (ASSERT_* ends the body). An
// exception thrown by the body, a peer that nobody connects to, and a body still running after its
// time limit (its socket is then shut down to unblock it) fail the current test. Test programs that
// use it link GoogleTest.
class LoopbackPeer {
public:
    using Body = std::function<void(net::Fd& socket)>;

    // Listens on 127.0.0.1 (a system-chosen port), accepts one connection and runs `body` on it.
    static std::unique_ptr<LoopbackPeer> listen(Body body, Seconds timeLimit = 5);
    // Connects to 127.0.0.1:`port` and runs `body` on the connection.
    static std::unique_ptr<LoopbackPeer> connectTo(std::uint16_t port, Body body, Seconds timeLimit = 5);

    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // The listening port (listen() only).
    std::uint16_t port() const;
    // Waits for the body to end, at most the time limit; true when it ended without a failure.
    bool finish();
    // What went wrong, empty when nothing did (after finish()).
    std::string failure() const;

    struct Impl;
    explicit LoopbackPeer(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::test
