#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/pipewire/PipeWireConnection.h"

namespace tandril::pipewire {

// A client of the sound server that stays one across the server's restarts: a restarted server
// (pipewire, with its session manager and pulse server) drops every client, and a client that
// does not connect again has lost the graph for good. The link makes its connection on a thread
// of its own, so no caller waits for a server that does not answer, and makes it again whenever
// it breaks: at once, then after a pause that doubles up to `longestPause` while no server answers,
// so a server back after however long is found within about a second (an attempt with no server
// listening fails at once and costs next to nothing).
class PipeWireLink {
public:
    static constexpr double firstPause = 0.25;
    static constexpr double longestPause = 1;
    static constexpr const char* threadName = "pw-link";

    // `seconds` bounds each roundtrip of a connect; a server that slow counts as missing for now.
    explicit PipeWireLink(std::string name, double seconds = 5);
    // Waits for the link's thread, which lets the connection go.
    ~PipeWireLink();
    PipeWireLink(const PipeWireLink&) = delete;
    PipeWireLink& operator=(const PipeWireLink&) = delete;

    // The connection while its server answers; nothing while none is made yet or it broke. Never
    // blocks. A holder keeps it valid, but a holder should let it go soon: a broken connection is
    // torn down by whoever lets go last.
    std::shared_ptr<PipeWireConnection> current() const;
    // Waits up to `seconds` for a connection; false when none came. Not from a handler.
    bool waitConnected(double seconds) const;
    // Connections made so far.
    int connections() const;

    // Handlers run after every change of the current connection's graph and when it breaks (on
    // its loop thread, with its lock held: they must not block or call into the connection's
    // loop), and once a new connection is made (on the link's thread). The id removes one again;
    // a handler may still be under way while it is removed.
    std::size_t addListener(std::function<void()> handler);
    void removeListener(std::size_t id);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tandril::pipewire
