#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace tandril::net {

// The machine's network path as the path watch sees it.
struct PathState {
    // At least one interface is available.
    bool satisfied = false;
    // Available interfaces: up, with carrier, not loopback, holding an IPv4 address or a
    // non-link-local IPv6 address; in interface index order.
    std::vector<std::string> interfaces;
    // Default-route gateways as "address%interface", in the kernel's order.
    std::vector<std::string> gateways;
    bool operator==(const PathState&) const = default;
};

// Reads the current path over rtnetlink. Throws NetError when the kernel cannot be asked.
PathState currentPath();

// Follows the path over rtnetlink (links, addresses, routes). Delivers the state on `queue` once
// after start and then whenever it changes. The netlink sockets are opened by start() on the
// calling thread, so they watch that thread's network namespace.
class PathMonitor {
public:
    using Handler = std::function<void(const PathState&)>;

    PathMonitor();
    ~PathMonitor();
    PathMonitor(const PathMonitor&) = delete;
    PathMonitor& operator=(const PathMonitor&) = delete;

    // Throws NetError when the netlink socket cannot be opened.
    void start(Queue& queue, Handler handler);
    // Stops for good; no handler runs after it returns.
    void cancel();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tandril::net
