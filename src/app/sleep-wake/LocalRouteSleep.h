#pragma once

namespace tandril {

// What this computer's sleep asks of the local route without seeing it: the route shut down as the
// computer goes to sleep (the server, its advertisement and the connections of its epoch ended, a
// fresh epoch begun), started again once it woke, and the base link's rule asked again once the
// screens woke. Main queue only.
class LocalRouteSleep {
public:
    virtual ~LocalRouteSleep() = default;

    virtual void shutdownLocal() = 0;
    virtual void startLocalConnections() = 0;
    virtual void refreshBaseLinkAfterScreenWake() = 0;
};

}  // namespace tandril
